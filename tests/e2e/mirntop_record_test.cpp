// mirntop --record writes what it fetched, and mirnctl replay reads it back as the show commands print.

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/tmux_session.hpp"
#include "support/process.hpp"
#include "support/sim.hpp"
#include "support/temp_dir.hpp"

#if defined(MIRNTOP_PATH) && defined(MIRNSIM_PATH) && defined(MIRNCTL_PATH)
namespace {

// Each test works on a recording in a temporary directory of its own. The first two record a live
// mirntop against the simulator, quit it with q and check its exit status before the file is used,
// then read it through mirnctl or a second mirntop and compare the result with the live node or
// screen. The last gives mirntop plain text and needs neither simulator nor terminal.
TEST(MirntopRecord, WhatWasFetchedReplaysAsTheShowCommandsPrintIt) {
  support::Sim sim(MIRNSIM_PATH, {"--peers", "7"});
  support::TempDir dir;
  const std::string file = (dir / "node.rec").string();
  {
    e2e::TmuxSession top(MIRNTOP_PATH,
                         {"--no-config", "--record", file, "-s", sim.socket().string(), "--gateway-socket",
                          sim.gateway_socket().string(), "-r", "0.5"},
                         100, 30);
    ASSERT_TRUE(top.shows(" Connected ")) << top.screen();
    top.keys({"2"});
    // Waits for rows, not just the title, because the tab is drawn before its data arrive;
    // quitting earlier could leave no peers to replay.
    ASSERT_TRUE(top.shows_rows(" Peers (")) << top.screen();
    top.keys({"q"});
    ASSERT_EQ(top.exit_status(), 0);
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode, leaving only the permissions to compare.
  EXPECT_EQ(info.st_mode & 0777, 0600U) << "the recording is the operator's alone";

  const auto peers = support::run_process({MIRNCTL_PATH, "replay", file, "--at", "end", "show", "peers"});
  ASSERT_EQ(peers.status, 0) << peers.err;
  const auto parsed = nlohmann::json::parse(peers.out);
  ASSERT_FALSE(parsed["peers"].empty());
  for (const auto& peer : parsed["peers"]) EXPECT_TRUE(peer["npub"].is_string());
  const auto status = support::run_process({MIRNCTL_PATH, "replay", file, "--at", "start", "show", "status"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(nlohmann::json::parse(status.out)["control_socket"], sim.socket().string());
}

// The rows between the header and the status bar: what a tab shows of the node.
std::vector<std::string> content(const e2e::TmuxSession& top) {
  auto rows = top.rows();
  // With 3 rows, begin() + 3 would lie past end() - 1, so a short screen is returned whole; 30
  // rows give rows 3 to 28.
  if (rows.size() < 5) return rows;
  return {rows.begin() + 3, rows.end() - 1};
}

TEST(MirntopRecord, AReplayShowsTheScreensThatWereRecorded) {
  support::Sim sim(MIRNSIM_PATH, {"--peers", "12"});
  support::TempDir dir;
  const std::string file = (dir / "node.rec").string();
  std::vector<std::string> live;
  {
    e2e::TmuxSession top(MIRNTOP_PATH,
                         {"--no-config", "--record", file, "-s", sim.socket().string(), "--gateway-socket",
                          sim.gateway_socket().string(), "-r", "0.3"},
                         110, 30);
    top.keys({"2"});
    ASSERT_TRUE(top.shows_rows(" Peers (")) << top.screen();
    // Paused after a refresh: the screen is the last one recorded.
    top.keys({"p"});
    ASSERT_TRUE(top.shows(" Paused ")) << top.screen();
    // More than two 0.3 s intervals, so an answer under way when p was pressed can still reach the
    // screen before it is copied.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    live = content(top);
    top.keys({"q"});
    ASSERT_EQ(top.exit_status(), 0);
  }
  // The same 110x30 as the recording run, since the rows are compared as exact text.
  e2e::TmuxSession replay(MIRNTOP_PATH, {"--no-config", "--replay", file}, 110, 30);
  ASSERT_TRUE(replay.shows(" Replay ")) << replay.screen();
  replay.keys({"2", "Space", "End"});
  ASSERT_TRUE(e2e::wait_until([&] { return content(replay) == live; }))
      << "live:\n" << testing::PrintToString(live) << "\nreplayed:\n" << replay.screen();
  replay.keys({"q"});
  EXPECT_EQ(replay.exit_status(), 0);
  EXPECT_EQ(replay.terminal_faults(), "");
}

TEST(MirntopRecord, AForeignFileIsRefusedInOneLine) {
  support::TempDir dir;
  const std::string file = (dir / "x.rec").string();
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fputs("not a recording\n", f);
  // Closing flushes the buffered text, so mirntop reads the line and not an empty file.
  std::fclose(f);
  const auto run = support::run_process({MIRNTOP_PATH, "--no-config", "--replay", file});
  EXPECT_EQ(run.status, 1);
  // Compares the whole of stderr, so one extra line fails too.
  EXPECT_EQ(run.err, "mirntop: '" + file + "' is not a mirn recording\n");
}

}  // namespace
#endif
