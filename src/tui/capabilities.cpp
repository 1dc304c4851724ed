#include "tui/capabilities.hpp"

#include <algorithm>
#include <cstdlib>

// Last: the terminfo header defines macros named after capabilities; the curses macros are not wanted.
#define NCURSES_NOMACROS 1
#include <term.h>

namespace tui {
namespace {

// tigetstr answers (char*)-1 for a name that is not a string capability.
bool has_string(const char* capability) {
  const char* value = tigetstr(capability);
  return value != nullptr && value != reinterpret_cast<const char*>(-1) && *value != '\0';
}

}  // namespace

std::expected<TerminalInfo, TerminalError> probe_terminal(const char* term) {
  if (term == nullptr || *term == '\0') {
    return std::unexpected(TerminalError{"TERM is not set: a terminal that can move the cursor is needed"});
  }
  TerminalInfo info;
  info.name = term;
  if (info.name == "dumb") {
    return std::unexpected(TerminalError{"TERM=dumb: this terminal cannot move the cursor"});
  }
  int status = 0;
  if (setupterm(info.name.c_str(), 1, &status) != 0) return info;
  info.known = true;
  const bool cursor_addressing = has_string("cup");
  // An entry that names no colours is a monochrome terminal.
  info.colors = std::max(tigetnum("colors"), 0);
  info.alternate_screen = has_string("smcup");
  del_curterm(cur_term);
  if (!cursor_addressing) {
    return std::unexpected(TerminalError{"TERM=" + info.name + ": this terminal cannot move the cursor"});
  }
  return info;
}

ColorMode color_mode_for(const TerminalInfo& info) {
  if (info.colors < 0 || info.colors >= 16) return ColorMode::Full16;
  if (info.colors >= 8) return ColorMode::Basic8;
  return ColorMode::None;
}

bool no_color_requested() {
  const char* v = std::getenv("NO_COLOR");
  return v != nullptr && *v != '\0';
}

}  // namespace tui
