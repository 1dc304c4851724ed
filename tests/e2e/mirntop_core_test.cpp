// The real mirntop in a real terminal (tmux), against a fake daemon: what a user sees and types.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/tmux_session.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

#ifdef MIRNTOP_PATH
namespace {

using namespace std::chrono_literals;

using e2e::wait_until;

// mirntop in a 100x30 terminal.
e2e::TmuxSession mirntop(const std::vector<std::string>& args) {
  // The braces construct the session directly in the caller's variable, so it is neither copied
  // nor moved.
  return {MIRNTOP_PATH, args, 100, 30};
}

// Applies one colour sequence to the two flags, which carry over from call to call. An empty
// string or empty field counts as 0, a reset: "1;33" sets both flags, while "1;;33" ends yellow
// but not bold.
void apply_sgr(const std::string& params, bool& bold, bool& yellow) {
  std::vector<int> codes;
  std::stringstream s(params);
  std::string part;
  while (std::getline(s, part, ';')) codes.push_back(part.empty() ? 0 : std::stoi(part));
  if (codes.empty()) codes.push_back(0);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int c = codes[i];
    if (c == 0) bold = yellow = false;
    if (c == 1) bold = true;
    if (c == 22) bold = false;
    // Any basic foreground colour replaces the last one, so only 33 leaves yellow set; bright
    // yellow (93) and the default colour (39) clear it. Background codes change nothing.
    if ((c >= 30 && c <= 37) || (c >= 90 && c <= 97) || c == 39) yellow = c == 33;
    // The indexed form 38;5;n is yellow for n = 3. Its two arguments are skipped, or the 1 in
    // "38;5;1" would be taken for bold.
    if (c == 38 && i + 2 < codes.size() && codes[i + 1] == 5) {
      yellow = codes[i + 2] == 3;
      i += 2;
    }
  }
}

// The tab title drawn yellow and bold on the tab bar row.
std::string highlighted_tab(const e2e::TmuxSession& top) {
  // Row 0 is the header's border; the tab titles are on row 1.
  const std::string row = top.styled_row(1);
  std::string found;
  bool bold = false;
  bool yellow = false;
  for (std::size_t i = 0; i < row.size();) {
    if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '[') {
      // Finds the letter that ends the sequence. For "\x1b[1;33mNode" with i = 0, end is 6, the
      // parameters are the 4 characters from 2, "1;33", and reading goes on at the N. Sequences
      // that end in another letter are skipped without effect.
      const auto end = row.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
      // A sequence cut off at the end of the row ends the scan, keeping what was found so far.
      if (end == std::string::npos) break;
      if (row[end] == 'm') apply_sgr(row.substr(i + 2, end - i - 2), bold, yellow);
      i = end + 1;
      continue;
    }
    // Every highlighted character is joined into one string, so two tabs lit at once would match
    // no single title.
    if (bold && yellow) found += row[i];
    ++i;
  }
  return found;
}

// The data hold only a version and no table rows, so the tests using this look at the status bar,
// the tabs and the help.
support::FakeServer::Handler daemon_answers() {
  return support::FakeServer::reply(R"({"status":"ok","data":{"version":"test"}})"
                                    "\n");
}

TEST(MirntopInTerminal, ConnectsCyclesTheTabsAndQuitsWithQ) {
  support::FakeServer daemon(daemon_answers());
  // A gateway path that does not exist keeps any gateway running on the machine out of the test.
  const auto top = mirntop({"-s", daemon.path().string(), "--gateway-socket", "/nonexistent/gateway.sock"});
  ASSERT_TRUE(top.shows(" Connected ")) << top.screen();
  EXPECT_TRUE(
      top.shows("Node │ Peers | Transports │ Sessions | Tree | Filters | Performance | Routing │ Gateway"));
  EXPECT_EQ(top.format("#{alternate_on}"), "1");
  EXPECT_EQ(highlighted_tab(top), "Node");

  // Nine presses go once round, the last wrapping from Gateway to Node. Waiting for each highlight
  // before the next press catches a skipped tab. Shift+Tab from Node then wraps the other way.
  for (const char* expected :
       {"Peers", "Transports", "Sessions", "Tree", "Filters", "Performance", "Routing", "Gateway", "Node"}) {
    top.keys({"Tab"});
    EXPECT_TRUE(wait_until([&] { return highlighted_tab(top) == expected; })) << highlighted_tab(top);
  }
  top.keys({"BTab"});
  EXPECT_TRUE(wait_until([&] { return highlighted_tab(top) == "Gateway"; })) << highlighted_tab(top);

  // Upper-case Q is another key.
  top.keys({"Q"});
  // An empty result means that mirntop was still running when the time was up.
  EXPECT_FALSE(top.exit_status(500ms));
  top.keys({"q"});
  EXPECT_EQ(top.exit_status(), std::optional<int>(0));
  EXPECT_EQ(top.terminal_faults(), "");
}

TEST(MirntopInTerminal, WithoutADaemonItShowsWhyAndKeepsTrying) {
  support::TempDir dir;
  const std::string socket = (dir / "control.sock").string();
  const auto top = mirntop({"-s", socket, "-r", "0.5"});
  // At 100 columns the socket path gives way in its middle; the daemon's message shows whole.
  ASSERT_TRUE(top.shows(" Disconnected: " + socket.substr(0, 4))) << top.screen();
  EXPECT_TRUE(top.shows("sock: connect: No such file or directory (os error 2) | Updated: never"))
      << top.screen();
  const auto rows = top.rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_NE(rows.back().find(" Disconnected: " + socket.substr(0, 4)), std::string::npos) << top.screen();
  EXPECT_NE(rows.back().find("…"), std::string::npos) << "the cut is marked: " << top.screen();
  // Wide enough, the whole path shows.
  top.resize(200, 30);
  EXPECT_TRUE(top.shows(" Disconnected: " + socket + ": connect: No such file or directory (os error 2) | "))
      << top.screen();
  EXPECT_TRUE(top.shows(" | Updated: never")) << top.screen();
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(top.exit_status(0ms)) << "still running";

  // The daemon comes up at the socket: the next tick finds it.
  support::FakeServer daemon(dir / "control.sock", daemon_answers());
  EXPECT_TRUE(top.shows(" Connected | Refresh: 0.5s | Updated: ")) << top.screen();

  top.keys({"C-c"});
  EXPECT_EQ(top.exit_status(), std::optional<int>(0));
  EXPECT_EQ(top.terminal_faults(), "");
}

TEST(MirntopInTerminal, HelpOverlayClosesOnAnyKeyAndCtrlCQuitsFromIt) {
  support::FakeServer daemon(daemon_answers());
  const auto top = mirntop({"-s", daemon.path().string()});
  ASSERT_TRUE(top.shows(" Connected "));
  top.keys({"?"});
  ASSERT_TRUE(top.shows("  q, Ctrl+C  ")) << top.screen();
  // Taller than the terminal, the help scrolls with the moving keys to its last line.
  EXPECT_FALSE(top.shows("Esc or q closes", 0ms)) << top.screen();
  top.keys({"End"});
  ASSERT_TRUE(top.shows("Esc or q closes")) << top.screen();
  EXPECT_TRUE(top.hides("  q, Ctrl+C  ")) << top.screen();
  top.keys({"q"});
  EXPECT_TRUE(top.hides("Esc or q closes")) << top.screen();
  EXPECT_FALSE(top.exit_status(300ms)) << "the key only closed the help";

  // Ctrl+C quits even from the help.
  top.keys({"?"});
  ASSERT_TRUE(top.shows("  q, Ctrl+C  ")) << top.screen();
  top.keys({"C-c"});
  EXPECT_EQ(top.exit_status(), std::optional<int>(0));
  EXPECT_EQ(top.terminal_faults(), "");
}

TEST(MirntopInTerminal, SignalsRestoreTheTerminal) {
  for (int signal : {SIGTERM, SIGHUP}) {
    support::FakeServer daemon(daemon_answers());
    const auto top = mirntop({"-s", daemon.path().string()});
    ASSERT_TRUE(top.shows(" Connected ")) << top.screen();
    const auto pid = top.pid();
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, signal), 0);
    // A signal shows in the status, 143 for SIGTERM and 129 for SIGHUP, though the terminal must
    // be restored just as after q.
    EXPECT_EQ(top.exit_status(), std::optional<int>(128 + signal)) << strsignal(signal);
    EXPECT_EQ(top.terminal_faults(), "");
  }
}

// A daemon that answers until told to hang, then holds every connection without a word.
class HangingLater {
 public:
  HangingLater()
      : server_([this](int fd, const std::string& request, support::FakeServer& server) {
          // Checked once per request, so a request already past this point when hang() is called
          // still gets its answer.
          if (hang_) {
            server.wait_for_stop(30s);
            return;
          }
          std::string data = "{}";
          // Only the peers command gets rows; other requests get an empty object.
          if (request.find("show_peers") != std::string::npos) {
            data = R"({"peers":[{"display_name":"first","npub":"npub1a"},{"display_name":"second","npub":"npub1b"}]})";
          }
          support::write_all(fd, R"({"status":"ok","data":)" + data + "}\n");
        }) {}
  const std::filesystem::path& path() const { return server_.path(); }
  void hang() { hang_ = true; }

 private:
  // Declared before server_ so that it is initialised before the handler can read it and destroyed
  // only after the server. It is atomic because the test sets it while the server may be handling
  // a request.
  std::atomic<bool> hang_{false};
  support::FakeServer server_;
};

TEST(MirntopInTerminal, KeysDoNotWaitForAHangingDaemon) {
  HangingLater daemon;
  const auto top =
      mirntop({"-s", daemon.path().string(), "--gateway-socket", "/nonexistent/gateway.sock", "-r", "0.5"});
  ASSERT_TRUE(top.shows(" Connected ")) << top.screen();
  top.keys({"Tab"});
  // The two peers must be on screen before the daemon hangs, as the keys below have only these
  // stored rows to act on.
  ASSERT_TRUE(top.shows("Peers (2)")) << top.screen();
  daemon.hang();
  // The next refresh waits for the daemon: the status bar says so.
  ASSERT_TRUE(top.shows("| Query pending for 1s ", 5s)) << top.screen();

  // A generous second each, for a loaded machine: the keys act on what is stored.
  top.keys({"Down"});
  EXPECT_TRUE(top.shows("▶ first", 1s)) << top.screen();
  top.keys({"Down"});
  EXPECT_TRUE(top.shows("▶ second", 1s)) << top.screen();
  top.keys({"Tab"});
  EXPECT_TRUE(wait_until([&] { return highlighted_tab(top) == "Transports"; }, 1s)) << highlighted_tab(top);
  top.keys({"q"});
  // Quitting must not wait for the pending query either, which the daemon may hold for up to 30s.
  EXPECT_EQ(top.exit_status(1s), std::optional<int>(0));
  EXPECT_EQ(top.terminal_faults(), "");
}

}  // namespace
#endif  // MIRNTOP_PATH
