#include "mirntop/ui/bloom.hpp"

namespace mirntop::ui::bloom {

// Not drawn yet: the content area stays empty.
void draw(tui::Buffer& /*buf*/, tui::Rect /*area*/, App& /*app*/) {}

}  // namespace mirntop::ui::bloom
