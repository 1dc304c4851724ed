// mirnsim as a process: its command line, the socket files it makes and removes, and the signals
// that stop it or close and reopen its sockets.
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/sim.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// SIGHUP ends the simulator just as SIGTERM and SIGINT do, with status 0. A fresh Sim is built for
// each signal because the one before has already exited.
TEST(MirnsimLifecycle, EachStopSignalRemovesBothSocketsAndPrintsNothing) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    support::Sim sim(MIRNSIM_PATH);
    // The signal goes out only once the gateway accepts, so a missing file afterwards means it was
    // removed, not that it was never made.
    ASSERT_TRUE(support::wait_until_accepts(sim.gateway_socket(), 5s));
    EXPECT_EQ(sim.stop(signal_number), 0);
    EXPECT_FALSE(fs::exists(sim.socket()));
    EXPECT_FALSE(fs::exists(sim.gateway_socket()));
    EXPECT_EQ(sim.output(), "");
    EXPECT_EQ(sim.errors(), "");
  }
}

TEST(MirnsimLifecycle, StaleSocketFilesAreReplaced) {
  support::Sim sim(MIRNSIM_PATH);
  // Killed outright, it leaves both files behind; a new start takes them over.
  EXPECT_EQ(sim.stop(SIGKILL), 128 + SIGKILL);
  // Without both leftovers the restart below would prove nothing about replacing them.
  ASSERT_TRUE(fs::is_socket(sim.socket()));
  ASSERT_TRUE(fs::is_socket(sim.gateway_socket()));
  sim.start();
  EXPECT_TRUE(support::wait_until_accepts(sim.gateway_socket(), 5s));
  // value() falls back to "" when the key is missing, so a reply without a status fails the
  // comparison instead of throwing.
  EXPECT_EQ(sim.query("show_status").value("status", ""), "ok");
  EXPECT_EQ(sim.errors(), "");
}

TEST(MirnsimLifecycle, RefusesPathsItMustNotTakeOver) {
  // Kept alive for the whole test: its socket is the one in use, and the last check shows that the
  // refused newcomer did not disturb it.
  support::Sim running(MIRNSIM_PATH);
  support::TempDir dir;
  { std::ofstream(dir / "notes.txt") << "keep me\n"; }
  struct Case {
    fs::path socket;
    std::string message;
  };
  // One case for each kind of refusal. A Unix socket address on Linux has room for 108 bytes, so a
  // file name of 120 characters is too long whatever directory it sits in.
  const Case cases[] = {
      {dir / "notes.txt", "mirnsim: '" + (dir / "notes.txt").native() + "' exists and is not a socket\n"},
      {running.socket(), "mirnsim: '" + running.socket().native() + "' is in use by another process\n"},
      {dir / std::string(120, 'x'),
       "mirnsim: socket path '" + (dir / std::string(120, 'x')).native() + "' is too long\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.socket);
    // The gateway path is usable in each case, so only the daemon path can be the reason to
    // refuse. No gateway socket may be left behind either.
    const auto result = support::run_process(
        {MIRNSIM_PATH, "--socket", c.socket, "--gateway-socket", dir / "g.sock"}, {.timeout = 10s});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(dir / "g.sock"));
  }
  // Reading the file back shows that the refusal neither removed nor truncated it.
  std::ifstream notes(dir / "notes.txt");
  std::string line;
  std::getline(notes, line);
  EXPECT_EQ(line, "keep me");
  EXPECT_EQ(running.query("show_status").value("status", ""), "ok");
}

TEST(MirnsimLifecycle, CommandLineErrorsEndWithStatusTwo) {
  support::TempDir dir;
  const std::string socket = dir / "c.sock", gateway = dir / "g.sock";
  // In turn: no --socket, an unknown fault mode, a peer count that is not a number, and an unknown
  // option. Status 2 sets these apart from the refused paths above, which end with 1.
  const std::vector<std::vector<std::string>> cases = {
      {MIRNSIM_PATH, "--gateway-socket", gateway},
      {MIRNSIM_PATH, "--socket", socket, "--gateway-socket", gateway, "--fault", "sideways"},
      {MIRNSIM_PATH, "--socket", socket, "--gateway-socket", gateway, "--peers", "many"},
      {MIRNSIM_PATH, "--socket", socket, "--gateway-socket", gateway, "--bogus"},
  };
  for (const auto& argv : cases) {
    SCOPED_TRACE(argv.back());
    const auto result = support::run_process(argv, {.timeout = 10s});
    EXPECT_EQ(result.status, 2);
    // Here any message will do; the exact wording is checked only for the fault mode, below.
    EXPECT_NE(result.err, "");
    EXPECT_FALSE(fs::exists(socket));
  }
  const auto fault = support::run_process(
      {MIRNSIM_PATH, "--socket", socket, "--gateway-socket", gateway, "--fault", "sideways"});
  EXPECT_EQ(fault.err,
            "mirnsim: unknown fault mode 'sideways': expected hang, close, garbage, slow, error, huge\n");
}

TEST(MirnsimLifecycle, UserSignalsCloseAndReopenTheSocketsWhileTheNodeRunsOn) {
  support::Sim sim(MIRNSIM_PATH);
  ASSERT_TRUE(support::wait_until_accepts(sim.gateway_socket(), 5s));
  // The uptimes tell a node that ran on from one that began again: each later reading must be
  // higher than the one taken before the socket closed.
  const auto gateway_uptime = [&] {
    return sim.query_gateway("show_gateway")["data"]["uptime_secs"].get<std::uint64_t>();
  };
  const auto uptime = [&] { return sim.query("show_status")["data"]["uptime_secs"].get<std::uint64_t>(); };
  const std::uint64_t gateway_before = gateway_uptime();

  // SIGUSR1: the gateway goes away, the daemon stays.
  sim.signal(SIGUSR1);
  // Each signal is a toggle, so its effect must be seen before the next is sent. Two pending
  // signals of the same number merge into one, and the reopening would be lost.
  ASSERT_TRUE(support::wait_until_refuses(sim.gateway_socket(), 5s));
  EXPECT_FALSE(fs::exists(sim.gateway_socket()));
  // This also shows that the daemon socket still answers while the gateway is closed.
  const std::uint64_t daemon_before = uptime();
  sim.signal(SIGUSR1);
  ASSERT_TRUE(support::wait_until_accepts(sim.gateway_socket(), 5s));
  EXPECT_GT(gateway_uptime(), gateway_before);

  // SIGUSR2: the same for the daemon socket; the simulated node keeps its state.
  sim.signal(SIGUSR2);
  ASSERT_TRUE(support::wait_until_refuses(sim.socket(), 5s));
  EXPECT_FALSE(fs::exists(sim.socket()));
  EXPECT_EQ(sim.query_gateway("show_gateway").value("status", ""), "ok");
  sim.signal(SIGUSR2);
  ASSERT_TRUE(support::wait_until_accepts(sim.socket(), 5s));
  EXPECT_GT(uptime(), daemon_before);
  EXPECT_EQ(sim.errors(), "");
}

TEST(MirnsimLifecycle, NoGatewayStartsWithTheGatewayClosed) {
  support::Sim sim(MIRNSIM_PATH, {"--no-gateway"});
  EXPECT_FALSE(fs::exists(sim.gateway_socket()));
  EXPECT_EQ(sim.query("show_status").value("status", ""), "ok");
  // With the gateway closed from the start, the first SIGUSR1 opens it, where in the test above
  // the first one closed it.
  sim.signal(SIGUSR1);
  ASSERT_TRUE(support::wait_until_accepts(sim.gateway_socket(), 5s));
  EXPECT_EQ(sim.query_gateway("show_mappings").value("status", ""), "ok");
}

}  // namespace
