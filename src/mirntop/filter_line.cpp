/*
 * Works on whole UTF-8 characters by telling continuation bytes (10xxxxxx) from the others. append
 * adds complete decoded characters, so a valid line stays valid, which characters and erase_last
 * rely on.
 */
#include "mirntop/filter_line.hpp"

#include <optional>
#include <utility>

#include "mirn/utf8.hpp"
#include "tui/unicode.hpp"

namespace mirntop::filter_line {
namespace {

bool continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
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
    // A byte that starts no UTF-8 character is dropped alone.
    const auto decoded = mirn::utf8::decode(text, 0);
    const std::size_t length = decoded ? decoded->length : 1;
    if (decoded && kept(decoded->code_point)) {
      if (count >= max_characters) {
        edit.cut = true;
        // Set by a character that could be kept; skipped ones past the bound do not count as cut.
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
  // For "é" (C3 A9) the loop takes A9 and the next line takes C3.
  if (line.empty()) return {};
  while (!line.empty() && continuation(line.back())) line.pop_back();
  if (!line.empty()) line.pop_back();
  return Edit{.changed = true};
}

}  // namespace mirntop::filter_line
