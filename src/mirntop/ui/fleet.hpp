#pragma once

#include <chrono>
#include <string>

#include "mirntop/ui/description.hpp"

namespace mirntop {
struct App;
}

// The Fleet tab: one row per node watched (its name, how it answers, what its status says, the worst
// link of its peers, its TUN rates); Enter shows the node of the selected row in the other tabs.
namespace mirntop::ui::fleet {

extern const TabDescription tab;
extern const TableDescription table;

// A node's state as its row says it, at `now`: "Query pending" while a query has waited a second or
// more, else the error of its last status query (its first line), else "stale" when its data is older
// than three refreshes, else "connected".
std::string state_text(const App& node, std::chrono::steady_clock::time_point now);

}  // namespace mirntop::ui::fleet
