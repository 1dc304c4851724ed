/*
 * Applies new answers and view settings to the monitor's state, keeps a table's selection on its
 * item meanwhile, and moves that selection for the keys. Changes that can move rows run inside
 * `keeping_selection`, which notes the selected item, lets the change and `rearrange` finish, then
 * looks the item up again. `rearrange` refreshes the caches `arranged_`, `found_transports_` and
 * `found_links_`, which `shown` and `transport_rows` read. A new way to change `store_` or
 * `views_` therefore has to call `rearrange` before rows are read again. Tables with a plain view
 * keep no copy and are read straight from the store.
 */
#include "mirntop/app.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace mirntop {
namespace {

// What identifies the item on a selected row across refreshes.
struct ItemKey {
  DisplayRow::Kind kind = DisplayRow::Kind::Transport;
  // `id` names a Transports row and `text` a row of the other tables. `kind` is needed beside `id`
  // because a transport and a link may carry the same number.
  std::uint64_t id = 0;
  std::string text;
};

constexpr std::array<Tab, 4> table_tabs{Tab::Peers, Tab::Sessions, Tab::Transports, Tab::Gateway};

// The tables whose rows are the elements of one list, and the string member naming an element.
std::span<const model::Value> list_rows(const Store& store, Tab tab) {
  switch (tab) {
    case Tab::Peers:
      return store.peers();
    case Tab::Sessions:
      return store.sessions();
    case Tab::Gateway:
      return store.mappings();
    default:
      // Transports ends here too: its rows mix two lists, so they come from `transport_rows` and
      // not from a single span.
      return {};
  }
}

std::string_view name_key(Tab tab) {
  return tab == Tab::Gateway ? "virtual_ip" : "npub";
}

std::optional<ItemKey> item_at(const App& app, Tab tab, std::size_t index) {
  if (tab == Tab::Transports) {
    const auto row = app.transport_row(index);
    // The selected index may lie past the last row; then there is no item to follow.
    if (!row) return std::nullopt;
    if (row->kind == DisplayRow::Kind::Transport) return ItemKey{.kind = row->kind, .id = row->transport_id};
    const auto link_id = app.store().links()[row->index].member("link_id").u64();
    if (!link_id) return std::nullopt;
    return ItemKey{.kind = row->kind, .id = *link_id};
  }
  const auto rows = app.shown(tab);
  if (index >= rows.size()) return std::nullopt;
  const auto name = rows[index].member(name_key(tab)).str();
  if (!name) return std::nullopt;
  return ItemKey{.text = std::string(*name)};
}

std::optional<std::size_t> find_item(const App& app, Tab tab, const ItemKey& key) {
  if (tab == Tab::Transports) {
    // The store counts rows without a filter, so its index fits only while the filter is empty.
    // Under a filter the narrowed rows are searched instead.
    if (app.view(tab).filter.empty()) return app.store().transport_row_of(app.expanded_transports, key.id, key.kind);
    const auto rows = app.transport_rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].kind != key.kind) continue;
      const auto id = key.kind == DisplayRow::Kind::Transport
                          ? std::optional<std::uint64_t>(rows[i].transport_id)
                          : app.store().links()[rows[i].index].member("link_id").u64();
      // A link without a `link_id` gives nothing here, which equals no number, so it is never
      // taken for the item.
      if (id == key.id) return i;
    }
    return std::nullopt;
  }
  const auto rows = app.shown(tab);
  const std::string_view member = name_key(tab);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].member(member).str() == std::string_view(key.text)) return i;
  }
  return std::nullopt;
}

// The table whose rows an answer makes: the Transports rows come from two answers.
Tab table_of(Tab answer) {
  return answer == Tab::Links ? Tab::Transports : answer;
}

}  // namespace

// `last_update` starts at construction, so an age taken from it before the first complete fetch
// counts from start-up and not from the clock's epoch.
App::App(Interval refresh) : refresh_interval(refresh), last_update(std::chrono::steady_clock::now()) {}

template <typename Change>
void App::keeping_selection(Tab table, Change change) {
  std::array<std::optional<ItemKey>, table_tabs.size()> before;
  for (std::size_t i = 0; i < table_tabs.size(); ++i) {
    // A tab outside `table_tabs`, such as Node, matches nothing here, and the change simply runs.
    if (table_tabs[i] != table) continue;
    const auto state = table_states.find(table_tabs[i]);
    // Looked up with `find`, so a table that was never selected in gets no state from a refresh.
    if (state == table_states.end() || !state->second.selected()) continue;
    // Must be read before the change: the index means this item only in the old rows, and
    // afterwards the same index may hold another one.
    before[i] = item_at(*this, table_tabs[i], *state->second.selected());
  }
  change();
  for (std::size_t i = 0; i < table_tabs.size(); ++i) {
    if (!before[i]) continue;
    // When the item is gone the index is left alone. With row 3 selected and its peer now at row
    // 5, 5 is selected; if that peer has left, 3 stays.
    if (const auto index = find_item(*this, table_tabs[i], *before[i])) {
      table_states[table_tabs[i]].select(*index);
    }
  }
}

void App::put(Tab tab, model::Document answer) {
  keeping_selection(table_of(tab), [&] {
    store_.put(tab, std::move(answer));
    rearrange(tab);
  });
}

void App::erase(Tab tab) {
  keeping_selection(table_of(tab), [&] {
    store_.erase(tab);
    rearrange(tab);
  });
}

std::span<const model::Value> App::shown(Tab tab) const {
  const auto arranged = arranged_.find(tab);
  // The span points into the store or into `arranged_`, so it must not be held across a call that
  // rearranges this table.
  return arranged == arranged_.end() ? list_rows(store_, tab)
                                     : std::span<const model::Value>(arranged->second);
}

const TableView& App::view(Tab tab) const {
  // One shared default lets a const read of an untouched tab return a reference without adding an
  // entry to `views_`.
  static const TableView plain;
  const auto found = views_.find(tab);
  return found == views_.end() ? plain : found->second;
}

void App::set_filter(Tab tab, std::string filter) {
  keeping_selection(tab, [&] {
    views_[tab].filter = std::move(filter);
    rearrange(tab);
  });
}

void App::cycle_sort(Tab tab) {
  keeping_selection(tab, [&] {
    TableView& v = views_[tab];
    // The list of columns has at least one entry for every tab, so the remainder is defined. Peers
    // has 6: from 5 the next is 0. Gateway has 1 and stays at 0.
    v.sort = (v.sort + 1) % sort_columns(tab).size();
    v.reversed = false;
    rearrange(tab);
  });
}

void App::reverse_sort(Tab tab) {
  keeping_selection(tab, [&] {
    views_[tab].reversed = !views_[tab].reversed;
    rearrange(tab);
  });
}

void App::rearrange(Tab table) {
  // The Transports rows are found by the transports, their links and the peers on them.
  if (table == Tab::Transports || table == Tab::Links || table == Tab::Peers) find_transport_rows();
  const TableView& v = view(table);
  const auto items = list_rows(store_, table);
  if (v.plain() || items.empty()) {
    // A plain view drops its entry, so `shown` falls back to the store. Any other view over an
    // empty list keeps an empty entry, which also clears out rows of the previous answer.
    if (v.plain()) {
      arranged_.erase(table);
    } else {
      arranged_[table].clear();
    }
    return;
  }
  std::vector<model::Value> rows;
  // `arrange` gives positions in `items`, valid only for this list, so they are turned into rows
  // at once.
  for (std::size_t i : arrange(table, items, v)) rows.push_back(items[i]);
  arranged_[table] = std::move(rows);
}

void App::set_gateway_available(bool available) {
  store_.set_gateway_available(available);
}

void App::put_mappings(std::optional<model::Document> mappings) {
  keeping_selection(Tab::Gateway, [&] {
    store_.put_mappings(std::move(mappings));
    rearrange(Tab::Gateway);
  });
}

std::size_t App::selected_row(Tab tab) const {
  const auto state = table_states.find(tab);
  return state == table_states.end() ? 0 : state->second.selected().value_or(0);
}

std::size_t App::row_count() const {
  const auto rows_in = [this](Tab tab, std::string_view key) -> std::size_t {
    const model::Value* value = stored(tab);
    return value == nullptr ? 0 : model::array_size(*value, key);
  };
  switch (current_tab) {
    case Tab::Peers:
      return shown(Tab::Peers).size();
    case Tab::Links:
      return rows_in(Tab::Links, "links");
    case Tab::Sessions:
      return shown(Tab::Sessions).size();
    case Tab::Transports:
      return transport_row_count();
    case Tab::Gateway:
      return shown(Tab::Gateway).size();
    default:
      // Tabs without a table count 0 rows, which makes the selection methods return before they
      // create a table state.
      return 0;
  }
}

void App::select_next() {
  const std::size_t n = row_count();
  if (n == 0) return;
  tui::TableState& state = table_state(current_tab);
  const auto selected = state.selected();
  // Bounding by `n - 1` also brings back an index left over from a longer table: 9 selected with 4
  // rows left gives 3.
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
  // At least 1, so a page always moves and `page - 1` below cannot wrap round when `page_rows` is
  // 0.
  const std::size_t page = std::max<std::size_t>(page_rows, 1);
  const auto selected = state.selected();
  // Without a selection the first page counts as already seen, so its last row is taken. With 10
  // rows a page and 25 rows: none to 9, then 19, then 24.
  state.select(std::min(selected ? *selected + page : page - 1, n - 1));
}

void App::select_page_up() {
  const std::size_t n = row_count();
  if (n == 0) return;
  tui::TableState& state = table_state(current_tab);
  const std::size_t page = std::max<std::size_t>(page_rows, 1);
  // Bounded first, so that paging starts from the last existing row when the table has shrunk
  // below the selected index.
  const std::size_t selected = std::min(state.selected().value_or(0), n - 1);
  // Compared before subtracting, as the unsigned difference would wrap: row 7 with a page of 10
  // goes to 0, row 17 to 7.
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

std::vector<DisplayRow> App::transport_rows() const {
  if (view(Tab::Transports).filter.empty()) return store_.transport_rows(expanded_transports);
  return store_.transport_rows(expanded_transports, [&](DisplayRow::Kind kind, std::size_t position) {
    const auto& flags = kind == DisplayRow::Kind::Transport ? found_transports_ : found_links_;
    // The flags are matched by position, so they hold only for the lists they were built from; a
    // position beyond them counts as not found.
    return position < flags.size() && flags[position];
  });
}

void App::find_transport_rows() {
  const std::string& filter = view(Tab::Transports).filter;
  // Cleared before the test for an empty filter, so no flags of an earlier filter remain. Below,
  // exactly one flag is pushed per element, also for those not found, to keep the positions in
  // step.
  found_transports_.clear();
  found_links_.clear();
  if (filter.empty()) return;
  for (const model::Value transport : store_.transports()) {
    found_transports_.push_back(found(Tab::Transports, transport, filter));
  }
  for (const model::Value link : store_.links()) {
    if (found(Tab::Links, link, filter)) {
      found_links_.push_back(true);
      continue;
    }
    // A link is also found by the peer on it, as its row names that peer.
    const auto link_id = link.member("link_id").u64();
    const model::Value peer = link_id ? store_.peer_on_link(*link_id) : model::Value();
    found_links_.push_back(peer && (contains_folded(peer.member("display_name").str().value_or(""), filter) ||
                                    contains_folded(peer.member("npub").str().value_or(""), filter)));
  }
}

std::size_t App::transport_row_count() const {
  if (view(Tab::Transports).filter.empty()) return store_.transport_row_count(expanded_transports);
  // Under a filter the rows are built just to be counted, so the number agrees with what
  // `transport_rows` returns.
  return transport_rows().size();
}

std::optional<DisplayRow> App::transport_row(std::size_t index) const {
  if (view(Tab::Transports).filter.empty()) return store_.transport_row(expanded_transports, index);
  const auto rows = transport_rows();
  if (index >= rows.size()) return std::nullopt;
  return rows[index];
}

TransportSelection App::transport_selection() const {
  // With nothing selected this asks for row 0, so the first row decides; an empty table or an
  // index past the end gives `monostate`.
  const auto row = transport_row(selected_row(Tab::Transports));
  if (!row) return std::monostate{};
  if (row->kind == DisplayRow::Kind::Transport) return TransportRow{row->transport_id};
  return LinkRow{};
}

}  // namespace mirntop
