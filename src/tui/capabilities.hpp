#pragma once

// What the terminal named by TERM can do, read from its terminfo entry.

#include <cstdint>
#include <expected>
#include <string>

namespace tui {

// How many colours the output uses. None writes no colour at all; Basic8 writes the eight base colours,
// the bright ones as their base colour in bold; Full16 writes all sixteen. Below Full16 a cell with a
// background colour is drawn in reverse video instead, so a highlighted row stays visible.
enum class ColorMode : std::uint8_t { None, Basic8, Full16 };

struct TerminalInfo {
  std::string name;
  // The terminfo entry was found; when not, the rest are assumptions for a modern emulator.
  bool known = false;
  // terminfo `colors` (0 when the entry names none; -1 when there is no entry).
  int colors = -1;
  // terminfo `smcup`: the terminal has an alternate screen.
  bool alternate_screen = true;
};

// Why the terminal cannot run a full-screen program, as one line for the user.
struct TerminalError {
  std::string message;
};

// Looks the terminal up (pass getenv("TERM")): refuses a missing or empty name, "dumb", and any entry
// without cursor addressing (terminfo `cup`). A name without a terminfo entry is accepted as a capable
// terminal, as most such names belong to emulators whose entry is simply not installed.
std::expected<TerminalInfo, TerminalError> probe_terminal(const char* term);

// Full16 for 16 colours or more (or an unknown count), Basic8 for 8 to 15, None below.
ColorMode color_mode_for(const TerminalInfo& info);

// NO_COLOR is set and not empty.
bool no_color_requested();

}  // namespace tui
