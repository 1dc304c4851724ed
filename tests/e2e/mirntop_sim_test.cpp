// The real mirntop in a real terminal (tmux) against mirnsim, the simulated node: every tab, the
// selection and detail keys, the gateway and the daemon going away and coming back, every way of
// quitting, and terminals resized, tiny and huge.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/tmux_session.hpp"
#include "support/sim.hpp"

#if defined(MIRNTOP_PATH) && defined(MIRNSIM_PATH)
namespace {

using namespace std::chrono_literals;
using e2e::cells;
using e2e::updated_age;
using e2e::wait_until;

// mirnsim on private sockets, and mirntop on them in a terminal of the given size, refreshing
// every second.
struct Monitor {
  explicit Monitor(int width = 120, int height = 40, std::vector<std::string> sim_args = {})
      : sim(MIRNSIM_PATH, std::move(sim_args)),
        top(MIRNTOP_PATH,
            {"-s", sim.socket().string(), "--gateway-socket", sim.gateway_socket().string(), "-r", "1"},
            width, height) {}

  // Presses Tab `presses` times and waits for a text of the tab reached.
  // Switches tabs and waits for `shown`; a table title ending in "(" waits for its rows too, since the
  // new tab is drawn at once, before its data arrive.
  bool tab(int presses, const std::string& shown) const {
    for (int i = 0; i < presses; ++i) top.keys({"Tab"});
    return shown.ends_with("(") ? top.shows_rows(shown) : top.shows(shown);
  }

  support::Sim sim;
  e2e::TmuxSession top;
};

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether screen row `row` starts with `prefix`.
bool row_starts(const e2e::TmuxSession& top, std::size_t row, const std::string& prefix) {
  const auto rows = top.rows();
  return row < rows.size() && starts_with(rows[row], prefix);
}

// What is wrong with a whole frame of the Peers tab in a terminal of width x height (at least
// 30 x 8): empty when every cell is where it belongs, with nothing left over from earlier frames.
std::string peers_frame_faults(const std::vector<std::string>& rows, int width, int height) {
  if (static_cast<int>(rows.size()) != height)
    return "rows: " + std::to_string(rows.size()) + ", not " + std::to_string(height);
  std::string faults;
  auto fault = [&](int row, const std::string& what) {
    faults += "row " + std::to_string(row) + " " + what + ": [" + rows[row] + "]\n";
  };
  std::vector<std::vector<std::string>> grid;
  for (const auto& row : rows) grid.push_back(cells(row));
  for (int r = 0; r + 1 < height; ++r)
    if (static_cast<int>(grid[r].size()) != width)
      fault(r, "is " + std::to_string(grid[r].size()) + " cells");
  if (!faults.empty()) return faults;
  const auto last = static_cast<std::size_t>(width - 1);

  if (!starts_with(rows[0], "┌ mirntop ") || grid[0][last] != "┐") fault(0, "is not the header's top");
  if (!starts_with(rows[1], "│Node │ Peers | Trans") || grid[1][last] != "│") fault(1, "is not the tab bar");
  if (rows[2] != "└" + [&] {
        std::string line;
        for (int i = 0; i < width - 2; ++i) line += "─";
        return line;
      }() + "┘")
    fault(2, "is not the header's bottom");
  if (!starts_with(rows[height - 1], " Connected | Refresh: 1s | Updated: "))
    fault(height - 1, "is not the status bar");

  // The table block takes rows 3 to height - 2; its right border between the corners is the scrollbar
  // when not every peer fits, a plain border otherwise.
  const int top = 3;
  const int bottom = height - 2;
  if (!starts_with(rows[top], "┌ Peers (")) return faults + "no Peers block\n";
  const int peers = std::atoi(rows[top].c_str() + std::string("┌ Peers (").size());
  const bool hidden_rows = peers > bottom - top - 2;
  for (int r = top; r <= bottom; ++r) {
    const std::string& left = grid[r][0];
    const std::string& right = grid[r][last];
    const std::string want_left = r == top ? "┌" : r == bottom ? "└" : "│";
    const std::string want_right = r == top ? "┐" : r == bottom ? "┘" : "│";
    if (left != want_left) fault(r, "starts with " + left);
    // The corners stay the border's either way.
    const bool corner = r == top || r == bottom;
    if (hidden_rows && !corner && right != "█" && right != "║") fault(r, "has no scrollbar");
    if ((!hidden_rows || corner) && right != want_right) fault(r, "ends with " + right + ", not the border");
    if (r == top || r == bottom) {
      for (std::size_t c = 1; c < last; ++c)
        if (grid[r][c] != "─" && !(r == top && c < 20)) {
          fault(r, "has a stray cell");
          break;
        }
    }
  }
  if (!starts_with(rows[top + 1], "│Name ")) fault(top + 1, "is not the table header");
  // Rows below the last peer are empty inside the block.
  for (int r = top + 2 + peers; r < bottom; ++r) {
    for (std::size_t c = 1; c < last; ++c)
      if (grid[r][c] != " ") {
        fault(r, "has a stray cell below the peers");
        break;
      }
  }
  for (int r = top + 2; r < std::min(top + 2 + peers, bottom); ++r)
    if (grid[r][1] == " " && grid[r][2] == " ") fault(r, "is an empty peer row");
  return faults;
}

bool peers_frame_settles(const e2e::TmuxSession& top, int width, int height, std::string& faults) {
  return wait_until([&] {
    faults = peers_frame_faults(top.rows(), width, height);
    return faults.empty();
  });
}

TEST(MirntopAgainstSim, EveryTabShowsItsData) {
  Monitor m;
  const auto status = m.sim.query("show_status").at("data");
  const auto gateway = m.sim.query_gateway("show_gateway").at("data");
  const auto transports = m.sim.query("show_transports").at("data");
  std::string parent;
  const auto peers = m.sim.query("show_peers").at("data");
  for (const auto& peer : peers.at("peers"))
    if (peer.value("is_parent", false)) parent = peer.at("display_name").get<std::string>();
  ASSERT_FALSE(parent.empty());

  ASSERT_TRUE(m.top.shows(" Connected ")) << m.top.screen();
  struct Case {
    const char* tab;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"Node",
       {" Runtime ", " Identity ", "npub:      " + status.at("npub").get<std::string>(), " Traffic "}},
      {"Peers", {" Peers (", "Goodput", "│" + parent + " "}},
      {"Transports",
       {" Transports (" + std::to_string(transports.at("transports").size()) + ") ", "Transport / Link",
        "▶ udp "}},
      {"Sessions", {" Sessions (", "Last Activity", "established"}},
      {"Tree", {" Tree Position ", "Parent: " + parent, " Tree Announce Stats "}},
      {"Filters", {" Bloom Filter State ", " Peer Filters ("}},
      {"Performance", {" Link MMP (", " Session MMP (", "srtt: "}},
      {"Routing", {" Routing State ", " Coordinate Cache ", " Routing Statistics "}},
      {"Gateway",
       {"pool: " + gateway.at("pool_cidr").get<std::string>(), " Pool Utilization ", "/254 allocated (",
        " NAT Mappings ("}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].tab);
    if (i > 0) m.top.keys({"Tab"});
    for (const auto& text : cases[i].texts) EXPECT_TRUE(m.top.shows(text)) << text << "\n" << m.top.screen();
  }
}

TEST(MirntopAgainstSim, PeersAndSessionsSelectAndOpenTheDetailPane) {
  struct Case {
    int tabs;
    const char* table;
    const char* detail;
    std::vector<const char*> detail_texts;
    // Short enough that the detail pane does not show all of its lines (it scrolls only until its last).
    int height;
  };
  const std::vector<Case> cases = {
      {1,
       " Peers (",
       " Peer Detail ",
       {"  Identity", "Tree Role", "Link State", "Local Addr", "  Link Stats"},
       40},
      {3,
       " Sessions (",
       " Session Detail ",
       {"  Identity", "  Session", "Role", "  Traffic", "Bytes Sent"},
       28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    Monitor m(120, c.height);
    ASSERT_TRUE(m.top.shows(" Connected "));
    ASSERT_TRUE(m.tab(c.tabs, c.table)) << m.top.screen();
    const std::size_t first_row = 5;

    // Nothing is selected yet: Enter opens nothing.
    m.top.keys({"Enter"});
    EXPECT_FALSE(m.top.shows(c.detail, 1500ms)) << m.top.screen();

    m.top.keys({"Down"});
    EXPECT_TRUE(wait_until([&] { return row_starts(m.top, first_row, "│▶ "); })) << m.top.screen();
    m.top.keys({"Down"});
    EXPECT_TRUE(wait_until([&] { return row_starts(m.top, first_row + 1, "│▶ "); })) << m.top.screen();

    m.top.keys({"Enter"});
    ASSERT_TRUE(m.top.shows(c.detail)) << m.top.screen();
    for (const char* text : c.detail_texts) EXPECT_TRUE(m.top.shows(text)) << text << "\n" << m.top.screen();
    // The table keeps 40 percent of the width beside the pane.
    const auto rows = m.top.rows();
    ASSERT_GT(rows.size(), 3u);
    const auto row = cells(rows[3]);
    ASSERT_GT(row.size(), 48u) << rows[3];
    EXPECT_EQ(row[48], "┌") << rows[3];

    // Down now scrolls the pane, and the selection stays where it was. A session still in its handshake
    // has no MMP lines, and its pane may fit without scrolling until a refresh brings them: Down again.
    EXPECT_TRUE(wait_until([&] {
      m.top.keys({"Down"});
      return m.top.hides("  Identity", 300ms);
    })) << m.top.screen();
    EXPECT_TRUE(row_starts(m.top, first_row + 1, "│▶ ")) << m.top.screen();

    m.top.keys({"Escape"});
    EXPECT_TRUE(m.top.hides(c.detail)) << m.top.screen();
    EXPECT_TRUE(row_starts(m.top, first_row + 1, "│▶ ")) << m.top.screen();
    m.top.keys({"Up"});
    EXPECT_TRUE(wait_until([&] { return row_starts(m.top, first_row, "│▶ "); })) << m.top.screen();
  }
}

TEST(MirntopAgainstSim, TransportsExpandAndCollapse) {
  Monitor m;
  ASSERT_TRUE(m.top.shows(" Connected "));
  ASSERT_TRUE(m.tab(2, "Transport / Link")) << m.top.screen();
  const std::size_t first_row = 5;
  // The UDP transport carries the tree parent's link, which never goes away: it starts collapsed.
  ASSERT_TRUE(wait_until([&] { return row_starts(m.top, first_row, "│▶ udp "); })) << m.top.screen();
  auto links_shown = [&] { return m.top.screen().find(") Links (") != std::string::npos; };
  EXPECT_FALSE(links_shown());

  m.top.keys({"Down"});
  ASSERT_TRUE(wait_until([&] { return row_starts(m.top, first_row, "│▸ ▶ udp "); })) << m.top.screen();

  m.top.keys({"Right"});
  ASSERT_TRUE(wait_until([&] {
    const auto rows = m.top.rows();
    return rows.size() > first_row + 1 && starts_with(rows[first_row], "│▸ ▼ udp ") &&
           rows[first_row + 1].find("─ ") != std::string::npos && links_shown();
  })) << m.top.screen();
  EXPECT_NE(m.top.screen().find("└─ "), std::string::npos) << m.top.screen();

  m.top.keys({"Left"});
  EXPECT_TRUE(wait_until([&] {
    const auto rows = m.top.rows();
    return rows.size() > first_row + 1 && starts_with(rows[first_row], "│▸ ▶ udp ") &&
           rows[first_row + 1].find("─ ") == std::string::npos && !links_shown();
  })) << m.top.screen();

  // Space toggles like Right.
  m.top.keys({"Space"});
  EXPECT_TRUE(wait_until([&] { return row_starts(m.top, first_row, "│▸ ▼ udp "); })) << m.top.screen();
  m.top.keys({"Space"});
  EXPECT_TRUE(wait_until([&] { return row_starts(m.top, first_row, "│▸ ▶ udp "); })) << m.top.screen();

  m.top.keys({"Enter"});
  EXPECT_TRUE(m.top.shows(" Transport Detail ")) << m.top.screen();
  EXPECT_TRUE(m.top.shows("  Transport Info")) << m.top.screen();
  // The pane is open: Right expands nothing.
  m.top.keys({"Right"});
  EXPECT_FALSE(wait_until([&] { return links_shown(); }, 1500ms)) << m.top.screen();
  m.top.keys({"Escape"});
  EXPECT_TRUE(m.top.hides(" Transport Detail ")) << m.top.screen();

  auto count = [&](const std::string& marker) {
    int n = 0;
    for (const auto& row : m.top.rows())
      if (row.find(marker) != std::string::npos) ++n;
    return n;
  };
  m.top.keys({"e"});
  EXPECT_TRUE(wait_until([&] { return count("▼ ") >= 1 && count("▶ ") == 0 && links_shown(); }))
      << m.top.screen();
  m.top.keys({"c"});
  EXPECT_TRUE(wait_until([&] { return count("▼ ") == 0 && count("▶ ") >= 1 && !links_shown(); }))
      << m.top.screen();
  // Upper-case E is another key.
  m.top.keys({"E"});
  EXPECT_FALSE(wait_until([&] { return links_shown(); }, 1500ms)) << m.top.screen();
}

TEST(MirntopAgainstSim, GatewayStopsAndComesBack) {
  Monitor m;
  ASSERT_TRUE(m.top.shows(" Connected "));
  m.top.keys({"BTab"});
  ASSERT_TRUE(m.top.shows(" Pool Utilization ")) << m.top.screen();

  m.sim.signal(SIGUSR1);
  EXPECT_TRUE(m.top.shows("  Gateway not running")) << m.top.screen();
  EXPECT_TRUE(m.top.hides(" Pool Utilization ")) << m.top.screen();
  EXPECT_TRUE(m.top.hides(" NAT Mappings (")) << m.top.screen();
  // The daemon is still there.
  EXPECT_TRUE(m.top.shows(" Connected | Refresh: 1s")) << m.top.screen();

  m.sim.signal(SIGUSR1);
  EXPECT_TRUE(m.top.shows(" Pool Utilization ")) << m.top.screen();
  EXPECT_TRUE(m.top.shows(" NAT Mappings (")) << m.top.screen();
  EXPECT_TRUE(m.top.hides("Gateway not running")) << m.top.screen();
}

TEST(MirntopAgainstSim, DaemonStopsMidRunAndComesBack) {
  Monitor m;
  ASSERT_TRUE(m.tab(1, " Peers (")) << m.top.screen();
  ASSERT_TRUE(m.top.shows(" Connected ")) << m.top.screen();

  m.sim.signal(SIGUSR2);
  ASSERT_TRUE(
      m.top.shows(" Disconnected: " + m.sim.socket().string() + ": connect: No such file or directory"))
      << m.top.screen();
  // The last data stay on screen, growing older.
  EXPECT_TRUE(m.top.shows(" Peers (")) << m.top.screen();
  std::optional<double> first;
  EXPECT_TRUE(wait_until([&] { return (first = updated_age(m.top.screen())) && *first >= 1.0; }))
      << m.top.screen();
  EXPECT_TRUE(wait_until([&] {
    const auto later = updated_age(m.top.screen());
    return first && later && *later >= *first + 1.0;
  })) << m.top.screen();

  m.sim.signal(SIGUSR2);
  EXPECT_TRUE(m.top.shows(" Connected | Refresh: 1s")) << m.top.screen();
  EXPECT_TRUE(wait_until([&] {
    const auto age = updated_age(m.top.screen());
    return age && *age < 1.0;
  })) << m.top.screen();
}

TEST(MirntopAgainstSim, EveryWayOfQuittingRestoresTheTerminal) {
  struct Case {
    const char* name;
    std::optional<const char*> key;
    int signal;
    int status;
  };
  const std::vector<Case> cases = {
      {"q", "q", 0, 0},
      {"Ctrl+C", "C-c", 0, 0},
      {"SIGTERM", std::nullopt, SIGTERM, 128 + SIGTERM},
      {"SIGHUP", std::nullopt, SIGHUP, 128 + SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Monitor m;
    // Quit from a table with its detail pane open.
    ASSERT_TRUE(m.tab(1, " Peers (")) << m.top.screen();
    m.top.keys({"Down", "Enter"});
    ASSERT_TRUE(m.top.shows(" Peer Detail ")) << m.top.screen();
    EXPECT_EQ(m.top.format("#{alternate_on}"), "1");
    if (c.key) {
      m.top.keys({*c.key});
    } else {
      const auto pid = m.top.pid();
      ASSERT_TRUE(pid);
      ASSERT_EQ(::kill(*pid, c.signal), 0);
    }
    EXPECT_EQ(m.top.exit_status(), std::optional<int>(c.status));
    EXPECT_EQ(m.top.terminal_faults(), "");
  }
}

TEST(MirntopAgainstSim, ResizedWhileRunningDrawsAWholeFrame) {
  Monitor m(100, 30);
  ASSERT_TRUE(m.tab(1, " Peers (")) << m.top.screen();
  std::string faults;
  ASSERT_TRUE(peers_frame_settles(m.top, 100, 30, faults)) << faults;
  // At 90x12 not every peer fits: the scrollbar shows.
  for (auto [width, height] :
       {std::pair{140, 45}, std::pair{80, 24}, std::pair{90, 12}, std::pair{100, 30}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    m.top.resize(width, height);
    EXPECT_TRUE(peers_frame_settles(m.top, width, height, faults)) << faults;
  }
}

TEST(MirntopAgainstSim, SurvivesResizeStormsAndExtremeSizes) {
  Monitor m(100, 30);
  ASSERT_TRUE(m.tab(1, " Peers (")) << m.top.screen();
  std::string faults;

  // A storm: sizes change faster than frames are drawn.
  const std::vector<std::pair<int, int>> storm = {{1, 1},   {400, 120}, {20, 5},  {3, 2},   {250, 7},
                                                  {60, 60}, {1, 40},    {200, 1}, {33, 17}, {120, 3}};
  for (int round = 0; round < 3; ++round)
    for (auto [width, height] : storm) m.top.resize(width, height);
  m.top.resize(100, 30);
  EXPECT_TRUE(peers_frame_settles(m.top, 100, 30, faults)) << faults;

  // Held at each extreme size for a few refreshes, then back to a normal terminal.
  for (auto [width, height] : std::vector<std::pair<int, int>>{{1, 1}, {20, 5}, {400, 120}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    m.top.resize(width, height);
    if (width == 400) {
      EXPECT_TRUE(peers_frame_settles(m.top, width, height, faults)) << faults;
    } else if (width == 20) {
      // Header, one row of content and the status bar (the age of the data before the interval), cut
      // with a mark.
      EXPECT_TRUE(wait_until([&] {
        const auto rows = m.top.rows();
        return rows.size() == 5 && starts_with(rows[0], "┌ mirntop ") && cells(rows[0]).size() == 20 &&
               cells(rows[0]).back() == "┐" && starts_with(rows[1], "│Node │ ") &&
               starts_with(rows[3], "┌ Peers (") && rows[4] == " Connected | Update…";
      })) << m.top.screen();
    } else {
      EXPECT_TRUE(wait_until([&] { return m.top.rows().size() == 1; })) << m.top.screen();
    }
    // A few refreshes at that size.
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(m.top.exit_status(0ms)) << "mirntop ended";
    m.top.resize(100, 30);
    EXPECT_TRUE(peers_frame_settles(m.top, 100, 30, faults)) << faults;
  }
  m.top.keys({"q"});
  EXPECT_EQ(m.top.exit_status(), std::optional<int>(0));
  EXPECT_EQ(m.top.terminal_faults(), "");
}

TEST(MirntopAgainstSim, StartsInATinyTerminal) {
  for (auto [width, height] : std::vector<std::pair<int, int>>{{1, 1}, {20, 5}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    Monitor m(width, height);
    EXPECT_TRUE(wait_until([&] { return m.top.format("#{alternate_on}") == "1"; })) << m.top.screen();
    // A few refreshes at that size, switching tabs too.
    m.top.keys({"Tab"});
    std::this_thread::sleep_for(2500ms);
    ASSERT_FALSE(m.top.exit_status(0ms)) << "mirntop ended: " << m.top.screen();
    m.top.resize(100, 30);
    std::string faults;
    EXPECT_TRUE(peers_frame_settles(m.top, 100, 30, faults)) << faults;
  }
}

}  // namespace
#endif  // MIRNTOP_PATH && MIRNSIM_PATH
