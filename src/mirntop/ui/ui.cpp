#include "mirntop/ui/ui.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "mirn/version.hpp"
#include "mirn/visible_text.hpp"
#include "mirntop/keymap.hpp"
#include "mirntop/replay.hpp"
#include "mirntop/ui/helpers.hpp"
#include "mirntop/ui/body.hpp"
#include "mirntop/ui/marks.hpp"
#include "mirntop/ui/tabs.hpp"
#include "tui/layout.hpp"
#include "tui/unicode.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/paragraph.hpp"

namespace mirntop::ui {
namespace {

using tui::Color;
using tui::Style;

int group_of(Tab tab) {
  return tab_description(tab).group;
}

// The help's lines: every key of the key map, then those the tabs add, each with the tabs that have it.
std::vector<tui::Line> help_lines(const App& app) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Binding& b : global_bindings()) rows.emplace_back(keys_text(b), std::string(b.what));
  if (app.in_fleet()) {
    for (const Binding& b : fleet_bindings()) rows.emplace_back(keys_text(b), std::string(b.what));
  }
  std::vector<std::pair<const Binding*, std::string>> added;
  for (const Tab tab : shown_tabs(app)) {
    const TabDescription* described = &tab_description(tab);
    for (const Binding& b : described->keys) {
      auto same = std::find_if(added.begin(), added.end(), [&](const auto& a) {
        return a.first->action == b.action && a.first->what == b.what;
      });
      if (same == added.end()) {
        added.emplace_back(&b, std::string(described->title));
      } else {
        same->second += ", " + std::string(described->title);
      }
    }
  }
  for (const auto& [b, tabs] : added) rows.emplace_back(keys_text(*b), fmt::format("{}: {}", tabs, b->what));
  for (const Binding& b : replay_bindings()) rows.emplace_back(keys_text(b), std::string(b.what));
  rows.emplace_back("Mouse", "Click a tab or a row (again: its detail); the wheel scrolls");
  rows.emplace_back("Paste", "Typed into the filter line (256 characters at most); dropped elsewhere");
  std::size_t key_width = 0;
  for (const auto& [key, _] : rows) key_width = std::max(key_width, key.size());
  std::vector<tui::Line> lines;
  // The status bar may cut its messages; here they show whole, wrapped, each line made visible.
  const auto add_message = [&](std::string_view label, std::string_view text, Color color) {
    for (;;) {
      const auto end = text.find('\n');
      lines.emplace_back(std::vector<tui::Span>{
          tui::Span(fmt::format("  {} ", label), Style().fg(Color::DarkGray)),
          tui::Span(mirn::visible_text::show(text.substr(0, end), 4 * mirn::visible_text::default_limit),
                    Style().fg(color))});
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  };
  if (app.status_error && !app.replay) {
    const std::string where = app.control_socket.empty() ? std::string() : app.control_socket + ": ";
    add_message("Last error:", where + *app.status_error, Color::Red);
  }
  if (app.notice) add_message("Notice:", *app.notice, Color::Yellow);
  if (!lines.empty()) lines.emplace_back();
  for (auto& [key, what] : rows) {
    lines.emplace_back(std::vector<tui::Span>{
        tui::Span(fmt::format("  {:<{}}  ", key, key_width), Style().fg(Color::Yellow).bold()),
        tui::Span(std::move(what))});
  }
  lines.emplace_back();
  // What the numbers and colours of the tables mean, which no header can say.
  for (const std::string_view legend : {
           "  Sizes: powers of 1024 (1.0KB is 1024 bytes). Rates: bytes a second, powers of 1000",
           "  (1.00 KB/s is 1000 B/s). SRTT in milliseconds; Loss from 0 to 1 (0.010 is 1 %).",
           "  LQI and SQI: lower is better. Transports' Tx and Rx: packets (frames on Ethernet).",
           "  Peers: magenta the tree parent, cyan a tree child. Yellow, red: past the warning, bad limit.",
           "  The header's triangle marks the sort column and its direction.",
       }) {
    lines.emplace_back(tui::Span(std::string(legend)));
  }
  lines.emplace_back();
  lines.emplace_back(tui::Span(std::string("  The moving keys scroll; any other key closes"), Style().fg(Color::DarkGray)));
  return lines;
}

void draw_help(tui::Buffer& buf, tui::Rect area, const App& app, Facts& facts) {
  const std::vector<tui::Line> lines = help_lines(app);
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
  Facts::Scrolled help;
  draw_pane(buf, box, " Help ", lines, app.help_scroll, help);
  facts.help = help;
}

}  // namespace

std::string header_title() {
  return fmt::format(" mirntop {} ", mirn::version::short_version());
}

std::string header_title(const App& app) {
  if (!app.in_fleet()) return header_title();
  return fmt::format(" mirntop {} - {} ", mirn::version::short_version(), app.node_name);
}

namespace {

// The tabs first..last in tab order with their separators; markers show that tabs are left out on
// either side.
tui::Line tab_bar_part(const App& app, std::size_t first, std::size_t last, bool short_titles,
                       const Marks& marks) {
  std::vector<tui::Span> spans;
  const Style dim = Style().fg(Color::DarkGray);
  const std::span<const Tab> order = shown_tabs(app);
  if (first > 0) spans.emplace_back(std::string("< "), dim);
  for (std::size_t i = first; i <= last; ++i) {
    const Tab tab = order[i];
    if (i > first) {
      const bool same_group = group_of(tab) == group_of(order[i - 1]);
      spans.emplace_back(std::string(same_group ? marks.tab_separator : marks.group_separator), dim);
    }
    const Style style = tab == app.current_tab ? Style().fg(Color::Yellow).bold() : Style().fg(Color::White);
    spans.emplace_back(std::string(short_titles ? tab_description(tab).short_title : title(tab)), style);
  }
  if (last + 1 < order.size()) spans.emplace_back(std::string(" >"), dim);
  return tui::Line(std::move(spans));
}

}  // namespace

tui::Line tab_bar(const App& app, tui::SymbolSet symbols) {
  return tab_bar_part(app, 0, shown_tabs(app).size() - 1, false, marks(symbols));
}

tui::Line tab_bar(const App& app, std::size_t width, tui::SymbolSet symbols) {
  const Marks& m = marks(symbols);
  tui::Line full = tab_bar(app, symbols);
  if (full.width() <= width) return full;
  const std::size_t last = shown_tabs(app).size() - 1;
  tui::Line shorter = tab_bar_part(app, 0, last, true, m);
  if (shorter.width() <= width) return shorter;

  // Too narrow for all tabs: the fewest tabs are left out on the left so that the current one shows,
  // then as many as fit on the right.
  const std::span<const Tab> order = shown_tabs(app);
  const auto current =
      static_cast<std::size_t>(std::find(order.begin(), order.end(), app.current_tab) - order.begin());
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

namespace {

// The text cut in its middle to `width` columns, counting the mark of the cut (one column).
std::string cut_middle(std::string_view text, std::size_t width, std::string_view ellipsis) {
  if (tui::unicode::measured_width(text) <= width) return std::string(text);
  if (width == 0) return {};
  const std::size_t keep = width - 1;
  const std::size_t head = keep / 2;
  const std::size_t tail = keep - head;
  // Paths are mostly ASCII; a cut inside a UTF-8 character moves to its start.
  auto start_of = [&](std::size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
  };
  const std::size_t head_end = start_of(std::min(head, text.size()));
  const std::size_t tail_start = start_of(text.size() > tail ? text.size() - tail : 0);
  return std::string(text.substr(0, head_end)) + std::string(ellipsis) + std::string(text.substr(tail_start));
}

}  // namespace

tui::Line status_bar(const App& app, std::chrono::steady_clock::time_point now) {
  std::vector<tui::Span> spans;
  if (app.replay) {
    // A replay shows when the refresh was recorded, how it plays, and where it stands.
    const ReplayState& r = *app.replay;
    spans.emplace_back(fmt::format(" Replay {} UTC ", clock_text(r.wall_ms)), Style().fg(Color::Cyan));
    if (r.playing) {
      spans.emplace_back(fmt::format(" {}x ", r.speed), Style().fg(Color::Green));
    } else {
      spans.emplace_back(std::string(" Paused "), Style().fg(Color::Black).bg(Color::Yellow).bold());
    }
    spans.emplace_back(fmt::format("| {} of {} ", r.index + 1, r.count));
    if (app.notice) spans.emplace_back(fmt::format("| {} ", *app.notice), Style().fg(Color::Yellow));
    spans.emplace_back(std::string("[?] Help "), Style().fg(Color::DarkGray));
    return tui::Line(std::move(spans));
  }
  if (app.status_error) {
    const std::string where = app.control_socket.empty() ? std::string() : app.control_socket + ": ";
    spans.emplace_back(fmt::format(" Disconnected: {}{} ", where, *app.status_error), Style().fg(Color::Red));
  } else {
    spans.emplace_back(std::string(" Connected "), Style().fg(Color::Green));
  }
  if (app.paused)
    spans.emplace_back(std::string(" Paused "), Style().fg(Color::Black).bg(Color::Yellow).bold());
  if (app.save_settings) spans.emplace_back(std::string(" Save on quit "), Style().fg(Color::Cyan));
  // The Node answer is stored by every fetch that reached the daemon, so without it nothing has arrived.
  std::string age = "never";
  Style age_style;
  if (app.stored(Answer::Status) != nullptr) {
    const auto elapsed =
        now > app.last_update ? now - app.last_update : std::chrono::steady_clock::duration::zero();
    const double seconds = std::chrono::duration<double>(elapsed).count();
    age = fmt::format("{:.1f}s ago", seconds);
    // Three intervals without news: what shows may no longer be true.
    if (seconds > 3 * app.refresh_interval.count()) {
      age += " stale";
      age_style = Style().fg(Color::Yellow);
    }
  }
  spans.emplace_back(fmt::format("| Refresh: {} ", refresh_text(app.refresh_interval)));
  spans.emplace_back(std::string("| Updated: "));
  spans.emplace_back(age + " ", age_style);
  // A query the daemon has not answered for a second or more: the keys still work meanwhile.
  if (app.query_started && now - *app.query_started >= std::chrono::seconds(1)) {
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - *app.query_started);
    spans.emplace_back(fmt::format("| Query pending for {}s ", waited.count()), Style().fg(Color::Yellow));
  }
  if (app.notice) spans.emplace_back(fmt::format("| {} ", *app.notice), Style().fg(Color::Yellow));
  spans.emplace_back(std::string("[?] Help "), Style().fg(Color::DarkGray));
  return tui::Line(std::move(spans));
}

namespace {

// The status bar, whole when it fits. Otherwise the help hint goes first, then the refresh interval;
// then the socket path gives way in its middle, so that the daemon's message and the age of the data
// still show; only then the connection text is cut at its end.
void draw_status_bar(tui::Buffer& buf, tui::Rect area, const App& app,
                     std::chrono::steady_clock::time_point now) {
  tui::Line line = status_bar(app, now);
  const auto refresh_at = [&]() {
    for (std::size_t i = 0; i < line.spans.size(); ++i) {
      if (line.spans[i].content.starts_with("| Refresh:")) return i;
    }
    return line.spans.size();
  };
  if (line.width() > area.width) line.spans.pop_back();
  if (line.width() > area.width && refresh_at() < line.spans.size()) {
    line.spans.erase(line.spans.begin() + static_cast<std::ptrdiff_t>(refresh_at()));
  }
  if (line.width() > area.width && app.status_error && !app.control_socket.empty()) {
    const std::size_t over = line.width() - area.width;
    const std::size_t path_width = tui::unicode::measured_width(app.control_socket);
    const std::size_t keep = path_width > over ? path_width - over : 1;
    line.spans[0].content =
        fmt::format(" Disconnected: {}: {} ", cut_middle(app.control_socket, keep, tui::Symbols::of(buf.symbol_set()).ellipsis),
                    *app.status_error);
  }
  const std::size_t right_width = line.width() - line.spans[0].width();
  if (line.width() <= area.width || right_width + 1 >= area.width) {
    tui::Paragraph(tui::Text(std::move(line))).overflow(tui::Overflow::Ellipsis).render(area, buf);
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

// Where each title of the tab bar went.
void record_tab_titles(const tui::Line& bar, tui::Rect row, Facts& facts) {
  facts.tab_row = row.y;
  std::uint16_t x = row.x;
  for (const tui::Span& span : bar.spans) {
    const auto width = static_cast<std::uint16_t>(span.width());
    for (const TabDescription* described : tab_descriptions()) {
      if (span.content == described->title || span.content == described->short_title) {
        facts.tabs.push_back({described->tab, x, width});
        break;
      }
    }
    x = static_cast<std::uint16_t>(x + width);
  }
}

}  // namespace

Facts draw_frame(tui::Buffer& buf, tui::Rect area, const App& app, std::chrono::steady_clock::time_point now) {
  Facts facts;
  const auto rows =
      tui::Layout::vertical({tui::Constraint::Length(3), tui::Constraint::Min(1), tui::Constraint::Length(1)})
          .split(area);
  const std::size_t bar_width = rows[0].width > 2 ? rows[0].width - 2U : 0U;
  tui::Line bar = tab_bar(app, bar_width, buf.symbol_set());
  if (rows[0].height >= 2) {
    record_tab_titles(bar, tui::Rect{static_cast<std::uint16_t>(rows[0].x + 1), static_cast<std::uint16_t>(rows[0].y + 1),
                                     static_cast<std::uint16_t>(bar_width), 1},
                      facts);
  }
  tui::Paragraph(tui::Text(std::move(bar)))
      .block(tui::Block::bordered().title(tui::Line(header_title(app))))
      .render(rows[0], buf);
  const TabDescription& described = tab_description(app.current_tab);
  if (app.replay && app.stored(described.answer) == nullptr) {
    // What the recording does not hold at this moment is said, not drawn as empty.
    helpers::draw_notice(buf, rows[1], fmt::format(" {} ", described.title),
                         fmt::format("  not recorded at {}", clock_text(app.replay->wall_ms)));
  } else {
    described.draw(buf, rows[1], app, facts);
  }
  draw_status_bar(buf, rows[2], app, now);
  if (app.show_help) draw_help(buf, rows[1], app, facts);
  return facts;
}

void draw(tui::Buffer& buf, tui::Rect area, App& app, std::chrono::steady_clock::time_point now) {
  // What the filter lines took since the last frame narrows their tables once, here.
  app.settle_filters();
  app.apply(draw_frame(buf, area, app, now));
}

void draw(tui::Buffer& buf, tui::Rect area, App& app) {
  draw(buf, area, app, std::chrono::steady_clock::now());
}

}  // namespace mirntop::ui
