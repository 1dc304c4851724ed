#pragma once

#include "mirntop/ui/description.hpp"

#include <optional>
#include <string_view>

#include "mirn/json/document.hpp"

#include "mirntop/app.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/text.hpp"

// The Performance tab: link-layer metrics with their trends per peer, session-layer metrics per session.
namespace mirntop::ui::mmp {

// Link MMP over the top 60 percent, Session MMP below.
extern const TabDescription tab;

// The metric line of a peer: name, srtt, loss, etx, lqi and goodput of its "link_layer".
tui::Line link_line(mirn::json::Value peer);
// The trend line of a peer's "link_layer": nothing when it is no object or holds no trend text.
std::optional<tui::Line> trend_line(mirn::json::Value peer);
// The metric line of a session: name, srtt, loss, etx, sqi and path MTU of its "session_layer".
tui::Line session_line(mirn::json::Value session);

// The colour of a trend text: getting better is green, getting worse red, anything else dark gray.
tui::Color trend_color(std::string_view trend, bool higher_is_worse);

}  // namespace mirntop::ui::mmp
