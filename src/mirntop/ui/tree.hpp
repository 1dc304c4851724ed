#pragma once

#include "mirntop/app.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"

namespace mirntop::ui::tree {

// Draws the tab's content into `area`.
void draw(tui::Buffer& buf, tui::Rect area, App& app);

}  // namespace mirntop::ui::tree
