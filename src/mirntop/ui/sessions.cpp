/*
 * Shows the sessions as a table and, while the app holds a detail scroll offset, the selected
 * session in a pane beside it. draw fetches the shown sessions once and gives the same list to
 * both, so the selected index means the same row in each. The pane is built from the session's own
 * value, with no lookup in other stored answers. detail_line_count uses the pane's line builder,
 * so its count agrees with what is drawn.
 */
#include "mirntop/ui/sessions.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "mirntop/ui/columns.hpp"
#include "mirntop/ui/data_table.hpp"
#include "mirntop/ui/detail.hpp"
#include "mirntop/ui/helpers.hpp"
#include "mirntop/ui/marks.hpp"
#include "tui/layout.hpp"
#include "tui/widgets/table.hpp"

namespace mirntop::ui::sessions {
namespace {

namespace h = helpers;
using h::text_or_dash;
using model::Value;
using tui::Color;
using tui::Constraint;
using tui::Style;

// Shared by the table and the pane, so both word the time alike.
std::string last_activity(Value session) {
  return h::elapsed_field(session, "last_activity_ms");
}

// The nine cells follow the order of the columns and header in draw_table, so a change here has to
// be made there too.
tui::Row session_row(Value session) {
  // This has three outcomes: true gives "init", false "resp", and a missing flag "-". The outer
  // test below asks for presence, the inner one for the value.
  const auto initiator = h::as_bool(h::member(session, "is_initiator"));
  return tui::Row(std::vector<tui::TableCell>{
      text_or_dash(session, "display_name"),
      h::truncate_hex(h::str_field(session, "remote_addr"), 10),
      state_styled(h::str_field(session, "state")),
      initiator ? (*initiator ? "init" : "resp") : "-",
      h::nested_f64(session, "mmp", "srtt_ms", 1),
      h::nested_f64_prefer(session, "mmp", "smoothed_loss", "loss_rate", 3),
      h::nested_f64(session, "mmp", "sqi", 2),
      h::nested_u64(session, "mmp", "path_mtu"),
      last_activity(session),
  });
}

// The metrics section depends on the session, so the number of lines varies; drawing and counting
// both call this.
std::vector<tui::Line> detail_lines(Value session) {
  std::vector<tui::Line> lines;
  lines.push_back(h::section_header("Identity"));
  lines.push_back(h::kv_line("Name", text_or_dash(session, "display_name")));
  lines.push_back(h::kv_line("Npub", text_or_dash(session, "npub")));
  lines.push_back(h::kv_line("Remote Addr", text_or_dash(session, "remote_addr")));
  lines.emplace_back();

  const auto initiator = h::as_bool(h::member(session, "is_initiator"));
  lines.push_back(h::section_header("Session"));
  lines.push_back(h::kv_line("State", text_or_dash(session, "state")));
  // The same three outcomes as in the table, in full words.
  lines.push_back(h::kv_line("Role", initiator ? (*initiator ? "Initiator" : "Responder") : "-"));
  lines.push_back(h::kv_line("Last Activity", last_activity(session)));
  lines.emplace_back();

  lines.push_back(h::section_header("Traffic"));
  detail::add_stats_lines(lines, session);
  lines.emplace_back();

  if (h::member(session, "mmp")) {
    detail::add_mmp_section(lines, session, detail::session_quality, detail::MmpScope::Full);
    // The path MTU is read from "mmp" too, so it stands under the same condition, right after the
    // shared section.
    lines.push_back(h::kv_line("Path MTU", h::nested_u64(session, "mmp", "path_mtu")));
  }
  return lines;
}

void draw_detail(tui::Buffer& buf, tui::Rect area, const App& app, const SessionList& sessions) {
  const std::size_t index = app.selected_row(Tab::Sessions);
  // An empty list ends here as well, because index 0 is then already out of range.
  if (index >= sessions.size()) {
    h::draw_notice(buf, area, " Session Detail ", "  No session selected");
    return;
  }
  detail::draw_pane(buf, area, " Session Detail ", detail_lines(sessions[index]),
                    app.detail_scroll.value_or(0));
}

}  // namespace

tui::Span state_styled(std::string_view state) {
  // Red is the starting value, so just the known states need a branch. The match is exact:
  // "Established" with a capital would stay red.
  Color colour = Color::Red;
  if (state == "established") {
    colour = Color::Green;
  } else if (state == "initiating" || state == "awaiting_msg3") {
    colour = Color::Yellow;
  }
  // The text is copied, so the span does not depend on the caller's view.
  return tui::Span(std::string(state), Style().fg(colour));
}

std::size_t detail_line_count(const App& app) {
  const SessionList sessions = app.shown(Tab::Sessions);
  const std::size_t index = app.selected_row(Tab::Sessions);
  // The 1 is the notice line that draw_detail shows when no row matches the selection.
  return index < sessions.size() ? detail_lines(sessions[index]).size() : 1;
}

void draw(tui::Buffer& buf, tui::Rect area, App& app) {
  const SessionList sessions = app.shown(Tab::Sessions);
  const detail::Split split = detail::split(area, app.detail_scroll.has_value());
  // The list holds the rows to show; the store's size gives the total for the title.
  draw_table(buf, split.table, app, sessions, app.store().sessions().size());
  if (split.pane) draw_detail(buf, *split.pane, app, sessions);
}

// marked has ten entries for nine headers, because sort column 0 is the daemon's own order and
// highlights nothing. Sort column 3 gives {2}, the State header.
void draw_table(tui::Buffer& buf, tui::Rect area, App& app, const SessionList& sessions, std::size_t count) {
  tui::TableState& state = app.table_state(Tab::Sessions);
  // Name and remote address give way to the state and the numbers on a narrow screen.
  static constexpr Column columns[] = {
      {Constraint::Min(12), true},    {Constraint::Length(13), true}, {Constraint::Length(13), false},
      {Constraint::Length(6), false}, {Constraint::Length(8), false}, {Constraint::Length(7), false},
      {Constraint::Length(6), false}, {Constraint::Length(9), false}, {Constraint::Length(14), false}};
  // Sort column i (after the daemon's order) marks header column i - 1.
  static const std::vector<std::size_t> marked[] = {{}, {0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}};
  // The callback makes one row per index and holds the list by reference, so it must not be kept
  // after this call.
  draw_data_table(
      buf, area, state,
      {.columns = columns,
       .header = sort_marked(
           {"Name", "Remote Addr", "State", "Role", "SRTT", "Loss", "SQI", "Path MTU", "Last Activity"},
           app.view(Tab::Sessions), marked, buf.symbol_set() == tui::SymbolSet::Ascii),
       .title = table_title("Sessions", app.view(Tab::Sessions), sessions.size(), count),
       .rows = sessions.size(),
       .make_row = [&sessions](std::size_t i) { return session_row(sessions[i]); },
       .marker = marks(buf).selected});
}

}  // namespace mirntop::ui::sessions
