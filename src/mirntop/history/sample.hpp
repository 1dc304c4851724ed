#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

// One value of a history ring in 16 bits: the upper half of the value's 32-bit float, rounded to the
// nearest (ties to even). That keeps the float's sign and range with 8 bits of precision (a relative error
// of at most 1/512), plenty for a chart or a window's minimum and maximum, at half the memory of a float.
namespace mirntop::history::sample {

// A slot with no value: a NaN that rounding a finite float never gives.
inline constexpr std::uint16_t absent = 0xFFFF;
// The largest finite value, taken when rounding would carry a huge float to infinity.
inline constexpr std::uint16_t largest = 0x7F7F;

// The code of a value; anything not finite is kept as absent.
inline std::uint16_t encode(double value) {
  if (!std::isfinite(value)) return absent;
  const float narrowed = static_cast<float>(value);
  if (!std::isfinite(narrowed))
    return static_cast<std::uint16_t>((std::signbit(value) ? 0x8000 : 0) | largest);
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(narrowed);
  const std::uint32_t rounded = bits + 0x7FFF + ((bits >> 16) & 1);
  const auto code = static_cast<std::uint16_t>(rounded >> 16);
  // A carry into the exponent's all-ones pattern would read as infinity.
  if ((code & 0x7F80) == 0x7F80) return static_cast<std::uint16_t>((code & 0x8000) | largest);
  return code;
}

inline std::optional<float> decode(std::uint16_t code) {
  if (code == absent) return std::nullopt;
  return std::bit_cast<float>(static_cast<std::uint32_t>(code) << 16);
}

}  // namespace mirntop::history::sample
