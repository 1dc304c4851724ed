// mirntop --record writes what it fetched, and mirnctl replay reads it back as the show commands print.

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/tmux_session.hpp"
#include "support/process.hpp"
#include "support/sim.hpp"
#include "support/temp_dir.hpp"

#if defined(MIRNTOP_PATH) && defined(MIRNSIM_PATH) && defined(MIRNCTL_PATH)
namespace {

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
    ASSERT_TRUE(top.shows_rows(" Peers (")) << top.screen();
    top.keys({"q"});
    ASSERT_EQ(top.exit_status(), 0);
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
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

}  // namespace
#endif
