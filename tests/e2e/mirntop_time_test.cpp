// The real mirntop in tmux against mirnsim, watched over time: the swinging peer's round trip rises and
// falls, and the Trend column and the detail chart show it.

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/tmux_session.hpp"
#include "support/sim.hpp"

#if defined(MIRNTOP_PATH) && defined(MIRNSIM_PATH)
namespace {

using namespace std::chrono_literals;
using e2e::wait_until;

// The SRTT chart's heading in the detail pane: current, min and max in milliseconds.
struct Heading {
  double current = 0;
  double min = 0;
  double max = 0;
};
std::optional<Heading> srtt_heading(const std::vector<std::string>& rows) {
  static const std::regex heading(R"(SRTT +([0-9.]+)ms +min ([0-9.]+)ms +max ([0-9.]+)ms)");
  for (const std::string& row : rows) {
    std::smatch m;
    if (std::regex_search(row, m, heading)) return Heading{std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
  }
  return std::nullopt;
}

TEST(MirntopTime, TheSwingingPeersTrendAndChartFollowItsRoundTrip) {
  support::Sim sim(MIRNSIM_PATH, {"--peers", "6"});
  e2e::TmuxSession top(MIRNTOP_PATH,
                       {"-s", sim.socket().string(), "--gateway-socket", sim.gateway_socket().string(), "-r",
                        "0.2", "--no-config"},
                       200, 50);
  ASSERT_TRUE(top.shows(" Connected ")) << top.screen();
  top.keys({"Tab"});
  ASSERT_TRUE(top.shows_rows(" Peers (")) << top.screen();
  ASSERT_TRUE(top.shows("Trend")) << top.screen();

  // The swinging peer is the one on link 1, which its detail pane shows: the rows sorted by name (an
  // order its swing does not change), each opened in turn.
  top.keys({"s"});
  ASSERT_TRUE(top.shows("Name ▲")) << top.screen();
  bool found = false;
  for (int i = 0; i < 8 && !found; ++i) {
    top.keys({"j", "Enter"});
    ASSERT_TRUE(top.shows(" Peer Detail ")) << top.screen();
    found = wait_until([&] { return top.screen().find("Link ID: 1 ") != std::string::npos; }, 1s);
    if (!found) {
      top.keys({"Escape"});
      ASSERT_TRUE(top.hides(" Peer Detail ")) << top.screen();
    }
  }
  ASSERT_TRUE(found) << top.screen();
  // The charts are under the pane's text lines.
  top.keys(std::vector<std::string>(100, "Down"));

  // Over a few seconds its round trip swings from 30 ms towards 120 ms: the chart's range says so.
  std::optional<Heading> seen;
  EXPECT_TRUE(wait_until(
      [&] {
        seen = srtt_heading(top.rows());
        return seen && seen->max - seen->min > 25;
      },
      12s))
      << top.screen();
  ASSERT_TRUE(seen.has_value()) << top.screen();
  EXPECT_LE(seen->min, seen->current);
  EXPECT_LE(seen->current, seen->max);
  // Braille dots under the heading: the chart is drawn.
  const std::string screen = top.screen();
  EXPECT_TRUE(screen.find("\xe2\xa0") != std::string::npos || screen.find("\xe2\xa1") != std::string::npos ||
              screen.find("\xe2\xa2") != std::string::npos || screen.find("\xe2\xa3") != std::string::npos)
      << screen;

  // With the pane closed the table is wide enough for the trend: the selected row's cells run from the
  // lowest bar to the highest (each row scaled to itself).
  top.keys({"Escape"});
  ASSERT_TRUE(top.hides(" Peer Detail ")) << top.screen();
  std::string trend;
  EXPECT_TRUE(wait_until([&] {
    const auto rows = top.rows();
    const auto header = e2e::cells(rows.size() > 4 ? rows[4] : std::string());
    std::size_t at = 0;
    for (; at + 5 <= header.size(); ++at) {
      if (header[at] == "T" && header[at + 1] == "r" && header[at + 2] == "e" && header[at + 3] == "n") break;
    }
    for (const std::string& row : rows) {
      if (!row.starts_with("│▶ ")) continue;
      const auto cells = e2e::cells(row);
      trend.clear();
      for (std::size_t c = at; c < at + 12 && c < cells.size(); ++c) trend += cells[c];
      return trend.find("▁") != std::string::npos && trend.find("█") != std::string::npos;
    }
    return false;
  })) << trend
      << "\n"
      << top.screen();
}

}  // namespace
#endif
