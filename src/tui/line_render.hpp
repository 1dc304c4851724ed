#pragma once

// Drawing of spans, lines and texts shared by the widgets (titles, table cells, the highlight symbol).

#include <optional>

#include "tui/buffer.hpp"
#include "tui/text.hpp"

namespace tui::detail {

// Draws the line into the first row of `area`: the line's style is laid over that whole row, then the spans
// follow each other, each starting where the previous one started plus its measured width (so a control
// character, which is not drawn, still leaves a column before the next span). A line too wide for the area
// loses columns at its start when centred or right-aligned, at its end when left-aligned. `alignment` is used
// when the line has none of its own, unless `force` says to use it regardless. With Overflow::Ellipsis the
// columns lost at either end are marked with the buffer's ellipsis symbol.
void render_line(const Line& line, Rect area, Buffer& buf, Alignment alignment, bool force = false,
                 Overflow overflow = Overflow::Clip);

// The text's style over all of `area`, then line k in row k.
void render_text(const Text& text, Rect area, Buffer& buf, Overflow overflow = Overflow::Clip);

}  // namespace tui::detail
