#pragma once

#include <string>

#include "mirn/json/document.hpp"
#include "mirntop/ui/description.hpp"

// The Transports tab: the daemon's transports as a collapsible tree with the links of the expanded ones
// under them, and the detail pane of the selected transport or link.
namespace mirntop::ui::transports {

extern const TabDescription tab;
extern const TableDescription table;

// The text after a transport row's marker: "udp main", "udp 0.0.0.0:2121", "udp #3",
// "tor(socks5) abcdefghijklmnop.onion".
std::string transport_label(mirn::json::Value transport);

}  // namespace mirntop::ui::transports
