// Where a table and a scrolled body end: the scrollbar only when rows are hidden, and the blocks'
// corners kept; the sort mark on the column the rows are in order of.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirntop/answers.hpp"
#include "mirntop/ui/dashboard.hpp"
#include "mirntop/ui/peers.hpp"
#include "mirntop/ui/sessions.hpp"
#include "mirntop/view_testing.hpp"
#include "tui/testing.hpp"

namespace mirntop {
namespace {

using nlohmann::json;
namespace tt = tui::testing;

App peers_app(int count) {
  App app(App::Interval(2));
  json peers = json::array();
  for (int i = 0; i < count; ++i) {
    peers.push_back({{"display_name", "peer" + std::to_string(i)},
                     {"npub", "npub1peer" + std::to_string(i)},
                     {"mmp", {{"lqi", 1.0 + i}, {"srtt_ms", 10.0}}}});
  }
  answers::put(app, Answer::Peers, json{{"peers", peers}});
  return app;
}

// The right column of the buffer, top to bottom.
std::string right_column(const tui::Buffer& buf) {
  std::string out;
  const auto x = static_cast<std::uint16_t>(buf.area().width - 1);
  for (std::uint16_t y = 0; y < buf.area().height; ++y) out += tt::cell(buf, x, y)->symbol;
  return out;
}

TEST(TableEdges, ScrollbarOnlyWhenRowsAreHiddenAndNeverOnTheCorners) {
  const auto render = view_testing::renderer(ui::peers::tab);
  const struct {
    int peers;
    std::uint16_t height;
    bool bar;
  } cases[] = {
      {9, 44, false},  // every row fits, with room to spare
      {9, 12, false},  // borders, header and nine rows: exactly full
      {10, 12, true},  // one row hidden
      {300, 44, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.peers << " peers in " << c.height << " rows");
    App app = peers_app(c.peers);
    const tui::Buffer buf = render(app, 100, c.height);
    const std::string column = right_column(buf);
    EXPECT_TRUE(column.starts_with("┐")) << column;
    EXPECT_TRUE(column.ends_with("┘")) << column;
    EXPECT_EQ(column.find("█") != std::string::npos, c.bar) << column;
    if (!c.bar) {
      EXPECT_EQ(column.find("║"), std::string::npos) << column;
    }
  }
}

TEST(TableEdges, NineScreenfulPeersShowNoScrollbarAnywhere) {
  // The whole screen at 44 rows, as a terminal shows it: nothing suggests more rows than there are.
  App app = peers_app(9);
  app.current_tab = Tab::Peers;
  const std::string screen = tt::text(view_testing::render_screen(app, 120, 44));
  EXPECT_EQ(screen.find("█"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("║"), std::string::npos) << screen;
}

TEST(TableEdges, ThumbRunsFromTheTopToTheBottomOfTheTrack) {
  const auto render = view_testing::renderer(ui::peers::tab);
  App app = peers_app(40);
  app.table_state(Tab::Peers).select(0);
  std::string top = right_column(render(app, 100, 12));
  app.table_state(Tab::Peers).select(39);
  std::string bottom = right_column(render(app, 100, 12));
  // Just inside the corners at either end.
  EXPECT_EQ(top.substr(0, std::string("┐█").size()), "┐█") << top;
  EXPECT_TRUE(top.ends_with("║┘")) << top;
  EXPECT_TRUE(bottom.starts_with("┐║")) << bottom;
  EXPECT_TRUE(bottom.ends_with("█┘")) << bottom;
}

TEST(TableEdges, ScrolledBodyKeepsEveryBlocksCorners) {
  // The Node tab's sections stand one under the other; in a short screen the bar runs past several.
  App app = view_testing::app_showing(Tab::Node, R"({"npub":"npub1node","node_addr":"00aa","peer_count":3,
    "uptime_secs":100,"forwarding":{"packets_forwarded":1,"bytes_forwarded":2}})");
  const auto render = view_testing::renderer(ui::dashboard::tab);
  const tui::Buffer buf = render(app, 60, 14);
  const std::string column = right_column(buf);
  ASSERT_NE(column.find("█"), std::string::npos) << "the body should not fit: " << column;
  // Every row of the column whose left edge starts a block or ends one keeps its corner.
  for (std::uint16_t y = 0; y < buf.area().height; ++y) {
    const std::string left = tt::cell(buf, 0, y)->symbol;
    const std::string right = tt::cell(buf, 59, y)->symbol;
    if (left == "┌") {
      EXPECT_EQ(right, "┐") << "row " << y;
    }
    if (left == "└") {
      EXPECT_EQ(right, "┘") << "row " << y;
    }
  }
}

TEST(TableEdges, SortMarkStandsOnTheColumnTheRowsAreOrderedBy) {
  const struct {
    const char* what;
    Tab tab;
    int presses_s;
    bool reverse;
    const char* marked;  // the header with its mark; nullptr: no mark at all
  } cases[] = {
      {"peers in their own order", Tab::Peers, 0, false, "LQI ▲"},
      {"peers in their own order reversed", Tab::Peers, 0, true, "LQI ▼"},
      {"peers by name", Tab::Peers, 1, false, "Name ▲"},
      {"sessions in the daemon's order", Tab::Sessions, 0, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    App app = peers_app(3);
    answers::put(app, Answer::Sessions, json{{"sessions", json::array({{{"remote_npub", "npub1x"}}})}});
    app.current_tab = c.tab;
    for (int i = 0; i < c.presses_s; ++i) handle_key(app, view_testing::ch('s'));
    if (c.reverse) handle_key(app, view_testing::ch('S'));
    const tui::Buffer buf = view_testing::renderer(ui::tab_description(c.tab))(app, 140, 8);
    const std::string header = tt::text_at(buf, 0, 140, 1);
    if (c.marked == nullptr) {
      EXPECT_EQ(header.find("▲"), std::string::npos) << header;
      EXPECT_EQ(header.find("▼"), std::string::npos) << header;
    } else {
      EXPECT_NE(header.find(c.marked), std::string::npos) << header;
      // One mark only.
      const auto first = header.find(c.reverse ? "▼" : "▲");
      EXPECT_EQ(header.find(c.reverse ? "▼" : "▲", first + 1), std::string::npos) << header;
    }
  }
}

}  // namespace
}  // namespace mirntop
