/*
 * Decodes and checks UTF-8 without keeping any state. decode judges the one sequence at a
 * position, while is_valid walks a whole text, stepping over ASCII itself and handing any other
 * byte to decode, so both accept the same sequences.
 */
#include "mirn/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace mirn::utf8 {

std::optional<Decoded> decode(std::string_view bytes, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  if (pos >= n) return std::nullopt;
  const unsigned char b0 = s[pos];
  if (b0 < 0x80) return Decoded{b0, 1};

  std::size_t length;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only begin overlong two-byte forms, so lead bytes start at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // pos is below n here, so the subtraction cannot wrap.
  if (n - pos < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = s[pos + i];
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // E0 80 80 gives 0, below its min of 0x800, and is refused as overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

bool is_valid(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t pos = 0;
  while (pos < n) {
    // Daemon answers are mostly ASCII: skip eight such bytes at a time.
    if (n - pos >= 8) {
      std::uint64_t word;
      // memcpy, because pos need not be aligned for a 64-bit read.
      std::memcpy(&word, bytes.data() + pos, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const auto decoded = decode(bytes, pos);
    if (!decoded) return false;
    pos += decoded->length;
  }
  return true;
}

}  // namespace mirn::utf8
