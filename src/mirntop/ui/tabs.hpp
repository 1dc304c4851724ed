#pragma once

#include <span>
#include <string_view>

#include "mirntop/tab.hpp"
#include "mirntop/ui/description.hpp"

// The tab registry: every tab's description, in tab order. A new tab is a file of its own with its
// TabDescription, and one line here.
namespace mirntop::ui {

std::span<const TabDescription* const> tab_descriptions();
const TabDescription& tab_description(Tab tab);

// The text of the tab bar.
std::string_view title(Tab tab);
// The neighbours in the tab order, wrapping around.
Tab next_tab(Tab tab);
Tab prev_tab(Tab tab);

}  // namespace mirntop::ui
