/*
 * Turns a human-readable part and a run of 5-bit values into checksummed Bech32 or Bech32m text,
 * and back. Both directions feed the same checksum steps, first the prefix and then the values,
 * and the two variants differ only in the constant the checksum must end on. The codec itself
 * handles only 5-bit values, so callers with bytes regroup them with bytes_to_values before
 * encoding and values_to_bytes after decoding. Bad input comes back as an error value or an empty
 * optional.
 */
#include "mirn/bech32.hpp"

#include <array>

namespace mirn::bech32 {
namespace {

constexpr std::string_view charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Value of each character of the data alphabet (either case), -1 for the others.
constexpr std::array<std::int8_t, 128> make_reverse_charset() {
  // Covers only codes 0 to 127, so a caller must rule out larger bytes before indexing. 'q' and
  // 'Q' both map to 0, while '1', 'b', 'i' and 'o' are not in the alphabet and stay -1.
  std::array<std::int8_t, 128> table{};
  for (auto& entry : table) entry = -1;
  for (std::size_t i = 0; i < charset.size(); ++i) {
    const auto c = static_cast<unsigned char>(charset[i]);
    table[c] = static_cast<std::int8_t>(i);
    if (c >= 'a' && c <= 'z') table[c - 'a' + 'A'] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr auto reverse_charset = make_reverse_charset();

constexpr std::size_t checksum_length = 6;

// Advances the 30-bit checksum by one 5-bit value. The top five bits are taken out before the
// shift, and each one that is set mixes in its generator word; the mask keeps the result within 30
// bits. From 1, the value 3 gives 32 ^ 3 = 35.
std::uint32_t polymod_step(std::uint32_t chk, std::uint8_t value) {
  constexpr std::array<std::uint32_t, 5> generator{0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                                   0x2a1462b3};
  const std::uint32_t top = chk >> 25;
  chk = ((chk & 0x1ffffff) << 5) ^ value;
  for (std::size_t i = 0; i < generator.size(); ++i) {
    if ((top >> i) & 1) chk ^= generator[i];
  }
  return chk;
}

char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The checksum polynomial over the expanded human-readable part (which is lower-cased first) and the
// values.
std::uint32_t polymod_prefix(std::string_view hrp) {
  // Feeds the high three bits of every character, a zero, then the low five bits. For "a" (97)
  // these are 3, 0 and 1, taking the checksum from 1 to 35, 1120 and 35841.
  std::uint32_t chk = 1;
  for (char c : hrp)
    chk = polymod_step(chk, static_cast<std::uint8_t>(static_cast<unsigned char>(to_lower(c)) >> 5));
  chk = polymod_step(chk, 0);
  for (char c : hrp)
    chk = polymod_step(chk, static_cast<std::uint8_t>(static_cast<unsigned char>(to_lower(c)) & 31));
  return chk;
}

std::uint32_t constant_of(Variant variant) {
  return variant == Variant::Bech32 ? bech32_constant : bech32m_constant;
}

}  // namespace

std::string_view DecodeError::message() const {
  switch (kind) {
    case Kind::Parse:
      return "parsing failed";
    case Kind::Checksum:
      return "no valid bech32 or bech32m checksum";
  }
  return "parsing failed";
}

std::string_view EncodeError::message() const {
  switch (kind) {
    case Kind::InvalidHrp:
      return "invalid human-readable part";
    case Kind::ValueRange:
      return "data value out of range";
    case Kind::TooLong:
      return "encoded text too long";
  }
  return "invalid human-readable part";
}

// Checks everything before building text, so a failure returns no partial result. The prefix may
// be in either case and may contain '1'; the output is in lower case.
std::expected<std::string, EncodeError> encode(std::string_view hrp, std::span<const std::uint8_t> values,
                                               Variant variant) {
  if (hrp.empty()) return std::unexpected(EncodeError{EncodeError::Kind::InvalidHrp});
  for (char c : hrp) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return std::unexpected(EncodeError{EncodeError::Kind::InvalidHrp});
  }
  for (std::uint8_t v : values) {
    if (v > 31) return std::unexpected(EncodeError{EncodeError::Kind::ValueRange});
  }
  // A 4-character prefix with 32 bytes, regrouped as 52 values, gives 4 + 1 + 52 + 6 = 63
  // characters.
  const std::size_t length = hrp.size() + 1 + values.size() + checksum_length;
  if (length > max_length) return std::unexpected(EncodeError{EncodeError::Kind::TooLong});

  std::uint32_t chk = polymod_prefix(hrp);
  for (std::uint8_t v : values) chk = polymod_step(chk, v);
  // Six zero values stand where the checksum will go. After the XOR, the remainder holds the six
  // values that make a decoder's checksum end on the variant's constant.
  for (std::size_t i = 0; i < checksum_length; ++i) chk = polymod_step(chk, 0);
  chk ^= constant_of(variant);

  // Reserved up front so the text is never reallocated: callers encoding secrets wipe the one buffer.
  std::string out;
  out.reserve(length);
  for (char c : hrp) out += to_lower(c);
  out += '1';
  for (std::uint8_t v : values) out += charset[v];
  // Takes the 30 bits five at a time from the top, with shifts 25, 20, down to 0.
  for (std::size_t i = 0; i < checksum_length; ++i)
    out += charset[(chk >> (5 * (checksum_length - 1 - i))) & 31];
  return out;
}

std::expected<Decoded, DecodeError> decode(std::string_view text) {
  const auto parse_error = std::unexpected(DecodeError{DecodeError::Kind::Parse});
  if (text.size() > max_length) return parse_error;
  bool lower = false;
  bool upper = false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return parse_error;
    if (c >= 'a' && c <= 'z') lower = true;
    if (c >= 'A' && c <= 'Z') upper = true;
  }
  // All upper or all lower case is accepted, but not a mixture.
  if (lower && upper) return parse_error;

  // The last '1' is the separator: the data alphabet has no '1', so earlier ones belong to the
  // prefix.
  const std::size_t separator = text.rfind('1');
  if (separator == std::string_view::npos || separator == 0) return parse_error;
  const std::string_view hrp = text.substr(0, separator);
  const std::string_view data = text.substr(separator + 1);
  if (data.size() < checksum_length) return parse_error;

  // The prefix keeps the case it was written in, and the variant is a placeholder until the
  // checksum settles it.
  Decoded decoded{std::string(hrp), {}, Variant::Bech32};
  decoded.values.reserve(data.size());
  std::uint32_t chk = polymod_prefix(hrp);
  for (char c : data) {
    // The range check above limits characters to 126, so the index stays inside the table.
    const std::int8_t v = reverse_charset[static_cast<unsigned char>(c)];
    if (v < 0) return parse_error;
    decoded.values.push_back(static_cast<std::uint8_t>(v));
    chk = polymod_step(chk, static_cast<std::uint8_t>(v));
  }
  if (chk == bech32_constant) {
    decoded.variant = Variant::Bech32;
  } else if (chk == bech32m_constant) {
    decoded.variant = Variant::Bech32m;
  } else {
    return std::unexpected(DecodeError{DecodeError::Kind::Checksum});
  }
  // The checksum values went through the loop like data and are dropped here. The length check
  // above guarantees at least six.
  decoded.values.resize(decoded.values.size() - checksum_length);
  return decoded;
}

// out must have room for the bit count divided by five, rounded up. The byte 0xff gives 31, then
// its last three bits padded with zeros on the right, 28.
void bytes_to_values(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out) {
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t n = 0;
  for (std::uint8_t b : bytes) {
    // At most four bits are left over from the previous byte, so twelve bits hold all that is
    // pending.
    acc = ((acc << 8) | b) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out[n++] = static_cast<std::uint8_t>((acc >> bits) & 31);
    }
  }
  if (bits > 0) out[n] = static_cast<std::uint8_t>((acc << (5 - bits)) & 31);
}

// Reverses the grouping: 31 and 28 give 0xff again. Trailing bits that do not fill a byte are left
// out, so the size is values * 5 / 8 rounded down. A value above 31 fails the whole conversion.
std::optional<std::vector<std::uint8_t>> values_to_bytes(std::span<const std::uint8_t> values) {
  std::vector<std::uint8_t> out;
  out.reserve(values.size() * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t v : values) {
    if (v > 31) return std::nullopt;
    acc = ((acc << 5) | v) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace mirn::bech32
