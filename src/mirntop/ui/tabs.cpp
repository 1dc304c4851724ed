/*
 * Maps tabs to their descriptions and works out which tab follows another. Lookups go by the
 * enumeration's value, while navigation goes by position in whichever order is shown.
 */
#include "mirntop/ui/tabs.hpp"

#include <algorithm>
#include <array>

#include "mirntop/app.hpp"

#include "mirntop/ui/bloom.hpp"
#include "mirntop/ui/dashboard.hpp"
#include "mirntop/ui/fleet.hpp"
#include "mirntop/ui/gateway.hpp"
#include "mirntop/ui/mmp.hpp"
#include "mirntop/ui/peers.hpp"
#include "mirntop/ui/routing.hpp"
#include "mirntop/ui/sessions.hpp"
#include "mirntop/ui/transports.hpp"
#include "mirntop/ui/tree.hpp"

namespace mirntop::ui {
namespace {

// In the order of the Tab enumeration, which is the order of the tab bar.
const std::array<const TabDescription*, all_tab_count> registry{
    &dashboard::tab, &peers::tab, &transports::tab, &sessions::tab, &tree::tab,
    &bloom::tab,     &mmp::tab,   &routing::tab,    &gateway::tab,  &fleet::tab,
};

// Fleet is last in the registry but first in the bar, hence a separate order.
constexpr std::array<Tab, all_tab_count> fleet_order{
    Tab::Fleet, Tab::Node,    Tab::Peers,       Tab::Transports, Tab::Sessions,
    Tab::Tree,  Tab::Filters, Tab::Performance, Tab::Routing,    Tab::Gateway};

// A tab absent from the order counts as the first one.
std::size_t position(Tab tab, std::span<const Tab> order) {
  const auto at = std::find(order.begin(), order.end(), tab);
  return at == order.end() ? 0 : static_cast<std::size_t>(at - order.begin());
}

}  // namespace

std::span<const TabDescription* const> tab_descriptions() {
  return registry;
}

const TabDescription& tab_description(Tab tab) {
  const auto index = static_cast<std::size_t>(tab);
  // An out-of-range value falls back to the first entry.
  return *registry[index < registry.size() ? index : 0];
}

std::string_view title(Tab tab) {
  return tab_description(tab).title;
}

std::span<const Tab> shown_tabs(const App& app) {
  if (app.in_fleet()) return fleet_order;
  return tab_order;
}

Tab next_tab(Tab tab, std::span<const Tab> order) {
  return order[(position(tab, order) + 1) % order.size()];
}

Tab prev_tab(Tab tab, std::span<const Tab> order) {
  // Adding the size first keeps the unsigned value from wrapping below zero: from position 0 of
  // nine, (0 + 9 - 1) % 9 is 8. The order must not be empty.
  return order[(position(tab, order) + order.size() - 1) % order.size()];
}

}  // namespace mirntop::ui
