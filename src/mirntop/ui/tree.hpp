#pragma once

#include "mirntop/ui/description.hpp"

#include "mirn/json/document.hpp"

#include "mirntop/app.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/text.hpp"

// The Tree tab: the node's place in the spanning tree, its announcement counters and its peers' positions.
namespace mirntop::ui::tree {

// Tree Position, Tree Announce Stats and Tree Peers, top to bottom.
extern const TabDescription tab;

// "    Path: " and the coordinates from the root (the last one) down to "[self]"; "[root]" when there
// are none.
tui::Line path_line(mirn::json::Value coords);

// One line of Tree Peers; `own_root` is the root text this node follows.
tui::Line peer_line(mirn::json::Value peer, std::string_view own_root);

}  // namespace mirntop::ui::tree
