#pragma once

#include <cstddef>
#include <string_view>

namespace tui::unicode {

// Display width of one code point: 0 (combining marks, zero-width characters), 1 or 2 (East Asian wide
// and emoji). Control characters give 0 here; measured_width() counts them as 1.
int char_width(char32_t c);

// C0 controls, DEL and C1 controls.
constexpr bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0);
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
  // A control character (C0, DEL, C1) or a bidirectional control: never drawn.
  bool control = false;
  // Columns it counts for in layout: the width, except that C0, DEL and C1 controls count 1.
  int measure = 0;
};

// Splits text into user-perceived characters: a base character with the combining marks, variation
// selectors and zero-width joiner sequences that follow it. CR LF is one cluster.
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

// The UTF-8 encoding of a code point (U+FFFD for surrogates and values past U+10FFFF).
std::size_t encode_utf8(char32_t c, char out[4]);

}  // namespace tui::unicode
