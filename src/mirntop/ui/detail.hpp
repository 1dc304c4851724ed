#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/json/document.hpp"

#include "mirntop/store.hpp"
#include "mirntop/ui/facts.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/text.hpp"

// What the tabs with a table and a detail pane (Peers, Sessions, Transports) draw alike: where the two
// go, the pane itself, and the sections that more than one pane shows.
namespace mirntop {
struct App;
}

namespace mirntop::ui::detail {

// The table's area and, while the detail pane is open, the pane's: the table then takes the left 40
// percent of the width and the pane the right 60; while it is closed the table takes the whole area.
struct Split {
  tui::Rect table;
  std::optional<tui::Rect> pane;
};
Split split(tui::Rect area, bool pane_open);

// The content of a tab with a table: the table, and beside it the detail pane of the selected row while
// that is open. Records both in `facts`.
void draw_table_tab(tui::Buffer& buf, tui::Rect area, const App& app, Facts& facts);

// The stored link a peer is on and the stored transport a link runs over (by their integer ids);
// nothing when the id is missing or not an integer, or no stored entry has it.
mirn::json::Value link_of(const Store& store, mirn::json::Value peer);
mirn::json::Value transport_of(const Store& store, mirn::json::Value link);

// The "Transport" section of a transport and a blank line: its type, name, MTU, local address and
// state, with `id` first as "Transport ID" when given.
void add_transport_section(std::vector<tui::Line>& lines, mirn::json::Value transport,
                           std::optional<std::uint64_t> id);

// The packet and byte counters of `v`'s `stats`: "Pkts Sent", "Pkts Recv", "Bytes Sent", "Bytes Recv".
void add_stats_lines(std::vector<tui::Line>& lines, mirn::json::Value v);

// The quality a "MMP Metrics" section shows after ETX: a peer's link quality or a session's.
struct Quality {
  std::string_view label;
  std::string_view key;
};
inline constexpr Quality link_quality{"LQI", "lqi"};
inline constexpr Quality session_quality{"SQI", "sqi"};

// How much of `mmp` a section shows: SRTT, loss rate, ETX and the quality, or also the mode (first),
// the goodput and both delivery ratios (last).
enum class MmpScope { Summary, Full };

// The "MMP Metrics" section of `v`'s `mmp` member.
void add_mmp_section(std::vector<tui::Line>& lines, mirn::json::Value v, Quality quality, MmpScope scope);

}  // namespace mirntop::ui::detail
