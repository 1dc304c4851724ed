#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirntop {

// The screen's tabs, in the order of the tab bar. What each tab is (its titles, what it fetches, how it
// draws, the keys it adds) is described once, in the tab registry (ui/tabs.hpp).
enum class Tab : std::uint8_t {
  Node,
  Peers,
  Transports,
  Sessions,
  Tree,
  Filters,
  Performance,
  Routing,
  Gateway,
  // One row per node watched; shown only while more than one is.
  Fleet,
};
// The tabs of one node, which every monitor shows.
inline constexpr std::size_t tab_count = 9;
// Those and the Fleet tab.
inline constexpr std::size_t all_tab_count = tab_count + 1;
// Every tab of one node, in tab order.
inline constexpr std::array<Tab, tab_count> tab_order{Tab::Node,     Tab::Peers,   Tab::Transports,
                                                      Tab::Sessions, Tab::Tree,    Tab::Filters,
                                                      Tab::Performance, Tab::Routing, Tab::Gateway};

// The stored answers: one per command of the daemon or the gateway. Several tabs may show one answer, and
// one tab may show several.
enum class Answer : std::uint8_t {
  Status,
  Peers,
  Links,
  Sessions,
  Tree,
  Bloom,
  Mmp,
  Cache,
  Transports,
  Routing,
  Gateway,
  Mappings,
};
inline constexpr std::size_t answer_count = 12;

// The command whose answer is stored under `answer`: "show_status", "show_peers", ...
std::string_view command_of(Answer answer);

}  // namespace mirntop
