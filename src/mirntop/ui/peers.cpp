#include "mirntop/ui/peers.hpp"

namespace mirntop::ui::peers {

// Not drawn yet: the content area stays empty.
void draw(tui::Buffer& /*buf*/, tui::Rect /*area*/, App& /*app*/) {}

}  // namespace mirntop::ui::peers
