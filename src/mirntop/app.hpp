#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mirntop/arrange.hpp"
#include "mirntop/history.hpp"
#include "mirn/json/document.hpp"
#include "mirntop/store.hpp"
#include "mirntop/tab.hpp"
#include "mirntop/thresholds.hpp"
#include "mirntop/ui/facts.hpp"
#include "mirntop/ui/description.hpp"
#include "tui/widgets/table.hpp"

namespace mirntop {

class Fleet;

// What kind of row is selected on the Transports tab.
struct TransportRow {
  std::uint64_t transport_id = 0;
  friend bool operator==(const TransportRow&, const TransportRow&) = default;
};
struct LinkRow {
  friend bool operator==(const LinkRow&, const LinkRow&) = default;
};
using TransportSelection = std::variant<std::monostate, TransportRow, LinkRow>;

// Where a replay stands, and what a key asked of it.
struct ReplayState {
  std::size_t index = 0;
  std::size_t count = 0;
  // When the refresh shown was recorded (Unix milliseconds).
  std::int64_t wall_ms = 0;
  unsigned speed = 1;
  bool playing = true;
  enum class Move : std::uint8_t { None, Step, Jump, Start, End };
  Move move = Move::None;
  int direction = 0;
};

// The whole state of the monitor, owned by the main loop: the store of answers, which only the fetch
// writes, and the UI state, which only the keys (and the facts of the frame last drawn) change. The views
// read both as they are.
struct App {
  // Seconds between refreshes, to a tenth of a second.
  using Interval = std::chrono::duration<double>;

  explicit App(Interval refresh);

  Tab current_tab = Tab::Node;
  bool should_quit = false;
  // The text of the last failed "show_status"; nothing after a successful one.
  std::optional<std::string> status_error{"Not yet connected"};
  // The daemon's control socket, named in the status bar while it cannot be reached.
  std::string control_socket;
  Interval refresh_interval;
  // When the last fetch that reached the daemon ended.
  std::chrono::steady_clock::time_point last_update;
  // When the query now waiting for its answer was started; nothing while none is.
  std::optional<std::chrono::steady_clock::time_point> query_started;
  // Per tab, the selection of its table; created on first use.
  std::map<Tab, tui::TableState> table_states;
  // Transports whose links are listed under them.
  std::set<std::uint64_t> expanded_transports;
  // Present while the detail pane of the active tab is open: its scroll offset in lines.
  std::optional<std::uint16_t> detail_scroll;
  // Per tab without a table, the first row of its body that shows.
  std::array<std::size_t, all_tab_count> body_scroll{};
  // The key help is shown over the frame, scrolled by this many lines; Esc or q closes it.
  bool show_help = false;
  std::size_t help_scroll = 0;
  // Refreshing is stopped by the user: nothing is fetched until it is resumed.
  bool paused = false;
  // The settings are to be written back on quit.
  bool save_settings = false;
  // A line to show in the status bar until the next key (a warning about the settings file).
  std::optional<std::string> notice;
  // Present while a recording is replayed instead of a node being watched.
  std::optional<ReplayState> replay;
  // What the last frame put where.
  ui::Facts facts;

  // --- The node ---

  // The name the Fleet tab and the header give the node.
  std::string node_name;
  // The nodes watched together with this one, when it is one of a fleet (which outlives it).
  const Fleet* fleet = nullptr;
  // More than one node is watched: the Fleet tab and the node keys are there.
  bool in_fleet() const;
  // Takes over what the user chose while `shown` was the node on the screen: the tab, pausing, the help,
  // the chart window, and the Fleet table's view and selection.
  void take_choices_of(const App& shown);
  // The Fleet table's selection stays on its node, not on its row: a node's rates and state change
  // while no key is pressed, and move its row in a sorted table. The monitor remembers the node after
  // each key and puts the selection back on its row before the next key and every frame.
  std::optional<std::size_t> fleet_selected_node;
  void remember_fleet_selection();
  void seat_fleet_selection();
  // The rows of the active tab's table that show at once, and how far its detail pane scrolls before its
  // last line reaches the bottom: from the last frame.
  std::size_t page_rows = 1;
  std::uint16_t detail_scroll_limit = UINT16_MAX;

  // --- Time ---

  // The samples of the refreshes so far; only the fetch writes it, whichever tab is shown.
  history::History history;
  // When a value is worth a look or bad.
  thresholds::Thresholds thresholds;
  // Colours do not show: a bad cell is marked with a trailing "!" in its text.
  bool mark_bad_in_text = false;
  // The span of the charts, one of chart_windows; `+` and `-` step through them.
  static constexpr std::array<unsigned, 3> chart_windows{1, 5, 10};
  unsigned chart_window_minutes = 5;
  // The refreshes a chart window spans at the refresh interval, at most what the history holds.
  std::size_t chart_window_slots() const;
  void widen_chart_window();
  void narrow_chart_window();

  // --- The answers ---

  const Store& store() const { return store_; }
  const mirn::json::Value* stored(Answer answer) const { return store_.stored(answer); }
  bool gateway_available() const { return store_.gateway_available(); }
  const mirn::json::Value* gateway_mappings() const { return store_.gateway_mappings(); }

  // Store an answer (or drop it). A selected row stays on its item (peer by `npub`, session by `npub`,
  // transport by `transport_id`, link by `link_id`, mapping by `virtual_ip`) when the item is still
  // there after the change; otherwise the selected index stays as it was.
  void put(Answer answer, mirn::json::Document document);
  void erase(Answer answer);
  void set_gateway_available(bool available);
  void put_mappings(std::optional<mirn::json::Document> mappings);

  // --- The tables ---

  // The table of a tab, or nothing.
  const ui::TableDescription* table_description(Tab tab) const;
  // The rows of a list table in order: the store's, narrowed and sorted as its view says.
  std::span<const mirn::json::Value> shown(Tab tab) const;
  const TableView& view(Tab tab) const;
  // The number of rows the tab's table shows, its rows [first, last), and how many items it has in all.
  std::size_t table_row_count(Tab tab) const;
  std::vector<ui::RowRef> table_rows(Tab tab, std::size_t first, std::size_t last) const;
  ui::RowRef table_row(Tab tab, std::size_t index) const;
  std::size_t table_total(Tab tab) const;

  // Change the view. The selection stays on its item when the item is still shown, else it goes to the
  // first row; the rows that show then include it.
  // A filter holds filter_line::max_characters at most (the view is marked cut past that), without
  // control characters.
  void set_filter(Tab tab, std::string_view filter);
  void set_filter_editing(Tab tab, bool editing) { views_[tab].editing = editing; }
  // The filter line's text, to change in place (with `cut` set when it dropped input). The rows follow
  // at the next settle_filters(): the keys of one read are typed first, and the table is filtered once.
  std::string& edited_filter(Tab tab);
  void set_filter_cut(Tab tab, bool cut) { views_[tab].cut = cut; }
  // Filters again the tables whose filter text changed since they were last arranged, the selection
  // kept as set_filter keeps it. Each frame and each key that reads the rows comes after one.
  void settle_filters();
  // The next sort column (after the last, the table's own order again), or the other direction.
  void cycle_sort(Tab tab);
  void reverse_sort(Tab tab);

  // --- The selection ---

  // The table state of a tab, created when there is none yet, and a copy of it (a fresh one when none).
  tui::TableState& table_state(Tab tab) { return table_states[tab]; }
  tui::TableState table_state_of(Tab tab) const;
  // The selected row of the tab's table, or 0 when nothing is selected or it has no table state.
  std::size_t selected_row(Tab tab) const;
  // The selected row of the active tab, when it is one of its rows.
  std::optional<ui::RowRef> selected_item() const;

  // Number of selectable rows on the active tab.
  std::size_t row_count() const;
  // Moves the active tab's selection one row down or up, without wrapping; nothing happens (and no
  // table state is created) when the tab has no rows.
  void select_next();
  void select_prev();
  // Moves it by `page_rows` down or up, or to the first or the last row, the same way.
  void select_page_down();
  void select_page_up();
  void select_first();
  void select_last();

  // Takes what the frame just drawn recorded: the first rows that showed, the page sizes and how far
  // the scrolled texts go, clamping their offsets to what now fits.
  void apply(const ui::Facts& drawn);

  // The rows of the Transports table (transports plus the links of expanded transports, narrowed by
  // its filter: a transport that is found or has a link that is found, and the links found under it,
  // even under a closed transport), their number, the row at `index`, and the kind of the selected one
  // (row 0 when nothing is selected; none past the last row).
  std::vector<DisplayRow> transport_rows() const;
  // The same rows as the table reads them, and the row of an item.
  std::vector<ui::RowRef> tree_rows(std::size_t first, std::size_t last) const;
  std::optional<std::size_t> tree_row_of(const ui::ItemKey& key) const;
  std::size_t transport_row_count() const;
  std::optional<DisplayRow> transport_row(std::size_t index) const;
  TransportSelection transport_selection() const;

 private:
  // Runs `change` with the selection of the tables made from `answer` (or of `table`) kept on its item.
  // With `else_first`, a selection whose item is gone goes to the first row.
  template <typename Change>
  void keeping_selection(std::span<const Tab> tables, Change change, bool else_first = false);

  // Builds the shown rows of a table again after its answers or its view changed.
  void rearrange(Tab table);
  // Finds again which transports and links the Transports filter finds.
  void find_transport_rows();
  std::optional<ui::ItemKey> item_at(Tab tab, std::size_t index) const;
  std::optional<std::size_t> find_item(Tab tab, const ui::ItemKey& key) const;

  Store store_;
  std::map<Tab, TableView> views_;
  // The tables whose filter text changed since their rows were last arranged.
  std::set<Tab> unsettled_filters_;
  // The shown rows of the list tables whose view is not plain.
  std::map<Tab, std::vector<mirn::json::Value>> arranged_;
  // What the Transports filter finds, by position in the store's transports and links (empty without
  // a filter).
  std::vector<bool> found_transports_;
  std::vector<bool> found_links_;
  // The Transports rows were found by a filter (its text may have changed since: see settle_filters).
  bool transports_filtered_ = false;
};

}  // namespace mirntop
