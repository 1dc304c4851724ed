#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace e2e {

// Polls `done` every 50 ms until it holds or `limit` passes; returns its last answer.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// The age of the data mirntop's status bar shows ("Updated: 1.5s ago"), in seconds.
std::optional<double> updated_age(const std::string& screen);

// Splits UTF-8 text into its code points, one string each (a cell per code point for the texts
// the monitor draws: box drawing, blocks, arrows and ASCII).
std::vector<std::string> cells(const std::string& text);

// A program running in a detached session of a private tmux server, in a terminal of a chosen
// size. When the program ends, the shell around it records its exit status and the terminal
// settings it left behind, and keeps the pane open so that the screen can still be read.
class TmuxSession {
 public:
  TmuxSession(const std::string& program, const std::vector<std::string>& args, int width, int height);
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;
  ~TmuxSession();

  support::ProcessResult tmux(std::vector<std::string> args) const;

  // The visible screen, one string per row.
  std::vector<std::string> rows() const;
  std::string screen() const;
  // Screen row `row` with the colour and attribute sequences tmux shows it with.
  std::string styled_row(int row) const;
  std::string format(const std::string& fmt) const;
  void keys(const std::vector<std::string>& keys) const;
  void resize(int width, int height) const;

  bool shows(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool hides(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits for a table title such as " Peers (" with a count of rows other than 0 after it: a new tab is
  // drawn at once, before its data arrive.
  bool shows_rows(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // The program's process (the child of the pane's shell) while it runs.
  std::optional<pid_t> pid() const;
  // The exit status once the program has ended.
  std::optional<int> exit_status(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Empty when the terminal is back as it was (normal screen, cursor shown, line editing and
  // echo on), otherwise what is wrong.
  std::string terminal_faults() const;

 private:
  support::TempDir dir_;
  std::string server_;
};

}  // namespace e2e
