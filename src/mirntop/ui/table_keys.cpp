/*
 * Holds the key bindings shared by table tabs. Both arrays are constant-initialised, so other
 * files can call these functions while initialising their own tab descriptions.
 */
#include "mirntop/ui/table_keys.hpp"

#include <array>

namespace mirntop::ui {
namespace {

// The number after the chords is how many there are.
constexpr Binding filter{Action::Filter, {Chord{tui::KeyCode::Char(U'/')}}, 1,
                         "Filter the rows (Enter keeps it, Esc clears it)"};
constexpr std::array<Binding, 1> filtered{filter};
constexpr std::array<Binding, 3> sorted{
    filter,
    Binding{Action::Sort, {Chord{tui::KeyCode::Char(U's')}}, 1, "Sort by the next column"},
    Binding{Action::Reverse, {Chord{tui::KeyCode::Char(U'S')}}, 1, "Reverse the order"},
};

}  // namespace

std::span<const Binding> filtered_table_keys() {
  return filtered;
}

std::span<const Binding> sorted_table_keys() {
  return sorted;
}

}  // namespace mirntop::ui
