#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include <secp256k1_extrakeys.h>

#include "mirn/identity/error.hpp"
#include "mirn/identity/node_addr.hpp"

namespace mirn::identity {

// A valid secp256k1 secret: 32 bytes, not zero and below the group order. Wiped when destroyed.
class SecretKey {
 public:
  // Fails with Curve (malformed or out-of-range secret key) for zero or a value not below the order.
  static std::expected<SecretKey, IdentityError> from_bytes(std::span<const std::uint8_t, 32> bytes);

  SecretKey(const SecretKey& other) = default;
  SecretKey& operator=(const SecretKey& other) = default;
  ~SecretKey();

  std::span<const std::uint8_t, 32> bytes() const { return bytes_; }

 private:
  SecretKey() = default;
  std::array<std::uint8_t, 32> bytes_{};
};

// An address in fd00::/8: 0xfd followed by the first 15 bytes of the node address.
using Ipv6Addr = std::array<std::uint8_t, 16>;

// A node's own identity: its keypair and everything derived from the public key, computed once. The
// keypair (which holds the secret) is wiped when the identity is destroyed.
class Identity {
 public:
  // A fresh secret from the process's secure random generator.
  static Identity generate();
  static Identity from_secret_key(const SecretKey& secret);

  Identity(const Identity&) = default;
  Identity& operator=(const Identity&) = default;
  ~Identity();

  SecretKey secret_key() const;
  const XOnlyPublicKey& pubkey() const { return pubkey_; }
  const NodeAddr& node_addr() const { return node_addr_; }
  const Ipv6Addr& ipv6_addr() const { return ipv6_addr_; }
  std::string npub() const;

 private:
  Identity(const secp256k1_keypair& keypair, const XOnlyPublicKey& pubkey);

  secp256k1_keypair keypair_;
  XOnlyPublicKey pubkey_;
  NodeAddr node_addr_;
  Ipv6Addr ipv6_addr_{};
};

}  // namespace mirn::identity
