// `mirnctl dial-stdio`, the remote end of -H ssh://, run as ssh would run it: request lines in, one
// answer line out for each, in order, from the daemon or the gateway socket.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mirn/control.hpp"
#include "mirn/remote/answer_frames.hpp"
#include "mirn/remote/dial_protocol.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using support::FakeServer;

// MIRN_HOST names a host under .invalid, a domain reserved never to resolve, so a dial-stdio that
// followed this variable instead of the two sockets would fail the tests. The time limit turns a
// hang into a failure.
support::ProcessResult dial(const FakeServer& daemon, const FakeServer& gateway, std::string input) {
  return support::run_process(
      {MIRNCTL_PATH, "dial-stdio", "-s", daemon.path(), "--gateway-socket", gateway.path()},
      {.env = {{"MIRN_HOST", "ssh://never.invalid"}}, .input = std::move(input), .timeout = 60s});
}

// Empty text gives no lines. Anything behind the last line feed is left out of the result and
// fails the check at the end: for "a\nb" only a is returned, with start at 2 and the size 3.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "output does not end with a line feed";
  return lines;
}

// Answers name what they were asked, so the order and the socket show in the output.
FakeServer echo(const char* who) {
  // The lambda keeps the pointer and not a copy of the text, so who must outlive the server; the
  // callers pass literals.
  return FakeServer(FakeServer::reply_to([who](const std::string& request) {
    // Without its line feed the request is itself JSON, so it can stand unquoted as the value of
    // asked.
    std::string command = request.substr(0, request.find('\n'));
    return std::string("{\"from\":\"") + who + "\",\"asked\":" + command + "}\n";
  }));
}

// The requests go to the daemon, the gateway and the daemon again, so answers grouped by socket
// would come out in a different order.
TEST(DialStdio, AnswersEachLineInOrderFromTheNamedSocket) {
  FakeServer daemon = echo("daemon");
  FakeServer gateway = echo("gateway");
  const std::string status = R"({"command":"show_status"})";
  const std::string mappings = R"({"command":"show_mappings"})";
  // The last request has no line feed before the input ends: it is answered all the same.
  const auto result = dial(daemon, gateway, status + "\n@gateway " + mappings + "\r\n" + status);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(lines_of(result.out),
            (std::vector<std::string>{R"({"from":"daemon","asked":{"command":"show_status"}})",
                                      R"({"from":"gateway","asked":{"command":"show_mappings"}})",
                                      R"({"from":"daemon","asked":{"command":"show_status"}})"}));
  // One connection each, the request sent as a line, the routing prefix taken off.
  EXPECT_EQ(daemon.requests(), (std::vector<std::string>{status + "\n", status + "\n"}));
  // This request came in with a carriage return before its line feed; the gateway must see the
  // line feed alone.
  EXPECT_EQ(gateway.requests(), (std::vector<std::string>{mappings + "\n"}));

  // Closed input at once: nothing asked, nothing written.
  const auto closed = dial(daemon, gateway, "");
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.out, "");
  // Still the two requests from the first run, so the empty input sent the daemon nothing.
  EXPECT_EQ(daemon.requests().size(), 2u);
}

// Two requests are sent in each case, so that something left over from the first answer, such as
// {"b":2}, would show up in place of the second.
TEST(DialStdio, EachAnswerIsExactlyOneLineWhateverTheSocketDoes) {
  struct Case {
    const char* what;
    std::string reply;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"two lines: the first is the answer", "{\"a\":1}\n{\"b\":2}\n", "{\"a\":1}"},
      {"no line feed before the end", "{\"a\":1}", "{\"a\":1}"},
      {"a carriage return before the line feed", "{\"a\":1}\r\n", "{\"a\":1}"},
      {"nothing at all", "",
       mirn::remote::dial_error_line({mirn::control::QueryError::Kind::NoResponse, "no response from daemon"},
                                     "")},
  };
  FakeServer gateway = echo("gateway");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fake server's reply is set when it is built, so each case needs its own daemon. The
    // gateway is not asked here and can be shared.
    FakeServer daemon(FakeServer::reply(c.reply));
    const auto result = dial(daemon, gateway, "{\"command\":\"show_peers\"}\n{\"command\":\"show_links\"}\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(lines_of(result.out), (std::vector<std::string>{c.line, c.line}));
  }
}

// A gateway that closes without answering is named as the gateway, not the daemon.
TEST(DialStdio, AGatewayThatSaysNothingIsNamedInItsErrorLine) {
  FakeServer daemon = echo("daemon");
  FakeServer gateway(FakeServer::reply(""));
  const auto result = dial(daemon, gateway, "@gateway {\"command\":\"show_gateway\"}\n");
  // A request that fails is reported in its answer line, so the process itself still ends with
  // status 0.
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(lines_of(result.out),
            (std::vector<std::string>{mirn::remote::dial_error_line(
                {mirn::control::QueryError::Kind::NoResponse, "no response from gateway"}, "")}));
}

// The switch to compression is a line in the same stream as the requests, so its place decides
// which answers it affects: those before it stay plain lines, and after it a long answer comes as
// a frame.
TEST(DialStdio, LongAnswersGoCompressedOnceAskedForAndOnlyThen) {
  std::string peers = "{\"peers\":[";
  // 20,000 entries come to about 229,000 bytes, long and repetitive enough to compress well.
  for (int i = 0; i < 20'000; ++i) peers += (i ? "," : "") + std::string("{\"n\":") + std::to_string(i) + "}";
  peers += "]}";
  const std::string status = R"({"status":"ok"})";
  // Captures by reference, so peers and status have to outlive the daemon; being declared before
  // it, they are destroyed after it.
  FakeServer daemon(FakeServer::reply_to([&](const std::string& request) {
    return (request.find("show_peers") != std::string::npos ? peers : status) + "\n";
  }));
  FakeServer gateway = echo("gateway");
  const std::string ask_peers = R"({"command":"show_peers"})";
  // The same request stands before and after the switch, so a change in the form of its answer
  // comes from the switch alone. The last request has a short answer, which must stay a plain
  // line.
  const auto result = dial(daemon, gateway,
                           ask_peers + "\n" + std::string(mirn::remote::compress_request) + "\n" + ask_peers +
                               "\n{\"command\":\"show_status\"}\n");
  EXPECT_EQ(result.status, 0) << result.err;
  // As a line before, then the acceptance, then a frame much shorter than the line, then a short line.
  const std::string before = peers + "\n" + std::string(mirn::remote::compress_accepted) + "\n";
  // Must stop here on a mismatch, because substr below throws if the output is shorter than
  // before.
  ASSERT_TRUE(result.out.starts_with(before));
  const std::string after = result.out.substr(before.size());
  EXPECT_TRUE(after.starts_with("#z ")) << after.substr(0, 40);
  EXPECT_TRUE(after.ends_with(status + "\n"));
  // The remainder counts the frame and the status line together, and even so must be under a
  // quarter of the plain answer.
  EXPECT_LT(after.size() * 4, peers.size());
  mirn::remote::AnswerReader reader;
  // The bytes given to the reader start behind the acceptance line, so it has to be told that
  // frames may come.
  reader.accept_frames();
  // The order matters: room gives the place to write to, received says how many bytes were put
  // there, and next reads from those.
  std::memcpy(reader.room(after.size()), after.data(), after.size());
  reader.received(after.size());
  const auto framed = reader.next();
  // Both layers have to hold a value before the double dereference below.
  ASSERT_TRUE(framed && *framed);
  // A plain comparison, because EXPECT_EQ would print both long texts on a mismatch.
  EXPECT_TRUE(**framed == peers);
  EXPECT_EQ(reader.next().value().value(), status);
  // The daemon was asked the requests alone.
  EXPECT_EQ(daemon.requests().size(), 3u);
}

TEST(DialStdio, ASocketItCannotReachIsAnErrorLineAndTheNextRequestIsStillAnswered) {
  support::TempDir tmp;
  FakeServer daemon = echo("daemon");
  // Nothing creates this path in the fresh directory, so connecting to it fails with ENOENT.
  const auto absent = tmp / "absent.sock";
  const auto result = support::run_process(
      {MIRNCTL_PATH, "dial-stdio", "--socket", daemon.path(), "--gateway-socket", absent},
      {.input = "@gateway {\"command\":\"show_gateway\"}\n{\"command\":\"show_status\"}\n"});
  EXPECT_EQ(result.status, 0);
  const auto lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 2u);
  // The line as sent has no remote: in front; read_dial_answer puts that on at the near end.
  EXPECT_EQ(lines[0], "{\"dial_error\":\"unreachable\",\"message\":\"" + absent.native() +
                          ": No such file or directory\",\"status\":\"error\"}");
  EXPECT_EQ(lines[1], R"({"from":"daemon","asked":{"command":"show_status"}})");
}

TEST(DialStdio, ARequestLineOverTheLimitIsRefusedAndSkipped) {
  FakeServer daemon = echo("daemon");
  FakeServer gateway = echo("gateway");
  // One byte over the limit, the shortest line that has to be refused.
  const std::string huge(mirn::remote::max_request_bytes + 1, 'x');
  const std::string fits = "{\"command\":\"" + std::string(1000, 'y') + "\"}";
  // The second long line ends with the input and not with a line feed, so the limit has to hold
  // there too.
  const auto result = dial(daemon, gateway, huge + "\n" + fits + "\n" + huge);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(lines_of(result.out), (std::vector<std::string>{mirn::remote::dial_oversized_line(),
                                                            R"({"from":"daemon","asked":)" + fits + "}",
                                                            mirn::remote::dial_oversized_line()}));
  // Neither the start nor the tail of a refused line may reach the daemon as a request of its own.
  EXPECT_EQ(daemon.requests(), (std::vector<std::string>{fits + "\n"}));
}

TEST(DialStdio, ASocketThatNeverAnswersCostsItsTimeOutThenAnErrorLine) {
  FakeServer daemon(FakeServer::silent());
  FakeServer gateway = echo("gateway");
  const auto started = std::chrono::steady_clock::now();
  const auto result =
      dial(daemon, gateway, "{\"command\":\"show_status\"}\n@gateway {\"command\":\"show_gateway\"}\n");
  // The time covers the start of the process and both requests, so the silent daemon has to be
  // given up well before answer_deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - started, mirn::control::answer_deadline);
  const auto lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 2u);
  const auto first = mirn::remote::read_dial_answer(lines[0]);
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error().message.starts_with("remote: failed to read response: "))
      << first.error().message;
  // A time-out ends only its own request; the next one is still read and answered.
  EXPECT_EQ(lines[1], R"({"from":"gateway","asked":{"command":"show_gateway"}})");
}

}  // namespace
