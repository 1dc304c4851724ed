#pragma once

// Building blocks of the ANSI output: attribute codes and safe symbol text.

#include <string>
#include <string_view>

#include "tui/style.hpp"

namespace tui::ansi {

// SGR codes of the named colours: 30-37 and 90-97 for the foreground, 39 for Reset; background +10.
int foreground_code(Color c);
int background_code(Color c);

// The parameters of one SGR sequence that changes the attributes from `from` to `to` (empty when equal),
// choosing the shorter of changing what differs and starting over from a reset.
struct Attributes {
  Color fg = Color::Reset;
  Color bg = Color::Reset;
  Modifier modifier = Modifier::None;
  friend bool operator==(const Attributes&, const Attributes&) = default;
};
void append_sgr(const Attributes& from, const Attributes& to, std::string& out);

// Appends a cell's symbol so that it can never act as a control: a symbol holding a control character or
// malformed UTF-8 is written as "?", an empty one as " ". A zero-width joiner at its end is left out.
void append_symbol(std::string_view symbol, std::string& out);

// Columns a symbol takes on screen as written by append_symbol(): 1 for anything narrow (and for what is
// written as "?"), 2 for wide characters, more for a cluster of several spacing characters.
int symbol_width(std::string_view symbol);

void append_cursor_to(unsigned x, unsigned y, std::string& out);

}  // namespace tui::ansi
