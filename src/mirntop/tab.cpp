/*
 * Gives tabs their titles and steps through tab_order in both directions, wrapping at the ends.
 */
#include "mirntop/tab.hpp"

#include <algorithm>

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
  // Links and Cache are not in the order and get 0, so their next tab is Peers and their previous
  // one Gateway.
  return it == tab_order.end() ? 0 : static_cast<std::size_t>(it - tab_order.begin());
}

}  // namespace

Tab next_tab(Tab tab) {
  return tab_order[(order_index(tab) + 1) % tab_order.size()];
}

Tab prev_tab(Tab tab) {
  // The size is added first because the index is unsigned: Node gives (0 + 9 - 1) % 9 = 8,
  // Gateway.
  return tab_order[(order_index(tab) + tab_order.size() - 1) % tab_order.size()];
}

}  // namespace mirntop
