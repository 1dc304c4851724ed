// mirntop under a job-control shell: Ctrl+Z gives the terminal back as it was, fg brings the whole
// frame back, and mouse reporting is on only while the monitor runs.

#include <signal.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/tmux_session.hpp"
#include "support/sim.hpp"

#if defined(MIRNTOP_PATH) && defined(MIRNSIM_PATH)
namespace {

using e2e::wait_until;

TEST(MirntopJobs, CtrlZRestoresTheTerminalAndFgRedrawsTheFrame) {
  support::Sim sim(MIRNSIM_PATH, {"--peers", "5"});
  e2e::TmuxSession shell("/bin/bash", {"--norc", "--noprofile", "-i"}, 100, 30);
  ASSERT_TRUE(wait_until([&] { return shell.screen().find("bash") != std::string::npos; })) << shell.screen();
  shell.keys({std::string(MIRNTOP_PATH) + " -s " + sim.socket().string() + " --gateway-socket " +
                  sim.gateway_socket().string(),
              "Enter"});
  ASSERT_TRUE(shell.shows(" Connected ")) << shell.screen();
  EXPECT_EQ(shell.format("#{alternate_on}#{mouse_sgr_flag}"), "11") << "full screen, mouse reported";

  shell.keys({"C-z"});
  ASSERT_TRUE(shell.shows("Stopped")) << shell.screen();
  EXPECT_TRUE(shell.hides(" Connected ")) << shell.screen();
  EXPECT_EQ(shell.format("#{alternate_on}#{mouse_any_flag}#{cursor_flag}"), "001") << "the shell's screen as it was";
  // The shell reads lines again: what is typed echoes.
  shell.keys({"echo back-in-the-shell", "Enter"});
  EXPECT_TRUE(shell.shows("back-in-the-shell\n")) << shell.screen();

  shell.keys({"fg", "Enter"});
  ASSERT_TRUE(shell.shows(" Connected ")) << shell.screen();
  EXPECT_TRUE(shell.shows("┌ mirntop ")) << "the whole frame is drawn again:\n" << shell.screen();
  EXPECT_EQ(shell.format("#{alternate_on}#{mouse_sgr_flag}"), "11");

  // A stop from outside does the same.
  // The monitor is the interactive shell's child.
  const auto bash = shell.pid();
  ASSERT_TRUE(bash);
  std::ifstream children("/proc/" + std::to_string(*bash) + "/task/" + std::to_string(*bash) + "/children");
  pid_t monitor = 0;
  ASSERT_TRUE(children >> monitor);
  ASSERT_EQ(::kill(monitor, SIGTSTP), 0);
  ASSERT_TRUE(wait_until([&] { return shell.format("#{alternate_on}") == "0"; })) << shell.screen();
  EXPECT_EQ(shell.format("#{mouse_any_flag}"), "0");
  shell.keys({"fg", "Enter"});
  ASSERT_TRUE(wait_until([&] { return shell.format("#{alternate_on}#{mouse_sgr_flag}") == "11"; }))
      << shell.screen();
  EXPECT_TRUE(shell.shows(" Connected ")) << shell.screen();

  shell.keys({"q"});
  ASSERT_TRUE(shell.hides(" Connected ")) << shell.screen();
  EXPECT_EQ(shell.format("#{alternate_on}#{mouse_any_flag}"), "00");
}

}  // namespace
#endif
