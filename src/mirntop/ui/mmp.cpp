#include "mirntop/ui/mmp.hpp"

namespace mirntop::ui::mmp {

// Not drawn yet: the content area stays empty.
void draw(tui::Buffer& /*buf*/, tui::Rect /*area*/, App& /*app*/) {}

}  // namespace mirntop::ui::mmp
