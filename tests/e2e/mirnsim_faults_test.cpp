// mirnsim's fault modes as a client sees them on the wire.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirn/json_text.hpp"
#include "support/sim.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs mirnsim in each of its fault modes and checks what reaches the client. Where closing,
// timing or the raw bytes matter, the tests use exchange(), which speaks to the Unix socket
// directly and records them in an Exchange; where only the JSON counts they use the Sim queries.
struct Exchange {
  std::string bytes;
  bool closed = false;  // the server ended the stream
  int reads = 0;        // how many pieces the answer came in
  Clock::duration took{};
};

// Sends the request, half-closes, and reads until the server closes or `limit` passes.
Exchange exchange(const std::filesystem::path& socket, std::string_view request, Clock::duration limit) {
  Exchange result;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The added byte is the terminating NUL, and the path must fit in sun_path together with it.
  std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot connect to " << socket;
    if (fd >= 0) ::close(fd);
    return result;
  }
  const auto start = Clock::now();
  // MSG_NOSIGNAL turns a send to a closed connection into an error return; otherwise SIGPIPE would
  // end the test program.
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  ::shutdown(fd, SHUT_WR);
  char buffer[65536];
  while (Clock::now() - start < limit) {
    pollfd p{fd, POLLIN, 0};
    // Recomputed on each pass, so `limit` bounds the whole exchange and not each wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - (Clock::now() - start));
    // With under a millisecond left the count is 0 or even negative, and poll takes a negative
    // timeout as no timeout; the floor of 1 prevents an endless wait.
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1))) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A read error such as a reset counts as closed too, not just an orderly end.
    if (n <= 0) {
      result.closed = true;
      break;
    }
    result.bytes.append(buffer, static_cast<std::size_t>(n));
    ++result.reads;
  }
  result.took = Clock::now() - start;
  ::close(fd);
  return result;
}

const std::string status_request = "{\"command\":\"show_status\"}\n";

TEST(MirnsimFaults, CloseEndsTheConnectionWithoutAByte) {
  support::Sim sim(MIRNSIM_PATH, {"--fault", "close"});
  for (const auto& socket : {sim.socket(), sim.gateway_socket()}) {
    const Exchange e = exchange(socket, status_request, 5s);
    EXPECT_TRUE(e.closed);
    EXPECT_EQ(e.bytes, "");
  }
}

TEST(MirnsimFaults, HangKeepsTheConnectionOpenAndSilent) {
  support::Sim sim(MIRNSIM_PATH, {"--fault", "hang"});
  // A working hang uses up the whole limit, so it is kept short.
  const Exchange e = exchange(sim.socket(), status_request, 1500ms);
  EXPECT_FALSE(e.closed);
  EXPECT_EQ(e.bytes, "");
}

TEST(MirnsimFaults, GarbageIsOneLineThatIsNotJson) {
  support::Sim sim(MIRNSIM_PATH, {"--fault", "garbage"});
  const Exchange e = exchange(sim.socket(), status_request, 5s);
  ASSERT_TRUE(e.closed);
  ASSERT_TRUE(e.bytes.ends_with('\n'));
  // The first newline is also the last byte, hence one line. The assertion above rules out an
  // empty answer, for which size() - 1 would wrap.
  EXPECT_EQ(e.bytes.find('\n'), e.bytes.size() - 1);
  EXPECT_FALSE(mirn::json_text::parse(e.bytes).has_value());
}

TEST(MirnsimFaults, ErrorAnswersEveryCommandWithAnError) {
  support::Sim sim(MIRNSIM_PATH, {"--fault", "error"});
  const nlohmann::json expected = {{"status", "error"}, {"message", "simulated failure"}};
  // Even an unknown name gets the simulated failure, not its usual message.
  for (const char* command : {"show_status", "show_peers", "connect", "no_such_command"}) {
    EXPECT_EQ(sim.query(command), expected) << command;
  }
  EXPECT_EQ(sim.query_gateway("show_gateway"), expected);
}

TEST(MirnsimFaults, SlowAnswersDribbleInOverSeconds) {
  support::Sim sim(MIRNSIM_PATH, {"--fault", "slow"});
  const Exchange e = exchange(sim.socket(), status_request, 20s);
  ASSERT_TRUE(e.closed);
  EXPECT_GE(e.took, 2s);
  // Counts recv calls; pieces that arrive together count once.
  EXPECT_GT(e.reads, 100);
  const auto answer = mirn::json_text::parse(e.bytes);
  ASSERT_TRUE(answer.has_value()) << e.bytes;
  EXPECT_EQ((*answer)["status"], "ok");
  EXPECT_TRUE((*answer)["data"].contains("npub"));
}

TEST(MirnsimFaults, HugeAnswersHoldAHundredThousandPeers) {
  support::Sim sim(MIRNSIM_PATH, {"--fault", "huge"});
  const auto status = sim.query("show_status")["data"];
  EXPECT_EQ(status["peer_count"], 100000);
  const Exchange e = exchange(sim.socket(), "{\"command\":\"show_links\"}\n", 60s);
  ASSERT_TRUE(e.closed);
  // The bound is 10,485,760 bytes.
  EXPECT_GT(e.bytes.size(), 10u << 20);
  const auto answer = mirn::json_text::parse(e.bytes);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["data"]["links"].size(), 100000u);
  // The small answers stay small.
  EXPECT_LT(sim.query("show_cache").dump().size(), 1000u);
}

}  // namespace
