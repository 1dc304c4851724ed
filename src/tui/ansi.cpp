/*
 * Turns attribute changes, cell symbols and cursor positions into the bytes an ANSI terminal
 * understands. The append functions add to the caller's string and keep no state, so the caller
 * has to know which attributes the terminal has now and pass them as `from`. symbol_width()
 * predicts the columns that append_symbol() will use: a change to what one writes must be matched
 * in the other, or later text lands in the wrong column.
 */
#include "tui/ansi.hpp"

#include <algorithm>
#include <charconv>

#include "tui/unicode.hpp"

namespace tui::ansi {
namespace {

// Twelve characters hold the ten digits of a 32-bit unsigned, so the error code of to_chars is not
// looked at. No terminator is written; res.ptr marks the end.
void append_number(unsigned v, std::string& out) {
  char buf[12];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

struct ModifierCode {
  Modifier bit;
  int on;
};
// Order of the "on" codes written when attributes are added.
constexpr ModifierCode kOn[] = {
    {Modifier::Reversed, 7},   {Modifier::Bold, 1},       {Modifier::Italic, 3},
    {Modifier::Underlined, 4}, {Modifier::Dim, 2},        {Modifier::CrossedOut, 9},
    {Modifier::SlowBlink, 5},  {Modifier::RapidBlink, 6}, {Modifier::Hidden, 8},
};

// The separator goes before each parameter except the first, so 22 followed by 2 gives "22;2" with
// no stray semicolon.
void add_param(std::string& params, unsigned code) {
  if (!params.empty()) params.push_back(';');
  append_number(code, params);
}

void add_on_codes(Modifier mods, std::string& params) {
  for (const ModifierCode& m : kOn) {
    if (contains(mods, m.bit) && m.bit != Modifier::None) add_param(params, static_cast<unsigned>(m.on));
  }
}

// Accepts 0x20 to 0x7E only, so multi-byte text is refused here and goes on to safe_utf8().
bool safe_ascii(std::string_view s) {
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7F) return false;
  }
  return true;
}

// Well-formed UTF-8 without any control character (C0, DEL, C1) or bidirectional control.
bool safe_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t cp = 0;
    // The smallest code point that needs n bytes. It catches overlong forms: E0 80 AF decodes to
    // 0x2F, below 0x800, and is refused.
    char32_t min = 0;
    if (b0 < 0x80) {
      if (b0 < 0x20 || b0 == 0x7F) return false;
      ++i;
      continue;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      // Continuation bytes in lead position, C0 and C1 (overlong forms only) and F5 upwards
      // (beyond U+10FFFF) end here.
      return false;
    }
    // Must come before the loop, which reads up to s[i + n - 1].
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // The lead byte alone does not settle the range: F4 90 80 80 gives 0x110000, and ED A0 80
    // gives the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || unicode::is_control(cp) ||
        unicode::is_bidi_control(cp) || unicode::is_separator(cp)) {
      return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

int foreground_code(Color c) {
  switch (c) {
    case Color::Reset:
      return 39;
    case Color::Black:
      return 30;
    case Color::Red:
      return 31;
    case Color::Green:
      return 32;
    case Color::Yellow:
      return 33;
    case Color::Blue:
      return 34;
    case Color::Magenta:
      return 35;
    case Color::Cyan:
      return 36;
    case Color::Gray:
      return 37;
    case Color::DarkGray:
      return 90;
    case Color::LightRed:
      return 91;
    case Color::LightGreen:
      return 92;
    case Color::LightYellow:
      return 93;
    case Color::LightBlue:
      return 94;
    case Color::LightMagenta:
      return 95;
    case Color::LightCyan:
      return 96;
    case Color::White:
      return 97;
  }
  return 39;
}

// The offset holds for Reset as well: 39 becomes 49, the default background.
int background_code(Color c) {
  return foreground_code(c) + 10;
}

// Builds two parameter lists and writes the shorter. Bold red to plain red gives "22" against
// "0;31", so "22" is written; bold underlined red to no attributes gives "22;24;39" against "0",
// so the reset wins.
void append_sgr(const Attributes& from, const Attributes& to, std::string& out) {
  if (from == to) return;
  // Changing only what differs.
  std::string step;
  const Modifier removed = from.modifier & ~to.modifier;
  Modifier added = to.modifier & ~from.modifier;
  if (contains(removed, Modifier::Reversed) && removed != Modifier::None) add_param(step, 27);
  if ((removed & (Modifier::Bold | Modifier::Dim)) != Modifier::None) {
    // 22 switches off both bold and dim: whichever stays is switched on again.
    add_param(step, 22);
    // From bold and dim to dim alone, `added` starts empty and gains dim here, giving "22;2".
    added |= to.modifier & (Modifier::Bold | Modifier::Dim);
  }
  if ((removed & Modifier::Italic) != Modifier::None) add_param(step, 23);
  if ((removed & Modifier::Underlined) != Modifier::None) add_param(step, 24);
  if ((removed & Modifier::CrossedOut) != Modifier::None) add_param(step, 29);
  if ((removed & Modifier::Hidden) != Modifier::None) add_param(step, 28);
  // 25 ends both blink speeds, so the one that stays is set again, as with bold and dim.
  if ((removed & (Modifier::SlowBlink | Modifier::RapidBlink)) != Modifier::None) {
    add_param(step, 25);
    added |= to.modifier & (Modifier::SlowBlink | Modifier::RapidBlink);
  }
  // Has to follow the "off" codes: 22 or 25 written later would clear what was just switched on.
  add_on_codes(added, step);
  if (from.fg != to.fg) add_param(step, static_cast<unsigned>(foreground_code(to.fg)));
  if (from.bg != to.bg) add_param(step, static_cast<unsigned>(background_code(to.bg)));

  // Starting over from a reset.
  std::string fresh = "0";
  // After 0 nothing is left on, so the full set is written, and Reset colours need no code.
  add_on_codes(to.modifier, fresh);
  if (to.fg != Color::Reset) add_param(fresh, static_cast<unsigned>(foreground_code(to.fg)));
  if (to.bg != Color::Reset) add_param(fresh, static_cast<unsigned>(background_code(to.bg)));

  out.append("\x1b[");
  // A tie keeps `step`. A modifier bit without a code in the tables above would leave `step`
  // empty, and an empty parameter list means a full reset.
  out.append(fresh.size() < step.size() ? fresh : step);
  out.push_back('m');
}

void append_symbol(std::string_view symbol, std::string& out) {
  if (symbol.empty()) {
    out.push_back(' ');
  } else if (safe_ascii(symbol)) {
    out.append(symbol);
  } else if (safe_utf8(symbol)) {
    // Something that takes no column on its own would shift everything after it on the row.
    if (unicode::measured_width(symbol) == 0) out.push_back(' ');
    // A joiner ending a cluster joins nothing (the cluster would hold what followed), but some terminals
    // (tmux) put the next character into the same cell.
    constexpr std::string_view kZwj = "\xE2\x80\x8D";
    while (symbol.ends_with(kZwj)) symbol.remove_suffix(kZwj.size());
    out.append(symbol);
  } else {
    // One "?" stands for the whole symbol, however many bytes it has; symbol_width() counts on
    // that.
    out.push_back('?');
  }
}

int symbol_width(std::string_view symbol) {
  if (symbol.size() <= 1) return 1;
  const auto b0 = static_cast<unsigned char>(symbol[0]);
  if (b0 < 0xE1 && symbol.size() <= 2) return 1;  // below U+1000: nothing wide
  if (symbol.size() == 3 && b0 == 0xE2) {
    // U+2000..U+2FFF: the box drawing, block and shape characters are narrow.
    const char32_t cp = (char32_t{b0 & 0x0FU} << 12) |
                        (char32_t{static_cast<unsigned char>(symbol[1]) & 0x3FU} << 6) |
                        (static_cast<unsigned char>(symbol[2]) & 0x3FU);
    // The continuation bytes are masked unchecked, which does no harm: a malformed symbol is
    // written as "?", also one column. The range stops at U+25FC because U+25FD and U+25FE are
    // wide.
    if (cp >= 0x2500 && cp <= 0x25FC) return 1;
  }
  // What append_symbol() writes: "?" for an unsafe symbol, a space before one that takes no column.
  if (!safe_utf8(symbol)) return 1;
  const std::size_t w = unicode::measured_width(symbol);
  return w == 0 ? 1 : static_cast<int>(std::min<std::size_t>(w, 0xFF));
}

// Takes positions counted from 0, while the terminal counts from 1 and wants the row first: x = 4,
// y = 0 gives "1;5" before the H.
void append_cursor_to(unsigned x, unsigned y, std::string& out) {
  out.append("\x1b[");
  append_number(y + 1, out);
  out.push_back(';');
  append_number(x + 1, out);
  out.push_back('H');
}

}  // namespace tui::ansi
