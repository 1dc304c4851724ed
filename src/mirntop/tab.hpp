#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mirntop {

// The daemon's views of its state. Links and Cache only key stored answers: other tabs show them.
enum class Tab : std::uint8_t {
  Node,
  Peers,
  Links,
  Sessions,
  Tree,
  Filters,
  Performance,
  Cache,
  Transports,
  Routing,
  Gateway,
};

// The text of the tab bar.
std::string_view title(Tab tab);

// The tab bar from left to right, and the cycle of Tab and Back-Tab.
inline constexpr std::array<Tab, 9> tab_order{Tab::Node,        Tab::Peers,   Tab::Transports,
                                              Tab::Sessions,    Tab::Tree,    Tab::Filters,
                                              Tab::Performance, Tab::Routing, Tab::Gateway};

// The neighbours in the tab order, wrapping around (a tab outside the order counts as Node).
Tab next_tab(Tab tab);
Tab prev_tab(Tab tab);

}  // namespace mirntop
