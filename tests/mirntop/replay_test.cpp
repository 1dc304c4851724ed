/*
 * Checks playing a recording back into an App. The tests write answers with a Writer, open the
 * file with Replay and call show, which fills the App's store from one refresh and its history
 * from the refreshes up to it. Answers stamped with the same time make up one refresh. The frame
 * and key tests work on app.replay, the state that holds position, speed and the requested move.
 */
#include "mirntop/replay.hpp"

#include <gtest/gtest.h>

#include "mirn/recording.hpp"
#include "mirntop/event.hpp"
#include "mirntop/ui/ui.hpp"
#include "mirntop/view_testing.hpp"
#include "support/temp_dir.hpp"
#include "tui/testing.hpp"

namespace mirntop {
namespace {

// A recording of three refreshes a minute apart: the Peers tab in the first two, the Node tab alone in
// the last.
std::filesystem::path three_refreshes(const support::TempDir& dir) {
  const auto path = dir / "node.rec";
  auto writer = mirn::recording::Writer::open(path);
  // EXPECT is used because ASSERT returns without a value and would not compile in a function that
  // returns a path.
  EXPECT_TRUE(writer);
  const auto put = [&](std::int64_t wall_ms, std::string_view command, std::string_view line) {
    EXPECT_TRUE(writer->append({.command = command, .stamp = {wall_ms, wall_ms}, .line = line}));
  };
  for (int i = 0; i < 3; ++i) {
    const std::int64_t at = 1'800'000'000'000 + i * 60'000;
    // The count and the peer's npub both carry i, so a test can tell which refresh an answer came
    // from.
    put(at, "show_status", R"({"status":"ok","data":{"peer_count":)" + std::to_string(i) + "}}");
    if (i < 2) put(at, "show_peers", R"({"status":"ok","data":{"peers":[{"npub":"p)" + std::to_string(i) + R"("}]}})");
  }
  // This refused answer has a time of its own, 200 s after the start, and so makes a fourth
  // refresh that holds nothing else.
  put(1'800'000'200'000, "show_peers", R"({"status":"error","message":"busy"})");
  return path;
}

TEST(Replay, RefreshesAreTheAnswersOfOneMoment) {
  support::TempDir dir;
  auto replay = Replay::open(three_refreshes(dir));
  ASSERT_TRUE(replay) << replay.error();
  ASSERT_EQ(replay->refresh_count(), 4U);
  // 90 s lies between the refreshes at 60 s and 120 s, and the earlier one, index 1, is taken. A
  // time before the whole recording gives the first refresh.
  EXPECT_EQ(replay->at(1'800'000'000'000 + 90'000), 1U);
  EXPECT_EQ(replay->at(0), 0U);

  App app(App::Interval(2));
  replay->show(1, app);
  ASSERT_TRUE(app.stored(Answer::Peers));
  EXPECT_EQ(app.store().peers()[0].member("npub").str(), "p1");
  EXPECT_FALSE(app.status_error);
  // The next moment holds no peers: none are shown, not the older ones.
  replay->show(2, app);
  EXPECT_FALSE(app.stored(Answer::Peers));
  EXPECT_EQ(app.stored(Answer::Status)->member("peer_count").u64(), 2U);
  // An answer the daemon refused counts as not recorded.
  replay->show(3, app);
  EXPECT_FALSE(app.stored(Answer::Peers));
  EXPECT_FALSE(app.stored(Answer::Status));
}

TEST(Replay, TheHistoryIsTheRecordingsUpToTheRefreshShown) {
  support::TempDir dir;
  const auto path = dir / "rates.rec";
  {
    // The inner scope ends the writer's life before Replay opens the same path.
    auto writer = mirn::recording::Writer::open(path);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 3; ++i) {
      const std::int64_t at = 1'800'000'000'000 + i * 10'000;
      // bytes_sent reads 1000, 6000 and 11000 at 0, 10 and 20 s.
      const std::string peers = R"({"status":"ok","data":{"peers":[{"npub":"p","stats":{"bytes_sent":)" +
                                std::to_string(1000 + i * 5000) + "}}]}}";
      ASSERT_TRUE(writer->append({.command = "show_status", .stamp = {at, at}, .line = R"({"status":"ok","data":{}})"}));
      ASSERT_TRUE(writer->append({.command = "show_peers", .stamp = {at, at}, .line = peers}));
    }
  }
  auto replay = Replay::open(path);
  ASSERT_TRUE(replay);
  const auto rate = [](const App& app) { return app.history.latest(history::ItemRef::peer("p"), history::Series::BytesSentRate); };
  // Step by step, and after a jump straight to the end: 5000 bytes in 10 s of the recording.
  App stepped(App::Interval(2));
  replay->show(0, stepped);
  // A rate needs two samples, and the first refresh gives only one.
  EXPECT_FALSE(rate(stepped));
  replay->show(1, stepped, 0);
  ASSERT_TRUE(rate(stepped));
  EXPECT_DOUBLE_EQ(*rate(stepped), 500.0);
  App jumped(App::Interval(2));
  replay->show(2, jumped, 0);
  ASSERT_TRUE(rate(jumped));
  EXPECT_DOUBLE_EQ(*rate(jumped), 500.0);
  // The first and last samples alone would also give 500, as 10000 bytes in 20 s. The count of
  // refreshes is what shows that the jump took in the one between them.
  EXPECT_EQ(jumped.history.refreshes(), 3U);
}

TEST(Replay, TheFrameSaysWhatWasNotRecorded) {
  support::TempDir dir;
  auto replay = Replay::open(three_refreshes(dir));
  ASSERT_TRUE(replay);
  App app(App::Interval(2));
  app.replay = ReplayState{.count = replay->refresh_count()};
  replay->show(2, app);
  app.replay->index = 2;
  // The time is 1'800'000'120 s since the epoch, which is 28'920 s into its UTC day, so the frame
  // reads 08:02:00. The index counts from 0 and is drawn as 3 of 4.
  app.replay->wall_ms = replay->time_of(2);
  app.current_tab = Tab::Peers;
  const tui::Buffer buf = view_testing::render_screen(app, 80, 12);
  EXPECT_NE(tui::testing::text(buf).find("not recorded at 08:02:00"), std::string::npos) << tui::testing::text(buf);
  EXPECT_NE(tui::testing::row(buf, 11).find(" Replay 08:02:00 UTC "), std::string::npos) << tui::testing::row(buf, 11);
  EXPECT_NE(tui::testing::row(buf, 11).find("3 of 4"), std::string::npos);
}

TEST(Replay, KeysMoveThroughTheRecording) {
  App app(App::Interval(2));
  // The position is away from both ends, so there is room to move either way.
  app.replay = ReplayState{.index = 5, .count = 10};
  const auto press = [&](tui::KeyCode code) { return handle_key(app, tui::KeyEvent{code}); };
  EXPECT_EQ(press(tui::KeyCode::Char(U' ')), KeyOutcome::Fetch);
  EXPECT_FALSE(app.replay->playing);
  press(tui::KeyCode::Right);
  EXPECT_EQ(app.replay->move, ReplayState::Move::Step);
  EXPECT_EQ(app.replay->direction, 1);
  press(tui::KeyCode::Char(U'['));
  EXPECT_EQ(app.replay->move, ReplayState::Move::Jump);
  EXPECT_EQ(app.replay->direction, -1);
  press(tui::KeyCode::End);
  EXPECT_EQ(app.replay->move, ReplayState::Move::End);
  // Eight presses end at 64, and a single press the other way gives 32 at once, so presses beyond
  // the top speed are not remembered.
  for (int i = 0; i < 8; ++i) press(tui::KeyCode::Char(U'>'));
  EXPECT_EQ(app.replay->speed, 64U);
  press(tui::KeyCode::Char(U'<'));
  EXPECT_EQ(app.replay->speed, 32U);
  // Not replaying, the same keys are the tables' own.
  App live(App::Interval(2));
  EXPECT_EQ(handle_key(live, tui::KeyEvent{tui::KeyCode::Char(U'>')}), KeyOutcome::Nothing);
}

TEST(Replay, AForeignFileIsOneClearError) {
  support::TempDir dir;
  const auto path = dir / "notes.txt";
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("hello\n", f);
  // The text may still sit in the stdio buffer until the file is closed, so this has to come
  // before Replay::open.
  std::fclose(f);
  const auto replay = Replay::open(path);
  ASSERT_FALSE(replay);
  EXPECT_NE(replay.error().find("is not a mirn recording"), std::string::npos) << replay.error();
}

}  // namespace
}  // namespace mirntop
