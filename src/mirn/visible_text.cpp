/*
 * Escapes text piece by piece: show decodes at each position, asks is_unsafe about the code point,
 * and appends either the original bytes or an escape. The limit is tested before each append, so
 * no character or escape is split.
 */
#include "mirn/visible_text.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "mirn/utf8.hpp"

namespace mirn::visible_text {

bool is_unsafe(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

std::string show(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto decoded = utf8::decode(text, pos);
    std::string_view piece;
    // The longest escape, such as <U+202E>, takes 8 characters, so end.size stays within the
    // buffer.
    char escaped[12];
    // An undecodable byte is consumed alone; decoding resumes at the next one.
    std::size_t length = 1;
    if (!decoded) {
      const auto end =
          fmt::format_to_n(escaped, sizeof escaped, "<0x{:02X}>", static_cast<unsigned char>(text[pos]));
      piece = std::string_view(escaped, end.size);
    } else if (is_unsafe(decoded->code_point)) {
      length = decoded->length;
      const auto end = fmt::format_to_n(escaped, sizeof escaped, "<U+{:04X}>",
                                        static_cast<std::uint32_t>(decoded->code_point));
      piece = std::string_view(escaped, end.size);
    } else {
      length = decoded->length;
      piece = text.substr(pos, length);
    }
    if (out.size() + piece.size() > limit) {
      // The mark's 3 bytes come on top of limit.
      out += "\u2026";
      return out;
    }
    out += piece;
    pos += length;
  }
  return out;
}

}  // namespace mirn::visible_text
