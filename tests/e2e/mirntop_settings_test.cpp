// The settings file as the monitor reads it: what it says counts unless the command line says otherwise.

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/tmux_session.hpp"
#include "support/sim.hpp"
#include "support/temp_dir.hpp"

#if defined(MIRNTOP_PATH) && defined(MIRNSIM_PATH)
namespace {

// Starts mirntop twice on one settings file, first with the file alone and then with -r added, and
// reads the outcome from the notice, the open tab and the status bar. The file's text is compared
// last, after both runs had their chance to change it.
TEST(MirntopSettings, TheFileCountsAndTheCommandLineWins) {
  support::Sim sim(MIRNSIM_PATH, {"--peers", "4"});
  support::TempDir dir;
  const std::string config = (dir / "mirntop.toml").string();
  std::ofstream(config) << "# mine\nrefresh = 5\ntab = \"sessions\"\nmouse = \"maybe\"\n";
  const std::vector<std::string> node = {"-s", sim.socket().string(), "--gateway-socket", sim.gateway_socket().string()};

  std::vector<std::string> args = {"--config", config};
  args.insert(args.end(), node.begin(), node.end());
  {
    e2e::TmuxSession top(MIRNTOP_PATH, args, 120, 30);
    EXPECT_TRUE(top.shows("mirntop.toml:4: mouse")) << "the bad line is named:\n" << top.screen();
    EXPECT_TRUE(top.shows(" Sessions (")) << top.screen();
    // The next key takes the notice away; the file's interval shows.
    top.keys({"k"});
    EXPECT_TRUE(top.shows("Refresh: 5s")) << top.screen();
    top.keys({"q"});
    ASSERT_EQ(top.exit_status(), 0);
  }
  // The --config argument is still in args, so 5 from the file and 1 from -r compete.
  args.insert(args.end(), {"-r", "1"});
  e2e::TmuxSession top(MIRNTOP_PATH, args, 120, 30);
  ASSERT_TRUE(top.shows(" Connected ")) << top.screen();
  top.keys({"k"});
  ASSERT_TRUE(top.shows("Refresh: 1s")) << top.screen();
  top.keys({"q"});
  ASSERT_EQ(top.exit_status(), 0);
  std::ifstream kept(config);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "# mine\nrefresh = 5\ntab = \"sessions\"\nmouse = \"maybe\"\n") << "nothing written unless asked";
}

}  // namespace
#endif
