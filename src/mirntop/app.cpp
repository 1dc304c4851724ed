#include "mirntop/app.hpp"

#include <algorithm>

#include "mirntop/ui/helpers.hpp"

namespace mirntop {

std::string_view title(Tab tab) {
  switch (tab) {
    case Tab::Node:
      return "Node";
    case Tab::Peers:
      return "Peers";
    case Tab::Links:
      return "Links";
    case Tab::Sessions:
      return "Sessions";
    case Tab::Tree:
      return "Tree";
    case Tab::Filters:
      return "Filters";
    case Tab::Performance:
      return "Performance";
    case Tab::Cache:
      return "Cache";
    case Tab::Transports:
      return "Transports";
    case Tab::Routing:
      return "Routing";
    case Tab::Gateway:
      return "Gateway";
  }
  return "";
}

namespace {

std::size_t order_index(Tab tab) {
  const auto it = std::find(tab_order.begin(), tab_order.end(), tab);
  return it == tab_order.end() ? 0 : static_cast<std::size_t>(it - tab_order.begin());
}

}  // namespace

Tab next_tab(Tab tab) {
  return tab_order[(order_index(tab) + 1) % tab_order.size()];
}

Tab prev_tab(Tab tab) {
  return tab_order[(order_index(tab) + tab_order.size() - 1) % tab_order.size()];
}

App::App(Interval refresh) : refresh_interval(refresh), last_update(std::chrono::steady_clock::now()) {}

const nlohmann::json* App::stored(Tab tab) const {
  const auto it = data.find(tab);
  return it == data.end() ? nullptr : &it->second;
}

std::size_t App::row_count() const {
  const auto rows_in = [this](Tab tab, std::string_view key) -> std::size_t {
    const nlohmann::json* value = stored(tab);
    return value == nullptr ? 0 : ui::helpers::array_size(*value, key);
  };
  switch (current_tab) {
    case Tab::Peers:
      return rows_in(Tab::Peers, "peers");
    case Tab::Links:
      return rows_in(Tab::Links, "links");
    case Tab::Sessions:
      return rows_in(Tab::Sessions, "sessions");
    case Tab::Transports:
      return transport_row_count;
    case Tab::Gateway:
      return gateway_mappings ? ui::helpers::array_size(*gateway_mappings, "mappings") : 0;
    default:
      return 0;
  }
}

void App::select_next() {
  const std::size_t n = row_count();
  if (n == 0) return;
  tui::TableState& state = table_state(current_tab);
  const auto selected = state.selected();
  state.select(selected ? std::min(*selected + 1, n - 1) : 0);
}

void App::select_prev() {
  const std::size_t n = row_count();
  if (n == 0) return;
  tui::TableState& state = table_state(current_tab);
  const auto selected = state.selected();
  state.select(selected ? (*selected == 0 ? 0 : *selected - 1) : 0);
}

}  // namespace mirntop
