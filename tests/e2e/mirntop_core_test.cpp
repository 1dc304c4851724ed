// The real mirntop in a real terminal (tmux), against a fake daemon: what a user sees and types.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#ifdef MIRNTOP_PATH
namespace {

using namespace std::chrono_literals;

constexpr const char* tmux_path = "/usr/bin/tmux";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// mirntop running in a detached tmux session of its own tmux server. When mirntop ends, the shell
// around it records its exit status and the terminal settings it left, and keeps the pane open.
class MirntopInTmux {
 public:
  explicit MirntopInTmux(const std::vector<std::string>& args) {
    static std::atomic<int> counter{0};
    server_ = "mirntop-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    std::string command = std::string("'") + MIRNTOP_PATH + "'";
    for (const auto& arg : args) command += " '" + arg + "'";
    command += "; echo $? > '" + (dir_ / "status").string() + "'; stty -a > '" + (dir_ / "stty").string() +
               "'; sleep 600";
    const auto started = tmux({"new-session", "-d", "-x", "100", "-y", "30", command});
    EXPECT_EQ(started.status, 0) << started.err;
  }
  MirntopInTmux(const MirntopInTmux&) = delete;
  MirntopInTmux& operator=(const MirntopInTmux&) = delete;
  ~MirntopInTmux() { tmux({"kill-server"}); }

  support::ProcessResult tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {tmux_path, "-L", server_, "-f", "/dev/null"});
    return support::run_process(args, {.env = {{"TMUX", std::nullopt}, {"TERM", "xterm-256color"}}});
  }

  std::string screen() const { return tmux({"capture-pane", "-p", "-t", "0"}).out; }
  // One screen row with its colour and attribute sequences.
  std::string styled_row(int row) const {
    return tmux({"capture-pane", "-p", "-e", "-t", "0", "-S", std::to_string(row), "-E", std::to_string(row)})
        .out;
  }
  std::string format(const std::string& fmt) const {
    auto out = tmux({"display-message", "-p", "-t", "0", fmt}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args{"send-keys", "-t", "0"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
  }

  bool shows(const std::string& text, std::chrono::milliseconds limit = 10s) const {
    return wait_until([&] { return screen().find(text) != std::string::npos; }, limit);
  }

  // The mirntop process: the child of the pane's shell.
  std::optional<pid_t> pid() const {
    const std::string shell = format("#{pane_pid}");
    const std::string children = read_file("/proc/" + shell + "/task/" + shell + "/children");
    if (children.empty()) return std::nullopt;
    return static_cast<pid_t>(std::stol(children));
  }

  // The exit status once mirntop has ended.
  std::optional<int> exit_status(std::chrono::milliseconds limit = 10s) const {
    const auto path = dir_ / "status";
    if (!wait_until([&] { return read_file(path).find('\n') != std::string::npos; }, limit))
      return std::nullopt;
    return std::stoi(read_file(path));
  }

  // The terminal is back as it was: normal screen, cursor shown, line editing and echo on.
  void expect_terminal_restored() const {
    EXPECT_EQ(format("#{alternate_on}"), "0");
    EXPECT_EQ(format("#{cursor_flag}"), "1");
    const std::string stty = read_file(dir_ / "stty");
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
  }

  // The tab title drawn yellow and bold on the tab bar row.
  std::string highlighted_tab() const {
    const std::string row = styled_row(1);
    std::string found;
    bool bold = false;
    bool yellow = false;
    for (std::size_t i = 0; i < row.size();) {
      if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '[') {
        const auto end = row.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
        if (end == std::string::npos) break;
        if (row[end] == 'm') apply_sgr(row.substr(i + 2, end - i - 2), bold, yellow);
        i = end + 1;
        continue;
      }
      if (bold && yellow) found += row[i];
      ++i;
    }
    return found;
  }

 private:
  static void apply_sgr(const std::string& params, bool& bold, bool& yellow) {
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
      if ((c >= 30 && c <= 37) || (c >= 90 && c <= 97) || c == 39) yellow = c == 33;
      if (c == 38 && i + 2 < codes.size() && codes[i + 1] == 5) {
        yellow = codes[i + 2] == 3;
        i += 2;
      }
    }
  }

  support::TempDir dir_;
  std::string server_;
};

support::FakeServer::Handler daemon_answers() {
  return support::FakeServer::reply(R"({"status":"ok","data":{"version":"test"}})"
                                    "\n");
}

TEST(MirntopInTerminal, ConnectsCyclesTheTabsAndQuitsWithQ) {
  support::FakeServer daemon(daemon_answers());
  MirntopInTmux top({"-s", daemon.path().string(), "--gateway-socket", "/nonexistent/gateway.sock"});
  ASSERT_TRUE(top.shows(" Connected ")) << top.screen();
  EXPECT_TRUE(
      top.shows("Node │ Peers | Transports │ Sessions | Tree | Filters | Performance | Routing │ Gateway"));
  EXPECT_EQ(top.format("#{alternate_on}"), "1");
  EXPECT_EQ(top.highlighted_tab(), "Node");

  for (const char* expected :
       {"Peers", "Transports", "Sessions", "Tree", "Filters", "Performance", "Routing", "Gateway", "Node"}) {
    top.keys({"Tab"});
    EXPECT_TRUE(wait_until([&] { return top.highlighted_tab() == expected; })) << top.highlighted_tab();
  }
  top.keys({"BTab"});
  EXPECT_TRUE(wait_until([&] { return top.highlighted_tab() == "Gateway"; })) << top.highlighted_tab();

  // Upper-case Q is another key.
  top.keys({"Q"});
  EXPECT_FALSE(top.exit_status(500ms));
  top.keys({"q"});
  EXPECT_EQ(top.exit_status(), std::optional<int>(0));
  top.expect_terminal_restored();
}

TEST(MirntopInTerminal, WithoutADaemonItShowsWhyAndKeepsTrying) {
  support::TempDir dir;
  MirntopInTmux top({"-s", (dir / "control.sock").string(), "-r", "0.5"});
  ASSERT_TRUE(top.shows(" Disconnected: " + (dir / "control.sock").string() + ": connect: No such file"))
      << top.screen();
  EXPECT_TRUE(top.shows(" | Updated: never")) << top.screen();
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(top.exit_status(0ms)) << "still running";

  // The daemon comes up at the socket: the next tick finds it.
  support::FakeServer daemon(dir / "control.sock", daemon_answers());
  EXPECT_TRUE(top.shows(" Connected | Refresh: 0.5s | Updated: ")) << top.screen();

  top.keys({"C-c"});
  EXPECT_EQ(top.exit_status(), std::optional<int>(0));
  top.expect_terminal_restored();
}

TEST(MirntopInTerminal, HelpOverlayClosesOnAnyKeyAndCtrlCQuitsFromIt) {
  support::FakeServer daemon(daemon_answers());
  MirntopInTmux top({"-s", daemon.path().string()});
  ASSERT_TRUE(top.shows(" Connected "));
  top.keys({"?"});
  ASSERT_TRUE(top.shows("Press any key to close")) << top.screen();
  top.keys({"q"});
  EXPECT_TRUE(wait_until([&] { return top.screen().find("Press any key") == std::string::npos; }));
  EXPECT_FALSE(top.exit_status(300ms)) << "the key only closed the help";

  // Ctrl+C quits even from the help.
  top.keys({"?"});
  ASSERT_TRUE(top.shows("Press any key to close")) << top.screen();
  top.keys({"C-c"});
  EXPECT_EQ(top.exit_status(), std::optional<int>(0));
  top.expect_terminal_restored();
}

TEST(MirntopInTerminal, SignalsRestoreTheTerminal) {
  for (int signal : {SIGTERM, SIGHUP}) {
    support::FakeServer daemon(daemon_answers());
    MirntopInTmux top({"-s", daemon.path().string()});
    ASSERT_TRUE(top.shows(" Connected ")) << top.screen();
    const auto pid = top.pid();
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, signal), 0);
    EXPECT_EQ(top.exit_status(), std::optional<int>(128 + signal)) << strsignal(signal);
    top.expect_terminal_restored();
  }
}

// A daemon that answers until told to hang, then holds every connection without a word.
class HangingLater {
 public:
  HangingLater()
      : server_([this](int fd, const std::string& request, support::FakeServer& server) {
          if (hang_) {
            server.wait_for_stop(30s);
            return;
          }
          std::string data = "{}";
          if (request.find("show_peers") != std::string::npos) {
            data = R"({"peers":[{"display_name":"first","npub":"npub1a"},{"display_name":"second","npub":"npub1b"}]})";
          }
          support::write_all(fd, R"({"status":"ok","data":)" + data + "}\n");
        }) {}
  const std::filesystem::path& path() const { return server_.path(); }
  void hang() { hang_ = true; }

 private:
  std::atomic<bool> hang_{false};
  support::FakeServer server_;
};

TEST(MirntopInTerminal, KeysDoNotWaitForAHangingDaemon) {
  HangingLater daemon;
  MirntopInTmux top({"-s", daemon.path().string(), "--gateway-socket", "/nonexistent/gateway.sock", "-r", "0.5"});
  ASSERT_TRUE(top.shows(" Connected ")) << top.screen();
  top.keys({"Tab"});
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
  EXPECT_TRUE(wait_until([&] { return top.highlighted_tab() == "Transports"; }, 1s)) << top.highlighted_tab();
  top.keys({"q"});
  EXPECT_EQ(top.exit_status(1s), std::optional<int>(0));
  top.expect_terminal_restored();
}

}  // namespace
#endif  // MIRNTOP_PATH
