#pragma once

#include "mirntop/ui/description.hpp"

#include "mirn/json/document.hpp"

#include "mirntop/app.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/text.hpp"

// The Filters tab: the node's own bloom filter, its announcement counters and the filters of its peers.
namespace mirntop::ui::bloom {

// Bloom Filter State, Bloom Announce Stats and Peer Filters, top to bottom.
extern const TabDescription tab;

// One line of Peer Filters: name, sequence, and fill, estimate and "ok" or "none".
tui::Line peer_filter_line(mirn::json::Value peer);

}  // namespace mirntop::ui::bloom
