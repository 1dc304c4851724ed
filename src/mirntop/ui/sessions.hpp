#pragma once

#include <string_view>

#include "mirntop/ui/description.hpp"
#include "tui/text.hpp"

// The Sessions tab: the daemon's end-to-end sessions in the daemon's order, and the detail pane of the
// selected one.
namespace mirntop::ui::sessions {

extern const TabDescription tab;
extern const TableDescription table;

// The state text unchanged: "established" green, "initiating" and "awaiting_msg3" yellow, anything
// else red.
tui::Span state_styled(std::string_view state);

}  // namespace mirntop::ui::sessions
