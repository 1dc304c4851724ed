#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The Bech32 text encoding (BIP-173) and its Bech32m variant (BIP-350): a human-readable part, the
// separator "1", data as 5-bit values written one character each, and a 6-character checksum.
namespace mirn::bech32 {

enum class Variant { Bech32, Bech32m };

// The constants the checksum polynomial is compared with.
inline constexpr std::uint32_t bech32_constant = 1;
inline constexpr std::uint32_t bech32m_constant = 0x2bc830a3;

// The longest text either variant allows.
inline constexpr std::size_t max_length = 90;

struct DecodeError {
  enum class Kind {
    Parse,     // the text does not split into a valid human-readable part, separator and data part
    Checksum,  // the checksum matches neither constant
  };
  Kind kind;
  std::string_view message() const;
};

struct EncodeError {
  enum class Kind {
    InvalidHrp,  // empty, or a character outside 33..126
    ValueRange,  // a data value above 31
    TooLong,     // the text would exceed max_length
  };
  Kind kind;
  std::string_view message() const;
};

struct Decoded {
  std::string hrp;                   // as found in the text, in its case
  std::vector<std::uint8_t> values;  // the 5-bit data values, checksum removed
  Variant variant;
};

// Lower-case text of the human-readable part (lower-cased) and the 5-bit values, with the checksum of
// the variant.
std::expected<std::string, EncodeError> encode(std::string_view hrp, std::span<const std::uint8_t> values,
                                               Variant variant = Variant::Bech32);

// Accepts text that is all lower case or all upper case, with either checksum constant.
std::expected<Decoded, DecodeError> decode(std::string_view text);

// Number of 5-bit values that hold `byte_count` bytes, the last group padded with zero bits.
constexpr std::size_t values_for_bytes(std::size_t byte_count) {
  return (byte_count * 8 + 4) / 5;
}

// Regroups bytes into 5-bit values, most significant bit first; the last group is padded with zero
// bits. `out` must hold values_for_bytes(bytes.size()) values.
void bytes_to_values(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out);

// Regroups 5-bit values into bytes, most significant bit first. Bits left over that do not make a
// whole byte are dropped. Nothing when a value is above 31.
std::optional<std::vector<std::uint8_t>> values_to_bytes(std::span<const std::uint8_t> values);

}  // namespace mirn::bech32
