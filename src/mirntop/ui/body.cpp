/*
 * Draws scrollable content in two forms: a stack of bordered sections, and a single bordered pane
 * of text followed by drawings. Both first wrap the text to the width, so that one line is one
 * screen row, then add up the rows and clamp the scroll to them. The clamped offset and the totals
 * go out through facts. After that only the rows inside the window are painted, with the scrollbar
 * last.
 */
#include "mirntop/ui/body.hpp"

#include <algorithm>
#include <utility>

#include "mirntop/ui/flow.hpp"
#include "mirntop/ui/helpers.hpp"
#include "tui/layout.hpp"
#include "tui/widgets/paragraph.hpp"

namespace mirntop::ui {
namespace {

// Rows inside the borders; callers add the two border rows back. A custom height already includes
// them, so 10 gives 8 here. Text is counted as it stands, so it must be wrapped before this is
// called.
std::size_t content_rows(const Section& s) {
  if (s.custom) return s.custom_height > 2 ? s.custom_height - 2U : 0U;
  return std::max({s.lines.size() + s.list_count, s.right.size(), s.min_rows});
}

// Rows [first, first + count) of the section's content, as lines.
std::vector<tui::Line> rows_of(const Section& s, const std::vector<tui::Line>& column, std::size_t first,
                               std::size_t count, bool with_list) {
  std::vector<tui::Line> out;
  for (std::size_t r = first; r < first + count; ++r) {
    if (r < column.size()) {
      out.push_back(column[r]);
    } else if (with_list && r - column.size() < s.list_count) {
      // List rows follow the text: with 3 lines of text, row 5 is list item 2. Items are made only
      // for the rows asked for, so a long list costs no more than what shows.
      out.push_back(s.list_line(r - column.size()));
    } else {
      // Past the content there is nothing to add; rows owed to min_rows simply stay blank.
      break;
    }
  }
  return out;
}

}  // namespace

// The rows the sections need at this width, borders included, without the stretching of the last
// section that draw_body does.
std::size_t body_height(const std::vector<Section>& sections, std::uint16_t width) {
  const std::uint16_t inner = width > 2 ? static_cast<std::uint16_t>(width - 2) : 0;
  std::size_t total = 0;
  for (const Section& s : sections) {
    if (s.custom) {
      total += s.custom_height;
    } else if (s.right.empty()) {
      total += std::max(flow_all(s.lines, inner).size() + s.list_count, s.min_rows) + 2;
    } else {
      total += std::max({flow_all(s.lines, inner / 2).size() + s.list_count, flow_all(s.right, inner / 2).size(),
                         s.min_rows}) +
               2;
    }
  }
  return total;
}

std::uint16_t section_width(tui::Rect area) {
  // Without the check a width of 1 would wrap round to 65535.
  return area.width > 2 ? static_cast<std::uint16_t>(area.width - 2) : 0;
}

void draw_body(tui::Buffer& buf, tui::Rect area, std::vector<Section> sections, std::size_t scroll,
               Facts::Scrolled& facts) {
  const std::uint16_t inner = section_width(area);
  for (Section& s : sections) {
    if (s.custom) continue;
    if (s.right.empty()) {
      s.lines = flow_all(s.lines, inner);
    } else {
      const auto halves = tui::Layout::horizontal({tui::Constraint::Percentage(50), tui::Constraint::Percentage(50)})
                              .split(tui::Rect{0, 0, inner, 1});
      s.lines = flow_all(s.lines, halves[0].width);
      s.right = flow_all(s.right, halves[1].width);
    }
  }
  std::size_t total = 0;
  for (const Section& s : sections) total += content_rows(s) + 2;
  const std::size_t height = area.height;
  // A body shorter than the area has its last section stretched to the bottom: with 20 rows in an
  // area of 30, a last section of 8 content rows gets 18. A custom section keeps its own height.
  if (total < height && !sections.empty() && !sections.back().custom) {
    sections.back().min_rows = content_rows(sections.back()) + (height - total);
    total = height;
  }
  // Stops at the last full screen: 50 rows in a height of 20 allow an offset of at most 30.
  const std::size_t offset = std::min(scroll, total > height ? total - height : 0);
  facts = Facts::Scrolled{.area = area, .lines = total, .height = height, .offset = offset};

  std::size_t top = 0;
  for (const Section& s : sections) {
    const std::size_t rows = content_rows(s) + 2;
    // Positions count from the top of the whole body. A section of 12 rows at 10, with offset 15
    // and height 20, shows rows 15 to 21 in a rectangle 7 high, its content starting at row 5.
    const std::size_t shown_top = std::max(top, offset);
    const std::size_t shown_bottom = std::min(top + rows, offset + height);
    if (shown_top < shown_bottom) {
      const tui::Rect rect{area.x, static_cast<std::uint16_t>(area.y + (shown_top - offset)), area.width,
                           static_cast<std::uint16_t>(shown_bottom - shown_top)};
      const tui::Block block = helpers::titled_block(s.title);
      const tui::Rect in = block.inner(rect);
      if (s.custom) {
        // No block is rendered for a custom section; its rectangle covers only the rows in view.
        s.custom(buf, rect);
      } else {
        block.render(rect, buf);
        // Cut at the top, the border stands on the first row that shows; the content goes on below it.
        const std::size_t first = shown_top > top ? shown_top - top : 0;
        if (s.right.empty()) {
          tui::Paragraph(tui::Text(rows_of(s, s.lines, first, in.height, true)))
              .overflow(tui::Overflow::Ellipsis)
              .render(in, buf);
        } else {
          const auto halves =
              tui::Layout::horizontal({tui::Constraint::Percentage(50), tui::Constraint::Percentage(50)}).split(in);
          tui::Paragraph(tui::Text(rows_of(s, s.lines, first, in.height, true)))
              .overflow(tui::Overflow::Ellipsis)
              .render(halves[0], buf);
          tui::Paragraph(tui::Text(rows_of(s, s.right, first, in.height, false)))
              .overflow(tui::Overflow::Ellipsis)
              .render(halves[1], buf);
        }
      }
    }
    top += rows;
  }
  helpers::draw_scrollbar(buf, area, total, height, offset);
}

void draw_pane(tui::Buffer& buf, tui::Rect area, std::string title, const std::vector<tui::Line>& lines,
               std::size_t scroll, Facts::Scrolled& facts, const std::vector<Drawing>& drawings) {
  const tui::Block block = helpers::titled_block(std::move(title));
  const tui::Rect in = block.inner(area);
  std::vector<tui::Line> rows = flow_all(lines, in.width);
  std::size_t drawn_rows = 0;
  for (const Drawing& d : drawings) drawn_rows += d.height;
  // The pane's border stays put, so only the inside counts as window height; in draw_body the
  // borders scroll along and the whole area counts.
  const std::size_t height = in.height;
  const std::size_t total = rows.size() + drawn_rows;
  const std::size_t offset = std::min(scroll, total > height ? total - height : 0);
  facts = Facts::Scrolled{.area = area, .lines = total, .height = height, .offset = offset};
  // Taken before the rows are cut, because the drawings are placed below the full text.
  const std::size_t text_rows = rows.size();
  // The offset can lie beyond the text when only drawings are in view, hence the bound on the
  // erase.
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(offset, rows.size())));
  if (rows.size() > height) rows.resize(height);
  tui::Paragraph(tui::Text(std::move(rows))).block(block).overflow(tui::Overflow::Ellipsis).render(area, buf);

  std::size_t top = text_rows;
  for (const Drawing& d : drawings) {
    const std::size_t shown_top = std::max(top, offset);
    const std::size_t shown_bottom = std::min(top + d.height, offset + height);
    // A drawing without a function still takes up its rows, which stay blank.
    if (shown_top < shown_bottom && d.draw) {
      const auto y = static_cast<std::uint16_t>(in.y + (shown_top - offset));
      const auto rows_shown = static_cast<std::uint16_t>(shown_bottom - shown_top);
      if (rows_shown == d.height) {
        d.draw(buf, tui::Rect{in.x, y, in.width, d.height});
      } else {
        // Drawn whole aside, and the rows in view copied.
        tui::Buffer aside(tui::Rect{0, 0, in.width, d.height});
        // The copied cells must use the same symbols as the buffer they end up in.
        aside.set_symbol_set(buf.symbol_set());
        d.draw(aside, aside.area());
        // Rows of the drawing hidden above the window: one that starts at 12 under an offset of 15
        // skips 3.
        const std::size_t skip = shown_top - top;
        for (std::uint16_t r = 0; r < rows_shown; ++r) {
          for (std::uint16_t c = 0; c < in.width; ++c) {
            buf.cell(static_cast<std::uint16_t>(in.x + c), static_cast<std::uint16_t>(y + r)) =
                aside.cell(c, static_cast<std::uint16_t>(skip + r));
          }
        }
      }
    }
    top += d.height;
  }
  helpers::draw_scrollbar(buf, area, total, height, offset);
}

}  // namespace mirntop::ui
