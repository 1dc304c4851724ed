// mirnctl metrics against daemons that send what they should not, run as the real program: control
// characters in every string, sizes chosen to make work quadratic, answers that trickle in, numbers out
// of range; and the program's end when its file or its reader is gone.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "mirn/json/document.hpp"
#include "mirn/utf8.hpp"
#include "mirn/visible_text.hpp"
#include "mirnctl/metrics.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Answers = std::map<std::string, std::string, std::less<>>;

// The text as a JSON string literal.
std::string json_string(std::string_view text) {
  // Bytes from 0x80 up are copied as they are, so text that is not UTF-8 stays broken inside the
  // literal. The unreadable-answer check below depends on that.
  std::string out = "\"";
  for (const char c : text) {
    // Plain char may be signed: 0xC2 would then be negative, pass the test for less than 0x20 and
    // be escaped as a control character.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      out += fmt::format("\\u{:04x}", b);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The command's name in a request line.
std::string command_of(const std::string& request) {
  const auto start = request.find("\"command\":\"");
  // An empty name is in none of the tables here, so such a request gets the error answer.
  if (start == std::string::npos) return "";
  // 11 is the length of the searched text, from its first quote to the one that opens the value.
  // In {"command":"show_peers"} the match is at 1, so the name starts at 12 and runs to the next
  // quote. This is a text search, so a space after the colon would hide the command.
  const auto from = start + 11;
  return request.substr(from, request.find('"', from) - from);
}

// A daemon (and gateway) answering each command from the table, with an error for any other.
support::FakeServer::Handler answering(Answers answers) {
  // The table is moved into the handler, which therefore owns its answers after this function has
  // returned. The line feed is added here, so table entries carry none.
  return support::FakeServer::reply_to([answers = std::move(answers)](const std::string& request) {
    const auto found = answers.find(command_of(request));
    return (found == answers.end() ? std::string(R"({"status":"error","message":"unknown"})")
                                   : found->second) +
           "\n";
  });
}

// A node whose every string member that metrics reads as a label holds `s`.
Answers hostile_node(std::string_view s) {
  // The literal brings its own quotes, so the templates below add none around it. It also serves
  // as an object key under stats and forwarding, which tests names the daemon makes up as well as
  // values.
  const std::string v = json_string(s);
  return {
      {"show_status", R"({"status":"ok","data":{"version":)" + v + R"(,"npub":)" + v + R"(,"state":)" + v +
                          R"(,"peer_count":1}})"},
      {"show_peers", R"({"status":"ok","data":{"peers":[{"npub":)" + v + R"(,"display_name":)" + v +
                         R"(,"transport_type":)" + v + R"(,"transport_addr":)" + v + R"(,"link_id":1,)" +
                         R"("mmp":{"srtt_ms":5}}]}})"},
      {"show_links",
       R"({"status":"ok","data":{"links":[{"link_id":1,"state":)" + v + R"(,"remote_addr":)" + v + "}]}}"},
      {"show_sessions", R"({"status":"ok","data":{"sessions":[{"npub":)" + v + R"(,"state":)" + v +
                            R"(,"remote_addr":)" + v + "}]}}"},
      {"show_transports", R"({"status":"ok","data":{"transports":[{"transport_id":1,"type":)" + v +
                              R"(,"name":)" + v + R"(,"stats":{)" + v + ":1}}]}}"},
      {"show_tree", R"({"status":"ok","data":{"root":)" + v + R"(,"parent_display_name":)" + v +
                        R"(,"stats":{)" + v + ":2}}}"},
      {"show_routing", R"({"status":"ok","data":{"forwarding":{)" + v + ":3}}}"},
      {"show_gateway", R"({"status":"ok","data":{"pool_cidr":)" + v + R"(,"dns_upstream":)" + v + "}}"},
      {"show_mappings", R"({"status":"ok","data":{"mappings":[{"virtual_ip":)" + v + R"(,"dns_name":)" + v +
                            R"(,"sessions":1}]}})"},
  };
}

support::ProcessResult mirnctl(std::vector<std::string> args, support::ProcessOptions options = {}) {
  args.insert(args.begin(), MIRNCTL_PATH);
  return support::run_process(args, options);
}

// The first byte or code point that a terminal would act on (anything unsafe but the line feeds),
// described; empty when there is none.
std::string first_raw_control(const std::string& text) {
  // Each step moves by the length of a whole code point, so the bytes C2 9B are judged together as
  // U+009B. A byte that does not decode ends the search at once.
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = mirn::utf8::decode(text, pos);
    if (!decoded)
      return fmt::format("byte 0x{:02X} (not UTF-8) at {}", static_cast<unsigned char>(text[pos]), pos);
    // Line feeds are let through because they separate the lines of the output; one inside a label
    // value must already have become a backslash and an n.
    if (decoded->code_point != '\n' && mirn::visible_text::is_unsafe(decoded->code_point)) {
      return fmt::format("U+{:04X} at {}", static_cast<std::uint32_t>(decoded->code_point), pos);
    }
    pos += decoded->length;
  }
  return "";
}

std::string promtool_problems(const std::string& text) {
  const auto result = support::run_process({"/usr/bin/promtool", "check", "metrics"}, {.input = text});
  // A clean result needs status 0 and silence on both streams, so a remark that leaves the status
  // at 0 counts as a problem too.
  if (result.status == 0 && result.out.empty() && result.err.empty()) return "";
  return "status " + std::to_string(result.status) + ": " + result.out + result.err;
}

TEST(MetricsHostile, DaemonStringsReachStandardOutputOnlyInVisibleForm) {
  struct Case {
    const char* what;
    std::string raw;
    std::string shown;  // how it appears inside a label value
  };
  // Unsafe characters appear as <U+XXXX>, while line feed, quote and backslash take the backslash
  // escapes of a label value. Some literals are split because a hex escape takes in every hex
  // digit after it: "\x1Bb" would be one escape, not ESC and b. The NUL case gives its length,
  // since the string would otherwise end after the first a.
  const Case cases[] = {
      {"escape",
       "a\x1B"
       "b",
       "a<U+001B>b"},
      {"title", "\x1B]0;owned\x07", "<U+001B>]0;owned<U+0007>"},
      {"clipboard", "\x1B]52;c;aGk=\x1B\\", "<U+001B>]52;c;aGk=<U+001B>\\\\"},
      {"CSI", "\x1B[2J\x1B[31m", "<U+001B>[2J<U+001B>[31m"},
      {"DCS", "\x1BP1$r\x1B\\", "<U+001B>P1$r<U+001B>\\\\"},
      {"8-bit CSI",
       "\xC2\x9B"
       "2J",
       "<U+009B>2J"},
      {"right-to-left override",
       "\xE2\x80\xAE"
       "evil",
       "<U+202E>evil"},
      {"right-to-left mark",
       "\xE2\x80\x8F"
       "x",
       "<U+200F>x"},
      {"NUL", std::string("a\0b", 3), "a<U+0000>b"},
      {"carriage return", "a\rb", "a<U+000D>b"},
      {"backspace", "a\bb", "a<U+0008>b"},
      {"DEL",
       "a\x7F"
       "b",
       "a<U+007F>b"},
      {"line feed, quote, backslash", "a\n\"\\", "a\\n\\\"\\\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both sockets serve the same hostile table, so labels that come from the gateway are covered
    // along with the daemon's.
    support::FakeServer daemon(answering(hostile_node(c.raw)));
    support::FakeServer gateway(answering(hostile_node(c.raw)));
    const auto run = mirnctl({"-s", daemon.path(), "metrics", "--gateway-socket", gateway.path()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(first_raw_control(run.out), "");
    EXPECT_EQ(promtool_problems(run.out), "");
    EXPECT_NE(run.out.find("mirn_peer_info{npub=\"" + c.shown + "\",name=\"" + c.shown + "\""),
              std::string::npos)
        << run.out;
    // This label was an object key in the forwarding counters, where the table gives it the value
    // 3.
    EXPECT_NE(run.out.find("mirn_routing_events_total{event=\"" + c.shown + "\"} 3"), std::string::npos);
  }

  // Bytes that are not UTF-8 make the whole answer unreadable; the scrape still says so cleanly.
  support::FakeServer daemon(answering(hostile_node("bad \xFF\xC3 bytes")));
  // The gateway path lies beneath the daemon's socket, which is no directory, so nothing can be
  // listening there.
  const auto run = mirnctl({"-s", daemon.path(), "metrics", "--gateway-socket", daemon.path() / "none"});
  EXPECT_EQ(first_raw_control(run.out + run.err), "");
  EXPECT_EQ(promtool_problems(run.out), "");
  EXPECT_NE(run.out.find("mirn_up 0"), std::string::npos);
}

// Sizes the daemon chooses cost linear work: a bound far above what that takes (also under the
// sanitizers), far below what comparing every pair of names takes.
TEST(MetricsHostile, ManyNamesCostLinearWork) {
  // With 100,000 names, comparing each pair would take about five billion comparisons.
  constexpr int n = 100'000;
  std::string counters, peers;
  // Every peer has its own transport type, so there are as many groups as peers. Counter c7 holds
  // 7, so a value attached to the wrong name would show.
  for (int i = 0; i < n; ++i) {
    counters += fmt::format("{}\"c{}\":{}", i == 0 ? "" : ",", i, i);
    peers += fmt::format("{}{{\"transport_type\":\"t{}\"}}", i == 0 ? "" : ",", i);
  }
  const Answers answers = {
      {"show_status", R"({"status":"ok","data":{}})"},
      {"show_peers", R"({"status":"ok","data":{"peers":[)" + peers + "]}}"},
      {"show_routing", R"({"status":"ok","data":{"discovery":{)" + counters + "}}}"},
  };
  std::string text;
  // The collector runs inside the test, so the measured time holds no process start and no socket
  // traffic. The sink joins the pieces and returns true to accept each one.
  mirnctl::metrics::Collector collector({}, [&](std::string_view piece) {
    text += piece;
    return true;
  });
  const auto start = Clock::now();
  // Commands without a prepared answer get an empty data object, so all of them are fed before
  // finish.
  for (const auto command : mirnctl::metrics::daemon_commands) {
    const auto found = answers.find(command);
    collector.feed(command, found == answers.end() ? std::string(R"({"data":{}})") : found->second);
  }
  ASSERT_TRUE(collector.finish());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  // First, middle and last names are sampled. The line feeds around the expected text make it
  // match a whole line, so c0 cannot be found inside a longer name.
  for (const int i : {0, n / 2, n - 1}) {
    EXPECT_NE(text.find(fmt::format("\nmirn_discovery_messages_total{{event=\"c{}\"}} {}\n", i, i)),
              std::string::npos);
    EXPECT_NE(text.find(fmt::format("\nmirn_peers_by_transport{{type=\"t{}\"}} 1\n", i)), std::string::npos);
  }
}

// An answer out of range loses its own sample only, however the reader hands it over.
TEST(MetricsHostile, ANumberOutOfRangeLosesOnlyItsOwnSample) {
  // Both numbers lie beyond a double, whose largest value is about 1.8e308. Losing a single sample
  // can only be tested where the parser lets the rest of such an answer through.
  if (!mirn::json::Document::parse("[1e999,-1e400]")) {
    GTEST_SKIP() << "this reader refuses a whole answer with a number out of range";
  }
  // Each peer pairs its impossible srtt_ms with good fields that must survive. The line break
  // between the peers is plain JSON white space, and harmless because the text goes straight to
  // the collector and not over a socket.
  const std::string peers =
      R"({"status":"ok","data":{"peers":[{"npub":"npub1a","mmp":{"srtt_ms":1e999,"lqi":2},"stats":{"bytes_recv":5}},
          {"npub":"npub1b","mmp":{"srtt_ms":-1e400,"lqi":3},"last_seen_ms":1000}]}})";
  std::string text;
  mirnctl::metrics::Collector collector({}, [&](std::string_view piece) {
    text += piece;
    return true;
  });
  collector.feed("show_status", std::string(R"({"data":{}})"));
  collector.feed("show_peers", peers);
  ASSERT_TRUE(collector.finish());
  EXPECT_EQ(promtool_problems(text), "");
  // Neither peer has a usable value, so the metric's name must not appear at all, not even in a
  // heading without samples.
  EXPECT_EQ(text.find("mirn_peer_srtt_seconds"), std::string::npos) << text;
  // The good fields of both peers remain, with last_seen_ms 1000 shown as 1 second, and the
  // command still counts as a success.
  for (const char* series :
       {"mirn_peer_link_quality{npub=\"npub1a\"} 2", "mirn_peer_link_quality{npub=\"npub1b\"} 3",
        "mirn_peer_receive_bytes_total{npub=\"npub1a\"} 5",
        "mirn_peer_last_seen_timestamp_seconds{npub=\"npub1b\"} 1",
        "mirn_command_success{command=\"show_peers\"} 1"}) {
    EXPECT_NE(text.find(std::string("\n") + series + "\n"), std::string::npos) << series;
  }
}

// A daemon that sends one byte of its answer every 50 ms, for ever.
support::FakeServer::Handler trickling(Answers quick) {
  return [quick = std::move(quick)](int fd, const std::string& request, support::FakeServer& server) {
    if (const auto found = quick.find(command_of(request)); found != quick.end()) {
      support::write_all(fd, found->second + "\n");
      return;
    }
    // The array is never closed. After its opening come endless spaces, which JSON allows there,
    // so the reader meets neither a syntax error nor an end.
    const std::string answer = R"({"status":"ok","data":{"peers":[)";
    for (std::size_t i = 0;; ++i) {
      const char byte = i < answer.size() ? answer[i] : ' ';
      // MSG_NOSIGNAL turns a vanished client into a failed send; without it SIGPIPE could kill the
      // test process. That failed send is the loop's only way out.
      if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;
      server.wait_for_stop(std::chrono::milliseconds(50));
    }
  };
}

TEST(MetricsHostile, ATricklingDaemonEndsTheScrapeAtItsDeadline) {
  struct Case {
    const char* what;
    Answers quick;  // the commands answered at once
    int status;
    std::vector<std::string> series;
  };
  // The exit status follows show_status: without its answer the run ends with 1, and once it has
  // arrived the run ends with 0 even though later commands fail. Commands never reached are still
  // reported, with success 0.
  const Case cases[] = {
      {"show_status trickles",
       {},
       1,
       {"mirn_up 0", "mirn_gateway_up 0", "mirn_command_success{command=\"show_status\"} 0",
        "mirn_command_success{command=\"show_gateway\"} 0"}},
      {"show_peers trickles",
       {{"show_status", R"({"status":"ok","data":{"peer_count":4}})"}},
       0,
       {"mirn_up 1", "mirn_peers 4", "mirn_gateway_up 0", "mirn_command_success{command=\"show_status\"} 1",
        "mirn_command_success{command=\"show_peers\"} 0", "mirn_command_success{command=\"show_routing\"} 0",
        "mirn_command_success{command=\"show_gateway\"} 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    support::FakeServer daemon(trickling(c.quick));
    support::FakeServer gateway(trickling({}));
    const auto start = Clock::now();
    const auto run =
        mirnctl({"-s", daemon.path(), "metrics", "--gateway-socket", gateway.path(), "--timeout", "1"});
    const auto took = Clock::now() - start;
    // A byte every 50 ms keeps any single read from timing out, so only a limit on the whole
    // scrape can end it. The lower bound, a little under the 1 s limit, shows that the run did not
    // simply give up early.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(4))
        << "the read time-out alone would wait 5 s, the answer deadline 60 s";
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(promtool_problems(run.out), "");
    for (const auto& series : c.series) EXPECT_NE(run.out.find(series + "\n"), std::string::npos) << series;
    // The message is expected in both cases, also where the status is 0.
    EXPECT_NE(run.err.find("error: the scrape did not finish within 1 s"), std::string::npos) << run.err;
    EXPECT_TRUE(gateway.requests().empty()) << "no time was left for the gateway";
  }
}

// A node with enough peers that its exposition is far larger than a pipe or a small file limit.
Answers large_node() {
  // One srtt sample takes roughly 45 bytes, so 3000 peers give well over 100 KB, more than the
  // usual 64 KiB of a Linux pipe. With less, the whole output could fit in the pipe and the write
  // would never meet the closed end.
  std::string peers;
  for (int i = 0; i < 3000; ++i) {
    peers +=
        fmt::format("{}{{\"npub\":\"npub1peer{}\",\"mmp\":{{\"srtt_ms\":{}}}}}", i == 0 ? "" : ",", i, i);
  }
  return {{"show_status", R"({"status":"ok","data":{}})"},
          {"show_peers", R"({"status":"ok","data":{"peers":[)" + peers + "]}}"}};
}

TEST(MetricsHostile, AFileSizeLimitFailsTheWriteAndLeavesTheOldFile) {
  support::FakeServer daemon(answering(large_node()));
  support::TempDir dir;
  const auto file = dir / "mirn.prom";
  // The unnamed stream closes at the end of this statement, so the old text is on disk before the
  // program starts.
  std::ofstream(file) << "old\n";
  // The limit set by the shell passes to mirnctl through exec. The extra "sh" fills $0, so "$@"
  // begins with the program's path. 16 blocks are 8 or 16 KiB, depending on the shell's block
  // size, far below the size of this output.
  const auto run =
      support::run_process({"/bin/sh", "-c", "ulimit -f 16 && exec \"$@\"", "sh", MIRNCTL_PATH, "-s",
                            daemon.path(), "metrics", "--gateway-socket", daemon.path(), "--textfile", file});
  EXPECT_EQ(run.status, 1);
  // By default SIGXFSZ kills a process that exceeds the limit, so status 1 with this message shows
  // that the write returned an error instead.
  EXPECT_EQ(run.err, "error: cannot write " + file.native() + ": writing: File too large (os error 27)\n");
  EXPECT_EQ(support::read_file(file), "old\n");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"mirn.prom"}) << "no temporary file stays";
}

TEST(MetricsHostile, AReaderThatGoesAwayEndsTheRunQuietly) {
  support::FakeServer daemon(answering(large_node()));
  // PIPESTATUS needs bash: it gives mirnctl's own status, where $? would give that of head. head
  // leaves after one byte, with most of the output still unwritten.
  const auto run = support::run_process(
      {"/bin/bash", "-c", "\"$@\" | head -c 1 >/dev/null; echo \"${PIPESTATUS[0]}\"", "sh", MIRNCTL_PATH,
       "-s", daemon.path(), "metrics", "--gateway-socket", daemon.path()});
  EXPECT_EQ(run.out, "1\n") << "a quiet failure, not death by SIGPIPE (141)";
  EXPECT_EQ(run.err, "");
}

}  // namespace
