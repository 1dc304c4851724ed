#pragma once

#include <span>

#include "mirntop/keymap.hpp"

namespace mirntop::ui {

// The keys of a table that can be filtered, and of one that can also be sorted.
std::span<const Binding> filtered_table_keys();
std::span<const Binding> sorted_table_keys();

}  // namespace mirntop::ui
