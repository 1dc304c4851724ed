#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace mirn::identity {

// Errors of the curve library as the identity module reports them.
enum class CurveError {
  MalformedPublicKey,  // "malformed public key"
  InvalidSecretKey,    // "malformed or out-of-range secret key"
};
std::string_view curve_error_text(CurveError error);

// The error type of the identity module. Each value carries its context and renders one fixed text.
class IdentityError {
 public:
  enum class Kind {
    Curve,                  // "invalid secret key: {curve error}"
    SignatureVerification,  // "signature verification failed"
    NodeAddrLength,         // "invalid node_addr length: expected 16, got {length}"
    AddressLength,          // "invalid address length: expected 16, got {length}"
    AddressPrefix,          // "invalid address prefix: expected 0xfd, got 0x{byte:02x}"
    Bech32Encode,           // "bech32 encoding error: {codec error}"
    Bech32Decode,           // "bech32 decoding error: {codec error}"
    NpubPrefix,             // "invalid npub: expected 'npub' prefix, got '{prefix}'"
    NpubLength,             // "invalid npub: expected 32 bytes, got {length}"
    NsecPrefix,             // "invalid nsec: expected 'nsec' prefix, got '{prefix}'"
    NsecLength,             // "invalid nsec: expected 32 bytes, got {length}"
    HexDecode,              // "invalid hex encoding: {decoder error}"
  };

  static IdentityError curve(CurveError error);
  static IdentityError signature_verification();
  static IdentityError node_addr_length(std::size_t length);
  static IdentityError address_length(std::size_t length);
  static IdentityError address_prefix(std::uint8_t first_byte);
  static IdentityError bech32_encode(std::string_view codec_error);
  static IdentityError bech32_decode(std::string_view codec_error);
  static IdentityError npub_prefix(std::string_view prefix);
  static IdentityError npub_length(std::size_t length);
  static IdentityError nsec_prefix(std::string_view prefix);
  static IdentityError nsec_length(std::size_t length);
  static IdentityError hex_decode(std::string_view decoder_error);

  Kind kind() const { return kind_; }
  // The carried text: the codec's or decoder's error, the prefix found, or the curve error's text.
  const std::string& text() const { return text_; }
  // The carried length, or the first byte for AddressPrefix.
  std::size_t number() const { return number_; }
  std::optional<CurveError> curve_error() const;

  std::string message() const;

  friend bool operator==(const IdentityError&, const IdentityError&) = default;

 private:
  IdentityError(Kind kind, std::string text, std::size_t number)
      : kind_(kind), text_(std::move(text)), number_(number) {}

  Kind kind_;
  std::string text_;
  std::size_t number_ = 0;
};

}  // namespace mirn::identity
