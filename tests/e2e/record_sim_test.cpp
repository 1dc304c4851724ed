// `mirnctl record` against the simulated node, bounded so that it rotates, then every recorded moment
// replayed: the answers change from refresh to refresh, so a wrong frame shows.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mirn/recording.hpp"
#include "mirn/response_text.hpp"
#include "support/process.hpp"
#include "support/sim.hpp"

namespace {

using namespace std::chrono_literals;
namespace rec = mirn::recording;

// A frame's time as ISO-8601 in UTC with milliseconds.
std::string iso_utc(std::int64_t wall_ms) {
  // The date fills indexes 0 to 9, so index 10 is the blank before the time; the first 23
  // characters end after the milliseconds, which drops " UTC" and gives
  // "2026-12-31T17:20:01.250Z".
  std::string text = rec::format_wall_ms(wall_ms);  // "2026-12-31 17:20:01.250 UTC"
  text[10] = 'T';
  return text.substr(0, 23) + "Z";
}

TEST(RecordSim, EveryRecordedMomentReplaysAsShowPrintedIt) {
  support::Sim sim(MIRNSIM_PATH);
  const auto file = sim.dir() / "node.rec";
  const auto recorded = support::run_process(
      {MIRNCTL_PATH, "-s", sim.socket(), "record", "--gateway-socket", sim.gateway_socket(), "-i", "0.2",
       "--duration", "3", "--record-max", "48K", file},
      {.timeout = 30s});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_EQ(recorded.err, "");
  // The rotated file shows that the 48K bound was reached within the three seconds, so what
  // follows runs on a recording that did rotate.
  ASSERT_TRUE(std::filesystem::exists(rec::rotated_path(file)));

  auto reader = rec::Reader::open_rotated(file);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_TRUE(reader->damage().empty());
  std::set<std::string> commands;
  std::set<std::string> peers_answers;
  int checked = 0;
  for (const auto& frame : reader->frames()) {
    // Noted before the filter below, so the last check covers every command although only two are
    // replayed.
    commands.insert(std::string(frame.command));
    if (frame.command != "show_peers" && frame.command != "show_mappings") continue;
    auto line = reader->answer(frame);
    ASSERT_TRUE(line) << line.error().message();
    if (frame.command == "show_peers") peers_answers.insert(*line);
    const auto expected = mirn::response_text::payload_text(*line);
    ASSERT_TRUE(expected);
    const std::string view = frame.command == "show_peers" ? "peers" : "mappings";
    // Each replay is a fresh process given nothing but the frame's time, so picking a neighbouring
    // frame prints another answer and fails the comparison.
    const auto replayed = support::run_process(
        {MIRNCTL_PATH, "replay", file, "--at", iso_utc(frame.stamp.wall_ms), "show", view});
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(replayed.out, *expected + "\n") << view << " at " << iso_utc(frame.stamp.wall_ms);
    ++checked;
  }
  // Guards against a loop that passes by checking almost nothing: six is three refreshes with both
  // views, well under the fifteen or so that 3 s at 0.2 s allows.
  EXPECT_GE(checked, 6);
  EXPECT_GE(peers_answers.size(), 3u);  // the node moved between refreshes
  const std::set<std::string> all = {"show_status",   "show_peers", "show_links",   "show_transports",
                                     "show_sessions", "show_tree",  "show_bloom",   "show_mmp",
                                     "show_routing",  "show_cache", "show_gateway", "show_mappings"};
  // Equality, so an extra command fails as well as a missing one.
  EXPECT_EQ(commands, all);
}

}  // namespace
