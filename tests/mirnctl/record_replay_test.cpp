// `mirnctl record` and `mirnctl replay`: their value forms, and the real binary against fake servers whose
// answers do not change, so that what replay prints can be compared with what show prints.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mirn/recording.hpp"
#include "mirnctl/record.hpp"
#include "mirnctl/replay.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using support::FakeServer;
namespace rec = mirn::recording;

// The child gets TZ=UTC because clock times given to --at, and the times in its messages, would
// otherwise follow the zone of the machine the tests run on.
support::ProcessResult mirnctl(std::vector<std::string> args, support::ProcessOptions options = {}) {
  args.insert(args.begin(), MIRNCTL_PATH);
  options.env.emplace("TZ", "UTC");
  return support::run_process(args, options);
}

TEST(RecordValues, DurationsAndSizes) {
  // A bare number counts as seconds, and "2h" is 2 * 3600 = 7200. A refused text becomes -1
  // through value_or, which no row expects, so it fails with its text printed.
  const std::vector<std::pair<const char*, double>> seconds = {
      {"1", 1}, {"0.5", 0.5}, {"90s", 90}, {"500ms", 0.5}, {"15m", 900}, {"2h", 7200}, {"1d", 86400}};
  for (const auto& [text, value] : seconds)
    EXPECT_DOUBLE_EQ(mirnctl::record::parse_seconds(text).value_or(-1), value) << text;
  for (const char* bad : {"", "s", "-1", "1x", "1 s", "nan", "inf"}) {
    EXPECT_FALSE(mirnctl::record::parse_seconds(bad)) << bad;
  }
  // Units are powers of 1024 whichever way they are spelled: "64K" is 64 * 1024 = 65536, and "3MB"
  // is 3 * 1048576 = 3145728, not three million.
  const std::vector<std::pair<const char*, std::uint64_t>> sizes = {{"4096", 4096},      {"64K", 65536},
                                                                    {"100M", 104857600}, {"2G", 2147483648},
                                                                    {"1.5KiB", 1536},    {"3MB", 3145728}};
  for (const auto& [text, value] : sizes)
    EXPECT_EQ(mirnctl::record::parse_size(text).value_or(0), value) << text;
  // The last one is well formed but too large: 99999999 * 2^40 is about 1.1e20, past the 1.8e19
  // that 64 bits hold, so it has to be refused and not wrap round.
  for (const char* bad : {"", "M", "-5M", "5X", "99999999T"})
    EXPECT_FALSE(mirnctl::record::parse_size(bad)) << bad;
}

// parse_time and resolve_time run inside the test process, where the TZ that the mirnctl helper
// gives its child has no effect, so the zone is set here as well.
TEST(ReplayTimes, EveryFormResolvesInTheRecording) {
  // A recording from 2026-03-01 23:50:00 UTC to 2026-03-02 00:20:00 UTC, read with TZ=UTC.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::int64_t first = 1'772'409'000'000;
  const std::int64_t last = first + 30 * 60'000;
  struct Case {
    const char* text;
    std::int64_t at;
  };
  // A clock time alone is placed by the recording's span: 23:55 is 5 minutes after the 23:50
  // start. An offset is taken off first, so 01:05 at +01:00 is 00:05 UTC on 2 March, 15 minutes
  // in, and 18:59 at -05:00 is 23:59, 9 minutes in.
  const std::vector<Case> cases = {
      {"start", first},
      {"end", last},
      {"+90s", first + 90'000},
      {"+90", first + 90'000},
      {"+1.5m", first + 90'000},
      {"23:55", first + 5 * 60'000},
      {"23:55:30.25", first + 5 * 60'000 + 30'250},
      {"00:10:00", first + 20 * 60'000},           // after midnight: the recording's next day
      {"12:00", first - (11 * 60 + 50) * 60'000},  // not reached by the recording: its first day, before it
      {"2026-03-01T23:59:00Z", first + 9 * 60'000},
      {"2026-03-01 23:59:00", first + 9 * 60'000},
      {"2026-03-02T01:05:00+01:00", first + 15 * 60'000},
      {"2026-03-01T18:59:00-05:00", first + 9 * 60'000},
      {"2026-03-01T23:59:00.5Z", first + 9 * 60'000 + 500},
  };
  for (const auto& c : cases) {
    const auto when = mirnctl::replay::parse_time(c.text);
    ASSERT_TRUE(when) << c.text << ": " << when.error();
    EXPECT_EQ(mirnctl::replay::resolve_time(*when, first, last), c.at) << c.text;
  }
  // Fields out of range, an hour of one digit, a date without a time, an offset without minutes
  // and text after a complete time are refused, not adjusted to fit.
  for (const char* bad : {"", "now", "+", "+5x", "25:00", "12:60", "1:00", "2026-13-01T00:00Z", "2026-03-01",
                          "2026-03-01T10:00+1", "2026-03-01T10:00:00Zjunk"}) {
    EXPECT_FALSE(mirnctl::replay::parse_time(bad)) << bad;
  }
}

// Fixed answers per command, as a node that does not change would give them.
FakeServer::Handler fixed_answers(std::map<std::string, std::string> answers) {
  // The handler owns the map, as it outlives this call. The command is looked for with its quotes,
  // so a name that only begins a longer one does not match.
  return FakeServer::reply_to([answers = std::move(answers)](const std::string& request) {
    for (const auto& [command, answer] : answers) {
      if (request.find("\"" + command + "\"") != std::string::npos) return answer + "\n";
    }
    return std::string(R"({"status":"error","message":"unknown command"})") + "\n";
  });
}

// These would show up a replay that prints differently from show: "data" before "status", fields
// in differing order, a number written 0.5e1, an escape character inside a message, and an ok
// answer with no data at all.
const std::map<std::string, std::string> daemon_answers = {
    {"show_status", R"({"status":"ok","data":{"npub":"npub1node","uptime_secs":12,"version":"0.3.0"}})"},
    {"show_peers",
     R"({"data":{"peers":[{"srtt_ms":1.25,"npub":"npub1b"},{"npub":"npub1a","lqi":0.5e1}]},"status":"ok"})"},
    {"show_links", R"({"status":"ok","data":{"links":[]}})"},
    {"show_tree", R"({"status":"error","message":"tree \u001b[31mbusy"})"},
    {"show_routing", R"({"status":"ok"})"},
};

TEST(RecordReplay, ReplayPrintsWhatShowPrintedForTheSameAnswer) {
  FakeServer daemon(fixed_answers(daemon_answers));
  FakeServer gateway(fixed_answers({{"show_gateway", R"({"status":"ok","data":{"pool":"fd00::/64"}})"},
                                    {"show_mappings", R"({"status":"ok","data":{"mappings":[1,2]}})"}}));
  support::TempDir dir;
  const std::string file = dir / "node.rec";
  // With 0.1 s between refreshes, 0.25 s leaves room for those at about 0, 0.1 and 0.2 s; the test
  // later asks for two at least, so a slower machine still passes.
  const auto recorded = mirnctl({"record", "-s", daemon.path(), "--gateway-socket", gateway.path(), "-i",
                                 "0.1", "--duration", "0.25", file});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_EQ(recorded.out, "");

  struct Case {
    std::vector<std::string> show;    // after `mirnctl -s SOCKET`
    std::vector<std::string> replay;  // after `mirnctl replay FILE --at end show`
  };
  const std::vector<Case> cases = {
      {{"show", "status"}, {"status"}},
      {{"show", "peers"}, {"peers"}},
      {{"show", "peers", "--compact"}, {"--compact", "peers"}},
      {{"show", "links"}, {"links"}},
      {{"show", "tree"}, {"tree"}},  // an error answer: its message on standard error, status 1
      {{"show", "routing"}, {"routing"}},
  };
  // The two runs are compared with each other, which works only because the fake daemon answers
  // the same now as it did while recording.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.show));
    std::vector<std::string> show_args{"-s", daemon.path()};
    show_args.insert(show_args.end(), c.show.begin(), c.show.end());
    const auto shown = mirnctl(show_args);
    std::vector<std::string> replay_args{"replay", file, "--at", "end", "show"};
    replay_args.insert(replay_args.end(), c.replay.begin(), c.replay.end());
    const auto replayed = mirnctl(replay_args);
    EXPECT_EQ(replayed.status, shown.status);
    EXPECT_EQ(replayed.out, shown.out);
    EXPECT_EQ(replayed.err, shown.err);
  }
  // The first refresh is the start: its answers carry the time it began.
  const auto mappings = mirnctl({"replay", file, "--at", "start", "show", "mappings"});
  EXPECT_EQ(mappings.status, 0);
  EXPECT_EQ(mappings.out, "{\n  \"mappings\": [\n    1,\n    2\n  ]\n}\n");

  // Commands the daemon refused are recorded as answers; commands never answered are not there.
  auto reader = rec::Reader::open(file);
  ASSERT_TRUE(reader);
  std::map<std::string, int> count;
  for (const auto& frame : reader->frames()) ++count[std::string(frame.command)];
  EXPECT_GE(count["show_status"], 2);
  EXPECT_EQ(count["show_status"], count["show_cache"]);  // an "unknown command" answer is an answer
  EXPECT_EQ(count["show_status"], count["show_mappings"]);
  EXPECT_EQ(count.count("show_connections"), 0u);
}

TEST(RecordReplay, TheFrameUsedIsTheLastAtOrBeforeTheTime) {
  support::TempDir dir;
  const auto file = dir / "node.rec";
  {
    // The writer lives in this block only, so it is gone before mirnctl opens the file.
    auto writer = rec::Writer::open(file);
    ASSERT_TRUE(writer);
    // 2026-03-01 12:00:00 UTC, 12:00:01 and 12:00:03
    for (const auto& [at, uptime] : std::vector<std::pair<std::int64_t, int>>{
             {1'772'366'400'000, 1}, {1'772'366'401'000, 2}, {1'772'366'403'000, 3}}) {
      const std::string line = R"({"status":"ok","data":{"uptime_secs":)" + std::to_string(uptime) + "}}";
      ASSERT_TRUE(writer->append({"show_status", {at, at}, line}));
    }
  }
  struct Case {
    const char* at;
    int status;
    std::string out;
    std::string err;
  };
  // +2.5s means 12:00:02.5, between the second frame and the third, and gives the second. A time
  // equal to a frame's picks that frame, one millisecond less picks the one before. Ahead of the
  // first frame there is nothing to show, which is an error and not an empty answer.
  const std::vector<Case> cases = {
      {"start", 0, "{\n  \"uptime_secs\": 1\n}\n", ""},
      {"12:00:00.999", 0, "{\n  \"uptime_secs\": 1\n}\n", ""},
      {"12:00:01", 0, "{\n  \"uptime_secs\": 2\n}\n", ""},
      {"+2.5s", 0, "{\n  \"uptime_secs\": 2\n}\n", ""},
      {"2026-03-01T13:00:03+01:00", 0, "{\n  \"uptime_secs\": 3\n}\n", ""},
      {"end", 0, "{\n  \"uptime_secs\": 3\n}\n", ""},
      {"11:59:59", 1, "",
       "error: time 2026-03-01 11:59:59.000 UTC is before the recording starts at 2026-03-01 12:00:00.000 "
       "UTC\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    const auto result = mirnctl({"replay", file, "--at", c.at, "show", "status"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  const auto never = mirnctl({"replay", file, "--at", "end", "show", "peers"});
  EXPECT_EQ(never.status, 1);
  EXPECT_EQ(never.err,
            "error: the recording holds no show_peers answer at or before 2026-03-01 12:00:03.000 UTC\n");

  // Cut inside the last frame: a warning with the time where it stops, earlier times still shown.
  const std::string whole = support::read_file(file);
  // Five bytes off the end leave the third frame incomplete. The temporary stream closes at the
  // end of the statement, so the shorter file is written out before mirnctl reads it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() - 5);
  const auto cut = mirnctl({"replay", file, "--at", "end", "show", "status"});
  // Damage is no failure: "end" now means the last whole frame, 12:00:01, so uptime 2 is printed
  // with status 0 and the warning goes to standard error.
  EXPECT_EQ(cut.status, 0);
  EXPECT_EQ(cut.out, "{\n  \"uptime_secs\": 2\n}\n");
  EXPECT_NE(cut.err.find("warning: recording '" + file.string() + "' is damaged at byte "),
            std::string::npos);
  EXPECT_TRUE(cut.err.ends_with("(frame cut short); it stops at 2026-03-01 12:00:01.000 UTC\n")) << cut.err;
}

TEST(RecordReplay, BadFilesAndArguments) {
  support::TempDir dir;
  const auto foreign = dir / "notes.txt";
  std::ofstream(foreign) << "not a recording at all\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Status 1 is for files that cannot be used, 2 for arguments that cannot be understood. The rows
  // with status 2 name the foreign file too, yet the argument's message is the one that comes out.
  const std::vector<Case> cases = {
      {{"replay", foreign, "--at", "end", "show", "peers"},
       1,
       "error: '" + foreign.string() + "' is not a mirn recording\n"},
      {{"record", "-s", dir / "none.sock", "--duration", "0", foreign},
       1,
       "error: '" + foreign.string() + "' is not a mirn recording\n"},
      {{"replay", dir / "missing.rec", "--at", "end", "show", "peers"},
       1,
       "error: cannot open recording '" + (dir / "missing.rec").string() +
           "': No such file or directory (os error 2)\n"},
      {{"replay", foreign, "--at", "yesterday", "show", "peers"},
       2,
       "error: invalid time 'yesterday' (start, end, +DURATION, HH:MM[:SS] or "
       "YYYY-MM-DDTHH:MM[:SS][Z|+HH:MM])\n"
       "Try 'mirnctl replay --help'.\n"},
      {{"record", "--record-max", "lots", foreign},
       2,
       "error: invalid size 'lots'\nTry 'mirnctl record --help'.\n"},
      {{"record", "-i", "0.05", foreign},
       2,
       "error: the interval must be at least 0.1 seconds\nTry 'mirnctl record --help'.\n"},
      {{"replay", foreign, "--at", "end", "show", "bogus"},
       2,
       "error: unrecognized subcommand 'bogus'\nTry 'mirnctl replay show --help'.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto result = mirnctl(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  // Three rows pointed record at this file; a refusal must leave its contents as they were.
  EXPECT_EQ(support::read_file(foreign), "not a recording at all\n");
}

// The recorder of a service manager: stopped by SIGTERM, it ends with status 0 and a whole file; a
// node that does not answer is reported once, not on every refresh.
TEST(RecordReplay, SigtermEndsTheRecorderWithAWholeFile) {
  support::TempDir dir;
  const auto file = dir / "node.rec";
  const auto missing = dir / "none.sock";
  std::string err;
  {
    FakeServer daemon(fixed_answers(daemon_answers));
    auto pid = support::start_background(
        {MIRNCTL_PATH, "record", "-s", daemon.path(), "--gateway-socket", missing, "-i", "0.1", file},
        dir / "out", dir / "err");
    ASSERT_TRUE(pid) << pid.error();
    // Waits up to 100 * 20 ms = 2 s for 4000 bytes, so that SIGTERM meets a recorder in the middle
    // of its work. If the time runs out the loop just ends, and the frame count below decides.
    for (int i = 0; i < 100 && (!std::filesystem::exists(file) || std::filesystem::file_size(file) < 4000);
         ++i) {
      std::this_thread::sleep_for(20ms);
    }
    // The recorder must handle SIGTERM itself: the signal's default action would end it without an
    // exit status of 0.
    EXPECT_EQ(support::stop_child(*pid, SIGTERM, 5s), 0);
  }
  auto reader = rec::Reader::open(file);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_TRUE(reader->damage().empty());
  EXPECT_GE(reader->frames().size(), 10u);
  EXPECT_EQ(support::read_file(dir / "err"), "");  // no gateway is no failure

  // Several refreshes fit into 0.35 s and none finds the daemon's socket, yet the expected text
  // holds one warning. The file already holds the first run's recording, which record accepts.
  const auto down = mirnctl({"record", "-s", missing, "-i", "0.1", "--duration", "0.35", file});
  EXPECT_EQ(down.status, 0);
  EXPECT_EQ(down.err, "warning: cannot connect to " + missing.string() +
                          ": No such file or directory (os error 2)\nIs the MIRN daemon running?\n");
}

}  // namespace
