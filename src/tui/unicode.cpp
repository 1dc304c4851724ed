#include "tui/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace tui::unicode {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

#include "tui/unicode_width_table.inc"

template <std::size_t N>
bool in_table(const Range (&table)[N], char32_t c) {
  const Range* end = table + N;
  const Range* it = std::upper_bound(table, end, c, [](char32_t v, const Range& r) { return v < r.first; });
  return it != table && c <= std::prev(it)->last;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";
constexpr char32_t kZwj = 0x200D;
constexpr char32_t kVs16 = 0xFE0F;

bool is_regional_indicator(char32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}
bool is_emoji_modifier(char32_t c) {
  return c >= 0x1F3FB && c <= 0x1F3FF;
}

// Decodes one code point at `pos`; `len` 0 means malformed (one byte is consumed as U+FFFD).
char32_t decode(std::string_view s, std::size_t pos, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  len = 0;
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  std::size_t n = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (pos + n > s.size()) return 0xFFFD;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  len = n;
  return cp;
}

}  // namespace

int char_width(char32_t c) {
  if (c < 0x7F) return c < 0x20 ? 0 : 1;
  if (c < 0xA0) return 0;
  if (in_table(kZeroWidth, c)) return 0;
  if (in_table(kWide, c)) return 2;
  return 1;
}

bool GraphemeIterator::next(Grapheme& out) {
  if (pos_ >= text_.size()) return false;
  const std::size_t start = pos_;
  std::size_t len = 0;
  const char32_t base = decode(text_, pos_, len);
  if (len == 0) {
    ++pos_;
    out = Grapheme{std::string_view(kReplacement, 3), 1, false, 1};
    return true;
  }
  pos_ += len;
  if (is_control(base)) {
    if (base == U'\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    out = Grapheme{text_.substr(start, pos_ - start), 0, true, 1};
    return true;
  }
  if (is_bidi_control(base)) {
    out = Grapheme{text_.substr(start, pos_ - start), 0, true, 0};
    return true;
  }
  int width = char_width(base);
  if (in_table(kLoneFormat, base)) {
    out = Grapheme{text_.substr(start, pos_ - start), width, false, width};
    return true;
  }
  bool after_zwj = false;
  int regional = is_regional_indicator(base) ? 1 : 0;
  while (pos_ < text_.size()) {
    std::size_t l = 0;
    const char32_t c = decode(text_, pos_, l);
    if (l == 0 || is_control(c) || in_table(kLoneFormat, c)) break;
    if (after_zwj) {
      after_zwj = false;
    } else if (c == kVs16) {
      if (width == 1) width = 2;
    } else if (regional == 1 && is_regional_indicator(c)) {
      regional = 2;
      width = 2;
    } else if (!(char_width(c) == 0 || is_emoji_modifier(c))) {
      break;
    }
    if (c == kZwj) after_zwj = true;
    pos_ += l;
  }
  out = Grapheme{text_.substr(start, pos_ - start), width, false, width};
  return true;
}

std::size_t measured_width(std::string_view text) {
  // Fast path for printable ASCII.
  bool ascii = true;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7F) {
      ascii = false;
      break;
    }
  }
  if (ascii) return text.size();
  std::size_t total = 0;
  GraphemeIterator it(text);
  Grapheme g;
  while (it.next(g)) total += static_cast<std::size_t>(g.measure);
  return total;
}

std::size_t encode_utf8(char32_t c, char out[4]) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace tui::unicode
