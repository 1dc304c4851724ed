#include "mirntop/ui/tabs.hpp"

#include <array>

#include "mirntop/ui/bloom.hpp"
#include "mirntop/ui/dashboard.hpp"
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
const std::array<const TabDescription*, tab_count> registry{
    &dashboard::tab, &peers::tab, &transports::tab, &sessions::tab, &tree::tab,
    &bloom::tab,     &mmp::tab,   &routing::tab,    &gateway::tab,
};

}  // namespace

std::span<const TabDescription* const> tab_descriptions() {
  return registry;
}

const TabDescription& tab_description(Tab tab) {
  const auto index = static_cast<std::size_t>(tab);
  return *registry[index < registry.size() ? index : 0];
}

std::string_view title(Tab tab) {
  return tab_description(tab).title;
}

Tab next_tab(Tab tab) {
  return static_cast<Tab>((static_cast<std::size_t>(tab) + 1) % registry.size());
}

Tab prev_tab(Tab tab) {
  return static_cast<Tab>((static_cast<std::size_t>(tab) + registry.size() - 1) % registry.size());
}

}  // namespace mirntop::ui
