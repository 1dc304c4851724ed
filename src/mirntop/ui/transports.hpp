#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mirntop/app.hpp"
#include "mirntop/model/value.hpp"
#include "mirntop/store.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"

// The Transports tab: the daemon's transports as a collapsible tree with the links of the expanded ones
// under them, and the detail pane of the selected transport or link.
namespace mirntop::ui::transports {

// Elements of a stored array, in the daemon's order.
using ItemList = std::span<const model::Value>;
// One line of the table (the store makes them).
using mirntop::DisplayRow;

// Draws the tab's content into `area`: the rows the store makes for the expanded transports, and the
// detail pane of the selected row while it is open.
void draw(tui::Buffer& buf, tui::Rect area, App& app);
// The table with its scrollbar; creates the tab's table state if needed.
void draw_table(tui::Buffer& buf, tui::Rect area, App& app, const ItemList& transports, const ItemList& links,
                const std::vector<DisplayRow>& rows);
// The detail pane of one transport, scrolled down by `scroll` lines.
void draw_transport_detail(tui::Buffer& buf, std::uint16_t scroll, tui::Rect area, model::Value transport);
// Lines of the open detail pane (of the selected row), before it is scrolled.
std::size_t detail_line_count(const App& app);
// The first stored peer whose integer `link_id` equals the link's; nothing when the link has no
// integer `link_id`, no peers are stored, or none matches.
model::Value lookup_peer_for_link(const App& app, model::Value link);

// The text after a transport row's marker: "udp main", "udp 0.0.0.0:2121", "udp #3",
// "tor(socks5) abcdefghijklmnop..".
std::string transport_label(model::Value transport);

}  // namespace mirntop::ui::transports
