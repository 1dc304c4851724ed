/*
 * Builds the styled lines and bordered blocks that the views share. The line builders return
 * values and draw nothing, and the larger ones are made from the smaller: counter_section_lines
 * uses section_header and add_counter_lines, which uses kv_line. The draw functions put text or a
 * scrollbar straight into the buffer. draw_scrollbar reads border cells already in the buffer, so
 * it has to run after the blocks it decorates.
 */
#include "mirntop/ui/helpers.hpp"

#include "tui/widgets/paragraph.hpp"
#include "tui/widgets/scrollbar.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

namespace mirntop::ui::helpers {

tui::Line section_header(std::string_view title) {
  return tui::Line({tui::Span(fmt::format("  {}", title),
                              tui::Style().fg(tui::Color::Cyan).add_modifier(tui::Modifier::Bold))});
}

tui::Line kv_line(std::string_view label, std::string value) {
  return tui::Line({tui::Span(fmt::format("    {}: ", label), tui::Style().fg(tui::Color::DarkGray)),
                    tui::Span(std::move(value))});
}

tui::Line forwarding_line(Value v, std::string_view label, std::string_view packets_key,
                          std::string_view bytes_key) {
  return kv_line(label, fmt::format("{} pkts ({})", nested_u64_or_zero(v, "forwarding", packets_key),
                                    format_bytes(nested_u64_or_zero(v, "forwarding", bytes_key))));
}

tui::Line waiting_line() {
  return tui::Line(tui::Span(std::string("  Waiting for data..."), tui::Style().fg(tui::Color::DarkGray)));
}

// nested_u64 yields text, so a missing counter shows as "-", whereas forwarding_line shows it as
// 0.
void add_counter_lines(std::vector<tui::Line>& lines, Value v, std::string_view outer,
                       std::span<const Counter> counters) {
  for (const Counter& c : counters) lines.push_back(kv_line(c.label, nested_u64(v, outer, c.key)));
}

std::vector<tui::Line> counter_section_lines(Value v, std::span<const CounterSection> sections) {
  std::size_t count = 0;
  // Two more per section, for the heading and the blank line. The first section has no blank, so
  // sections of 3 and 4 counters reserve 11 and use 10.
  for (const CounterSection& section : sections) count += section.counters.size() + 2;
  std::vector<tui::Line> lines;
  lines.reserve(count);
  for (const CounterSection& section : sections) {
    if (!lines.empty()) lines.emplace_back();
    lines.push_back(section_header(section.title));
    add_counter_lines(lines, v, section.outer, section.counters);
  }
  return lines;
}

void draw_scrollbar(tui::Buffer& buf, tui::Rect area, std::size_t lines, std::size_t height, std::size_t offset) {
  area = area.intersection(buf.area());
  // Besides skipping content that fits, this guards the arithmetic below: lines - height,
  // area.height - 2 and area.right() - 1 are all unsigned or narrowed to unsigned.
  if (lines <= height || area.height <= 2 || area.width == 0) return;
  // The corners stay the blocks': the outer ones are left out of the track, and those of blocks stacked
  // inside the area are put back over the bar.
  const auto x = static_cast<std::uint16_t>(area.right() - 1);
  const tui::BorderSymbols& border = buf.symbols().plain;
  // Cells are copied, not referenced, because the bar overwrites them. Only corners of the plain
  // border set are recognised.
  std::vector<std::pair<std::uint16_t, tui::Cell>> corners;
  for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
    const tui::Cell& cell = buf.cell(x, y);
    if (cell.symbol == border.top_right || cell.symbol == border.bottom_right) corners.emplace_back(y, cell);
  }
  const tui::Rect track{area.x, static_cast<std::uint16_t>(area.y + 1), area.width,
                        static_cast<std::uint16_t>(area.height - 2)};
  tui::Scrollbar(tui::ScrollbarOrientation::VerticalRight)
      .begin_symbol(std::nullopt)
      .end_symbol(std::nullopt)
      .render(track, buf,
              tui::ScrollbarState(lines - height + 1).position(offset).viewport_content_length(height));
  for (const auto& [y, cell] : corners) buf.cell(x, y) = cell;
}

tui::Block titled_block(std::string title) {
  return tui::Block::bordered().title(tui::Line(std::move(title)));
}

void draw_text_block(tui::Buffer& buf, tui::Rect area, std::string title, std::vector<tui::Line> lines) {
  tui::Paragraph(tui::Text(std::move(lines))).block(titled_block(std::move(title))).render(area, buf);
}

void draw_notice(tui::Buffer& buf, tui::Rect area, std::string title, std::string text) {
  tui::Paragraph(tui::Text(tui::Line(tui::Span(std::move(text), tui::Style().fg(tui::Color::DarkGray)))))
      .block(titled_block(std::move(title)))
      .render(area, buf);
}

void draw_waiting(tui::Buffer& buf, tui::Rect area) {
  tui::Paragraph(tui::Text(waiting_line())).render(area, buf);
}

}  // namespace mirntop::ui::helpers
