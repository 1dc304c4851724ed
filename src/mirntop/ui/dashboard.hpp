#pragma once

#include "mirntop/ui/description.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "mirn/json/document.hpp"

#include "mirntop/app.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/text.hpp"

// The Node tab: the daemon's runtime, identity, state and traffic in four stacked blocks.
namespace mirntop::ui::dashboard {

// "  Waiting for data..." until a status answer is stored.
extern const TabDescription tab;

// One traffic line: the label, then "{packets} pkts ({bytes})" from the `forwarding` object of the
// status value (a missing or mistyped counter counts as 0).
tui::Line fwd_line(mirn::json::Value status, std::string_view label, std::string_view packets_member,
                   std::string_view bytes_member);

// "1d 2h 3m 4s", "2h 3m 4s", "3m 4s" or "4s".
std::string uptime_text(std::uint64_t seconds);

}  // namespace mirntop::ui::dashboard
