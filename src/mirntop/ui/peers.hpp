#pragma once

#include "mirntop/ui/description.hpp"

// The Peers tab: the daemon's peers ordered by link quality, and the detail pane of the selected one
// joined with its link and that link's transport.
namespace mirntop::ui::peers {

extern const TabDescription tab;
// The table's columns, left to right.
extern const TableDescription table;

}  // namespace mirntop::ui::peers
