#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "tui/error.hpp"
#include "tui/terminal.hpp"

namespace tui {

// Full-screen mode on the process's terminal: raw input, the alternate screen, a hidden cursor, mouse
// reporting when asked for, and a Terminal drawing to standard output. Fails with the system's text when
// standard input or standard output is not a terminal. While active, the terminal is put back on every way
// out: restore(), normal exit, fatal() and std::terminate, and the signals SIGTERM, SIGHUP, SIGINT and
// SIGQUIT (after which the signal takes its default course).
//
// Job control works while active: a SIGTSTP (from suspend(), `kill -TSTP`, or a shell) puts the terminal
// back as restore() does and stops the process; when it is continued (SIGCONT), full-screen mode is set up
// again as it was and EventSource::poll reports a ResumeEvent: the program must then call
// Terminal::invalidate() and draw, since the screen's content is lost. The same happens after a SIGSTOP,
// which cannot be caught: the modes are set again on SIGCONT. A SIGTSTP that was ignored when init() ran
// stays ignored.
//
// With TUI_FRAME_DUMP set to a path in the environment, each frame's buffer is written there as well
// (Terminal::set_frame_dump), for tests that compare a real terminal emulator's screen with it.
//
// Without an alternate screen (the Linux console, a VT220) the screen is cleared on the way in and on the
// way out, and the first frame writes every cell, so nothing of what was there before shows through.
struct ScreenOptions {
  bool alternate_screen = true;
  // Mouse reporting: clicks, releases, drags and the wheel (ESC[?1000h ESC[?1002h ESC[?1006h), decoded
  // into MouseEvents. Off on every way out, and while stopped. The terminal's own selection with the mouse
  // then needs Shift held in most emulators.
  bool mouse = false;
  // Bracketed paste (ESC[?2004h): the terminal marks pasted text, which then arrives as one PasteEvent
  // instead of keys. Off on every way out, and while stopped.
  bool bracketed_paste = false;
};
std::expected<Terminal, IoError> init(const ScreenOptions& options = {});

// Leaves full-screen mode: mouse reporting and bracketed paste off, raw mode off, then the alternate
// screen left and the cursor shown.
// Does nothing when not active. Safe to call more than once.
std::expected<void, IoError> restore();

// True between a successful init() and restore() (while stopped too).
bool is_active();

// Job control for the program's suspend key (Ctrl+Z arrives as a key in raw mode, Char('z') with CONTROL):
// puts the terminal back exactly as restore() does, stops the process with SIGTSTP, and once the process is
// continued sets full-screen mode up again (mouse reporting and bracketed paste too, if they were on) and
// returns. A ResumeEvent follows from EventSource::poll (see above). Does nothing when not active, or when SIGTSTP was ignored
// when init() ran (no job control there to continue the process).
void suspend();

// Fatal errors. fatal() runs the current hook with the message and then ends the process (status 101).
// The default hook prints the message and a newline to standard error. init() installs a hook that
// restores the terminal and then runs the hook that was there before, so chaining keeps working:
// a program installs its own hook with set_fatal_hook() and calls the previous one from it.
using FatalHook = std::function<void(std::string_view message)>;
FatalHook set_fatal_hook(FatalHook hook);
[[noreturn]] void fatal(std::string_view message);

}  // namespace tui
