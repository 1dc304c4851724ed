/*
 * Describes the sessions table and its detail pane. Columns read a row's JSON item directly and
 * supply text, style and sort key separately, so what is shown can differ from what is compared: a
 * role sorts as a number and an elapsed time by its timestamp. Everything comes from the single
 * Sessions answer, with no joins to others, and the rate columns and charts are looked up through
 * the session's identity in the recorded history. The state colours live in one function that
 * other code can also call.
 */
#include "mirntop/ui/sessions.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "mirntop/app.hpp"
#include "mirntop/ui/common_columns.hpp"
#include "mirntop/ui/detail.hpp"
#include "mirntop/ui/helpers.hpp"
#include "mirntop/ui/table_keys.hpp"
#include "mirntop/ui/trends.hpp"

namespace mirntop::ui::sessions {
namespace {

namespace h = helpers;
using common::mmp_key;
using common::text_key;
using h::text_or_dash;
using mirn::json::Value;
using tui::Color;
using tui::Style;

// Three outcomes, not two: true is "init", false is "resp", and a missing flag is a dash instead
// of being taken for a responder. The returned view points at literals, so it stays valid after
// the session value is gone.
std::string_view role_text(Value session) {
  const auto initiator = h::as_bool(h::member(session, "is_initiator"));
  return initiator ? (*initiator ? "init" : "resp") : "-";
}


// Several cells keep text and sort key apart. State sorts by its plain text, while the metrics
// sort by the number under "mmp" and not by its rounded form, so two sessions both shown with the
// same SQI can still have a definite order.
constexpr std::array<ColumnDescription, 11> columns{{
    common::text_column<common::display_name>("Name", 16, 9),
    common::text_column<common::remote_addr>("Remote Addr", 13, 4),
    {.header = "State",
     .kind = ColumnKind::State,
     .width = 13,
     .priority = 8,
     .text = [](const RowRef& r, std::string& out) { out.append(h::str_field(r.item, "state")); },
     .style = [](const RowRef& r) { return state_styled(h::str_field(r.item, "state")).style; },
     .sort = [](const RowRef& r) { return text_key(r, "state"); }},
    {.header = "Role",
     .kind = ColumnKind::State,
     .width = 6,
     .priority = 3,
     .text = [](const RowRef& r, std::string& out) { out.append(role_text(r.item)); },
     .sort = [](const RowRef& r) -> SortKey {
       // Initiators get 0 and responders 1, so ascending order lists initiators first. Without the
       // flag the key stays empty and does not pass for either role.
       const auto initiator = r.item.member("is_initiator").boolean();
       if (!initiator) return {};
       return {*initiator ? 0.0 : 1.0, {}};
     }},
    common::srtt_column(7),
    common::loss_column(6),
    {.header = "SQI",
     .kind = ColumnKind::Number,
     .width = 6,
     .priority = 5,
     .text = [](const RowRef& r, std::string& out) { out = h::nested_f64(r.item, "mmp", "sqi", 2); },
     .sort = [](const RowRef& r) { return mmp_key(r, "sqi"); }},
    {.header = "Path MTU",
     .kind = ColumnKind::Number,
     .width = 9,
     .priority = 2,
     .text = [](const RowRef& r, std::string& out) { out = h::nested_u64(r.item, "mmp", "path_mtu"); },
     .sort = [](const RowRef& r) { return mmp_key(r, "path_mtu"); }},
    {.header = "Last Activity",
     .kind = ColumnKind::Number,
     .width = 14,
     .priority = 1,
     .text = [](const RowRef& r, std::string& out) { out = h::elapsed_field(r.item, "last_activity_ms"); },
     .sort = [](const RowRef& r) -> SortKey {
       // The stored value is a point in time while the cell shows an age, so the sign is flipped:
       // times 2000 and 5000 become -2000 and -5000, and the later one, 5000, comes first. A
       // missing time gives an empty key, not 0.
       const auto at = r.item.member("last_activity_ms").u64();
       // The most recent activity first when ascending: the smallest age.
       return at ? SortKey{-static_cast<double>(*at), {}} : SortKey{};
     }},
    trends::rate_column<trends::session_of, history::Series::BytesSentRate>("Tx/s", 0),
    trends::rate_column<trends::session_of, history::Series::BytesRecvRate>("Rx/s", 0),
}};

// The pane's role wording is longer than the column's, "Initiator" against "init", but follows the
// same three cases as role_text.
Detail detail(const App& app, const RowRef& row) {
  const Value session = row.item;
  std::vector<tui::Line> lines;
  lines.push_back(h::section_header("Identity"));
  lines.push_back(h::kv_line("Name", text_or_dash(session, "display_name")));
  lines.push_back(h::kv_line("Npub", text_or_dash(session, "npub")));
  lines.push_back(h::kv_line("Remote Addr", text_or_dash(session, "remote_addr")));
  lines.emplace_back();

  const auto initiator = h::as_bool(h::member(session, "is_initiator"));
  lines.push_back(h::section_header("Session"));
  lines.push_back(h::kv_line("State", text_or_dash(session, "state")));
  lines.push_back(h::kv_line("Role", initiator ? (*initiator ? "Initiator" : "Responder") : "-"));
  lines.push_back(h::kv_line("Last Activity", h::elapsed_field(session, "last_activity_ms")));
  lines.emplace_back();

  lines.push_back(h::section_header("Traffic"));
  detail::add_stats_lines(lines, session);
  trends::add_rate_lines(lines, app, trends::session_of(row));
  lines.emplace_back();

  // Path MTU is read from "mmp" as well, so it belongs inside this check, and it is pushed after
  // the shared section so that it ends the list.
  if (h::member(session, "mmp")) {
    detail::add_mmp_section(lines, session, detail::session_quality, detail::MmpScope::Full);
    lines.push_back(h::kv_line("Path MTU", h::nested_u64(session, "mmp", "path_mtu")));
  }
  return {" Session Detail ", std::move(lines), trends::link_charts(app, trends::session_of(row))};
}

// Used twice below, as the tab's fetch list and as the table's rows_from, because the rows and the
// detail pane need the same single answer. A join added to the pane would need a list of its own,
// as Peers has.
constexpr Answer fetches[] = {Answer::Sessions};

}  // namespace

// Red is the starting value, so an empty or newly introduced state shows red until it is listed
// here. The text is copied into the span, which therefore does not depend on the JSON the view
// came from.
tui::Span state_styled(std::string_view state) {
  Color colour = Color::Red;
  if (state == "established") {
    colour = Color::Green;
  } else if (state == "initiating" || state == "awaiting_msg3") {
    colour = Color::Yellow;
  }
  return tui::Span(std::string(state), Style().fg(colour));
}

// No own_order_column is set, unlike Peers, so unsorted rows stay in the order the store gives
// them.
const TableDescription table{
    .name = "Sessions",
    .columns = columns,
    .sortable = true,
    .items = [](const Store& store) { return store.sessions(); },
    .key = common::npub_key,
    .rows_from = fetches,
    .marker = [](const Marks& m) { return m.selected; },
};

const TabDescription tab{
    .tab = Tab::Sessions,
    .title = "Sessions",
    .short_title = "Sessions",
    .group = 2,
    .fetches = fetches,
    .answer = Answer::Sessions,
    .table = &table,
    .detail = detail,
    .detail_title = " Session Detail ",
    .detail_empty = "  No session selected",
    .draw = detail::draw_table_tab,
    .keys = sorted_table_keys(),
};

}  // namespace mirntop::ui::sessions
