/*
 * Builds the identity module's errors and renders them as text. Each factory fills the same three
 * fields, a kind, a text and a number, and leaves what its kind does not use empty or zero, so the
 * defaulted comparison works across kinds. message() then picks the field to print by kind, so a
 * factory and its case there must agree on which one carries the context.
 */
#include "mirn/identity/error.hpp"

#include <fmt/format.h>

namespace mirn::identity {

std::string_view curve_error_text(CurveError error) {
  switch (error) {
    case CurveError::MalformedPublicKey:
      return "malformed public key";
    case CurveError::InvalidSecretKey:
      return "malformed or out-of-range secret key";
  }
  // Reached only for a value outside the enumerators. With no default label in the switch,
  // compilers can warn when a new enumerator lacks a case.
  return "malformed public key";
}

IdentityError IdentityError::curve(CurveError error) {
  // Stored twice: as text for message(), and as the enumerator's number so that curve_error() can
  // cast it back. InvalidSecretKey, for example, is kept as 1.
  return {Kind::Curve, std::string(curve_error_text(error)), static_cast<std::size_t>(error)};
}
IdentityError IdentityError::signature_verification() {
  return {Kind::SignatureVerification, {}, 0};
}
IdentityError IdentityError::node_addr_length(std::size_t length) {
  return {Kind::NodeAddrLength, {}, length};
}
IdentityError IdentityError::address_length(std::size_t length) {
  return {Kind::AddressLength, {}, length};
}
IdentityError IdentityError::address_prefix(std::uint8_t first_byte) {
  return {Kind::AddressPrefix, {}, first_byte};
}
IdentityError IdentityError::bech32_encode(std::string_view codec_error) {
  // The text is copied into the error, so the caller's view need not outlive this call.
  return {Kind::Bech32Encode, std::string(codec_error), 0};
}
IdentityError IdentityError::bech32_decode(std::string_view codec_error) {
  return {Kind::Bech32Decode, std::string(codec_error), 0};
}
IdentityError IdentityError::npub_prefix(std::string_view prefix) {
  return {Kind::NpubPrefix, std::string(prefix), 0};
}
IdentityError IdentityError::npub_length(std::size_t length) {
  return {Kind::NpubLength, {}, length};
}
IdentityError IdentityError::nsec_prefix(std::string_view prefix) {
  return {Kind::NsecPrefix, std::string(prefix), 0};
}
IdentityError IdentityError::nsec_length(std::size_t length) {
  return {Kind::NsecLength, {}, length};
}
IdentityError IdentityError::hex_decode(std::string_view decoder_error) {
  return {Kind::HexDecode, std::string(decoder_error), 0};
}

std::optional<CurveError> IdentityError::curve_error() const {
  // In other kinds the number is a length or a byte: without this test, npub_length(1) would read
  // as InvalidSecretKey.
  if (kind_ != Kind::Curve) return std::nullopt;
  return static_cast<CurveError>(number_);
}

std::string IdentityError::message() const {
  switch (kind_) {
    case Kind::Curve:
      return fmt::format("invalid secret key: {}", text_);
    case Kind::SignatureVerification:
      return "signature verification failed";
    case Kind::NodeAddrLength:
      return fmt::format("invalid node_addr length: expected 16, got {}", number_);
    case Kind::AddressLength:
      return fmt::format("invalid address length: expected 16, got {}", number_);
    case Kind::AddressPrefix:
      // The byte was widened to std::size_t, so it prints as a number, padded to two digits: 5
      // gives 0x05.
      return fmt::format("invalid address prefix: expected 0xfd, got 0x{:02x}", number_);
    case Kind::Bech32Encode:
      return fmt::format("bech32 encoding error: {}", text_);
    case Kind::Bech32Decode:
      return fmt::format("bech32 decoding error: {}", text_);
    case Kind::NpubPrefix:
      return fmt::format("invalid npub: expected 'npub' prefix, got '{}'", text_);
    case Kind::NpubLength:
      return fmt::format("invalid npub: expected 32 bytes, got {}", number_);
    case Kind::NsecPrefix:
      return fmt::format("invalid nsec: expected 'nsec' prefix, got '{}'", text_);
    case Kind::NsecLength:
      return fmt::format("invalid nsec: expected 32 bytes, got {}", number_);
    case Kind::HexDecode:
      return fmt::format("invalid hex encoding: {}", text_);
  }
  // Only a kind outside the enumerators gets here, and it renders as an empty string.
  return {};
}

}  // namespace mirn::identity
