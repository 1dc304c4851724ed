#pragma once

#include <string_view>

#include "mirntop/model/value.hpp"

#include "mirntop/app.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/text.hpp"

// The Routing tab: routing caches and lookups, the coordinate cache, and the routing statistics.
namespace mirntop::ui::routing {

// The whole tab: Routing State and Coordinate Cache blocks over the statistics block.
void draw(tui::Buffer& buf, tui::Rect area, App& app);

// The Routing Statistics block: forwarding and discovery counters on the left, error signals and
// congestion on the right, each column cut to the block's height.
void draw_routing_stats(tui::Buffer& buf, model::Value routing, tui::Rect area);

// One forwarding counter pair as "N pkts (bytes)"; missing or mistyped counters read as 0.
tui::Line fwd_line(model::Value routing, std::string_view label, std::string_view packets_key,
                   std::string_view bytes_key);

}  // namespace mirntop::ui::routing
