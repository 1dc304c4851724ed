#include "mirntop/ui/dashboard.hpp"

namespace mirntop::ui::dashboard {

// Not drawn yet: the content area stays empty.
void draw(tui::Buffer& /*buf*/, tui::Rect /*area*/, App& /*app*/) {}

}  // namespace mirntop::ui::dashboard
