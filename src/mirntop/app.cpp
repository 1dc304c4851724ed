/*
 * Keeps the stored answers, the rows each table shows of them and the selected rows in step. A new
 * answer, filter or sort order goes through keeping_selection, which notes the selected items,
 * lets the change run and finds them again. Within the change, rearrange remakes the sorted and
 * filtered rows that table_rows and table_row_count then read. Drawing reports back through apply,
 * which supplies the page size and scroll limits that the next key presses use.
 */
#include "mirntop/app.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <string_view>

#include "mirntop/filter_line.hpp"
#include "mirntop/fleet.hpp"
#include "mirntop/ui/data_table.hpp"
#include "mirntop/ui/tabs.hpp"

namespace mirntop {
namespace {

// The tables whose rows are made of an answer.
std::vector<Tab> tables_of(Answer answer) {
  // One answer can feed several tables, so a change to it has to rearrange each table that names
  // it in rows_from.
  std::vector<Tab> tables;
  for (const ui::TabDescription* described : ui::tab_descriptions()) {
    if (described->table == nullptr) continue;
    const auto from = described->table->rows_from;
    if (std::find(from.begin(), from.end(), answer) != from.end()) tables.push_back(described->tab);
  }
  return tables;
}

}  // namespace

App::App(Interval refresh) : refresh_interval(refresh), last_update(std::chrono::steady_clock::now()) {}

bool App::in_fleet() const {
  return fleet != nullptr && fleet->size() > 1;
}

// Carries over what the user set up in another App. The detail scroll is reset instead of copied,
// and of the tables only the fleet's view and state come along; the other tabs keep their own.
void App::take_choices_of(const App& shown) {
  current_tab = shown.current_tab;
  detail_scroll.reset();
  paused = shown.paused;
  save_settings = shown.save_settings;
  show_help = shown.show_help;
  help_scroll = shown.help_scroll;
  notice = shown.notice;
  chart_window_minutes = shown.chart_window_minutes;
  page_rows = shown.page_rows;
  facts = shown.facts;
  views_[Tab::Fleet] = shown.view(Tab::Fleet);
  table_states[Tab::Fleet] = shown.table_state_of(Tab::Fleet);
  fleet_selected_node = shown.fleet_selected_node;
}

void App::remember_fleet_selection() {
  if (!in_fleet()) return;
  // Cleared first, so that a fleet table without a selection leaves no old node behind. The id is
  // kept and not the row number, because the rows may stand in another order when
  // seat_fleet_selection looks for it.
  fleet_selected_node.reset();
  const auto state = table_states.find(Tab::Fleet);
  if (state == table_states.end() || !state->second.selected()) return;
  if (const auto key = item_at(Tab::Fleet, *state->second.selected())) fleet_selected_node = key->id;
}

void App::seat_fleet_selection() {
  if (!in_fleet() || !fleet_selected_node) return;
  if (const auto index = find_item(Tab::Fleet, ui::ItemKey{.id = *fleet_selected_node})) {
    table_states[Tab::Fleet].select(*index);
  }
}

// The number of samples the chart window spans: 5 minutes at an interval of 2 seconds are 300 / 2
// = 150 slots, rounded to the nearest. The interval counts as at least 0.1 so a zero cannot
// divide, and the result is at least 2 but no more than the history can hold.
std::size_t App::chart_window_slots() const {
  const double seconds = 60.0 * chart_window_minutes;
  const double interval = std::max(refresh_interval.count(), 0.1);
  const auto slots = static_cast<std::size_t>(seconds / interval + 0.5);
  return std::min(std::max<std::size_t>(slots, 2), history.capacity());
}

void App::widen_chart_window() {
  // Finds the first window strictly larger than the present one, which needs chart_windows in
  // ascending order; at the largest nothing changes.
  const auto next = std::upper_bound(chart_windows.begin(), chart_windows.end(), chart_window_minutes);
  if (next != chart_windows.end()) chart_window_minutes = *next;
}

void App::narrow_chart_window() {
  // Finds the first window not smaller than the present one; the one before it is the next
  // smaller. With windows 1, 5 and 15 and 5 chosen, that is 1.
  const auto at = std::lower_bound(chart_windows.begin(), chart_windows.end(), chart_window_minutes);
  if (at != chart_windows.begin()) chart_window_minutes = *std::prev(at);
}

const ui::TableDescription* App::table_description(Tab tab) const {
  return ui::tab_description(tab).table;
}

std::optional<ui::ItemKey> App::item_at(Tab tab, std::size_t index) const {
  const ui::TableDescription* described = table_description(tab);
  if (described == nullptr || described->key == nullptr || index >= table_row_count(tab)) return std::nullopt;
  return described->key(table_row(tab, index));
}

std::optional<std::size_t> App::find_item(Tab tab, const ui::ItemKey& key) const {
  const ui::TableDescription* described = table_description(tab);
  if (described == nullptr || described->key == nullptr) return std::nullopt;
  // A table's own find comes first, because the search below has to build a row for every item.
  if (described->find != nullptr) return described->find(*this, key);
  const std::size_t n = table_row_count(tab);
  const auto rows = table_rows(tab, 0, n);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (described->key(rows[i]) == key) return i;
  }
  return std::nullopt;
}

// Holds the selection on the same item while `change` reorders or replaces rows. If the item is
// gone, `else_first` selects the first row, or none in an empty table; without it the row number
// stays as the change left it, so the item that moved up into that place is selected.
template <typename Change>
void App::keeping_selection(std::span<const Tab> tables, Change change, bool else_first) {
  // The keys must be read before the change, since afterwards the row numbers belong to other
  // rows. Tables without a selection or without a key function are passed over.
  std::vector<std::pair<Tab, ui::ItemKey>> before;
  for (const Tab table : tables) {
    const auto state = table_states.find(table);
    if (state == table_states.end() || !state->second.selected()) continue;
    if (auto key = item_at(table, *state->second.selected())) before.emplace_back(table, std::move(*key));
  }
  change();
  for (const auto& [table, key] : before) {
    if (const auto index = find_item(table, key)) {
      table_states[table].select(*index);
    } else if (else_first) {
      table_states[table].select(table_row_count(table) > 0 ? std::optional<std::size_t>(0) : std::nullopt);
    }
  }
}

// The tables are rearranged inside the change, not after it: arranged_ still holds values taken
// from the old document, and the search for the selected items has to see the new rows.
void App::put(Answer answer, mirn::json::Document document) {
  const auto tables = tables_of(answer);
  keeping_selection(tables, [&] {
    store_.put(answer, std::move(document));
    for (const Tab table : tables) rearrange(table);
  });
}

void App::erase(Answer answer) {
  const auto tables = tables_of(answer);
  keeping_selection(tables, [&] {
    store_.erase(answer);
    for (const Tab table : tables) rearrange(table);
  });
}

void App::set_gateway_available(bool available) {
  store_.set_gateway_available(available);
}

void App::put_mappings(std::optional<mirn::json::Document> mappings) {
  if (mappings) {
    put(Answer::Mappings, std::move(*mappings));
  } else {
    // No mappings means the stored ones are dropped, so old rows do not stay on screen.
    erase(Answer::Mappings);
  }
}

// arranged_ has an entry only for a table that is sorted or filtered; the others read the store
// directly. An entry without rows counts as well, so a filter that matches nothing shows an empty
// table and not all items. The span must not be kept across a call of rearrange.
std::span<const mirn::json::Value> App::shown(Tab tab) const {
  const auto arranged = arranged_.find(tab);
  if (arranged != arranged_.end()) return arranged->second;
  const ui::TableDescription* described = table_description(tab);
  return described != nullptr && described->items != nullptr ? described->items(store_) : std::span<const mirn::json::Value>();
}

const TableView& App::view(Tab tab) const {
  // One shared default lets this const lookup return a reference without adding an entry for a tab
  // that was never sorted or filtered.
  static const TableView plain;
  const auto found = views_.find(tab);
  return found == views_.end() ? plain : found->second;
}

std::size_t App::table_row_count(Tab tab) const {
  const ui::TableDescription* described = table_description(tab);
  if (described == nullptr) return 0;
  if (described->items != nullptr) return shown(tab).size();
  return described->count != nullptr ? described->count(*this) : 0;
}

// Builds the rows from `first` up to but not including `last`. For a table with items, `last` may
// lie past the end; other tables get the range unchanged in their own `rows` function.
std::vector<ui::RowRef> App::table_rows(Tab tab, std::size_t first, std::size_t last) const {
  std::vector<ui::RowRef> rows;
  const ui::TableDescription* described = table_description(tab);
  if (described == nullptr) return rows;
  if (described->items != nullptr) {
    const auto items = shown(tab);
    last = std::min(last, items.size());
    for (std::size_t i = first; i < last; ++i) rows.push_back(ui::RowRef{.item = items[i], .store = &store_, .app = this});
    return rows;
  }
  return described->rows != nullptr ? described->rows(*this, first, last) : rows;
}

std::vector<ui::RowRef> App::tree_rows(std::size_t first, std::size_t last) const {
  std::vector<ui::RowRef> rows;
  if (!transports_filtered_) {
    // Without a filter the rows that show are found one by one, without building them all.
    const std::size_t count = transport_row_count();
    last = std::min(last, count);
    for (std::size_t i = first; i < last; ++i) {
      const DisplayRow d = *store_.transport_row(expanded_transports, i);
      const bool transport = d.kind == DisplayRow::Kind::Transport;
      const mirn::json::Value item = transport ? store_.transports()[d.index] : store_.links()[d.index];
      // A transport without links is never shown as open, even when its id is in the expanded set.
      const bool open = transport && d.link_count > 0 && expanded_transports.contains(d.transport_id);
      rows.push_back(ui::RowRef{.item = item, .display = d, .expanded = open, .store = &store_});
    }
    return rows;
  }
  // With a filter, what shows at a place depends on the rows before it, so the whole list is built
  // and then cut to the range.
  const std::vector<DisplayRow> all = transport_rows();
  last = std::min(last, all.size());
  for (std::size_t i = first; i < last; ++i) {
    const DisplayRow& d = all[i];
    const bool transport = d.kind == DisplayRow::Kind::Transport;
    const mirn::json::Value item = transport ? store_.transports()[d.index] : store_.links()[d.index];
    // A transport is open when its links follow it: expanded, or found by the filter.
    const bool open = transport && i + 1 < all.size() && all[i + 1].kind == DisplayRow::Kind::Link;
    rows.push_back(ui::RowRef{.item = item, .display = d, .expanded = open, .store = &store_, .app = this});
  }
  return rows;
}

std::optional<std::size_t> App::tree_row_of(const ui::ItemKey& key) const {
  if (!transports_filtered_) return store_.transport_row_of(expanded_transports, key.id, key.kind);
  const auto rows = tree_rows(0, transport_row_count());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The kind is compared as well as the id, because a transport and a link can carry the same
    // number.
    if (rows[i].display.kind != key.kind) continue;
    const bool transport = key.kind == DisplayRow::Kind::Transport;
    const auto id = transport ? std::optional<std::uint64_t>(rows[i].display.transport_id) : rows[i].item.member("link_id").u64();
    if (id == key.id) return i;
  }
  return std::nullopt;
}

ui::RowRef App::table_row(Tab tab, std::size_t index) const {
  auto rows = table_rows(tab, index, index + 1);
  // Past the end the caller gets a row with only the store and the app set, not an error.
  return rows.empty() ? ui::RowRef{.store = &store_, .app = this} : rows.front();
}

// Counts before any filter, unlike table_row_count. A table with neither items nor a total
// function counts the transports, without their links.
std::size_t App::table_total(Tab tab) const {
  const ui::TableDescription* described = table_description(tab);
  if (described == nullptr) return 0;
  if (described->items != nullptr) return described->items(store_).size();
  if (described->total != nullptr) return described->total(*this);
  return store_.transports().size();
}

// `filter` must not point into the tab's own stored filter, which is cleared before the new text
// is appended.
void App::set_filter(Tab tab, std::string_view filter) {
  const Tab tables[] = {tab};
  keeping_selection(tables, [&] {
    // A filter from the settings file is held to what the filter line could hold.
    std::string& kept = views_[tab].filter;
    kept.clear();
    views_[tab].cut = filter_line::append(kept, filter).cut;
    rearrange(tab);
  }, true);
}

// Hands out the filter for editing and only marks the tab. The rows stay as they were until
// settle_filters runs, so several keystrokes can share one rearrangement.
std::string& App::edited_filter(Tab tab) {
  unsettled_filters_.insert(tab);
  return views_[tab].filter;
}

void App::settle_filters() {
  while (!unsettled_filters_.empty()) {
    // The tab is copied out of the set because rearrange erases it there; that erasure is also
    // what ends the loop.
    const Tab tables[] = {*unsettled_filters_.begin()};
    keeping_selection(tables, [&] { rearrange(tables[0]); }, true);
  }
}

void App::cycle_sort(Tab tab) {
  const ui::TableDescription* described = table_description(tab);
  if (described == nullptr) return;
  // There is one choice more than there are sortable columns: with 3 columns `sort` runs through
  // 0, 1, 2, 3 and back to 0. Each step also drops the reversed direction.
  const std::size_t choices = ui::sort_columns(*described).size() + 1;
  const Tab tables[] = {tab};
  keeping_selection(tables, [&] {
    TableView& v = views_[tab];
    v.sort = (v.sort + 1) % choices;
    v.reversed = false;
    rearrange(tab);
  }, true);
}

void App::reverse_sort(Tab tab) {
  const Tab tables[] = {tab};
  keeping_selection(tables, [&] {
    views_[tab].reversed = !views_[tab].reversed;
    rearrange(tab);
  }, true);
}

// Remakes what a table shows after its data, filter or order changed. The tab leaves the unsettled
// set before the early return, since settle_filters would otherwise never finish for a tab without
// a table.
void App::rearrange(Tab table) {
  unsettled_filters_.erase(table);
  const ui::TableDescription* described = table_description(table);
  if (described == nullptr) return;
  if (described->items == nullptr) {
    find_transport_rows();
  } else {
    const TableView& v = view(table);
    const auto items = described->items(store_);
    if (v.plain()) {
      // Without the copy, `shown` falls back to the stored items.
      arranged_.erase(table);
    } else {
      std::vector<mirn::json::Value> rows;
      // arrange yields positions in `items`, in the order in which they are to be shown.
      for (std::size_t i : ui::arrange(*described, items, v, *this)) rows.push_back(items[i]);
      arranged_[table] = std::move(rows);
    }
  }
  // A selection that no longer has a row goes to the first one.
  const auto state = table_states.find(table);
  if (state != table_states.end() && state->second.selected()) {
    const std::size_t n = table_row_count(table);
    // In a plain view the row number is left alone even past the end; selected_item then returns
    // nothing.
    if (*state->second.selected() >= n && !view(table).plain()) state->second.select(n > 0 ? std::optional<std::size_t>(0) : std::nullopt);
  }
}

tui::TableState App::table_state_of(Tab tab) const {
  const auto state = table_states.find(tab);
  return state == table_states.end() ? tui::TableState() : state->second;
}

std::size_t App::selected_row(Tab tab) const {
  const auto state = table_states.find(tab);
  // No selection counts as row 0, so selected_item returns the first row of a table in which
  // nothing was selected yet.
  return state == table_states.end() ? 0 : state->second.selected().value_or(0);
}

std::optional<ui::RowRef> App::selected_item() const {
  const std::size_t index = selected_row(current_tab);
  if (index >= table_row_count(current_tab)) return std::nullopt;
  return table_row(current_tab, index);
}

std::size_t App::row_count() const {
  return table_row_count(current_tab);
}

void App::select_next() {
  const std::size_t n = row_count();
  if (n == 0) return;
  tui::TableState& state = table_state(current_tab);
  const auto selected = state.selected();
  // Stops at the last row without wrapping, and also pulls back a selection that lies past the
  // end.
  state.select(selected ? std::min(*selected + 1, n - 1) : 0);
}

void App::select_prev() {
  const std::size_t n = row_count();
  if (n == 0) return;
  tui::TableState& state = table_state(current_tab);
  const auto selected = state.selected();
  state.select(selected ? (*selected == 0 ? 0 : *selected - 1) : 0);
}

void App::select_page_down() {
  const std::size_t n = row_count();
  if (n == 0) return;
  tui::TableState& state = table_state(current_tab);
  const std::size_t page = std::max<std::size_t>(page_rows, 1);
  const auto selected = state.selected();
  // Without a selection this goes to the last row of the first page: row 9 for a page of 10.
  state.select(std::min(selected ? *selected + page : page - 1, n - 1));
}

void App::select_page_up() {
  const std::size_t n = row_count();
  if (n == 0) return;
  tui::TableState& state = table_state(current_tab);
  const std::size_t page = std::max<std::size_t>(page_rows, 1);
  // A selection left past the end is first brought back to the last row, so the page is counted
  // from a row that exists. With a page of 10, row 25 goes to 15 and row 8 to 0.
  const std::size_t selected = std::min(state.selected().value_or(0), n - 1);
  state.select(selected > page ? selected - page : 0);
}

void App::select_first() {
  if (row_count() == 0) return;
  table_state(current_tab).select(0);
}

void App::select_last() {
  const std::size_t n = row_count();
  if (n == 0) return;
  table_state(current_tab).select(n - 1);
}

// Takes over what the last drawing found out, since only then are the heights known. A page has at
// least one row so that paging always moves, and scroll positions past the new limits are pulled
// back.
void App::apply(const ui::Facts& drawn) {
  facts = drawn;
  if (drawn.table) {
    table_state(current_tab).set_offset(drawn.table->first);
    page_rows = std::max<std::size_t>(drawn.table->rows.height, 1);
  } else if (drawn.body) {
    page_rows = std::max<std::size_t>(drawn.body->height, 1);
  } else {
    page_rows = 1;
  }
  if (drawn.body) {
    auto& scroll = body_scroll[static_cast<std::size_t>(current_tab)];
    scroll = std::min(scroll, drawn.body->limit());
  }
  if (drawn.detail) {
    // Cut to the 16-bit range before the cast; a limit of 70000 would otherwise wrap to 4464.
    detail_scroll_limit = static_cast<std::uint16_t>(std::min<std::size_t>(drawn.detail->limit(), UINT16_MAX));
    if (detail_scroll) detail_scroll = std::min(*detail_scroll, detail_scroll_limit);
  } else {
    detail_scroll_limit = 0;
  }
}

std::vector<DisplayRow> App::transport_rows() const {
  if (!transports_filtered_) return store_.transport_rows(expanded_transports);
  // The store asks for each transport and link by position, and the flags from find_transport_rows
  // answer. A position beyond the flags counts as not found.
  return store_.transport_rows(expanded_transports, [&](DisplayRow::Kind kind, std::size_t position) {
    const auto& flags = kind == DisplayRow::Kind::Transport ? found_transports_ : found_links_;
    return position < flags.size() && flags[position];
  });
}

// Marks by position which transports and links match the filter. The flags fit only the lists they
// were made from, so they have to be remade whenever either list or the filter changes. An empty
// filter leaves them empty and switches the tree functions to asking the store directly.
void App::find_transport_rows() {
  const std::string& filter = view(Tab::Transports).filter;
  found_transports_.clear();
  found_links_.clear();
  transports_filtered_ = !filter.empty();
  if (filter.empty()) return;
  const auto columns = table_description(Tab::Transports)->columns;
  for (std::size_t t = 0; t < store_.transports().size(); ++t) {
    const ui::RowRef row{.item = store_.transports()[t],
                         .display = {.kind = DisplayRow::Kind::Transport, .index = t},
                         .store = &store_, .app = this};
    found_transports_.push_back(ui::row_found(columns, row, filter));
  }
  for (std::size_t l = 0; l < store_.links().size(); ++l) {
    const ui::RowRef row{
        .item = store_.links()[l], .display = {.kind = DisplayRow::Kind::Link, .index = l}, .store = &store_, .app = this};
    found_links_.push_back(ui::row_found(columns, row, filter));
  }
}

std::size_t App::transport_row_count() const {
  if (!transports_filtered_) return store_.transport_row_count(expanded_transports);
  // The filtered count is known only by building the rows, so a loop should call this once and
  // keep the number.
  return transport_rows().size();
}

std::optional<DisplayRow> App::transport_row(std::size_t index) const {
  if (!transports_filtered_) return store_.transport_row(expanded_transports, index);
  const auto rows = transport_rows();
  if (index >= rows.size()) return std::nullopt;
  return rows[index];
}

TransportSelection App::transport_selection() const {
  const auto row = transport_row(selected_row(Tab::Transports));
  if (!row) return std::monostate{};
  if (row->kind == DisplayRow::Kind::Transport) return TransportRow{row->transport_id};
  // Only a transport's id is handed on; for a link the caller learns just that a link is selected.
  return LinkRow{};
}

}  // namespace mirntop
