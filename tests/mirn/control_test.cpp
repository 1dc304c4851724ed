/*
 * Exercises the socket client in mirn::control from end to end: finding the path, building the
 * request line, sending it, reading one line back and turning that into a payload or an error
 * text. The peer is usually a FakeServer whose handler decides how to behave, otherwise a socket
 * set up by hand. Two layers of failure are kept apart: a QueryError when no usable answer
 * arrived, and a plain string when the daemon itself reported an error. Expected texts carry Linux
 * error numbers, and two tests wait out the client's own five-second limit.
 */
#include "mirn/control.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "support/fake_server.hpp"
#include "support/stuck_listener.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace {

using mirn::control::QueryError;
using nlohmann::json;
using support::FakeServer;

TEST(SocketDiscovery, FollowsRunDirectoryThenXdgThenFallback) {
  support::TempDir tmp;
  std::filesystem::create_directory(tmp / "dir");
  std::ofstream(tmp / "file") << "x";
  const auto absent = tmp / "absent";
  // The byte 0xff cannot occur in UTF-8, so this XDG value must be passed over and the /tmp names
  // used instead.
  const std::string bad_utf8 = "/run/user/\xff";

  // A null xdg stands for an unset variable. Both expected paths come from the same two inputs.
  struct Case {
    std::filesystem::path run_dir;
    const char* xdg;
    const char* daemon;
    const char* gateway;
  };
  // An existing run directory wins even when xdg is set. Otherwise xdg is joined as plain text
  // with no clean-up of slashes: "/x/" plus "/mirn/control.sock" gives "/x//mirn/control.sock".
  const Case cases[] = {
      {tmp / "dir", "/run/user/1000", "/run/mirn/control.sock", "/run/mirn/gateway.sock"},
      {tmp / "file", nullptr, "/run/mirn/control.sock", "/run/mirn/gateway.sock"},  // any kind of file
      {absent, "/run/user/1000", "/run/user/1000/mirn/control.sock", "/run/user/1000/mirn/gateway.sock"},
      {absent, "", "/mirn/control.sock", "/mirn/gateway.sock"},
      {absent, "/x/", "/x//mirn/control.sock", "/x//mirn/gateway.sock"},
      {absent, nullptr, "/tmp/mirn-control.sock", "/tmp/mirn-gateway.sock"},
      {absent, bad_utf8.c_str(), "/tmp/mirn-control.sock", "/tmp/mirn-gateway.sock"},
  };
  for (const auto& c : cases) {
    // The run directory and the XDG value are passed as arguments, so the test needs neither a
    // real /run/mirn nor changes to its environment.
    EXPECT_EQ(mirn::control::discover_socket_path(mirn::control::daemon_socket, c.run_dir, c.xdg), c.daemon);
    EXPECT_EQ(mirn::control::discover_socket_path(mirn::control::gateway_socket, c.run_dir, c.xdg), c.gateway);
  }
  // A dangling symbolic link counts as absent: attributes are read through the link.
  std::filesystem::create_symlink(absent, tmp / "link");
  EXPECT_EQ(mirn::control::discover_socket_path(mirn::control::daemon_socket, tmp / "link", nullptr),
            "/tmp/mirn-control.sock");
}

// A path given by the user is neither normalised nor checked for existence: the ".." and the
// trailing slash come back as they went in.
TEST(SocketDiscovery, NamedPathIsUsedUnchanged) {
  EXPECT_EQ(mirn::control::control_socket_path("relative/../x.sock"), "relative/../x.sock");
  EXPECT_EQ(mirn::control::gateway_socket_path("/nowhere/"), "/nowhere/");
}

TEST(Requests, BareRequestIsTheCompactObjectAndALineFeed) {
  const std::string request = mirn::control::bare_request("show_status");
  EXPECT_EQ(request, "{\"command\":\"show_status\"}\n");
  // 25 bytes of JSON plus the line feed that ends the request.
  EXPECT_EQ(request.size(), 26u);
}

TEST(Requests, ParametersAreSortedAndEscaped) {
  // Members are given out of order because the output must be sorted by key: address, npub,
  // transport. The two bytes of the accented letter pass through raw, while the line feed and byte
  // 0x01 are escaped, which leaves the closing line feed as the only one in the request.
  const json params = {{"transport", "udp"}, {"npub", "q\"b\\s"}, {"address", "caf\xc3\xa9\n\x01"}};
  EXPECT_EQ(mirn::control::build_command("connect", params),
            "{\"command\":\"connect\",\"params\":{\"address\":\"caf\xc3\xa9\\n\\u0001\",\"npub\":\"q\\\"b\\\\s\","
            "\"transport\":\"udp\"}}\n");
}

// What the client makes of each way a peer can answer.
struct AnswerCase {
  const char* name;
  // A std::string rather than a C string, because one reply contains a NUL byte and must be built
  // with an explicit length (11) to keep what follows it.
  std::string reply;
  // Exactly one of these is set.
  std::optional<std::string> payload;  // compact JSON of the payload
  // Here the query itself succeeds; the error appears only when response_payload looks at the
  // status.
  std::optional<std::string> daemon_error;
  // Only a prefix, so the rest of the parser's wording is not pinned down.
  std::optional<std::string> query_error_prefix;
};

// Runs each reply through both stages, control_query and then response_payload. Without a data
// member the payload is the whole object, status included; with one it is that member alone, even
// when null. Only the exact string "error" as status makes a daemon error.
TEST(ControlQuery, JudgesEveryKindOfAnswer) {
  const AnswerCase cases[] = {
      {"no line feed, no data", R"({"status":"ok","n":1})", R"({"n":1,"status":"ok"})", {}, {}},
      {"data member", "{\"status\":\"ok\",\"data\":{\"b\":2,\"a\":1}}\n", R"({"a":1,"b":2})", {}, {}},
      {"null data after CR LF", "{\"data\":null}\r\n", "null", {}, {}},
      {"status is case-sensitive", "{\"status\":\"ERROR\",\"data\":1}\n", "1", {}, {}},
      {"status of another type", "{\"status\":false,\"data\":[1]}\n", "[1]", {}, {}},
      {"not an object", "[1,2]\n", "[1,2]", {}, {}},
      {"only the first line", "{\"data\":1}\n{\"data\":2}\n", "1", {}, {}},
      {"error with message", "{\"status\":\"error\",\"message\":\"no such peer\"}\n", {}, "no such peer", {}},
      {"error without message", "{\"status\":\"error\"}\n", {}, "unknown error", {}},
      {"error with a non-string message", "{\"status\":\"error\",\"message\":7}", {}, "unknown error", {}},
      {"last duplicate wins", "{\"status\":\"error\",\"status\":\"ok\",\"data\":3}", "3", {}, {}},
      {"empty line", "\n", {}, {}, "invalid response JSON: parse error at line 1, column 1: "},
      {"two values", "{} {}\n", {}, {}, "invalid response JSON: "},
      {"NUL byte", std::string("{\"a\":\"x\0\"}\n", 11), {}, {}, "invalid response JSON: "},
      {"invalid UTF-8", "{\"a\":\"\xff\"}\n", {}, {}, "failed to read response: stream did not contain valid UTF-8"},
      {"deep nesting", std::string(100000, '[') + "\n", {}, {}, "invalid response JSON: nesting deeper than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(FakeServer::reply(c.reply));
    auto response = mirn::control::control_query(server.path(), mirn::control::bare_request("show_status"));
    if (c.query_error_prefix) {
      ASSERT_FALSE(response.has_value());
      EXPECT_TRUE(response.error().message.starts_with(*c.query_error_prefix)) << response.error().message;
      // There is no response to take a payload from, so the second stage is skipped.
      continue;
    }
    ASSERT_TRUE(response.has_value()) << response.error().message;
    auto payload = mirn::control::response_payload(std::move(*response));
    if (c.daemon_error) {
      ASSERT_FALSE(payload.has_value());
      EXPECT_EQ(payload.error(), *c.daemon_error);
    } else {
      ASSERT_TRUE(payload.has_value()) << payload.error();
      // dump() writes sorted keys and no spaces, so payloads can be compared as text.
      EXPECT_EQ(payload->dump(), *c.payload);
    }
  }
}

// A stream that ends before any byte arrives has its own error kind, unlike a lone line feed,
// which counts as an answer and fails as invalid JSON.
TEST(ControlQuery, ClosingWithoutAnswerIsNoResponse) {
  FakeServer server(FakeServer::reply(""));
  const auto response = mirn::control::control_query(server.path(), mirn::control::bare_request("show_status"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, QueryError::Kind::NoResponse);
  EXPECT_EQ(response.error().message, "no response from daemon");
}

TEST(ControlQuery, SendsTheRequestThenHalfCloses) {
  // Declared before the server so that they outlive it, since its handler writes to them by
  // reference.
  std::string seen;
  bool saw_end_of_stream = false;
  FakeServer server([&](int fd, const std::string& request, FakeServer&) {
    seen = request;
    char byte;
    // recv returns 0 only once the client has shut down its sending side. The answer is written
    // after that, so the client must close one direction and still read from the other.
    saw_end_of_stream = ::recv(fd, &byte, 1, 0) == 0;
    support::write_all(fd, "{}\n");
  });
  ASSERT_TRUE(mirn::control::control_query(server.path(), mirn::control::bare_request("show_status")).has_value());
  EXPECT_EQ(seen, "{\"command\":\"show_status\"}\n");
  EXPECT_TRUE(saw_end_of_stream);
}

TEST(ControlQuery, ConnectionFailuresNameThePathAndAHint) {
  support::TempDir tmp;
  const auto missing = tmp / "missing.sock";
  auto result = mirn::control::control_query(missing, "{}\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, QueryError::Kind::Unreachable);
  EXPECT_EQ(result.error().message, "cannot connect to " + missing.native() +
                                        ": No such file or directory (os error 2)\nIs the MIRN daemon running?");

  // A socket file nobody listens on.
  const auto stale = tmp / "stale.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, stale.c_str());
  // bind creates the socket file, but listen is not called, so a connect finds the file and is
  // refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  result = mirn::control::control_query(stale, "{}\n");
  ::close(fd);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "cannot connect to " + stale.native() +
                                        ": Connection refused (os error 111)\nIs the MIRN daemon running?");

  // A directory where the socket should be.
  result = mirn::control::control_query(tmp.path(), "{}\n");
  ASSERT_FALSE(result.has_value());
  // Only the kind is checked, not the system's wording for this case.
  EXPECT_EQ(result.error().kind, QueryError::Kind::Unreachable);
}

TEST(ControlQuery, OverlongPathsAreRefusedBeforeAnySystemCall) {
  const std::string longest(107, 'x');  // fits: the system is asked and finds nothing
  // Dropping one x and adding the slash keeps the length at 107, which with the closing NUL just
  // fills the 108 bytes of sun_path on Linux. Error 2 shows that the system was really asked.
  auto result = mirn::control::control_query("/" + longest.substr(1), "{}\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("(os error 2)"), std::string::npos) << result.error().message;

  // One byte more leaves no room for the NUL. The expected text has no error number, as the
  // refusal comes from the client.
  const std::string too_long = "/" + std::string(107, 'x');  // 108 bytes
  result = mirn::control::control_query(too_long, "{}\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, QueryError::Kind::Unreachable);
  EXPECT_EQ(result.error().message,
            "cannot connect to " + too_long + ": path must be shorter than SUN_LEN\nIs the MIRN daemon running?");
}

TEST(ControlQuery, PermissionDeniedGivesTheGroupHint) {
  support::TempDir tmp;
  const auto dir = tmp / "private";
  std::filesystem::create_directory(dir);
  // The socket sits in a directory that only its owner may enter, while the parent is opened to
  // everybody. The refusal therefore comes from this directory and not from the one above it.
  FakeServer server(dir / "control.sock", FakeServer::reply("{}\n"));
  ::chmod(dir.c_str(), 0700);
  ::chmod(tmp.path().c_str(), 0755);

  const auto text = support::run_without_access(server.path(), [&] {
    const auto result = mirn::control::control_query(server.path(), "{}\n");
    // If the connection is wrongly allowed, this word turns up in the comparison below instead of
    // an error text.
    return result ? std::string("connected") : result.error().message;
  });
  ASSERT_TRUE(text.has_value()) << "could not drop privileges";
  EXPECT_EQ(*text, "cannot connect to " + server.path().native() +
                      ": Permission denied (os error 13)\nHint: add your user to the 'mirn' group: sudo usermod "
                      "-aG mirn $USER\nThen log out and back in for the change to take effect.");
}

TEST(ControlQuery, PeerThatNeverAnswersTimesOutAfterFiveSeconds) {
  FakeServer server(FakeServer::silent());
  const auto started = std::chrono::steady_clock::now();
  const auto result = mirn::control::control_query(server.path(), mirn::control::bare_request("show_status"));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, QueryError::Kind::Timeout);
  EXPECT_EQ(result.error().message, "failed to read response: timed out");
  // Leaves 100 ms of slack below the five seconds.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

// Connecting has a time limit too. The kind is the same as for a silent peer, but the text names
// the connect step and the path.
TEST(ControlQuery, ListenerThatNeverAcceptsTimesOutTheConnect) {
  support::StuckListener listener;
  const auto started = std::chrono::steady_clock::now();
  const auto result = mirn::control::control_query(listener.path(), mirn::control::bare_request("show_status"));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, QueryError::Kind::Timeout);
  EXPECT_EQ(result.error().message, "failed to connect to " + listener.path().native() + ": timed out");
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  // A loose upper bound, so that a busy machine does not fail the test.
  EXPECT_LT(waited, std::chrono::seconds(30));
}

// One byte every 30 ms: no read waits long, but the whole answer takes as long as the peer likes.
FakeServer::Handler trickle(std::string bytes, bool forever) {
  // The handler owns its copy of the bytes, as it runs after trickle has returned. When forever is
  // set the index wraps round: "[1," is sent as "[1,[1,[1," and so on, with no line feed to
  // complete the answer.
  return [bytes = std::move(bytes), forever](int fd, const std::string&, FakeServer& server) {
    for (std::size_t i = 0; forever || i < bytes.size(); ++i) {
      // MSG_NOSIGNAL makes a send to a closed connection return an error; otherwise SIGPIPE would
      // end the test process.
      if (::send(fd, &bytes[i % bytes.size()], 1, MSG_NOSIGNAL) != 1) return;  // the client gave up
      server.wait_for_stop(std::chrono::milliseconds(30));
    }
  };
}

TEST(ControlQuery, TricklingPeerIsCutOffAtTheAnswerDeadline) {
  FakeServer server(trickle("[1,", /*forever=*/true));
  const auto started = std::chrono::steady_clock::now();
  // exchange takes the limit for the answer as an argument, which keeps this test short. At 30 ms
  // a byte, about 20 bytes arrive within the 600 ms, so a limit that restarted with each read
  // would not expire.
  const auto result = mirn::control::exchange(server.path(), "{}\n", std::chrono::milliseconds(600));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, QueryError::Kind::Timeout);
  EXPECT_EQ(result.error().message, "failed to read response: no complete answer within 0.6 seconds");
  EXPECT_GE(waited, std::chrono::milliseconds(600));
  EXPECT_LT(waited, std::chrono::seconds(5)) << "the deadline, not the time-out of one read";

  // A slow answer that ends in time is taken whole.
  FakeServer slow(trickle("{\"data\":[1,2]}\n", /*forever=*/false));
  // 15 bytes at 30 ms each take roughly half a second, far inside the limit. The result is the raw
  // line without its line feed.
  const auto answer = mirn::control::exchange(slow.path(), "{}\n", std::chrono::seconds(20));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, "{\"data\":[1,2]}");
}

TEST(ControlQuery, ErrorTextsShowTheSocketPathAndTheDaemonsMessageSafely) {
  support::TempDir tmp;
  // A terminal would take ESC ] 0 ; up to BEL as an order to change its title. The message must
  // show both control characters as visible code points.
  const auto hostile_path = tmp / "\x1b]0;PWNED\x07.sock";
  const auto missing = mirn::control::control_query(hostile_path, "{}\n");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "cannot connect to " + tmp.path().native() +
                                         "/<U+001B>]0;PWNED<U+0007>.sock: No such file or directory (os error "
                                         "2)\nIs the MIRN daemon running?");

  // The raw literal leaves the escapes to the JSON parser, so the message holds real control
  // characters and a right-to-left override. Those are replaced, while printable text such as
  // "[2J" stays.
  const auto response = json::parse(R"({"status":"error","message":"\u001b[2J\u009b31m\u202eok"})");
  EXPECT_EQ(mirn::control::response_error(response), "<U+001B>[2J<U+009B>31m<U+202E>ok");
  // 3 MiB of text is cut to 1024 characters and marked with an ellipsis.
  const auto long_message = json{{"status", "error"}, {"message", std::string(3 << 20, 'x')}};
  EXPECT_EQ(mirn::control::response_error(long_message), std::string(1024, 'x') + "\u2026");
}

TEST(ControlQuery, PeerThatClosesBeforeReadingFailsTheSend) {
  // A listener that closes every connection at once, without reading a byte.
  support::TempDir tmp;
  const auto path = tmp / "closing.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening starts before the thread and the query do, so the connect cannot be refused for
  // coming too early.
  ASSERT_EQ(::listen(listener, 1), 0);
  std::thread closer([listener] { ::close(::accept(listener, nullptr, nullptr)); });

  // The send has to be still under way when the peer closes; a short request could fit in the
  // buffers and be sent without error.
  const std::string request(16 << 20, ' ');  // larger than any socket buffer
  const auto result = mirn::control::control_query(path, request);
  // Joined before the first assertion that can leave the test, because destroying a thread that is
  // still joinable terminates the program.
  closer.join();
  ::close(listener);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, QueryError::Kind::Send);
  // Which of the two errors the system reports depends on how the close falls against the send, so
  // both are accepted.
  EXPECT_TRUE(result.error().message == "failed to send request: Broken pipe (os error 32)" ||
              result.error().message == "failed to send request: Connection reset by peer (os error 104)")
      << result.error().message;
}

TEST(ControlQuery, AnswerThatNeverEndsItsLineIsCutOff) {
  FakeServer server([](int fd, const std::string&, FakeServer&) {
    const std::string block(1 << 20, 'x');
    // Goes on past the limit by more than a block, in steps of 1 MiB, so the client has to stop by
    // itself rather than meet the end of the stream first.
    for (std::size_t sent = 0; sent <= mirn::control::max_response_bytes + block.size(); sent += block.size()) {
      // A failed send means the client has hung up, which is the expected way out.
      if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) < 0) return;
    }
  });
  const auto result = mirn::control::control_query(server.path(), mirn::control::bare_request("show_peers"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "failed to read response: response line longer than 256 MiB");
}

}  // namespace
