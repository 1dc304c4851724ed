#include "mirntop/ui/marks.hpp"

namespace mirntop::ui {
namespace {

constexpr Marks unicode_marks{
    .selected = "▶ ",
    .selected_tree = "▸ ",
    .expanded = "▼ ",
    .collapsed = "▶ ",
    .last_branch = "└─",
    .branch = "├─",
    .arrow = "→",
    .tab_separator = " | ",
    .group_separator = " │ ",
};

// Marks that stand in table columns are as wide as the Unicode ones, so columns stay where they are.
constexpr Marks ascii_marks{
    .selected = "> ",
    .selected_tree = "> ",
    .expanded = "v ",
    .collapsed = "> ",
    .last_branch = "`-",
    .branch = "|-",
    .arrow = "->",
    .tab_separator = " | ",
    .group_separator = " | ",
};

}  // namespace

const Marks& marks(tui::SymbolSet set) {
  return set == tui::SymbolSet::Ascii ? ascii_marks : unicode_marks;
}

const Marks& marks(const tui::Buffer& buf) {
  return marks(buf.symbol_set());
}

}  // namespace mirntop::ui
