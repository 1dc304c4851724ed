/*
 * Moves public keys between 32-byte form and the curve library's own structure, and hashes the
 * byte form into a node address. The static context is enough, as nothing here signs or creates
 * keys.
 */
#include "mirn/identity/node_addr.hpp"

#include <algorithm>

#include <sodium.h>

#include "mirn/identity/sodium.hpp"
#include "mirn/invariant.hpp"

namespace mirn::identity {

std::expected<XOnlyPublicKey, IdentityError> XOnlyPublicKey::parse(std::span<const std::uint8_t, 32> bytes) {
  secp256k1_xonly_pubkey key;
  if (secp256k1_xonly_pubkey_parse(secp256k1_context_static, &key, bytes.data()) != 1) {
    return std::unexpected(IdentityError::curve(CurveError::MalformedPublicKey));
  }
  return XOnlyPublicKey(key);
}

std::array<std::uint8_t, 32> XOnlyPublicKey::serialize() const {
  std::array<std::uint8_t, 32> out{};
  if (secp256k1_xonly_pubkey_serialize(secp256k1_context_static, out.data(), &key_) != 1) {
    invariant_failure("x-only public key serialisation cannot fail");
  }
  return out;
}

NodeAddr NodeAddr::from_pubkey(const XOnlyPublicKey& key) {
  ensure_sodium();
  // The library's key structure has no portable layout, so the hash is taken over the serialised
  // bytes.
  const auto serialized = key.serialize();
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), serialized.data(), serialized.size());
  NodeAddr addr;
  // Keeps the first half of the 32-byte digest.
  std::copy_n(digest.begin(), addr.bytes.size(), addr.bytes.begin());
  return addr;
}

}  // namespace mirn::identity
