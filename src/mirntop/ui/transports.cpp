#include "mirntop/ui/transports.hpp"

namespace mirntop::ui::transports {

// Not drawn yet: the content area stays empty.
void draw(tui::Buffer& /*buf*/, tui::Rect /*area*/, App& /*app*/) {}

}  // namespace mirntop::ui::transports
