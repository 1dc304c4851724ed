#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "mirntop/model/value.hpp"

#include "mirntop/app.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/text.hpp"

// The Sessions tab: the daemon's end-to-end sessions in the daemon's order, and the detail pane of the
// selected one.
namespace mirntop::ui::sessions {

// The sessions in display order (the daemon's).
using SessionList = std::span<const model::Value>;

// Draws the tab's content into `area`: the table, and beside it the detail pane while that is open.
void draw(tui::Buffer& buf, tui::Rect area, App& app);
// The session table, titled with `count` (all of them; the rows shown are narrowed by a filter), with its
// scrollbar; creates the tab's table state if needed.
void draw_table(tui::Buffer& buf, tui::Rect area, App& app, const SessionList& sessions, std::size_t count);
// Lines of the open detail pane (of the selected session), before it is scrolled.
std::size_t detail_line_count(const App& app);
// The state text unchanged: "established" green, "initiating" and "awaiting_msg3" yellow, anything
// else red.
tui::Span state_styled(std::string_view state);

}  // namespace mirntop::ui::sessions
