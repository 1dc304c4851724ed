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

// Grapheme cluster break property (UAX #29).
enum class Gcb : std::uint8_t {
  Other,
  CR,
  LF,
  Control,
  Extend,
  Zwj,
  RegionalIndicator,
  Prepend,
  SpacingMark,
  L,
  V,
  T,
  LV,
  LVT,
};

struct BreakRange {
  char32_t first;
  char32_t last;
  Gcb value;
};

#include "tui/unicode_width_table.inc"

template <class R, std::size_t N>
const R* find_range(const R (&table)[N], char32_t c) {
  const R* end = table + N;
  const R* it = std::upper_bound(table, end, c, [](char32_t v, const R& r) { return v < r.first; });
  if (it == table || c > std::prev(it)->last) return nullptr;
  return std::prev(it);
}

template <std::size_t N>
bool in_table(const Range (&table)[N], char32_t c) {
  return find_range(table, c) != nullptr;
}

Gcb break_property(char32_t c) {
  if (c >= 0xAC00 && c <= 0xD7A3) return (c - 0xAC00) % 28 == 0 ? Gcb::LV : Gcb::LVT;
  const BreakRange* r = find_range(kGraphemeBreak, c);
  return r ? r->value : Gcb::Other;
}

bool is_pictographic(char32_t c) {
  return c >= 0xA9 && in_table(kExtendedPictographic, c);
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";
constexpr char32_t kVs16 = 0xFE0F;
constexpr char32_t kSoftHyphen = 0xAD;

// Unassigned, or too new for the tables of many terminals and C libraries (which then give it no column).
bool is_recent(char32_t c) {
  return c >= 0xA0 && in_table(kRecentOrUnassigned, c);
}

bool is_emoji_modifier(char32_t c) {
  return c >= 0x1F3FB && c <= 0x1F3FF;
}

// No break between a cluster ending in `prev` and a code point of property `next` (rules GB6 to GB13;
// the controls of GB4 and GB5 are handled by the caller).
bool joins(Gcb prev, Gcb next, bool emoji_before_zwj, bool next_pictographic, int regional_run) {
  switch (next) {
    case Gcb::Extend:
    case Gcb::Zwj:
    case Gcb::SpacingMark:
      return true;
    default:
      break;
  }
  if (prev == Gcb::Prepend) return true;
  if (prev == Gcb::L) return next == Gcb::L || next == Gcb::V || next == Gcb::LV || next == Gcb::LVT;
  if (prev == Gcb::LV || prev == Gcb::V) return next == Gcb::V || next == Gcb::T;
  if (prev == Gcb::LVT || prev == Gcb::T) return next == Gcb::T;
  if (prev == Gcb::Zwj) return emoji_before_zwj && next_pictographic;
  if (prev == Gcb::RegionalIndicator) return next == Gcb::RegionalIndicator && regional_run % 2 == 1;
  return false;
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
  if (is_control(base) || is_separator(base)) {
    if (base == U'\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    out = Grapheme{text_.substr(start, pos_ - start), 0, true, 1};
    return true;
  }
  if (is_bidi_control(base)) {
    out = Grapheme{text_.substr(start, pos_ - start), 0, true, 0};
    return true;
  }
  const int base_width = char_width(base);
  Gcb prev = break_property(base);
  if (prev == Gcb::Control) {
    out = Grapheme{text_.substr(start, pos_ - start), base_width, false, base_width};
    out.uncertain = base == kSoftHyphen || is_recent(base);
    return true;
  }

  // The width is the sum of the code points' widths, except that emoji joined by ZWJ and skin tone
  // modifiers after an emoji add nothing, and U+FE0F asks for the emoji presentation (two columns).
  // `naive` is the plain sum, which is what a terminal counting code point by code point believes.
  int width = base_width;
  int naive = base_width;
  bool emoji_style = false;
  bool pictographic = is_pictographic(base);
  bool emoji_before_zwj = false;
  bool emoji_run = pictographic;  // the cluster so far ends in an emoji and Extend characters
  int regional_run = prev == Gcb::RegionalIndicator ? 1 : 0;
  int code_points = 1;
  bool soft_hyphen = base == kSoftHyphen;
  bool vs16 = false;
  bool recent = is_recent(base);
  char32_t last = base;
  while (pos_ < text_.size()) {
    std::size_t l = 0;
    const char32_t c = decode(text_, pos_, l);
    if (l == 0 || is_control(c) || is_bidi_control(c)) break;
    const Gcb next = break_property(c);
    if (next == Gcb::Control || next == Gcb::CR || next == Gcb::LF) break;
    const bool next_pictographic = is_pictographic(c);
    if (!joins(prev, next, emoji_before_zwj, next_pictographic, regional_run)) break;

    const int w = char_width(c);
    naive += w;
    if (prev == Gcb::Zwj && next_pictographic) {
      // An emoji joined to the one before: drawn as one picture.
    } else if (is_emoji_modifier(c) && is_pictographic(last)) {
      // A skin tone on the emoji before it.
    } else {
      width += w;
    }
    if (c == kVs16 && code_points == 1 && in_table(kEmojiStyleBase, base)) emoji_style = true;
    soft_hyphen = soft_hyphen || c == kSoftHyphen;
    vs16 = vs16 || c == kVs16;
    recent = recent || is_recent(c);

    emoji_before_zwj = next == Gcb::Zwj && emoji_run;
    if (next_pictographic) {
      emoji_run = true;
    } else if (next != Gcb::Extend) {
      emoji_run = false;
    }
    regional_run = next == Gcb::RegionalIndicator ? regional_run + 1 : 0;
    prev = next;
    last = c;
    ++code_points;
    pos_ += l;
  }
  if (emoji_style) width = std::max(width, 2);
  out = Grapheme{text_.substr(start, pos_ - start), width, false, width};
  out.uncertain =
      soft_hyphen || recent || (code_points > 1 && (width != base_width || naive != base_width || vs16));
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

bool width_is_uncertain(std::string_view symbol) {
  if (symbol.size() <= 1) return false;
  std::size_t len = 0;
  const char32_t first = decode(symbol, 0, len);
  if (len == symbol.size()) return first == kSoftHyphen || is_recent(first);
  GraphemeIterator it(symbol);
  Grapheme g;
  return it.next(g) && g.uncertain;
}

int naive_width(std::string_view symbol) {
  int total = 0;
  std::size_t pos = 0;
  while (pos < symbol.size()) {
    std::size_t len = 0;
    const char32_t c = decode(symbol, pos, len);
    total += char_width(c);
    pos += len == 0 ? 1 : len;
  }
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
