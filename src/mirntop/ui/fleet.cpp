/*
 * Describes a table with one row for each node of the fleet, and the tab that shows it. Each row
 * points at its node's own `App`, from which the column functions read the stored status, the peer
 * extremes, the history and the query state, so the nodes stay independent of which one the other
 * tabs show. Rows are made, filtered and sorted again whenever the table asks for their number or
 * for a range of them. Both requests go through the same arrangement, which keeps count and rows
 * in step.
 */
#include "mirntop/ui/fleet.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "mirntop/app.hpp"
#include "mirntop/fleet.hpp"
#include "mirntop/ui/data_table.hpp"
#include "mirntop/ui/detail.hpp"
#include "mirntop/ui/helpers.hpp"
#include "mirntop/ui/table_keys.hpp"
#include "mirntop/ui/trends.hpp"

namespace mirntop::ui::fleet {
namespace {

namespace h = helpers;
using mirn::json::Value;
using tui::Color;
using tui::Style;

// A query waiting this long is said in the row.
constexpr auto pending_after = std::chrono::seconds(1);
// Data older than this many refreshes is stale.
constexpr double stale_refreshes = 3;

// The order matters: the State column sorts by the numeric value, so ascending runs from Connected
// (0) through Pending and Failed to Stale (3).
enum class State : std::uint8_t { Connected, Pending, Failed, Stale };

// The first match wins: a long-waiting query hides an earlier error, and an error hides old data.
// With a refresh interval of 2, data is stale once older than 6 seconds; at exactly 6 the node
// still counts as connected. The age is in seconds, so the interval's count must be too.
State state_of(const App& node, std::chrono::steady_clock::time_point now) {
  if (node.query_started && now - *node.query_started >= pending_after) return State::Pending;
  if (node.status_error) return State::Failed;
  const double age = std::chrono::duration<double>(now - node.last_update).count();
  if (age > stale_refreshes * node.refresh_interval.count()) return State::Stale;
  return State::Connected;
}

// Needs `app` to be set, which `node_rows` does for each row it makes.
const App& node_of(const RowRef& r) {
  return *r.app;
}

// Before a status is stored this gives an empty value, so callers need no null check of their own.
Value status_of(const RowRef& r) {
  const Value* status = node_of(r).stored(Answer::Status);
  return status != nullptr ? *status : Value();
}

// A member that does not read as an unsigned integer gives nothing rather than 0, so the cell
// shows "-" and the row sorts last.
std::optional<double> status_number(const RowRef& r, std::string_view key) {
  const auto n = status_of(r).member(key).u64();
  return n ? std::optional<double>(static_cast<double>(*n)) : std::nullopt;
}

// The highest value of the metric among the node's peers.
std::optional<double> worst(const RowRef& r, thresholds::Metric metric) {
  // Any metric other than SRTT yields the loss; the columns ask for just these two.
  const Store::PeerExtremes& extremes = node_of(r).store().peer_extremes();
  return metric == thresholds::Metric::Srtt ? extremes.srtt_ms : extremes.loss;
}

// For example, 0.0126 with 3 decimals gives "0.013", and a missing value gives "-".
std::string number_text(std::optional<double> v, int decimals) {
  return v ? fmt::format("{:.{}f}", *v, decimals) : std::string("-");
}

std::optional<double> node_rate(const RowRef& r, history::Series series) {
  return node_of(r).history.latest(history::ItemRef::node(), series);
}

// The series is a template argument because a column holds plain function pointers, and a lambda
// that captured it would not convert to one.
template <history::Series S>
constexpr ColumnDescription tun_rate_column(std::string_view header) {
  return {.header = header,
          .kind = ColumnKind::Number,
          .width = 10,
          .priority = 1,
          .gives_way = true,
          .text = [](const RowRef& r, std::string& out) { out = trends::rate_text(node_rate(r, S)); },
          .sort =
              [](const RowRef& r) {
                // Sorts by the raw rate, not its formatted text; a node without a recorded rate
                // has no key and goes last.
                return SortKey{node_rate(r, S), {}};
              }};
}

// A count from the node's status, by its member name.
constexpr std::string_view peer_count = "peer_count";
constexpr std::string_view session_count = "session_count";
constexpr std::string_view link_count = "link_count";

// The key is passed by reference to a constant at namespace scope, since a string literal cannot
// be a template argument.
template <const std::string_view& Key>
constexpr ColumnDescription count_column(std::string_view header, std::uint16_t width,
                                         std::uint8_t priority) {
  return {.header = header,
          .kind = ColumnKind::Number,
          .width = width,
          .priority = priority,
          .text = [](const RowRef& r, std::string& out) { out = number_text(status_number(r, Key), 0); },
          .sort =
              [](const RowRef& r) {
                return SortKey{status_number(r, Key), {}};
              }};
}

template <thresholds::Metric M>
std::optional<thresholds::Level> worst_level(const RowRef& r) {
  // The node's own `App` goes along with the value, so the level is worked out for that node, not
  // for the one the tabs show.
  return trends::level_of(node_of(r), M, worst(r, M));
}

// On a narrow screen the two rate columns go first, before any text is shortened; after that
// Uptime (3) and Version (4) are the next to be left out, and Name (10) is the last. The array
// size must match the entries: a spare element would be a column with a null `text`.
constexpr std::array<ColumnDescription, 11> columns{{
    {.header = "Name",
     .kind = ColumnKind::Text,
     .width = 16,
     .priority = 10,
     .text = [](const RowRef& r, std::string& out) { out = node_of(r).node_name; },
     .sort =
         [](const RowRef& r) {
           // The key is a view into the node's own name, so it is valid only while that node lives
           // and its name is unchanged.
           return SortKey{{}, std::string_view(node_of(r).node_name)};
         }},
    {.header = "State",
     .kind = ColumnKind::Text,
     .width = 24,
     .priority = 9,
     .text = [](const RowRef& r,
                std::string& out) { out = state_text(node_of(r), std::chrono::steady_clock::now()); },
     .style =
         [](const RowRef& r) {
           // The state is worked out from the clock at each call, so a cell can turn pending or
           // stale without a new answer arriving.
           switch (state_of(node_of(r), std::chrono::steady_clock::now())) {
             case State::Connected:
               return Style().fg(Color::Green);
             case State::Failed:
               return Style().fg(Color::Red);
             // Pending and Stale share yellow.
             default:
               return Style().fg(Color::Yellow);
           }
         },
     .sort =
         [](const RowRef& r) {
           return SortKey{static_cast<double>(state_of(node_of(r), std::chrono::steady_clock::now())), {}};
         }},
    {.header = "Version",
     .kind = ColumnKind::Text,
     .width = 10,
     .priority = 4,
     .text = [](const RowRef& r, std::string& out) { out.append(h::str_field(status_of(r), "version")); },
     .sort =
         [](const RowRef& r) {
           return SortKey{{}, status_of(r).member("version").str()};
         }},
    {.header = "Uptime",
     .kind = ColumnKind::Number,
     .width = 8,
     .priority = 3,
     .text =
         [](const RowRef& r, std::string& out) {
           const auto secs = status_of(r).member("uptime_secs").u64();
           out = secs ? h::format_uptime(*secs) : std::string("-");
         },
     .sort =
         [](const RowRef& r) {
           // Sorts by the seconds themselves, as the formatted uptime would not compare by length
           // of time.
           return SortKey{status_number(r, "uptime_secs"), {}};
         }},
    count_column<peer_count>("Peers", 5, 8),
    count_column<session_count>("Sessions", 8, 6),
    count_column<link_count>("Links", 5, 5),
    {.header = "Worst Loss",
     .kind = ColumnKind::Number,
     .width = 10,
     .priority = 7,
     .text = [](const RowRef& r,
                std::string& out) { out = number_text(worst(r, thresholds::Metric::Loss), 3); },
     .sort =
         [](const RowRef& r) {
           return SortKey{worst(r, thresholds::Metric::Loss), {}};
         },
     .level = worst_level<thresholds::Metric::Loss>},
    {.header = "Worst SRTT",
     .kind = ColumnKind::Number,
     .width = 10,
     .priority = 7,
     .text = [](const RowRef& r,
                std::string& out) { out = number_text(worst(r, thresholds::Metric::Srtt), 1); },
     .sort =
         [](const RowRef& r) {
           return SortKey{worst(r, thresholds::Metric::Srtt), {}};
         },
     .level = worst_level<thresholds::Metric::Srtt>},
    tun_rate_column<history::Series::DeliveredBytesRate>("Tx/s"),
    tun_rate_column<history::Series::OriginatedBytesRate>("Rx/s"),
}};

// Every node's row, in the order the nodes were given; the node the tabs show is `app` itself.
std::vector<RowRef> node_rows(const App& app) {
  std::vector<RowRef> rows;
  if (app.fleet == nullptr) return rows;
  for (std::size_t i = 0; i < app.fleet->size(); ++i) {
    const App& node = app.fleet->node(i);
    // `index` is the node's place in the fleet, not on the screen. Sorting and filtering carry it
    // along unchanged, and the table's `key` uses it to identify the row. `item` stays empty
    // because the columns read from `app`.
    rows.push_back(RowRef{.display = {.index = i}, .store = &node.store(), .app = &node});
  }
  return rows;
}

// The rows the view shows, narrowed and sorted.
std::vector<RowRef> arranged_rows(const App& app) {
  const std::vector<RowRef> all = node_rows(app);
  std::vector<RowRef> rows;
  // `arrange` returns positions in `all`, so the rows are copied out in the order it gives.
  for (const std::size_t i : arrange(table, all, app.view(Tab::Fleet))) rows.push_back(all[i]);
  return rows;
}

// Fetched after the status; the peers are what the worst loss and SRTT are taken from.
constexpr std::array<Answer, 1> fetches{Answer::Peers};

std::span<const Binding> fleet_tab_keys() {
  // Built once, on first use, and kept for the rest of the program: the returned span points into
  // this vector, and `tab` holds on to it.
  static const auto keys = [] {
    std::vector<Binding> all(sorted_table_keys().begin(), sorted_table_keys().end());
    all.push_back(Binding{
        Action::ShowNode, {Chord{tui::KeyCode::Enter}}, 1, "Show the selected node in the other tabs"});
    return all;
  }();
  return keys;
}

}  // namespace

std::string state_text(const App& node, std::chrono::steady_clock::time_point now) {
  switch (state_of(node, now)) {
    case State::Pending:
      return "Query pending";
    case State::Failed: {
      const std::string& error = *node.status_error;
      // A row has room for one line, so "timeout\nretrying" shows as "timeout"; without a line
      // break `find` gives `npos` and the whole error is kept.
      return error.substr(0, error.find('\n'));
    }
    case State::Stale:
      return "stale";
    case State::Connected:
      break;
  }
  return "connected";
}

// `count` is taken after the filter and `total` before it, which gives a title such as "3 of 12".
// `items` is left unset because the rows come from the fleet, not from one stored list.
const TableDescription table{
    .name = "Fleet",
    .columns = columns,
    .sortable = true,
    .count = [](const App& app) { return arranged_rows(app).size(); },
    .rows =
        [](const App& app, std::size_t first, std::size_t last) {
          std::vector<RowRef> rows = arranged_rows(app);
          // Clamps `last` before `first`, so the range stays valid: with 5 rows, 3 to 10 becomes 3
          // to 5, and 7 to 10 becomes the empty 5 to 5.
          last = std::min(last, rows.size());
          first = std::min(first, last);
          return std::vector<RowRef>(rows.begin() + static_cast<std::ptrdiff_t>(first),
                                     rows.begin() + static_cast<std::ptrdiff_t>(last));
        },
    .total = [](const App& app) { return app.fleet != nullptr ? app.fleet->size() : std::size_t{0}; },
    .key = [](const RowRef& r) -> std::optional<ItemKey> { return ItemKey{.id = r.display.index}; },
    .row_style =
        [](const RowRef& r) {
          // The node the other tabs show.
          const bool shown = r.app->fleet != nullptr && &r.app->fleet->shown() == r.app;
          // The nodes are compared by address, so exactly the row whose `App` is the shown one is
          // bold.
          return shown ? Style().bold() : Style();
        },
    .marker = [](const Marks& m) { return m.selected; },
};

// No `detail` is given, so `draw_table_tab` leaves the whole area to the table.
const TabDescription tab{
    .tab = Tab::Fleet,
    .title = "Fleet",
    .short_title = "Fleet",
    // A group of its own, apart from the node's tabs.
    .group = 4,
    .fetches = fetches,
    .answer = Answer::Status,
    .table = &table,
    .draw = detail::draw_table_tab,
    .keys = fleet_tab_keys(),
};

}  // namespace mirntop::ui::fleet
