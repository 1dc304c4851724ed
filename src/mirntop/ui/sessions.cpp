#include "mirntop/ui/sessions.hpp"

namespace mirntop::ui::sessions {

// Not drawn yet: the content area stays empty.
void draw(tui::Buffer& /*buf*/, tui::Rect /*area*/, App& /*app*/) {}

}  // namespace mirntop::ui::sessions
