#include "mirntop/ui/routing.hpp"

namespace mirntop::ui::routing {

// Not drawn yet: the content area stays empty.
void draw(tui::Buffer& /*buf*/, tui::Rect /*area*/, App& /*app*/) {}

}  // namespace mirntop::ui::routing
