#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Reading JSON text eight bytes at a time. The callers guarantee that a whole word may be read where
// they load one (texts are parsed with padding after them), so a load may run past the end of a
// string or key.
namespace mirn::json::words {

inline constexpr bool little_endian = std::endian::native == std::endian::little;
inline constexpr std::uint64_t ones = 0x0101010101010101ULL;
inline constexpr std::uint64_t highs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The high bit of each byte of `word` equal to `c`. The lowest bit set is exact; a byte above an
// equal one may be marked too.
inline std::uint64_t bytes_equal(std::uint64_t word, unsigned char c) {
  const std::uint64_t x = word ^ (ones * c);
  return (x - ones) & ~x & highs;
}

// The same for each byte below `n` (n <= 128).
inline std::uint64_t bytes_below(std::uint64_t word, unsigned char n) {
  return (word - ones * n) & ~word & highs;
}

// Whether the `size` bytes at `a` and `b` are the same, where both may be read in whole words.
inline bool same_bytes(const char* a, const char* b, std::size_t size) {
  if constexpr (!little_endian) return std::memcmp(a, b, size) == 0;
  for (; size >= 8; size -= 8, a += 8, b += 8) {
    if (load8(a) != load8(b)) return false;
  }
  return size == 0 || ((load8(a) ^ load8(b)) & ((std::uint64_t{1} << (8 * size)) - 1)) == 0;
}

}  // namespace mirn::json::words
