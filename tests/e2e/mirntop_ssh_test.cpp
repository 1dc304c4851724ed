// mirntop watching a node over ssh: the system's OpenSSH (the test's own server on 127.0.0.1) carries
// every refresh through one session, and a dead ssh never holds the keyboard.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "e2e/tmux_session.hpp"
#include "support/sim.hpp"
#include "support/sshd.hpp"

#if defined(MIRNTOP_PATH) && defined(MIRNSIM_PATH) && defined(MIRNCTL_PATH)
namespace {

using namespace std::chrono_literals;

TEST(MirntopSsh, OneSessionCarriesEveryRefreshAndQuitsAtOnceWhenTheNodeIsGone) {
  if (const auto why = support::Sshd::unavailable()) GTEST_SKIP() << *why;
  support::Sim sim(MIRNSIM_PATH, {"--peers", "6"});
  auto sshd = std::make_unique<support::Sshd>(std::filesystem::path(MIRNCTL_PATH).parent_path());
  // The monitor's ssh (started by tmux, which passes the environment on) uses the test's server.
  ::setenv("MIRN_SSH_OPTIONS", ("-F " + sshd->client_config().string()).c_str(), 1);
  ::unsetenv("MIRN_HOST");
  e2e::TmuxSession top(MIRNTOP_PATH,
                       {"--no-config", "-H", "ssh://node" + sim.socket().string(), "--gateway-socket",
                        sim.gateway_socket().string(), "-r", "0.3"},
                       100, 30);
  ::unsetenv("MIRN_SSH_OPTIONS");
  ASSERT_TRUE(top.shows(" Connected ")) << top.screen();
  top.keys({"2"});
  ASSERT_TRUE(top.shows_rows(" Peers (")) << top.screen();
  top.keys({"9"});
  ASSERT_TRUE(top.shows(" NAT Mappings (")) << top.screen() << "\n" << sshd->log();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(support::accepted_sessions(sshd->log()), 1U) << "one ssh for the whole run:\n" << sshd->log();

  // The node's daemon gone, the status bar says why (as the remote end saw it), and q still quits at once.
  sshd.reset();
  sim.stop();
  top.keys({"1"});
  EXPECT_TRUE(top.shows(" Disconnected: ")) << top.screen();
  EXPECT_TRUE(top.shows("remote: ")) << top.screen();
  const auto asked = std::chrono::steady_clock::now();
  top.keys({"q"});
  ASSERT_EQ(top.exit_status(2s), 0) << top.screen();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
}

}  // namespace
#endif
