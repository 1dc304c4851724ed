#include "mirntop/ui/tree.hpp"

namespace mirntop::ui::tree {

// Not drawn yet: the content area stays empty.
void draw(tui::Buffer& /*buf*/, tui::Rect /*area*/, App& /*app*/) {}

}  // namespace mirntop::ui::tree
