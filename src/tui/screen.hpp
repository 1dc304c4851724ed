#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "tui/error.hpp"
#include "tui/terminal.hpp"

namespace tui {

// Full-screen mode on the process's terminal: raw input, the alternate screen, a hidden cursor, and a
// Terminal drawing to standard output. Fails with the system's text when standard input or standard
// output is not a terminal. While active, the terminal is put back on every way out: restore(), normal
// exit, fatal() and std::terminate, and the signals SIGTERM, SIGHUP, SIGINT and SIGQUIT (after which the
// signal takes its default course).
//
// With TUI_FRAME_DUMP set to a path in the environment, each frame's buffer is written there as well
// (Terminal::set_frame_dump), for tests that compare a real terminal emulator's screen with it.
//
// Without an alternate screen (the Linux console, a VT220) the screen is cleared on the way in and on the
// way out, and the first frame writes every cell, so nothing of what was there before shows through.
struct ScreenOptions {
  bool alternate_screen = true;
};
std::expected<Terminal, IoError> init(const ScreenOptions& options = {});

// Leaves full-screen mode: raw mode off first, then the alternate screen left and the cursor shown.
// Does nothing when not active. Safe to call more than once.
std::expected<void, IoError> restore();

// True between a successful init() and restore().
bool is_active();

// Fatal errors. fatal() runs the current hook with the message and then ends the process (status 101).
// The default hook prints the message and a newline to standard error. init() installs a hook that
// restores the terminal and then runs the hook that was there before, so chaining keeps working:
// a program installs its own hook with set_fatal_hook() and calls the previous one from it.
using FatalHook = std::function<void(std::string_view message)>;
FatalHook set_fatal_hook(FatalHook hook);
[[noreturn]] void fatal(std::string_view message);

}  // namespace tui
