// Moving through long tables and detail panes, and pausing the refresh.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "answers.hpp"
#include "mirntop/event.hpp"
#include "mirntop/ui/ui.hpp"
#include "mirntop/view_testing.hpp"
#include "tui/testing.hpp"

namespace mirntop {
namespace {

using nlohmann::json;
using tui::KeyCode;
using tui::KeyEvent;
namespace tt = tui::testing;

using view_testing::ch;
using view_testing::key;

// n peers named peer-0, peer-1, ... in that (LQI) order, each with an mmp section for a long detail pane.
App app_with_peers(std::size_t n) {
  App app(App::Interval(2));
  json list = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    list.push_back({{"display_name", fmt::format("peer-{}", i)},
                    {"npub", fmt::format("npub-{}", i)},
                    {"mmp", {{"lqi", static_cast<double>(i)}}}});
  }
  answers::put(app, Answer::Peers, json{{"peers", list}});
  app.current_tab = Tab::Peers;
  return app;
}

std::optional<std::size_t> selected(const App& app) {
  const auto state = app.table_states.find(app.current_tab);
  return state == app.table_states.end() ? std::nullopt : state->second.selected();
}

TEST(Moving, PagesFirstAndLastInATable) {
  App app = app_with_peers(300);
  app.page_rows = 20;
  const struct {
    KeyEvent key;
    std::size_t row;
  } steps[] = {
      {key(KeyCode::PageDown), 19},  // from no selection: the last row of the first page
      {key(KeyCode::PageDown), 39},
      {ch(U'j'), 40},
      {ch(U'k'), 39},
      {key(KeyCode::End), 299},
      {key(KeyCode::PageDown), 299},
      {key(KeyCode::PageUp), 279},
      {key(KeyCode::Home), 0},
      {key(KeyCode::PageUp), 0},
      {ch(U'k'), 0},
      {key(KeyCode::Down), 1},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(handle_key(app, step.key), KeyOutcome::Nothing);
    EXPECT_EQ(selected(app), std::optional<std::size_t>(step.row)) << static_cast<int>(step.key.code.kind);
  }

  // A selection left past the end by a shorter list moves from the last row.
  app.table_state(Tab::Peers).select(500);
  handle_key(app, key(KeyCode::PageUp));
  EXPECT_EQ(selected(app), std::optional<std::size_t>(279));

  // Tabs without a table, and tables without rows, are left alone.
  for (Tab tab : {Tab::Node, Tab::Sessions}) {
    app.current_tab = tab;
    for (KeyCode code : {KeyCode::PageDown, KeyCode::End, KeyCode::Home}) handle_key(app, key(code));
    EXPECT_FALSE(app.table_states.contains(tab)) << ui::title(tab);
  }
}

TEST(Moving, TheDetailPaneScrollsUntilItsLastLine) {
  App app = app_with_peers(3);
  handle_key(app, key(KeyCode::Down));
  handle_key(app, key(KeyCode::Enter));
  ASSERT_EQ(app.detail_scroll, std::optional<std::uint16_t>(0));
  // As the last frame left it: a pane of 4 rows with 10 lines, so a page is 4 rows and the end is 6.
  const auto pane = [](std::size_t lines) {
    ui::Facts facts;
    facts.detail = ui::Facts::Scrolled{.lines = lines, .height = 4};
    return facts;
  };
  app.apply(pane(10));
  ASSERT_EQ(app.detail_scroll_limit, 6);
  const struct {
    KeyEvent key;
    std::uint16_t scroll;
  } steps[] = {
      {ch(U'j'), 1},
      {key(KeyCode::PageDown), 5},
      {key(KeyCode::PageDown), 6},
      {key(KeyCode::Down), 6},
      {ch(U'k'), 5},
      {key(KeyCode::PageUp), 1},
      {key(KeyCode::End), 6},
      {key(KeyCode::Home), 0},
      {key(KeyCode::Up), 0},
  };
  for (const auto& step : steps) {
    handle_key(app, step.key);
    EXPECT_EQ(app.detail_scroll, std::optional<std::uint16_t>(step.scroll))
        << static_cast<int>(step.key.code.kind);
  }
  EXPECT_EQ(selected(app), std::optional<std::size_t>(0)) << "the table selection stays";

  // When the pane gets shorter, the scroll is pulled to its new end and the next key moves from there.
  app.detail_scroll = 6;
  app.apply(pane(7));
  EXPECT_EQ(app.detail_scroll, std::optional<std::uint16_t>(3));
  handle_key(app, key(KeyCode::Up));
  EXPECT_EQ(app.detail_scroll, std::optional<std::uint16_t>(2));
}

// What a frame records agrees with what it drew: a page is the table rows on screen, and the detail pane
// scrolled to its limit shows its last line on its bottom row (and no further).
TEST(Moving, LayoutFactsMatchTheDrawnFrame) {
  for (const auto& [width, height] : {std::pair<std::uint16_t, std::uint16_t>{80, 24}, {120, 30}, {100, 9}}) {
    App app = app_with_peers(300);
    const tui::Buffer buf = view_testing::render_screen(app, width, height);
    std::size_t shown = 0;
    for (std::uint16_t y = 0; y < height; ++y) shown += tt::row(buf, y).find("peer-") != std::string::npos;
    EXPECT_EQ(app.page_rows, shown) << width << "x" << height;

    handle_key(app, key(KeyCode::Down));
    handle_key(app, key(KeyCode::Enter));
    (void)view_testing::render_screen(app, width, height);
    const std::uint16_t limit = app.detail_scroll_limit;
    ASSERT_GT(limit, 0) << width << "x" << height;
    const auto pane_bottom = [&](std::uint16_t scroll) {
      app.detail_scroll = scroll;
      const tui::Buffer frame = view_testing::render_screen(app, width, height);
      const std::string row = tt::row(frame, static_cast<std::uint16_t>(height - 3));
      return row.substr(row.rfind("│", row.size() - 4));
    };
    EXPECT_NE(pane_bottom(limit).find("Delivery Rev"), std::string::npos);
    EXPECT_EQ(pane_bottom(static_cast<std::uint16_t>(limit + 5)), pane_bottom(limit));
    EXPECT_EQ(app.detail_scroll, std::optional<std::uint16_t>(limit)) << "kept within the pane";
  }

  // A pane that shows all of its lines does not scroll.
  App tall = app_with_peers(3);
  handle_key(tall, key(KeyCode::Down));
  handle_key(tall, key(KeyCode::Enter));
  (void)view_testing::render_screen(tall, 120, 60);
  EXPECT_EQ(tall.detail_scroll_limit, 0);
}

TEST(Pausing, PStopsAndResumesRRefreshesAtOnce) {
  App app = app_with_peers(1);
  EXPECT_EQ(handle_key(app, ch(U'p')), KeyOutcome::Nothing);
  EXPECT_TRUE(app.paused);
  EXPECT_EQ(handle_key(app, ch(U'p')), KeyOutcome::Nothing);
  EXPECT_FALSE(app.paused);
  handle_key(app, ch(U'p'));
  EXPECT_EQ(handle_key(app, ch(U'r')), KeyOutcome::Fetch);
  EXPECT_FALSE(app.paused);
  EXPECT_EQ(handle_key(app, ch(U'r')), KeyOutcome::Fetch) << "r refreshes when not paused too";
  handle_key(app, ch(U'P'));
  EXPECT_FALSE(app.paused) << "upper-case P is another key";

  // The status bar says so, and the age of the data keeps growing.
  app.paused = true;
  app.status_error.reset();
  answers::put(app, Answer::Status, json::object());
  const auto line = [&](std::chrono::milliseconds age) {
    return tt::text_of(ui::status_bar(app, app.last_update + age));
  };
  EXPECT_EQ(line(std::chrono::milliseconds(5900)), " Connected  Paused | Refresh: 2s | Updated: 5.9s ago [?] Help ");
  // Three intervals without news: paused or not, what shows may no longer be true.
  EXPECT_EQ(line(std::chrono::milliseconds(12300)),
            " Connected  Paused | Refresh: 2s | Updated: 12.3s ago stale [?] Help ");
  EXPECT_NE(line(std::chrono::milliseconds(75000)).find("Updated: 75.0s ago"), std::string::npos);
  app.paused = false;
  EXPECT_EQ(line(std::chrono::milliseconds(0)).find("Paused"), std::string::npos);
}

}  // namespace
}  // namespace mirntop
