/*
 * Runs a program under a private tmux server so that tests can type into it and read its screen.
 * The constructor wraps the program in a shell line that afterwards writes the exit status and
 * terminal settings to files in dir_. Commands reach the server through tmux(), which finds it by
 * server_. The waiting methods poll fresh captures or the status file, but terminal_faults reads
 * its file without waiting, so the program must have ended first.
 */
#include "e2e/tmux_session.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace e2e {
namespace {

using support::read_file;

constexpr const char* tmux_path = "/usr/bin/tmux";

// The shell allows no single quote inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A last try after the deadline catches a change made during the final sleep, and makes a zero
  // limit still check once.
  return done();
}

std::optional<double> updated_age(const std::string& screen) {
  const auto at = screen.find("Updated: ");
  if (at == std::string::npos) return std::nullopt;
  // 9 is the length of the label. strtod stops at the first character that cannot belong to the
  // number, so "1.5s ago" gives 1.5; a label with no number after it gives 0, not nullopt.
  return std::strtod(screen.c_str() + at + 9, nullptr);
}

std::vector<std::string> cells(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: "│" starts with 0xE2, so three bytes form one cell.
    if (lead >= 0xF0)
      n = 4;
    else if (lead >= 0xE0)
      n = 3;
    else if (lead >= 0xC0)
      n = 2;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

TmuxSession::TmuxSession(const std::string& program, const std::vector<std::string>& args, int width,
                         int height) {
  // The process id keeps parallel test processes apart, the counter the sessions within one
  // process.
  static std::atomic<int> counter{0};
  server_ = "mirn-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  std::string command = quoted(program);
  for (const auto& arg : args) command += " " + quoted(arg);
  // Semicolons run each step whatever the program returned, and $? must be read before another
  // command replaces it.
  command += "; echo $? > " + quoted((dir_ / "status").string()) + "; stty -a > " +
             quoted((dir_ / "stty").string()) + "; sleep 600";
  const auto started =
      tmux({"new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height), command});
  EXPECT_EQ(started.status, 0) << started.err;
}

TmuxSession::~TmuxSession() {
  tmux({"kill-server"});
}

support::ProcessResult TmuxSession::tmux(std::vector<std::string> args) const {
  // These options must precede the tmux command; the empty configuration keeps a user's own
  // settings out of the tests.
  args.insert(args.begin(), {tmux_path, "-L", server_, "-f", "/dev/null"});
  return support::run_process(args, {.env = {{"TMUX", std::nullopt}, {"TERM", "xterm-256color"}}});
}

std::vector<std::string> TmuxSession::rows() const {
  std::vector<std::string> out;
  std::stringstream s(screen());
  std::string line;
  while (std::getline(s, line)) out.push_back(line);
  return out;
}

std::string TmuxSession::screen() const {
  return tmux({"capture-pane", "-p", "-N", "-t", "0"}).out;
}

std::string TmuxSession::styled_row(int row) const {
  const std::string at = std::to_string(row);
  return tmux({"capture-pane", "-p", "-e", "-t", "0", "-S", at, "-E", at}).out;
}

std::string TmuxSession::format(const std::string& fmt) const {
  auto out = tmux({"display-message", "-p", "-t", "0", fmt}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void TmuxSession::keys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args{"send-keys", "-t", "0"};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(args);
}

void TmuxSession::resize(int width, int height) const {
  tmux({"resize-window", "-t", "0", "-x", std::to_string(width), "-y", std::to_string(height)});
}

bool TmuxSession::shows(const std::string& text, std::chrono::milliseconds limit) const {
  return wait_until([&] { return screen().find(text) != std::string::npos; }, limit);
}

bool TmuxSession::shows_rows(const std::string& title, std::chrono::milliseconds limit) const {
  return wait_until(
      [&] {
        const std::string text = screen();
        const auto at = text.find(title);
        // With nothing after the title yet, keep polling. " Peers (12" passes on the '1', " Peers
        // (0" does not.
        if (at == std::string::npos || at + title.size() >= text.size()) return false;
        const char first = text[at + title.size()];
        return first >= '1' && first <= '9';
      },
      limit);
}

bool TmuxSession::hides(const std::string& text, std::chrono::milliseconds limit) const {
  // Also true at once if the text has not been drawn yet, so wait for it to appear first.
  return wait_until([&] { return screen().find(text) == std::string::npos; }, limit);
}

std::optional<pid_t> TmuxSession::pid() const {
  const std::string shell = format("#{pane_pid}");
  if (shell.empty()) return std::nullopt;
  // The kernel lists the shell's children separated by spaces and stol takes the first. Once the
  // program has ended, that child is a later step such as sleep.
  const std::string children = read_file("/proc/" + shell + "/task/" + shell + "/children");
  if (children.empty()) return std::nullopt;
  return static_cast<pid_t>(std::stol(children));
}

std::optional<int> TmuxSession::exit_status(std::chrono::milliseconds limit) const {
  const auto path = dir_ / "status";
  // The redirection creates the file before echo writes to it, so only the newline proves that the
  // number is complete.
  if (!wait_until([&] { return read_file(path).find('\n') != std::string::npos; }, limit))
    return std::nullopt;
  return std::stoi(read_file(path));
}

std::string TmuxSession::terminal_faults() const {
  std::string faults;
  if (format("#{alternate_on}") != "0") faults += "still on the alternate screen; ";
  if (format("#{cursor_flag}") != "1") faults += "cursor hidden; ";
  const std::string stty = read_file(dir_ / "stty");
  // The leading space keeps " icanon" from matching "-icanon"; an empty file counts as a fault
  // too.
  if (stty.find(" icanon") == std::string::npos || stty.find("-icanon") != std::string::npos)
    faults += "line editing off; ";
  // The trailing space keeps "-echonl" and "-echoprt" from counting as echo being off.
  if (stty.find("-echo ") != std::string::npos) faults += "echo off; ";
  if (!faults.empty()) faults += "stty: " + stty;
  return faults;
}

}  // namespace e2e
