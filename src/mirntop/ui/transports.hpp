#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirntop/app.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"

// The Transports tab: the daemon's transports as a collapsible tree with the links of the expanded ones
// under them, and the detail pane of the selected transport or link.
namespace mirntop::ui::transports {

// Elements of a stored array: pointers into the stored answer.
using ItemList = std::vector<const nlohmann::json*>;

// One line of the table, rebuilt on every frame.
struct DisplayRow {
  enum class Kind : std::uint8_t { Transport, Link };
  Kind kind = Kind::Transport;
  // Position in the transports list (transport rows) or the links list (link rows).
  std::size_t index = 0;
  // Transport rows: the `transport_id` (0 when it is not an integer) and how many links run over it.
  std::uint64_t transport_id = 0;
  std::size_t link_count = 0;
  // Link rows: the last link listed under its transport.
  bool last = false;
};

// The elements of the array `key` of a stored answer (none when it is missing or not an array).
ItemList items(const nlohmann::json* stored, const char* key);
// Every transport in order, each followed by its links when its id is in `expanded`.
std::vector<DisplayRow> build_rows(const ItemList& transports, const ItemList& links,
                                   const std::set<std::uint64_t>& expanded);

// Draws the tab's content into `area`, and records the row count and the kind of the selected row in
// `app` for the keys.
void draw(tui::Buffer& buf, tui::Rect area, App& app);
// The table with its scrollbar; creates the tab's table state if needed.
void draw_table(tui::Buffer& buf, tui::Rect area, App& app, const ItemList& transports, const ItemList& links,
                const std::vector<DisplayRow>& rows);
// The detail pane of one transport, scrolled down by `scroll` lines.
void draw_transport_detail(tui::Buffer& buf, std::uint16_t scroll, tui::Rect area,
                           const nlohmann::json& transport);
// The first stored peer whose integer `link_id` equals the link's (borrowed from the stored answer);
// nullptr when the link has no integer `link_id`, no peers are stored, or none matches.
const nlohmann::json* lookup_peer_for_link(const App& app, const nlohmann::json& link);

// The text after a transport row's marker: "udp main", "udp 0.0.0.0:2121", "udp #3",
// "tor(socks5) abcdefghijklmnop..".
std::string transport_label(const nlohmann::json& transport);

}  // namespace mirntop::ui::transports
