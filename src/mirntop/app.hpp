#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "tui/widgets/table.hpp"

namespace mirntop {

// The daemon's views of its state. Links and Cache only key stored answers: other tabs show them.
enum class Tab : std::uint8_t {
  Node,
  Peers,
  Links,
  Sessions,
  Tree,
  Filters,
  Performance,
  Cache,
  Transports,
  Routing,
  Gateway,
};

// The text of the tab bar.
std::string_view title(Tab tab);

// The tab bar from left to right, and the cycle of Tab and Back-Tab.
inline constexpr std::array<Tab, 9> tab_order{Tab::Node,        Tab::Peers,   Tab::Transports,
                                              Tab::Sessions,    Tab::Tree,    Tab::Filters,
                                              Tab::Performance, Tab::Routing, Tab::Gateway};

// The neighbours in the tab order, wrapping around (a tab outside the order counts as Node).
Tab next_tab(Tab tab);
Tab prev_tab(Tab tab);

// What kind of row is selected on the Transports tab.
struct TransportRow {
  std::uint64_t transport_id = 0;
  friend bool operator==(const TransportRow&, const TransportRow&) = default;
};
struct LinkRow {
  friend bool operator==(const LinkRow&, const LinkRow&) = default;
};
using TransportSelection = std::variant<std::monostate, TransportRow, LinkRow>;

// The whole state of the monitor, owned by the main loop. The fetch writes the answers, the keys move
// the selection, and the views read it (creating table states, and the Transports view recording its
// row facts).
struct App {
  // Seconds between refreshes, to a tenth of a second.
  using Interval = std::chrono::duration<double>;

  explicit App(Interval refresh);

  Tab current_tab = Tab::Node;
  bool should_quit = false;
  // The text of the last failed "show_status"; nothing after a successful one.
  std::optional<std::string> status_error{"Not yet connected"};
  // The daemon's control socket, named in the status bar while it cannot be reached.
  std::string control_socket;
  Interval refresh_interval;
  // When the last fetch that reached the daemon ended.
  std::chrono::steady_clock::time_point last_update;
  // Per tab, the "data" of the last successful answer to its command.
  std::map<Tab, nlohmann::json> data;
  // Bumped by the fetch whenever it may have replaced values of `data`. While it is 0 (values written
  // directly, as tests do) views derive everything from `data` anew on every frame.
  std::uint64_t data_generation = 0;
  // What a view derived from `data` (sort orders, joins) at `generation`, kept for the frames until
  // the next fetch; it may point into `data`, so it is used only while `data_generation` equals it.
  struct Derived {
    Derived() = default;
    // A copy of the state holds copies of the data: what points into the originals is not copied.
    Derived(const Derived&) {}
    Derived& operator=(const Derived&) {
      generation = 0;
      value.reset();
      return *this;
    }
    Derived(Derived&&) = default;
    Derived& operator=(Derived&&) = default;
    ~Derived() = default;

    std::uint64_t generation = 0;
    std::shared_ptr<void> value;
  };
  std::map<Tab, Derived> derived;
  // Per tab, the selection of its table; created on first use.
  std::map<Tab, tui::TableState> table_states;
  // Transports whose links are listed under them.
  std::set<std::uint64_t> expanded_transports;
  // Written by the Transports view on every draw.
  TransportSelection transport_selection;
  std::size_t transport_row_count = 0;
  // Present while the detail pane of the active tab is open: its scroll offset in lines.
  std::optional<std::uint16_t> detail_scroll;
  // Whether the last "show_gateway" succeeded, and the "data" of the last "show_mappings".
  bool gateway_available = false;
  std::optional<nlohmann::json> gateway_mappings;
  // The key help is shown over the frame; the next key closes it.
  bool show_help = false;

  // The stored answer of a tab, or nothing.
  const nlohmann::json* stored(Tab tab) const;
  // The table state of a tab, created when there is none yet.
  tui::TableState& table_state(Tab tab) { return table_states[tab]; }

  // Number of selectable rows on the active tab.
  std::size_t row_count() const;
  // Moves the active tab's selection one row down or up, without wrapping; nothing happens (and no
  // table state is created) when the tab has no rows.
  void select_next();
  void select_prev();
};

}  // namespace mirntop
