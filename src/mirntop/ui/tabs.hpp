#pragma once

#include <span>
#include <string_view>

#include "mirntop/tab.hpp"
#include "mirntop/ui/description.hpp"

namespace mirntop {
struct App;
}

// The tab registry: every tab's description, in tab order. A new tab is a file of its own with its
// TabDescription, and one line here.
namespace mirntop::ui {

std::span<const TabDescription* const> tab_descriptions();
const TabDescription& tab_description(Tab tab);

// The text of the tab bar.
std::string_view title(Tab tab);
// The tabs the tab bar shows, in its order: the nine of a node, after the Fleet tab while more than one
// node is watched.
std::span<const Tab> shown_tabs(const App& app);

// The neighbours in a tab order (by default the nine of a node), wrapping around.
Tab next_tab(Tab tab, std::span<const Tab> order = tab_order);
Tab prev_tab(Tab tab, std::span<const Tab> order = tab_order);

}  // namespace mirntop::ui
