#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "mirntop/arrange.hpp"
#include "mirntop/model/value.hpp"
#include "mirntop/store.hpp"
#include "mirntop/tab.hpp"
#include "tui/widgets/table.hpp"

namespace mirntop {

// What kind of row is selected on the Transports tab.
struct TransportRow {
  std::uint64_t transport_id = 0;
  friend bool operator==(const TransportRow&, const TransportRow&) = default;
};
struct LinkRow {
  friend bool operator==(const LinkRow&, const LinkRow&) = default;
};
using TransportSelection = std::variant<std::monostate, TransportRow, LinkRow>;

// The whole state of the monitor, owned by the main loop: the store of answers, which only the fetch
// writes, and the UI state, which only the keys change. The views read both (creating table states).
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
  // The key help is shown over the frame; the next key closes it.
  bool show_help = false;
  // Refreshing is stopped by the user: nothing is fetched until it is resumed.
  bool paused = false;
  // Set by the main loop from the screen's layout: how many rows of the active tab's table show at
  // once, and how far the open detail pane scrolls before its last line reaches the bottom.
  std::size_t page_rows = 1;
  std::uint16_t detail_scroll_limit = UINT16_MAX;

  // --- The answers ---

  const Store& store() const { return store_; }
  // The stored answer of a tab, or nothing.
  const model::Value* stored(Tab tab) const { return store_.stored(tab); }
  bool gateway_available() const { return store_.gateway_available(); }
  const model::Value* gateway_mappings() const { return store_.gateway_mappings(); }

  // Store an answer (or drop it). A selected row stays on its item (peer by `npub`, session by `npub`,
  // transport by `transport_id`, link by `link_id`, mapping by `virtual_ip`) when the item is still
  // there after the change; otherwise the selected index stays as it was.
  void put(Tab tab, model::Document answer);
  void erase(Tab tab);
  void set_gateway_available(bool available);
  void put_mappings(std::optional<model::Document> mappings);

  // --- Filters of the Peers, Sessions, Transports and Gateway tables, sort orders of the first two ---

  // The rows the table of the tab shows, in order: the store's, narrowed and sorted as its view says.
  std::span<const model::Value> shown(Tab tab) const;
  const TableView& view(Tab tab) const;
  // Change the view; the selection stays on its item when the item is still shown.
  void set_filter(Tab tab, std::string filter);
  void set_filter_editing(Tab tab, bool editing) { views_[tab].editing = editing; }
  // The next sort column (after the last, the table's own order again), or the other direction.
  void cycle_sort(Tab tab);
  void reverse_sort(Tab tab);

  // --- The selection ---

  // The table state of a tab, created when there is none yet.
  tui::TableState& table_state(Tab tab) { return table_states[tab]; }
  // The selected row of the tab's table, or 0 when nothing is selected or it has no table state.
  std::size_t selected_row(Tab tab) const;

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

  // The rows of the Transports table (transports plus the links of expanded transports, narrowed by
  // its filter: a transport that is found or has a link that is found, and the links found under it),
  // their number, the row at `index`, and the kind of the selected one (row 0 when nothing is
  // selected; none past the last row).
  std::vector<DisplayRow> transport_rows() const;
  std::size_t transport_row_count() const;
  std::optional<DisplayRow> transport_row(std::size_t index) const;
  TransportSelection transport_selection() const;

 private:
  // Runs `change` with the selection of `table` kept on its item.
  template <typename Change>
  void keeping_selection(Tab table, Change change);

  // Builds the shown rows of a table again after its answer or its view changed.
  void rearrange(Tab table);
  // Finds again which transports and links the Transports filter finds.
  void find_transport_rows();

  Store store_;
  std::map<Tab, TableView> views_;
  // The shown rows of the tables whose view is not plain.
  std::map<Tab, std::vector<model::Value>> arranged_;
  // What the Transports filter finds, by position in the store's transports and links (empty without
  // a filter).
  std::vector<bool> found_transports_;
  std::vector<bool> found_links_;
};

}  // namespace mirntop
