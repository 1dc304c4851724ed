#include "mirntop/ui/ui.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "mirn/version.hpp"
#include "mirntop/ui/bloom.hpp"
#include "mirntop/ui/dashboard.hpp"
#include "mirntop/ui/gateway.hpp"
#include "mirntop/ui/mmp.hpp"
#include "mirntop/ui/peers.hpp"
#include "mirntop/ui/routing.hpp"
#include "mirntop/ui/sessions.hpp"
#include "mirntop/ui/transports.hpp"
#include "mirntop/ui/tree.hpp"
#include "tui/layout.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/paragraph.hpp"

namespace mirntop::ui {
namespace {

using tui::Color;
using tui::Style;

// Tabs of one group are separated by " | ", groups by " │ ".
int group_of(Tab tab) {
  switch (tab) {
    case Tab::Node:
      return 0;
    case Tab::Peers:
    case Tab::Transports:
      return 1;
    case Tab::Gateway:
      return 3;
    default:
      return 2;
  }
}

// Every key of the key table, as the help shows it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> help_keys{{
    {"q, Ctrl+C", "Quit"},
    {"Tab", "Next tab"},
    {"Shift+Tab", "Previous tab"},
    {"Down, Up", "Select the next or previous row; scroll the detail pane"},
    {"Enter", "Open the detail pane of the selected row"},
    {"Esc", "Close the detail pane"},
    {"Right, Space", "Transports: expand or collapse the selected transport"},
    {"Left", "Transports: collapse the selected transport"},
    {"e", "Transports: expand all transports"},
    {"c", "Transports: collapse all transports"},
    {"?", "Show this help"},
}};

void draw_help(tui::Buffer& buf, tui::Rect area) {
  std::vector<tui::Line> lines;
  std::size_t key_width = 0;
  for (const auto& [key, _] : help_keys) key_width = std::max(key_width, key.size());
  for (const auto& [key, what] : help_keys) {
    lines.emplace_back(std::vector<tui::Span>{
        tui::Span(fmt::format("  {:<{}}  ", key, key_width), Style().fg(Color::Yellow).bold()),
        tui::Span(std::string(what))});
  }
  lines.emplace_back();
  lines.emplace_back(tui::Span(std::string("  Press any key to close"), Style().fg(Color::DarkGray)));

  std::size_t text_width = 0;
  for (const auto& line : lines) text_width = std::max(text_width, line.width());
  const auto width = static_cast<std::uint16_t>(std::min<std::size_t>(text_width + 4, area.width));
  const auto height = static_cast<std::uint16_t>(std::min<std::size_t>(lines.size() + 2, area.height));
  const tui::Rect box{static_cast<std::uint16_t>(area.x + (area.width - width) / 2),
                      static_cast<std::uint16_t>(area.y + (area.height - height) / 2), width, height};
  for (std::uint16_t y = box.top(); y < box.bottom(); ++y) {
    for (std::uint16_t x = box.left(); x < box.right(); ++x) {
      if (tui::Cell* cell = buf.cell_at(x, y)) cell->reset();
    }
  }
  tui::Paragraph(tui::Text(std::move(lines)))
      .block(tui::Block::bordered().title(tui::Line(std::string(" Help "))))
      .render(box, buf);
}

void draw_content(tui::Buffer& buf, tui::Rect area, App& app) {
  switch (app.current_tab) {
    case Tab::Node:
      dashboard::draw(buf, area, app);
      break;
    case Tab::Peers:
      peers::draw(buf, area, app);
      break;
    case Tab::Sessions:
      sessions::draw(buf, area, app);
      break;
    case Tab::Transports:
      transports::draw(buf, area, app);
      break;
    case Tab::Tree:
      tree::draw(buf, area, app);
      break;
    case Tab::Filters:
      bloom::draw(buf, area, app);
      break;
    case Tab::Performance:
      mmp::draw(buf, area, app);
      break;
    case Tab::Gateway:
      gateway::draw(buf, area, app);
      break;
    case Tab::Routing:
      // ROUTING TAB: its layout (Routing State, Coordinate Cache and the statistics) is drawn here.
      routing::draw(buf, area, app);
      break;
    case Tab::Links:
    case Tab::Cache:
      // Never the current tab: their data is shown by other tabs.
      break;
  }
}

}  // namespace

std::string header_title() {
  return fmt::format(" mirntop {} ", mirn::version::short_version());
}

tui::Line tab_bar(const App& app) {
  std::vector<tui::Span> spans;
  spans.reserve(tab_order.size() * 2);
  for (std::size_t i = 0; i < tab_order.size(); ++i) {
    const Tab tab = tab_order[i];
    if (i > 0) {
      const bool same_group = group_of(tab) == group_of(tab_order[i - 1]);
      spans.emplace_back(std::string(same_group ? " | " : " │ "), Style().fg(Color::DarkGray));
    }
    const Style style = tab == app.current_tab ? Style().fg(Color::Yellow).bold() : Style().fg(Color::White);
    spans.emplace_back(std::string(title(tab)), style);
  }
  return tui::Line(std::move(spans));
}

tui::Line status_bar(const App& app, std::chrono::steady_clock::time_point now) {
  std::vector<tui::Span> spans;
  if (app.status_error) {
    spans.emplace_back(fmt::format(" Disconnected: {} ", *app.status_error), Style().fg(Color::Red));
  } else {
    spans.emplace_back(std::string(" Connected "), Style().fg(Color::Green));
  }
  const auto elapsed =
      now > app.last_update ? now - app.last_update : std::chrono::steady_clock::duration::zero();
  const double age = std::chrono::duration<double>(elapsed).count();
  spans.emplace_back(
      fmt::format("| Refresh: {}s | Updated: {:.1f}s ago ", app.refresh_interval.count(), age));
  spans.emplace_back(std::string("[?] Help "), Style().fg(Color::DarkGray));
  return tui::Line(std::move(spans));
}

void draw(tui::Buffer& buf, tui::Rect area, App& app, std::chrono::steady_clock::time_point now) {
  const auto rows =
      tui::Layout::vertical({tui::Constraint::Length(3), tui::Constraint::Min(1), tui::Constraint::Length(1)})
          .split(area);
  tui::Paragraph(tui::Text(tab_bar(app)))
      .block(tui::Block::bordered().title(tui::Line(header_title())))
      .render(rows[0], buf);
  draw_content(buf, rows[1], app);
  tui::Paragraph(tui::Text(status_bar(app, now))).render(rows[2], buf);
  if (app.show_help) draw_help(buf, rows[1]);
}

void draw(tui::Buffer& buf, tui::Rect area, App& app) {
  draw(buf, area, app, std::chrono::steady_clock::now());
}

}  // namespace mirntop::ui
