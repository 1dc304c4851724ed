// Several nodes in one monitor: the Fleet tab's rows, moving between the nodes, and a fetch loop per node
// that a hung node does not hold up.

#include "mirntop/fleet.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "mirntop/monitor.hpp"
#include "mirntop/ui/fleet.hpp"
#include "mirntop/view_testing.hpp"
#include "support/fake_server.hpp"

namespace mirntop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using tui::KeyCode;
using tui::KeyEvent;
using view_testing::ch;
using view_testing::key;
namespace tt = tui::testing;

// The link count is one more than the peer count, so the two figures never match by accident. The
// uptime of 3700 s is one hour and 100 s, which the Uptime column shows as "1h 1m".
json status(std::string_view version, std::uint64_t peers) {
  return json{{"version", version},
              {"uptime_secs", 3700},
              {"peer_count", peers},
              {"session_count", 1},
              {"link_count", peers + 1}};
}

// One peer is made for each pair, SRTT in ms first and loss second, with npubs counted up from
// "npub0". The list starts as json::array() because a plain json that nothing is pushed to stays
// null, and an empty input has to give an empty list of peers.
json peers(std::vector<std::pair<double, double>> srtt_and_loss) {
  json list = json::array();
  for (std::size_t i = 0; i < srtt_and_loss.size(); ++i) {
    list.push_back(
        {{"npub", "npub" + std::to_string(i)},
         {"mmp", {{"srtt_ms", srtt_and_loss[i].first}, {"smoothed_loss", srtt_and_loss[i].second}}}});
  }
  return json{{"peers", list}};
}

// A fleet whose nodes answered as a fetch would have stored it.
void answered(App& node, const json& status_answer, const json& peers_answer) {
  store_answer(node, Answer::Status, answers::document_of(status_answer));
  store_answer(node, Answer::Peers, answers::document_of(peers_answer));
  // A new App starts with an error, "Not yet connected", that state_text would go on showing if it
  // were not cleared here.
  node.status_error.reset();
  // The age of the data is judged from this time. A test that wants old data has to set
  // last_update after calling answered(), or this line overwrites it.
  node.last_update = Clock::now();
}

// The row of the Fleet table that names the node.
std::uint16_t row_of(const tui::Buffer& buf, std::string_view name) {
  // The search starts below the top of the screen because the header on row 0 names the shown node
  // too, and would be found before its table row.
  for (std::uint16_t y = 3; y < buf.area().height; ++y) {
    if (tt::row(buf, y).find(name) != std::string::npos) return y;
  }
  // ADD_FAILURE marks the test as failed but does not end it, so a row still has to be returned;
  // the caller goes on with row 0.
  ADD_FAILURE() << name << " is not in\n" << tt::text(buf);
  return 0;
}

// The names of the Fleet table's rows as they show.
std::vector<std::string> fleet_names(const App& app) {
  std::vector<std::string> names;
  // The range covers the whole table as it is sorted and filtered now, so a node that the filter
  // leaves out is missing from the result.
  for (const ui::RowRef& row : app.table_rows(Tab::Fleet, 0, app.table_row_count(Tab::Fleet))) {
    names.push_back(row.app->node_name);
  }
  return names;
}

// Four nodes stand for four states: answered, waiting, failed and stale. All are drawn in one
// frame through the first node's App, since any node of the fleet can show the Fleet tab.
TEST(FleetTab, EachRowSaysHowItsNodeAnswersAndWhatItHas) {
  Fleet fleet;
  // The second peer is the worse one on both counts, so the row has to show 250.5 and 0.200, not
  // the first peer's 12.5 and 0.001.
  answered(fleet.add("alpha", App::Interval(2)), status("0.4.1", 2), peers({{12.5, 0.001}, {250.5, 0.2}}));
  App& pending = fleet.add("beta", App::Interval(2));
  answered(pending, status("0.4.0", 1), peers({{20, 0.0}}));
  // The query has waited for 3 s, but the earlier answers are still stored: the row says "Query
  // pending" and keeps its version and figures.
  pending.query_started = Clock::now() - 3s;
  App& failed = fleet.add("gamma", App::Interval(2));
  failed.status_error = "connect: Connection refused (os error 111)\nsecond line";
  App& stale = fleet.add("delta", App::Interval(2));
  answered(stale, status("0.3.9", 0), peers({}));
  // Data 7 s old counts as stale at an interval of 2 s. This has to come after answered(), which
  // sets the time to now.
  stale.last_update = Clock::now() - 7s;
  App& shown = fleet.shown();
  shown.current_tab = Tab::Fleet;

  const tui::Buffer buf = view_testing::render_screen(shown, 170, 12);
  const std::string screen = tt::text(buf);
  struct Case {
    std::string_view name;
    std::vector<std::string_view> shows;
  };
  const std::vector<Case> cases{
      {"alpha", {"connected", "0.4.1", "1h 1m", "250.5", "0.200"}},
      {"beta", {"Query pending", "0.4.0", "20.0", "0.000"}},
      {"gamma", {"connect: Connection refused (os error 111)"}},
      {"delta", {"stale", "0.3.9"}},
  };
  for (const Case& c : cases) {
    // Each text is looked for in its node's own row, not on the whole screen, so one node's value
    // cannot pass for another's.
    const std::string row = tt::row(buf, row_of(buf, c.name));
    for (const std::string_view text : c.shows)
      EXPECT_NE(row.find(text), std::string::npos) << c.name << ": " << row;
  }
  EXPECT_EQ(screen.find("second line"), std::string::npos) << "an error shows its first line only";
  EXPECT_NE(screen.find(" Fleet (4) "), std::string::npos) << screen;

  // The worst loss is judged by the loss thresholds; the failed node has no figures at all.
  const auto loss = tt::find(buf, "0.200");
  // The position is dereferenced next, so a missing figure has to end the test here.
  ASSERT_TRUE(loss);
  EXPECT_EQ(tt::cell(buf, loss->x, loss->y)->fg, tui::Color::Red);
  const std::string gamma_row = tt::row(buf, row_of(buf, "gamma"));
  EXPECT_EQ(gamma_row.find("0."), std::string::npos) << gamma_row;
  // The node the tabs show is bold in its row.
  const std::uint16_t name_x = tt::find(buf, "delta")->x;
  // The column is taken from "delta" and used for both rows, as the names in the table start at
  // the same x. Looking up "alpha" would find the header first, at another x, because alpha is the
  // shown node.
  EXPECT_TRUE(tt::cell(buf, name_x, row_of(buf, "alpha"))->has(tui::Modifier::Bold));
  EXPECT_FALSE(tt::cell(buf, name_x, row_of(buf, "delta"))->has(tui::Modifier::Bold));
}

// Each case changes a new App, which starts with the "Not yet connected" error and no data. A
// setup that leaves the error alone therefore tests what happens while it is still there.
TEST(FleetTab, StateTextPutsAWaitingQueryFirstThenTheErrorThenTheAge) {
  struct Case {
    std::string_view what;
    std::function<void(App&)> setup;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"fresh", [](App& a) { a.status_error.reset(); }, "connected"},
      {"a query just started",
       [](App& a) {
         a.status_error.reset();
         // A query that has only just begun does not count as waiting, or the state would flicker
         // at every refresh; 2 s, as in the next case, does.
         a.query_started = Clock::now();
       },
       "connected"},
      {"a query waiting with an old error", [](App& a) { a.query_started = Clock::now() - 2s; },
       "Query pending"},
      {"never reached", [](App&) {}, "Not yet connected"},
      {"old data",
       [](App& a) {
         a.status_error.reset();
         // 6.1 s is just over three intervals of 2 s.
         a.last_update = Clock::now() - 6100ms;
       },
       "stale"},
      {"old data, failing now",
       [](App& a) {
         a.status_error = "read timed out";
         // Data a minute old would be stale by its age alone, so this shows that the error goes
         // before the age.
         a.last_update = Clock::now() - 60s;
       },
       "read timed out"},
  };
  for (const Case& c : cases) {
    App app(App::Interval(2));
    c.setup(app);
    EXPECT_EQ(ui::fleet::state_text(app, Clock::now()), c.expected) << c.what;
  }
}

TEST(FleetTab, SortsAndFiltersLikeTheOtherTables) {
  Fleet fleet;
  // By worst SRTT the order is beta 10, gamma 50, alpha 300, which differs from the order by name.
  // Only alpha's SRTT and beta's loss are bad values; gamma has neither.
  answered(fleet.add("alpha", App::Interval(2)), status("1", 1), peers({{300, 0.0}}));
  answered(fleet.add("beta", App::Interval(2)), status("1", 1), peers({{10, 0.3}}));
  answered(fleet.add("gamma", App::Interval(2)), status("1", 1), peers({{50, 0.0}}));
  App& app = fleet.shown();
  app.current_tab = Tab::Fleet;
  using Names = std::vector<std::string>;
  EXPECT_EQ(fleet_names(app), (Names{"alpha", "beta", "gamma"}));

  // The first s leaves the fleet's own order for the Name column, and S then reverses that column.
  handle_key(app, ch(U's'));
  handle_key(app, ch(U'S'));
  EXPECT_EQ(fleet_names(app), (Names{"gamma", "beta", "alpha"})) << "by name, reversed";
  // On to Worst SRTT: Name, State, Version, Uptime, Peers, Sessions, Links, Worst Loss, Worst SRTT.
  for (int i = 0; i < 8; ++i) handle_key(app, ch(U's'));
  // The order is ascending, 10, 50, 300: the reversal set on Name did not carry over to the new
  // column.
  EXPECT_EQ(fleet_names(app), (Names{"beta", "gamma", "alpha"}));

  // The selection stays on its node when the filter leaves it shown.
  handle_key(app, key(KeyCode::Down));
  // With nothing selected, the first Down selects row 0, beta; this one moves on to gamma.
  handle_key(app, key(KeyCode::Down));
  ASSERT_EQ(app.selected_item()->app->node_name, "gamma");
  handle_key(app, ch(U'/'));
  view_testing::type(app, "MM");
  handle_key(app, key(KeyCode::Enter));
  EXPECT_EQ(fleet_names(app), (Names{"gamma"}));
  EXPECT_EQ(app.selected_item()->app->node_name, "gamma");
  handle_key(app, key(KeyCode::Esc));
  // "!" finds the nodes with a bad value: alpha's SRTT, beta's loss.
  handle_key(app, ch(U'/'));
  view_testing::type(app, "!");
  // The rows found keep the sort by Worst SRTT, so beta with 10 comes before alpha with 300.
  EXPECT_EQ(fleet_names(app), (Names{"beta", "alpha"}));
}

TEST(FleetTab, AClickOnTheSelectedRowShowsItsNode) {
  Fleet fleet;
  for (const char* name : {"alpha", "beta", "gamma"}) fleet.add(name, App::Interval(2));
  App& app = fleet.shown();
  app.current_tab = Tab::Fleet;
  const tui::Buffer buf = view_testing::render_screen(app, 120, 12);
  const tui::MouseEvent click{.kind = tui::MouseEventKind::Down,
                              .button = tui::MouseButton::Left,
                              .column = 5,
                              .row = row_of(buf, "beta")};
  // The same event is sent twice, so what differs is the selection that the first click leaves on
  // beta. handle_mouse reports the choice of a node through its outcome.
  EXPECT_EQ(handle_mouse(app, click), KeyOutcome::Nothing) << "the first click selects";
  EXPECT_EQ(app.selected_item()->app->node_name, "beta");
  EXPECT_EQ(handle_mouse(app, click), KeyOutcome::SelectedNode) << "the second does what Enter does";
}

TEST(FleetTab, WithOneNodeNothingOfTheFleetShows) {
  Fleet fleet;
  App& one = fleet.add("solo", App::Interval(2));
  App alone(App::Interval(2));
  // An App outside any fleet is the yardstick: a fleet of one has to look just like it.
  EXPECT_EQ(tt::text_of(ui::tab_bar(one)), tt::text_of(ui::tab_bar(alone)));
  EXPECT_EQ(ui::header_title(one), ui::header_title());
  for (const char32_t c : {U'0', U'n', U'N'}) {
    EXPECT_EQ(handle_key(one, ch(c)), KeyOutcome::Nothing);
    EXPECT_EQ(one.current_tab, Tab::Node);
  }
  handle_key(one, key(KeyCode::BackTab, tui::KeyModifiers::Shift));
  EXPECT_EQ(one.current_tab, Tab::Gateway) << "the cycle of tabs has no Fleet tab";
  one.show_help = true;
  // The screen is tall because the checks below look for text that must be absent, and lines cut
  // off at the bottom would pass unseen.
  const std::string help = tt::text(view_testing::render_screen(one, 120, 60));
  EXPECT_EQ(help.find("Fleet"), std::string::npos) << help;
  // The search minds case, so the Node tab's own name, with a capital, does not count as a find.
  EXPECT_EQ(help.find("node"), std::string::npos) << help;
}

TEST(FleetTab, ComesFirstInTheTabBarAndTheHeaderNamesTheNodeShown) {
  Fleet fleet;
  fleet.add("alpha", App::Interval(2));
  fleet.add("beta", App::Interval(2));
  // Nodes are counted from 0 in the order they were added, so this shows beta.
  fleet.show(1);
  App& app = fleet.shown();
  EXPECT_TRUE(tt::text_of(ui::tab_bar(app)).starts_with("Fleet │ Node")) << tt::text_of(ui::tab_bar(app));
  const tui::Buffer buf = view_testing::render_screen(app, 120, 10);
  EXPECT_NE(tt::row(buf, 0).find(" - beta "), std::string::npos) << tt::row(buf, 0);
  // Shift+Tab from Node goes to the Fleet tab, and on back to Gateway.
  handle_key(app, key(KeyCode::BackTab, tui::KeyModifiers::Shift));
  EXPECT_EQ(app.current_tab, Tab::Fleet);
  handle_key(app, key(KeyCode::BackTab, tui::KeyModifiers::Shift));
  EXPECT_EQ(app.current_tab, Tab::Gateway);
  app.show_help = true;
  const std::string help = tt::text(view_testing::render_screen(app, 120, 70));
  for (const std::string_view line : {"Go to the Fleet tab", "Show the next node", "Show the previous node",
                                      "Fleet: Show the selected node in the other tabs"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
  }
}

TEST(FleetMonitor, NodeKeysChooseTheNodeTheTabsShow) {
  struct Case {
    std::string_view keys;
    std::vector<KeyEvent> pressed;
    std::size_t shown;
    Tab tab;
  };
  const KeyEvent down = key(KeyCode::Down);
  const KeyEvent enter = key(KeyCode::Enter);
  // n and N wrap round the three nodes: n three times goes 1, 2, 0, and N from node 0 goes to 2.
  // In the Fleet tab the first Down selects row 0 and the second row 1, so Enter shows beta and
  // moves to the Node tab.
  const std::vector<Case> cases{
      {"n", {ch(U'n')}, 1, Tab::Node},
      {"n n n", {ch(U'n'), ch(U'n'), ch(U'n')}, 0, Tab::Node},
      {"N", {ch(U'N', tui::KeyModifiers::Shift)}, 2, Tab::Node},
      {"3 n: the tab stays", {ch(U'3'), ch(U'n')}, 1, Tab::Transports},
      {"0 n: the Fleet tab stays", {ch(U'0'), ch(U'n')}, 1, Tab::Fleet},
      {"0 Down Down Enter", {ch(U'0'), down, down, enter}, 1, Tab::Node},
      {"0 End Enter", {ch(U'0'), key(KeyCode::End), enter}, 2, Tab::Node},
      {"0 Enter: the first row, without a selection", {ch(U'0'), enter}, 0, Tab::Node},
  };
  for (const Case& c : cases) {
    Fleet fleet;
    // The clients are declared before the monitor because node_clients holds bare pointers to
    // them; they are destroyed after it.
    std::vector<std::unique_ptr<ControlClient>> clients;
    std::vector<Monitor::NodeClients> node_clients;
    for (const char* name : {"alpha", "beta", "gamma"}) {
      fleet.add(name, App::Interval(2));
      // No server is needed at these paths: the monitor is never started and io never runs, so
      // only the handling of keys is tested.
      clients.push_back(std::make_unique<ControlClient>(std::string("/nonexistent/") + name + ".sock"));
      node_clients.push_back({clients.back().get(), clients.back().get()});
    }
    asio::io_context io{1};
    std::vector<std::string> drawn;
    Monitor monitor(io, fleet, node_clients, [&](App& shown) { drawn.push_back(shown.node_name); });
    for (const KeyEvent& k : c.pressed) monitor.handle(k);
    EXPECT_EQ(fleet.shown_index(), c.shown) << c.keys;
    EXPECT_EQ(fleet.shown().current_tab, c.tab) << c.keys;
    // This also guards drawn.back() below, which must not be called on an empty list.
    ASSERT_EQ(drawn.size(), c.pressed.size()) << c.keys << ": every key is drawn at once";
    EXPECT_EQ(drawn.back(), fleet.shown().node_name) << c.keys << ": the frame is the shown node's";
  }
}

TEST(FleetMonitor, TheSelectionStaysOnItsNodeWhenNewAnswersMoveItsRow) {
  Fleet fleet;
  std::vector<std::unique_ptr<ControlClient>> clients;
  std::vector<Monitor::NodeClients> node_clients;
  const std::vector<std::uint64_t> peer_counts{1, 2, 3};
  for (std::size_t i = 0; i < peer_counts.size(); ++i) {
    const std::string name = std::vector<std::string>{"alpha", "beta", "gamma"}[i];
    answered(fleet.add(name, App::Interval(2)), status("1", peer_counts[i]), peers({{10, 0.0}}));
    clients.push_back(std::make_unique<ControlClient>("/nonexistent/" + name + ".sock"));
    node_clients.push_back({clients.back().get(), clients.back().get()});
  }
  asio::io_context io{1};
  std::vector<std::string> selected_when_drawn;
  Monitor monitor(io, fleet, node_clients, [&](App& shown) {
    // The selection is read while the frame is drawn, so the list records what a user would see,
    // with an empty string when nothing is selected.
    const auto row = shown.selected_item();
    selected_when_drawn.push_back(row ? row->app->node_name : "");
  });
  // The Fleet tab sorted by Peers (Name, State, Version, Uptime, Peers), alpha selected.
  monitor.handle(ch(U'0'));
  for (int i = 0; i < 5; ++i) monitor.handle(ch(U's'));
  monitor.handle(key(KeyCode::Home));
  ASSERT_EQ(fleet_names(fleet.shown()), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  ASSERT_EQ(selected_when_drawn.back(), "alpha");

  // alpha's next answers put it last: the next key and the next frame still have alpha.
  answered(fleet.node(0), status("1", 9), peers({{10, 0.0}}));
  // The counts are now beta 2, gamma 3, alpha 9. The answers were stored straight into the node,
  // so the monitor has drawn nothing since; it has to find alpha's new row before it applies the
  // next key.
  ASSERT_EQ(fleet_names(fleet.shown()), (std::vector<std::string>{"beta", "gamma", "alpha"}));
  monitor.handle(ch(U'k'));
  EXPECT_EQ(selected_when_drawn.back(), "gamma") << "k went up from alpha's row, the last";
  // beta's put it last, gamma first: a frame without a key shows gamma still selected.
  answered(fleet.node(1), status("1", 99), peers({{10, 0.0}}));
  monitor.handle(tui::ResizeEvent{120, 30});
  // With 3, 9 and 99 peers gamma moves from row 1 to row 0, so a selection kept by row number
  // would now be on alpha.
  EXPECT_EQ(fleet_names(fleet.shown()), (std::vector<std::string>{"gamma", "alpha", "beta"}));
  EXPECT_EQ(selected_when_drawn.back(), "gamma");
}

TEST(FleetMonitor, TheFleetTablesViewGoesWithTheNodeShown) {
  Fleet fleet;
  for (const char* name : {"alpha", "beta", "gamma"}) fleet.add(name, App::Interval(2));
  App& first = fleet.shown();
  first.current_tab = Tab::Fleet;
  first.paused = true;
  handle_key(first, ch(U'/'));
  // All three names contain an "a", so the filter hides no row and the Down below selects alpha.
  view_testing::type(first, "a");
  handle_key(first, key(KeyCode::Enter));
  handle_key(first, key(KeyCode::Down));
  fleet.show_next();
  const App& next = fleet.shown();
  EXPECT_EQ(next.node_name, "beta");
  EXPECT_EQ(next.view(Tab::Fleet).filter, "a");
  // The selected row and the shown node are separate things: the tabs now show beta while the
  // selection is still on alpha.
  EXPECT_EQ(next.selected_item()->app->node_name, "alpha");
  EXPECT_TRUE(next.paused);
  EXPECT_EQ(next.current_tab, Tab::Fleet);
}

TEST(FleetMonitor, AHungNodeHoldsUpNoOtherNodeAndNoKey) {
  // A daemon that takes each request and never answers.
  support::FakeServer hung([](int, const std::string&, support::FakeServer& server) {
    // The handler blocks until the server is stopped, or for 20 s, well past the 4 s that the test
    // waits below.
    server.wait_for_stop(std::chrono::seconds(20));
  });
  support::FakeServer answering(support::FakeServer::reply_to([](const std::string& request) {
    if (request.find("show_status") != std::string::npos) {
      return std::string(R"({"status":"ok","data":{"version":"9.9","peer_count":1}})") + "\n";
    }
    return std::string(R"({"status":"ok","data":{"peers":[{"npub":"p","mmp":{"srtt_ms":7.5}}]}})") + "\n";
  }));
  Fleet fleet;
  // This reference is used after the next add(), so adding a node must not move the ones already
  // in the fleet.
  App& stuck = fleet.add("stuck", App::Interval(0.2));
  App& fine = fleet.add("fine", App::Interval(0.2));
  const ControlClient stuck_client(hung.path());
  const ControlClient fine_client(answering.path());
  asio::io_context io{1};
  std::size_t frames = 0;
  Monitor monitor(io, fleet, {{&stuck_client, &stuck_client}, {&fine_client, &fine_client}},
                  [&](App&) { ++frames; });
  monitor.start();

  // The node that answers is refreshed over and over while the other one's first query waits.
  const auto until = Clock::now() + 4s;
  // The loop ends as soon as both states are seen, and the deadline only bounds a failing run. The
  // state of the stuck node has to be polled because "Query pending" comes with time, not with an
  // answer.
  while (Clock::now() < until && !(fine.store().peers().size() == 1 &&
                                   ui::fleet::state_text(stuck, Clock::now()) == "Query pending")) {
    // Both fetch loops run on this one thread, and only inside this call; a blocking wait on the
    // hung node would stop the other node's refreshes as well.
    io.run_for(20ms);
  }
  EXPECT_EQ(ui::fleet::state_text(stuck, Clock::now()), "Query pending");
  EXPECT_EQ(ui::fleet::state_text(fine, Clock::now()), "connected");
  ASSERT_EQ(fine.store().peers().size(), 1U) << "the node that answers is fetched for its Fleet row";
  EXPECT_NE(fine.stored(Answer::Status), nullptr);
  EXPECT_EQ(stuck.stored(Answer::Status), nullptr);

  // Keys act at once; q quits with the query still waiting.
  const std::size_t before = frames;
  monitor.handle(ch(U'n'));
  EXPECT_EQ(fleet.shown_index(), 1U);
  // io is not running here, so the one new frame was drawn inside handle() itself.
  EXPECT_EQ(frames, before + 1);
  monitor.handle(ch(U'q'));
  // Quitting stops the io_context from within handle(), without waiting for the hung server's
  // answer.
  EXPECT_TRUE(io.stopped());
}

}  // namespace
}  // namespace mirntop
