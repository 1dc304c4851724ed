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
#include "mirntop/ui/marks.hpp"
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
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> help_keys{{
    {"q, Ctrl+C", "Quit (Ctrl+C also from this help and the filter line)"},
    {"Tab, Shift+Tab", "Next or previous tab"},
    {"Down, Up, j, k", "Select the next or previous row; scroll the detail pane"},
    {"PgDn, PgUp", "Move the selection or the detail pane by a page"},
    {"Home, End", "Go to the first or last row, or the top or bottom of the detail pane"},
    {"Enter", "Open the detail pane of the selected row"},
    {"Esc", "Close the detail pane; clear the filter"},
    {"/", "Peers, Sessions, Transports, Gateway: filter the rows (Enter keeps it, Esc clears it)"},
    {"s, S", "Peers, Sessions: sort by the next column; reverse the order"},
    {"Right, Space", "Transports: expand or collapse the selected transport"},
    {"Left", "Transports: collapse the selected transport"},
    {"e, c", "Transports: expand all or collapse all transports"},
    {"p", "Pause refreshing, or resume it"},
    {"r", "Refresh now (and resume)"},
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

namespace {

// Titles short enough for all nine tabs to fit an 80-column terminal.
std::string_view short_title(Tab tab) {
  switch (tab) {
    case Tab::Transports:
      return "Trans";
    case Tab::Performance:
      return "Perf";
    default:
      return title(tab);
  }
}

// The tabs tab_order[first..last] with their separators; markers show that tabs are left out on
// either side.
tui::Line tab_bar_part(const App& app, std::size_t first, std::size_t last, bool short_titles,
                       const Marks& marks) {
  std::vector<tui::Span> spans;
  const Style dim = Style().fg(Color::DarkGray);
  if (first > 0) spans.emplace_back(std::string("< "), dim);
  for (std::size_t i = first; i <= last; ++i) {
    const Tab tab = tab_order[i];
    if (i > first) {
      const bool same_group = group_of(tab) == group_of(tab_order[i - 1]);
      spans.emplace_back(std::string(same_group ? marks.tab_separator : marks.group_separator), dim);
    }
    const Style style = tab == app.current_tab ? Style().fg(Color::Yellow).bold() : Style().fg(Color::White);
    spans.emplace_back(std::string(short_titles ? short_title(tab) : title(tab)), style);
  }
  if (last + 1 < tab_order.size()) spans.emplace_back(std::string(" >"), dim);
  return tui::Line(std::move(spans));
}

}  // namespace

tui::Line tab_bar(const App& app, tui::SymbolSet symbols) {
  return tab_bar_part(app, 0, tab_order.size() - 1, false, marks(symbols));
}

tui::Line tab_bar(const App& app, std::size_t width, tui::SymbolSet symbols) {
  const Marks& m = marks(symbols);
  tui::Line full = tab_bar(app, symbols);
  if (full.width() <= width) return full;
  const std::size_t last = tab_order.size() - 1;
  tui::Line shorter = tab_bar_part(app, 0, last, true, m);
  if (shorter.width() <= width) return shorter;

  // Too narrow for all tabs: the fewest tabs are left out on the left so that the current one shows,
  // then as many as fit on the right.
  const auto at = std::find(tab_order.begin(), tab_order.end(), app.current_tab);
  const std::size_t current = at == tab_order.end() ? 0 : static_cast<std::size_t>(at - tab_order.begin());
  std::size_t first = 0;
  while (first < current && tab_bar_part(app, first, current, true, m).width() > width) ++first;
  std::size_t end = current;
  while (end < last && tab_bar_part(app, first, end + 1, true, m).width() <= width) ++end;
  return tab_bar_part(app, first, end, true, m);
}

std::string refresh_text(App::Interval interval) {
  std::string text = fmt::format("{:.1f}", interval.count());
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text + "s";
}

tui::Line status_bar(const App& app, std::chrono::steady_clock::time_point now) {
  std::vector<tui::Span> spans;
  if (app.status_error) {
    const std::string where = app.control_socket.empty() ? std::string() : app.control_socket + ": ";
    spans.emplace_back(fmt::format(" Disconnected: {}{} ", where, *app.status_error), Style().fg(Color::Red));
  } else {
    spans.emplace_back(std::string(" Connected "), Style().fg(Color::Green));
  }
  if (app.paused)
    spans.emplace_back(std::string(" Paused "), Style().fg(Color::Black).bg(Color::Yellow).bold());
  // The Node answer is stored by every fetch that reached the daemon, so without it nothing has arrived.
  std::string age = "never";
  if (app.stored(Tab::Node) != nullptr) {
    const auto elapsed =
        now > app.last_update ? now - app.last_update : std::chrono::steady_clock::duration::zero();
    age = fmt::format("{:.1f}s ago", std::chrono::duration<double>(elapsed).count());
  }
  spans.emplace_back(fmt::format("| Refresh: {} ", refresh_text(app.refresh_interval)));
  spans.emplace_back(fmt::format("| Updated: {} ", age));
  // A query the daemon has not answered for a second or more: the keys still work meanwhile.
  if (app.query_started && now - *app.query_started >= std::chrono::seconds(1)) {
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - *app.query_started);
    spans.emplace_back(fmt::format("| Query pending for {}s ", waited.count()), Style().fg(Color::Yellow));
  }
  spans.emplace_back(std::string("[?] Help "), Style().fg(Color::DarkGray));
  return tui::Line(std::move(spans));
}

namespace {

// The status bar, whole when it fits. Otherwise the help hint goes first, then the refresh interval, and
// then the connection text gives up its end, so that the age of the data always shows.
void draw_status_bar(tui::Buffer& buf, tui::Rect area, const App& app,
                     std::chrono::steady_clock::time_point now) {
  tui::Line line = status_bar(app, now);
  // The last spans: the refresh interval, the age, the hint.
  if (line.width() > area.width) line.spans.pop_back();
  if (line.width() > area.width) line.spans.erase(line.spans.end() - 2);
  const std::size_t right_width = line.width() - line.spans[0].width();
  if (line.width() <= area.width || right_width + 1 >= area.width) {
    tui::Paragraph(tui::Text(std::move(line))).render(area, buf);
    return;
  }
  // One blank column keeps the cut text apart from the rest.
  const auto left = static_cast<std::uint16_t>(area.width - right_width - 1);
  tui::Paragraph(tui::Text(tui::Line(std::move(line.spans[0]))))
      .overflow(tui::Overflow::Ellipsis)
      .render(tui::Rect{area.x, area.y, left, 1}, buf);
  line.spans.erase(line.spans.begin());
  tui::Paragraph(tui::Text(std::move(line)))
      .render(tui::Rect{static_cast<std::uint16_t>(area.x + left + 1), area.y,
                        static_cast<std::uint16_t>(right_width), 1},
              buf);
}

}  // namespace

void draw(tui::Buffer& buf, tui::Rect area, App& app, std::chrono::steady_clock::time_point now) {
  const auto rows =
      tui::Layout::vertical({tui::Constraint::Length(3), tui::Constraint::Min(1), tui::Constraint::Length(1)})
          .split(area);
  const std::size_t bar_width = rows[0].width > 2 ? rows[0].width - 2U : 0U;
  tui::Paragraph(tui::Text(tab_bar(app, bar_width, buf.symbol_set())))
      .block(tui::Block::bordered().title(tui::Line(header_title())))
      .render(rows[0], buf);
  draw_content(buf, rows[1], app);
  draw_status_bar(buf, rows[2], app, now);
  if (app.show_help) draw_help(buf, rows[1]);
}

void draw(tui::Buffer& buf, tui::Rect area, App& app) {
  draw(buf, area, app, std::chrono::steady_clock::now());
}

LayoutFacts layout_facts(const App& app, tui::Rect screen) {
  // Below the header (3 rows) and above the status bar; a table loses its borders and header row, a
  // detail pane its borders. The Gateway table sits under the 12 rows of the gateway's status.
  const std::size_t content = screen.height > 4 ? screen.height - 4U : 0U;
  const std::size_t table =
      app.current_tab == Tab::Gateway ? std::max<std::size_t>(content, 13) - 12 : content;
  LayoutFacts facts;
  facts.page_rows = std::max<std::size_t>(table > 3 ? table - 3 : 0, 1);
  const std::size_t pane = content > 2 ? content - 2 : 0;
  std::size_t lines = 0;
  switch (app.current_tab) {
    case Tab::Peers:
      lines = peers::detail_line_count(app);
      break;
    case Tab::Sessions:
      lines = sessions::detail_line_count(app);
      break;
    case Tab::Transports:
      lines = transports::detail_line_count(app);
      break;
    default:
      break;
  }
  facts.detail_scroll_limit =
      static_cast<std::uint16_t>(std::min<std::size_t>(lines > pane ? lines - pane : 0, UINT16_MAX));
  return facts;
}

}  // namespace mirntop::ui
