#include "mirntop/filter_line.hpp"

#include <optional>
#include <utility>

#include "tui/unicode.hpp"

namespace mirntop::filter_line {
namespace {

bool continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The code point at the start of `text` and its length in bytes; nothing (and a length of 1) when the
// bytes there are no UTF-8 character.
std::pair<std::optional<char32_t>, std::size_t> decode(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t n = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {std::nullopt, 1};
  }
  if (text.size() < n) return {std::nullopt, 1};
  for (std::size_t k = 1; k < n; ++k) {
    if (!continuation(text[k])) return {std::nullopt, 1};
    cp = (cp << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {std::nullopt, 1};
  return {cp, n};
}

bool kept(char32_t c) {
  return !tui::unicode::is_control(c) && !tui::unicode::is_separator(c) && !tui::unicode::is_bidi_control(c);
}

}  // namespace

std::size_t characters(std::string_view line) {
  std::size_t n = 0;
  for (const char byte : line) n += continuation(byte) ? 0 : 1;
  return n;
}

Edit append(std::string& line, std::string_view text) {
  Edit edit;
  // Counted once; each character taken adds one.
  std::size_t count = characters(line);
  while (!text.empty()) {
    const auto [c, length] = decode(text);
    if (c && kept(*c)) {
      if (count >= max_characters) {
        edit.cut = true;
        break;
      }
      line.append(text.substr(0, length));
      ++count;
      edit.changed = true;
    }
    text.remove_prefix(length);
  }
  return edit;
}

Edit erase_last(std::string& line) {
  if (line.empty()) return {};
  while (!line.empty() && continuation(line.back())) line.pop_back();
  if (!line.empty()) line.pop_back();
  return Edit{.changed = true};
}

}  // namespace mirntop::filter_line
