#pragma once

#include "mirntop/ui/description.hpp"

#include <string_view>

#include "mirn/json/document.hpp"

#include "mirntop/app.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/text.hpp"

// The Routing tab: routing caches and lookups, the coordinate cache, and the routing statistics.
namespace mirntop::ui::routing {

// The whole tab: Routing State and Coordinate Cache blocks over the statistics block.
extern const TabDescription tab;


// One forwarding counter pair as "N pkts (bytes)"; missing or mistyped counters read as 0.
tui::Line fwd_line(mirn::json::Value routing, std::string_view label, std::string_view packets_key,
                   std::string_view bytes_key);

}  // namespace mirntop::ui::routing
