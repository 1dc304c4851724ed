#include "mirntop/ui/gateway.hpp"

namespace mirntop::ui::gateway {

// Not drawn yet: the content area stays empty.
void draw(tui::Buffer& /*buf*/, tui::Rect /*area*/, App& /*app*/) {}

}  // namespace mirntop::ui::gateway
