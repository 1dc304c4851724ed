/*
 * Converts 32-byte keys to Bech32 text by regrouping the bytes into 5-bit values and encoding them
 * under a prefix. Decoding runs those steps backwards, then parses the bytes as a curve point.
 * Secret text leaves here only inside a SecretText, which clears its characters before letting go
 * of them.
 */
#include "mirn/identity/encoding.hpp"

#include <array>

#include <sodium.h>

#include "mirn/bech32.hpp"
#include "mirn/invariant.hpp"

namespace mirn::identity {
namespace {

// 32 bytes are 256 bits, so 52 groups of five are needed; 51 would hold only 255.
constexpr std::size_t key_values = bech32::values_for_bytes(32);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    // Must come before clear(): wipe covers size() bytes, which is zero afterwards.
    wipe();
    text_.clear();
    text_.swap(other.text_);
  }
  return *this;
}

SecretText::~SecretText() {
  wipe();
}

void SecretText::wipe() {
  if (!text_.empty()) sodium_memzero(text_.data(), text_.size());
}

std::string encode_npub(const XOnlyPublicKey& key) {
  const auto bytes = key.serialize();
  std::array<std::uint8_t, key_values> values{};
  bech32::bytes_to_values(bytes, values);
  auto text = bech32::encode(npub_hrp, values, bech32::Variant::Bech32);
  if (!text) invariant_failure("npub encoding cannot fail");
  return std::move(*text);
}

SecretText encode_nsec(std::span<const std::uint8_t, 32> secret) {
  std::array<std::uint8_t, key_values> values{};
  bech32::bytes_to_values(secret, values);
  auto text = bech32::encode(nsec_hrp, values, bech32::Variant::Bech32);
  // The 5-bit values are the secret in another form, so they are cleared before the result is even
  // checked.
  sodium_memzero(values.data(), values.size());
  if (!text) invariant_failure("nsec encoding cannot fail");
  return SecretText(std::move(*text));
}

std::expected<XOnlyPublicKey, IdentityError> decode_npub(std::string_view text) {
  const auto decoded = bech32::decode(text);
  if (!decoded) return std::unexpected(IdentityError::bech32_decode(decoded.error().message()));
  // Bech32 also allows text written wholly in upper case, so "NPUB" has to match.
  if (!equals_ignoring_ascii_case(decoded->hrp, npub_hrp)) {
    return std::unexpected(IdentityError::npub_prefix(decoded->hrp));
  }
  // The decoder hands out 5-bit values only, so regrouping cannot fail.
  const auto bytes = bech32::values_to_bytes(decoded->values);
  if (!bytes) invariant_failure("decoded bech32 values are 5-bit values");
  // The fixed-size span below requires exactly 32 bytes behind the pointer, so other lengths must
  // be turned away first.
  if (bytes->size() != 32) return std::unexpected(IdentityError::npub_length(bytes->size()));
  return XOnlyPublicKey::parse(std::span<const std::uint8_t, 32>(bytes->data(), 32));
}

}  // namespace mirn::identity
