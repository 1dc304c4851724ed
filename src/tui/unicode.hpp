#pragma once

#include <cstddef>
#include <string_view>

namespace tui::unicode {

// Display width of one code point, as the C library's wcwidth() gives it: 0 (combining marks, format
// characters other than the soft hyphen, Hangul medial and final jamo), 2 (East Asian Wide and Fullwidth)
// or 1 (everything else, unassigned code points included). Control characters give 0 here;
// measured_width() counts them as 1.
int char_width(char32_t c);

// C0 controls, DEL and C1 controls.
constexpr bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// The line and paragraph separators: treated like controls (never drawn, one column in layout), as
// the C library counts them unprintable and terminals differ on them.
constexpr bool is_separator(char32_t c) {
  return c == 0x2028 || c == 0x2029;
}

// The bidirectional formatting controls: marks, embeddings, overrides and isolates. Drawn, they would let
// text reorder what the terminal shows around it.
constexpr bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

struct Grapheme {
  // The bytes of the cluster. Malformed UTF-8 is given as the replacement character U+FFFD.
  std::string_view text;
  // Columns it takes on screen: 0, 1 or 2.
  int width = 0;
  // A control character (C0, DEL, C1), a line or paragraph separator, or a bidirectional control: never
  // drawn.
  bool control = false;
  // Columns it counts for in layout: the width, except that C0, DEL and C1 controls and the separators
  // count 1.
  int measure = 0;
  // Terminals disagree on how wide it is (emoji sequences, flags, keycaps, the soft hyphen, marks that
  // take a column of their own, code points unassigned or new in Unicode 14 or later): whoever draws it
  // should not rely on where the terminal leaves the cursor.
  bool uncertain = false;
};

// Splits text into extended grapheme clusters (UAX #29): a base character with the marks, variation
// selectors and emoji sequences that belong to it. CR LF is one cluster; every other control character,
// and each bidirectional control, is a cluster of its own.
class GraphemeIterator {
 public:
  explicit GraphemeIterator(std::string_view text) : text_(text) {}
  // The next cluster, or false at the end.
  bool next(Grapheme& out);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Width used to lay text out: the sum of the graphemes' measures.
std::size_t measured_width(std::string_view text);

// The symbol is one cluster whose width terminals disagree on (see Grapheme::uncertain).
bool width_is_uncertain(std::string_view symbol);
// The sum of the widths of the symbol's code points: the columns a terminal that measures code point by
// code point gives it.
int naive_width(std::string_view symbol);

// The UTF-8 encoding of a code point (U+FFFD for surrogates and values past U+10FFFF).
std::size_t encode_utf8(char32_t c, char out[4]);

}  // namespace tui::unicode
