#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>

#include <secp256k1_extrakeys.h>

#include "mirn/identity/error.hpp"

namespace mirn::identity {

// A BIP-340 x-only public key: the X coordinate of a point on the curve (the parity of Y is dropped).
class XOnlyPublicKey {
 public:
  explicit XOnlyPublicKey(const secp256k1_xonly_pubkey& key) : key_(key) {}

  // The 32 big-endian bytes of X; fails with Curve (malformed public key) when X is not on the curve.
  static std::expected<XOnlyPublicKey, IdentityError> parse(std::span<const std::uint8_t, 32> bytes);

  std::array<std::uint8_t, 32> serialize() const;
  const secp256k1_xonly_pubkey& raw() const { return key_; }

  friend bool operator==(const XOnlyPublicKey& a, const XOnlyPublicKey& b) {
    return a.serialize() == b.serialize();
  }

 private:
  secp256k1_xonly_pubkey key_;
};

// The 16-byte address of a node: the first 16 bytes of SHA-256 over its serialised x-only key.
struct NodeAddr {
  std::array<std::uint8_t, 16> bytes{};

  static NodeAddr from_pubkey(const XOnlyPublicKey& key);

  friend auto operator<=>(const NodeAddr&, const NodeAddr&) = default;
};

}  // namespace mirn::identity
