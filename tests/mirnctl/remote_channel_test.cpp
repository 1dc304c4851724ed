// The persistent asynchronous channel (and the blocking link), against a fake remote: the real `mirnctl
// dial-stdio` run here without ssh (through a shell that notes each start), and stand-ins that fail as ssh
// does.
#include "mirn/remote/channel.hpp"
#include "mirn/remote/ssh_link.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "mirn/control.hpp"
#include "mirn/remote/answer_frames.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using mirn::remote::Channel;
using mirn::remote::Service;
using support::FakeServer;
using Result = std::expected<std::string, std::string>;

const std::string status_request = mirn::control::bare_request("show_status");

// The answer names the server and repeats the request line, so a test can tell both which service
// was asked and which query an answer belongs to. The delay holds back the server's answer, not
// the test's io_context.
FakeServer echo(const char* who, std::chrono::milliseconds delay = 0ms) {
  return FakeServer(FakeServer::reply_to([who, delay](const std::string& request) {
    std::this_thread::sleep_for(delay);
    return std::string("{\"from\":\"") + who + "\",\"asked\":" + request.substr(0, request.find('\n')) +
           "}\n";
  }));
}

// What the channel should hand over for an echo answer: the same text without its line feed. It
// has to change together with echo.
std::string answer_of(const char* who, const std::string& request) {
  return std::string("{\"from\":\"") + who + "\",\"asked\":" + request.substr(0, request.find('\n')) + "}";
}

// A shell that notes its process id in `starts` and then becomes the command.
std::vector<std::string> noted(const support::TempDir& tmp, const std::string& command) {
  // exec keeps the process id, so the id noted by the shell is that of the command itself and a
  // signal sent to it reaches the command. >> adds a line per start, which starts() reads back.
  return {"/bin/sh", "-c", "echo $$ >> '" + (tmp / "starts").native() + "'; exec " + command};
}

std::vector<std::string> starts(const support::TempDir& tmp) {
  std::vector<std::string> pids;
  std::ifstream in(tmp / "starts");
  for (std::string line; std::getline(in, line);) pids.push_back(line);
  return pids;
}

std::string dial_stdio(const FakeServer& daemon, const FakeServer& gateway) {
  return std::string(MIRNCTL_PATH) + " dial-stdio -s '" + daemon.path().native() + "' --gateway-socket '" +
         gateway.path().native() + "'";
}

// Runs the io_context until `done` (the channel's own coroutines keep it busy for as long as its child
// lives).
void run_until(asio::io_context& io, const std::function<bool()>& done) {
  // An io_context that ran out of work in an earlier call stays stopped, and run_one_for would
  // return 0 at once without this.
  io.restart();
  while (!done()) {
    // One handler at a time, so done is asked after each and the loop can leave while the channel
    // still has work waiting. A return of 0 means no handler ran, for lack of work or within 30 s;
    // that fails the test where it would otherwise hang.
    if (io.run_one_for(30s) == 0) {
      ADD_FAILURE() << "nothing left to run";
      return;
    }
  }
}

// Runs the coroutine to its end.
template <typename T>
T run(asio::io_context& io, asio::awaitable<T> work) {
  // Holds both the result and the sign that the coroutine has finished.
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out = co_await std::move(work); }, asio::detached);
  run_until(io, [&] { return out.has_value(); });
  return out ? std::move(*out) : T();
}

TEST(RemoteChannel, OneChildCarriesOverlappingQueriesAnsweredInOrder) {
  support::TempDir tmp;
  FakeServer daemon = echo("daemon");
  FakeServer gateway = echo("gateway");
  asio::io_context io;
  Channel channel(io.get_executor(), {.argv = noted(tmp, dial_stdio(daemon, gateway))});

  const std::string mappings = mirn::control::bare_request("show_mappings");
  const std::string peers = mirn::control::bare_request("show_peers");
  std::vector<Result> results(3);
  int answered = 0;
  // A named local, because the coroutines read the captures through the lambda object after they
  // suspend, so it must outlive them. The request is taken by value for the same reason. Each
  // query writes to its own slot, so a mixed-up answer shows.
  const auto ask = [&](std::size_t slot, std::string request, Service service) -> asio::awaitable<void> {
    results[slot] = co_await channel.query(std::move(request), service);
    ++answered;
  };
  asio::co_spawn(io, ask(0, status_request, Service::Daemon), asio::detached);
  asio::co_spawn(io, ask(1, mappings, Service::Gateway), asio::detached);
  asio::co_spawn(io, ask(2, peers, Service::Daemon), asio::detached);
  run_until(io, [&] { return answered == 3; });
  EXPECT_EQ(results[0], answer_of("daemon", status_request));
  EXPECT_EQ(results[1], answer_of("gateway", mappings));
  EXPECT_EQ(results[2], answer_of("daemon", peers));

  // Later queries go through the same child.
  EXPECT_EQ(run(io, channel.query(peers)), answer_of("daemon", peers));
  EXPECT_EQ(starts(tmp).size(), 1u);
  EXPECT_EQ(daemon.requests(), (std::vector<std::string>{status_request, peers, peers}));
}

TEST(RemoteChannel, AnAbandonedQueryDoesNotTakeTheNextOnesAnswer) {
  support::TempDir tmp;
  // 300 ms is well past the 50 ms after which the first query is given up, so its answer arrives
  // when no one waits for it.
  FakeServer daemon = echo("daemon", 300ms);
  FakeServer gateway = echo("gateway");
  asio::io_context io;
  Channel channel(io.get_executor(), {.argv = noted(tmp, dial_stdio(daemon, gateway))});

  // The first query is given up after 50 ms (as a monitor does when the user switches tabs).
  const auto first = run(io, [&]() -> asio::awaitable<Result> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
    // The || ends with whichever finishes first and cancels the other; index 1 means the timer won
    // and the query was cancelled in the middle of its wait.
    auto outcome = co_await (channel.query(status_request) || timer.async_wait(asio::use_awaitable));
    if (outcome.index() == 1) co_return std::unexpected(std::string("given up"));
    co_return std::get<0>(std::move(outcome));
  }());
  EXPECT_EQ(first, std::unexpected(std::string("given up")));
  const std::string peers = mirn::control::bare_request("show_peers");
  // The late status answer has to be read and dropped, since answers are matched to queries by
  // their order. The echoed request would show a mix-up.
  EXPECT_EQ(run(io, channel.query(peers)), answer_of("daemon", peers));
  EXPECT_EQ(starts(tmp).size(), 1u);
}

// What a remote end of the older kind answers to compress_request: it passes the line to its daemon,
// which finds no request in it.
const std::string old_remote_hello = R"({"status":"error","message":"invalid request: syntax error"})"
                                     "\n";

// A stand-in remote that writes `pieces` one after the other, a pause between them, then reads its
// input to the end. The first piece answers compress_request.
std::vector<std::string> writes_pieces(const support::TempDir& tmp, const std::vector<std::string>& pieces) {
  // The pieces go through files because megabytes do not fit into a shell argument and raw bytes
  // need no quoting there. The pause makes it likely that the reader meets each piece in a read of
  // its own.
  std::string script;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto file = tmp / ("piece" + std::to_string(i));
    std::ofstream(file, std::ios::binary) << pieces[i];
    script += "cat '" + file.native() + "'; sleep 0.1; ";
  }
  // The requests are never looked at: the answers match them by order alone. The last cat keeps
  // the child alive, with its output open, until its input is closed; without it the channel would
  // see its child end.
  return {"/bin/sh", "-c", script + "exec cat >/dev/null"};
}

TEST(RemoteChannel, AnswersKeepTheirBytesWhereverTheReadsSplitThem) {
  // An answer of some megabytes comes in many reads; the lines after it may share its last read.
  const std::string big = "{\"peers\":\"" + std::string(3'000'000, 'p') + "\"}";
  const std::string small = "{\"status\":\"ok\"}";
  const std::string third = "{\"third\":[1,2,3]}";
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> answers;
  };
  // Between them the rows put a read's end inside a line, just before its line feed and after
  // several whole lines. In the second row the big line ends in a carriage return and a line feed,
  // and the expected answer has lost both.
  const std::vector<Case> cases = {
      {"a big answer, a small one and half of the next in one piece",
       {big + "\n" + small + "\n" + third.substr(0, 7), third.substr(7) + "\n"},
       {big, small, third}},
      {"a big answer split just before its line feed",
       {big.substr(0, 1'234'567), big.substr(1'234'567), "\r\n" + small + "\n"},
       {big, small}},
      {"small answers first, the big one after them in the same piece",
       {small + "\n" + third + "\n" + big.substr(0, 100), big.substr(100) + "\n"},
       {small, third, big}},
      // The monitor's parser checks every byte; the channel leaves them to it.
      {"bytes that are not UTF-8", {"{\"a\":\"\xff\"}\n"}, {"{\"a\":\"\xff\"}"}},
      {"many short lines in one piece",
       {small + "\n" + third + "\n" + small + "\n" + third + "\n"},
       {small, third, small, third}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    support::TempDir tmp;
    asio::io_context io;
    std::vector<std::string> pieces = c.pieces;
    // This is the reply to compress_request, which the channel consumes itself, so it must not
    // turn up in results[0]. Being an error, it leaves the answers as plain lines.
    pieces.insert(pieces.begin(), old_remote_hello);
    Channel channel(io.get_executor(), {.argv = writes_pieces(tmp, pieces)});
    std::vector<Result> results(c.answers.size());
    std::size_t answered = 0;
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      // i is copied, as the loop goes on before any of these coroutines runs. co_spawn keeps the
      // lambda itself alive, so it needs no name here.
      asio::co_spawn(
          io,
          [&, i]() -> asio::awaitable<void> {
            results[i] = co_await channel.query(status_request);
            ++answered;
          },
          asio::detached);
    }
    run_until(io, [&] { return answered == c.answers.size(); });
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      ASSERT_TRUE(results[i].has_value()) << i << ": " << results[i].error();
      // EXPECT_TRUE and not EXPECT_EQ, so that a mismatch prints a length and 40 bytes and not
      // megabytes.
      EXPECT_TRUE(*results[i] == c.answers[i])
          << i << ": " << results[i]->size() << " bytes, starting " << results[i]->substr(0, 40);
      // Room for the parser to read past the line, without a copy to make it.
      EXPECT_GE(results[i]->capacity(), results[i]->size() + 64) << i;
    }
  }
}

TEST(SshLink, EachExchangeGetsItsOwnLineWhereverTheReadsSplitThem) {
  const std::string big = "{\"peers\":\"" + std::string(3'000'000, 'p') + "\"}";
  const std::string small = "{\"status\":\"ok\"}";
  const std::string third = "{\"third\":[1,2,3]}";
  support::TempDir tmp;
  // The first piece joins the reply to compress_request with the start of the big answer; the
  // second ends it and carries a whole line and five bytes of the next. The link has to keep what
  // it read beyond one line for the exchange that follows.
  mirn::remote::SshLink link(
      writes_pieces(
          tmp, {old_remote_hello + big.substr(0, 1'234'567),
                big.substr(1'234'567) + "\r\n" + small + "\n" + third.substr(0, 5), third.substr(5) + "\n"}),
      {.host = "node"});
  for (const auto& expected : {big, small, third}) {
    const auto answer = link.exchange(Service::Daemon, status_request);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_TRUE(*answer == expected) << answer->size() << " bytes, starting " << answer->substr(0, 40);
    EXPECT_GE(answer->capacity(), answer->size() + 64);
  }
}

// Asks `channel` for `count` answers at once.
std::vector<Result> ask_all(asio::io_context& io, Channel& channel, std::size_t count) {
  std::vector<Result> results(count);
  std::size_t answered = 0;
  for (std::size_t i = 0; i < count; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          results[i] = co_await channel.query(status_request);
          ++answered;
        },
        asio::detached);
  }
  run_until(io, [&] { return answered == count; });
  return results;
}

TEST(RemoteChannel, FramesOnceTheRemoteAcceptsThemLinesFromAnOlderOne) {
  const std::string big = "{\"peers\":\"" + std::string(3'000'000, 'p') + "\"}";
  const std::string small = "{\"status\":\"ok\"}";
  // After use_frames, encode returns what a remote sends once it has accepted compression. "#z 3
  // 3" is an answer that itself looks like a header, so it has to travel inside a frame to be told
  // from one.
  mirn::remote::AnswerWriter writer;
  writer.use_frames();
  const std::string framed_big = writer.encode(big);
  const std::string framed_hash = writer.encode("#z 3 3");
  // Without this check, a big answer left as a plain line would make the split frames below test
  // nothing.
  ASSERT_TRUE(framed_big.starts_with("#z "));
  const std::string accepted = std::string(mirn::remote::compress_accepted) + "\n";
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> answers;
  };
  // The first row cuts after 5 bytes, inside the header, then halfway through the frame, then
  // after 9 bytes of the last frame. A plain line stands between the two frames: accepting
  // compression does not make each answer a frame. In the second row the first reply was an error,
  // so the same six characters count as a line.
  const std::vector<Case> cases = {
      {"a frame split inside its header and its bytes, a line and a short frame after it",
       {accepted + framed_big.substr(0, 5), framed_big.substr(5, framed_big.size() / 2),
        framed_big.substr(5 + framed_big.size() / 2) + small + "\n" + framed_hash.substr(0, 9),
        framed_hash.substr(9)},
       {big, small, "#z 3 3"}},
      {"an older remote: what looks like a header is a line",
       {old_remote_hello + "#z 3 3\n", small + "\n"},
       {"#z 3 3", small}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      support::TempDir tmp;
      asio::io_context io;
      Channel channel(io.get_executor(), {.argv = writes_pieces(tmp, c.pieces)});
      const auto results = ask_all(io, channel, c.answers.size());
      for (std::size_t i = 0; i < c.answers.size(); ++i) {
        ASSERT_TRUE(results[i].has_value()) << i << ": " << results[i].error();
        EXPECT_TRUE(*results[i] == c.answers[i]) << i << ": " << results[i]->substr(0, 40);
        EXPECT_GE(results[i]->capacity(), results[i]->size() + 64) << i;
      }
    }
    support::TempDir tmp;
    mirn::remote::SshLink link(writes_pieces(tmp, c.pieces), {.host = "node"});
    for (const auto& expected : c.answers) {
      const auto answer = link.exchange(Service::Daemon, status_request);
      ASSERT_TRUE(answer.has_value()) << answer.error().message;
      EXPECT_TRUE(*answer == expected) << answer->substr(0, 40);
    }
  }
}

TEST(RemoteChannel, ABrokenFrameFailsItsChildAndTheQueriesOnIt) {
  // The header is followed by ten bytes that do not unpack to the 100 it promises. They arrive
  // whole, so the error comes from the contents and not from a read cut short.
  const std::string broken = std::string(mirn::remote::compress_accepted) + "\n#z 10 100\n0123456789";
  const std::string error =
      "failed to read response: a compressed answer does not hold the 100 bytes it announced";
  support::TempDir tmp;
  asio::io_context io;
  Channel channel(io.get_executor(), {.argv = noted(tmp, "printf '%s' '" + broken + "'; exec sleep 30"),
                                      .first_backoff = 200ms});
  // Both queries fail with the same text though only one frame came: the stream cannot be relied
  // on after a broken frame, so the queries still waiting on it fail too.
  EXPECT_EQ(ask_all(io, channel, 2), (std::vector<Result>{std::unexpected(error), std::unexpected(error)}));
  // The child was ended (not left to its 30 s); after the backoff the next query starts another.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(run(io, channel.query(status_request)), std::unexpected(error));
  EXPECT_EQ(starts(tmp).size(), 2u);

  mirn::remote::SshLink link({"/bin/sh", "-c", "printf '%s' '" + broken + "'; exec sleep 30"},
                             {.host = "node"});
  const auto answer = link.exchange(Service::Daemon, status_request);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, error);
  EXPECT_TRUE(link.failed());
}

TEST(RemoteChannel, ABigAnswerThroughTheRealRemoteEndComesWhole) {
  // Long enough to go as a frame; rows alike, as a peers answer's are.
  std::string big = "{\"peers\":[";
  for (int i = 0; i < 50'000; ++i) big += (i ? "," : "") + std::string("{\"n\":") + std::to_string(i) + "}";
  big += "]}";
  FakeServer daemon(FakeServer::reply(big + "\n"));
  FakeServer gateway = echo("gateway");
  asio::io_context io;
  support::TempDir tmp;
  Channel channel(io.get_executor(), {.argv = noted(tmp, dial_stdio(daemon, gateway))});
  const auto results = ask_all(io, channel, 2);
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(*result == big) << result->size() << " bytes";
  }
  // The daemon saw the two requests only: compression is the remote end's business.
  EXPECT_EQ(daemon.requests(), (std::vector<std::string>{status_request, status_request}));

  mirn::remote::SshLink link({MIRNCTL_PATH, "dial-stdio", "-s", daemon.path()}, {.host = "node"});
  const auto answer = link.exchange(Service::Daemon, status_request);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_TRUE(*answer == big);
}

TEST(RemoteChannel, ADeadChildIsAnErrorThenRestartedAfterItsBackoff) {
  support::TempDir tmp;
  FakeServer daemon = echo("daemon");
  FakeServer gateway = echo("gateway");
  asio::io_context io;
  // These 300 ms govern the waits below: the two queries right after the kill are meant to fall
  // inside them, and the 350 ms sleep gets past them.
  Channel channel(io.get_executor(),
                  {.argv = noted(tmp, dial_stdio(daemon, gateway)), .first_backoff = 300ms});
  ASSERT_TRUE(run(io, channel.query(status_request)).has_value());

  ASSERT_EQ(starts(tmp).size(), 1u);
  ::kill(std::stoi(starts(tmp)[0]), SIGKILL);
  // The query that meets the dead child is answered with why, and so is one within the backoff,
  // without a new start.
  EXPECT_EQ(run(io, channel.query(status_request)), std::unexpected(std::string("ssh: ended by signal 9")));
  EXPECT_EQ(run(io, channel.query(status_request)), std::unexpected(std::string("ssh: ended by signal 9")));
  EXPECT_EQ(starts(tmp).size(), 1u);

  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(run(io, channel.query(status_request)), answer_of("daemon", status_request));
  EXPECT_EQ(starts(tmp).size(), 2u);
}

TEST(RemoteChannel, FailuresReadAsMirnctlsLines) {
  support::TempDir tmp;
  const auto absent = tmp / "absent.sock";
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string error;
  };
  // The prefix tells which side failed. Status 255 is ssh's own failure: the first row keeps its
  // message but drops the "ops@node: " before it and the final full stop. A shell that cannot exec
  // a missing program ends with 127, which here becomes the hint to install mirn-tools. In the
  // third row the program itself cannot be started, and in the last the real dial-stdio finds no
  // socket.
  const std::vector<Case> cases = {
      {"a key the server refuses",
       {"/bin/sh", "-c", "echo 'ops@node: Permission denied (publickey).' >&2; exit 255"},
       "ssh: Permission denied (publickey)"},
      {"no mirnctl there",
       {"/bin/sh", "-c", "exec /nonexistent/mirnctl dial-stdio"},
       "remote: mirnctl not found (install mirn-tools on node)"},
      {"no ssh here",
       {"/nonexistent/ssh", "node"},
       "ssh: not found: '/nonexistent/ssh' (install openssh-client or set MIRN_SSH)"},
      {"no socket there",
       {MIRNCTL_PATH, "dial-stdio", "-s", absent},
       "remote: " + absent.native() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    Channel channel(io.get_executor(),
                    {.argv = c.argv, .failure_text = {.host = "node", .remote_mirnctl = "mirnctl"}});
    EXPECT_EQ(run(io, channel.query(status_request)), std::unexpected(c.error));
  }
}

TEST(RemoteChannel, AQueryPastItsLimitFailsWhileTheIoContextGoesOn) {
  support::TempDir tmp;
  asio::io_context io;
  // Never answers.
  Channel channel(io.get_executor(), {.argv = noted(tmp, "sleep 30"), .query_limit = 300ms});
  int ticks = 0;
  const auto result = run(io, [&]() -> asio::awaitable<Result> {
    // Ticks each 20 ms on the same io_context while the query waits. It does not return by itself,
    // so the || below ends by the query, and get<0> needs no look at the index.
    const auto ticker = [&]() -> asio::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      for (;;) {
        timer.expires_after(20ms);
        co_await timer.async_wait(asio::use_awaitable);
        ++ticks;
      }
    };
    auto outcome = co_await (channel.query(status_request) || ticker());
    co_return std::get<0>(std::move(outcome));
  }());
  EXPECT_EQ(result,
            std::unexpected(std::string("failed to read response: no complete answer within 0.3 seconds")));
  // 300 ms hold about 15 ticks; asking for five leaves room for a slow machine. A channel that
  // blocked the thread while it waited would leave the count near zero.
  EXPECT_GE(ticks, 5) << (result ? *result : result.error());
}

}  // namespace
