#pragma once

#include <cstddef>
#include <span>

#include "mirntop/model/value.hpp"

#include "mirntop/app.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"

// The Peers tab: the daemon's peers ordered by link quality, and the detail pane of the selected one
// joined with its link and that link's transport.
namespace mirntop::ui::peers {

// The peers in display order (the store's order: by link quality).
using PeerList = std::span<const model::Value>;

// Draws the tab's content into `area`: the table, and beside it the detail pane while that is open.
void draw(tui::Buffer& buf, tui::Rect area, App& app);
// The peer table, titled with `count` (all of them; the rows shown are narrowed by a filter), with its
// scrollbar; creates the tab's table state if needed.
void draw_table(tui::Buffer& buf, tui::Rect area, App& app, const PeerList& peers, std::size_t count);
// Lines of the open detail pane (of the selected peer), before it is scrolled.
std::size_t detail_line_count(const App& app);
// The detail pane of the selected entry of `peers` (entry 0 when nothing is selected).
void draw_detail(tui::Buffer& buf, tui::Rect area, const App& app, const PeerList& peers);

}  // namespace mirntop::ui::peers
