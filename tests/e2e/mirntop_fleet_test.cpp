// mirntop watching three nodes over ssh (the test's own OpenSSH server on 127.0.0.1, a mirnsim or a wedged
// socket behind each name): the Fleet tab's rows, a hung node that holds up nothing, and a node that dies
// and comes back.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/tmux_session.hpp"
#include "support/sim.hpp"
#include "support/sshd.hpp"
#include "support/stuck_listener.hpp"
#include "support/temp_dir.hpp"

#if defined(MIRNTOP_PATH) && defined(MIRNSIM_PATH) && defined(MIRNCTL_PATH)
namespace {

using namespace std::chrono_literals;

// The test server's client configuration, answering to the names alpha, beta and gamma as well.
std::filesystem::path named_config(const support::Sshd& sshd, const std::filesystem::path& dir) {
  std::ifstream in(sshd.client_config());
  std::stringstream text;
  text << in.rdbuf();
  std::string config = text.str();
  const std::string host_line = "Host node ";
  const auto at = config.find(host_line);
  if (at == std::string::npos) ADD_FAILURE() << "no Host line in\n" << config;
  config.insert(at + host_line.size(), "alpha beta gamma ");
  const auto path = dir / "ssh_config_named";
  std::ofstream(path) << config;
  return path;
}

// The Fleet table's row of a node, or nothing while the screen has none.
std::string fleet_row(const e2e::TmuxSession& top, const std::string& name) {
  const auto rows = top.rows();
  for (std::size_t y = 3; y < rows.size(); ++y) {
    if (rows[y].find(name + " ") != std::string::npos) {
      return rows[y];
    }
  }
  return {};
}

bool row_shows(const e2e::TmuxSession& top, const std::string& name, const std::string& text) {
  return e2e::wait_until([&] { return fleet_row(top, name).find(text) != std::string::npos; }, 20s);
}

TEST(MirntopFleet, ThreeNodesOverSshOneHungOneRestarted) {
  if (const auto why = support::Sshd::unavailable()) GTEST_SKIP() << *why;
  support::Sim alpha(MIRNSIM_PATH, {"--peers", "4"});
  support::StuckListener beta;
  support::Sim gamma(MIRNSIM_PATH, {"--peers", "7"});
  support::Sshd sshd(std::filesystem::path(MIRNCTL_PATH).parent_path());
  support::TempDir dir;
  ::setenv("MIRN_SSH_OPTIONS", ("-F " + named_config(sshd, dir.path()).string()).c_str(), 1);
  ::unsetenv("MIRN_HOST");
  e2e::TmuxSession top(
      MIRNTOP_PATH,
      {"--no-config", "-H", "ssh://alpha" + alpha.socket().string(), "-H",
       "ssh://beta" + beta.path().string(), "-H", "ssh://gamma" + gamma.socket().string(), "-r", "0.3"},
      150, 20);
  ::unsetenv("MIRN_SSH_OPTIONS");

  // The first node is shown, and named; the Fleet tab leads the tab bar.
  ASSERT_TRUE(top.shows(" - alpha ")) << top.screen();
  ASSERT_TRUE(top.shows("Fleet │ Node")) << top.screen();
  ASSERT_TRUE(top.shows(" Connected ")) << top.screen();
  top.keys({"0"});
  ASSERT_TRUE(top.shows(" Fleet (3) ")) << top.screen();
  EXPECT_TRUE(row_shows(top, "alpha", "connected")) << top.screen();
  EXPECT_TRUE(row_shows(top, "gamma", "connected")) << top.screen();
  EXPECT_TRUE(row_shows(top, "beta", "Query pending")) << top.screen() << "\n" << sshd.log();
  // The figures come from each node's own daemon.
  const std::string version = alpha.query("show_status")["data"]["version"].get<std::string>();
  EXPECT_TRUE(row_shows(top, "alpha", " " + version + " ")) << top.screen();
  EXPECT_TRUE(row_shows(top, "gamma", " " + version + " ")) << top.screen();
  EXPECT_EQ(fleet_row(top, "beta").find(version), std::string::npos) << top.screen();

  // gamma's daemon killed: its row says why; back again, it is connected again over the same ssh.
  gamma.stop(SIGKILL);
  EXPECT_TRUE(row_shows(top, "gamma", "remote: ")) << top.screen();
  gamma.start();
  EXPECT_TRUE(row_shows(top, "gamma", "connected")) << top.screen();
  EXPECT_EQ(support::accepted_sessions(sshd.log()), 3U) << "one ssh per node for the whole run:\n"
                                                        << sshd.log();

  // The node keys: n shows beta (its Node tab waits), Enter on gamma's row shows gamma from its Node tab.
  top.keys({"n"});
  EXPECT_TRUE(top.shows(" - beta ")) << top.screen();
  top.keys({"End", "Enter"});
  EXPECT_TRUE(top.shows(" - gamma ")) << top.screen();
  EXPECT_TRUE(top.hides(" Fleet (3) ")) << top.screen();

  // q quits at once while beta's query still waits.
  const auto asked = std::chrono::steady_clock::now();
  top.keys({"q"});
  ASSERT_EQ(top.exit_status(2s), 0) << top.screen();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
}

TEST(MirntopFleet, TheSettingsFileNamesTheNodesUnlessTheCommandLineDoes) {
  support::Sim left(MIRNSIM_PATH, {"--peers", "3"});
  support::Sim right(MIRNSIM_PATH, {"--peers", "5"});
  support::TempDir dir;
  const std::string config = (dir / "mirntop.toml").string();
  std::ofstream(config) << "[[nodes]]\nname = \"left\"\nhost = \"" << left.socket().string()
                        << "\"\n[[nodes]]\nname = \"right\"\nhost = \"" << right.socket().string()
                        << "\"\n[[nodes]]\nname = \"nowhere\"\nhost = \"ssh://-oops\"\n";
  ::unsetenv("MIRN_HOST");
  {
    e2e::TmuxSession top(MIRNTOP_PATH, {"--config", config, "-r", "0.3"}, 150, 20);
    ASSERT_TRUE(top.shows(" - left ")) << top.screen();
    EXPECT_TRUE(top.shows("nodes: invalid host URL")) << "a node that cannot be watched is said:\n"
                                                      << top.screen();
    top.keys({"0"});
    ASSERT_TRUE(top.shows(" Fleet (2) ")) << top.screen();
    EXPECT_TRUE(row_shows(top, "left", "connected")) << top.screen();
    EXPECT_TRUE(row_shows(top, "right", "connected")) << top.screen();
    top.keys({"q"});
    ASSERT_EQ(top.exit_status(), 0) << top.screen();
  }
  // -H names the one node: no Fleet tab, and the header names no node.
  e2e::TmuxSession top(MIRNTOP_PATH, {"--config", config, "-H", "unix://" + right.socket().string()}, 150,
                       20);
  ASSERT_TRUE(top.shows(" Connected ")) << top.screen();
  EXPECT_EQ(top.screen().find("Fleet"), std::string::npos) << top.screen();
  EXPECT_EQ(top.screen().find(" - right"), std::string::npos) << top.screen();
  top.keys({"q"});
  ASSERT_EQ(top.exit_status(), 0) << top.screen();
}

}  // namespace
#endif
