#pragma once

#include <span>
#include <string_view>

#include "mirntop/tab.hpp"
#include "mirntop/ui/spec.hpp"

// The tab registry: every tab's description, in tab order. A new tab is a file of its own with its
// TabSpec, and one line here.
namespace mirntop::ui {

std::span<const TabSpec* const> tab_specs();
const TabSpec& tab_spec(Tab tab);

// The text of the tab bar.
std::string_view title(Tab tab);
// The neighbours in the tab order, wrapping around.
Tab next_tab(Tab tab);
Tab prev_tab(Tab tab);

}  // namespace mirntop::ui
