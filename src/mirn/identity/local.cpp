/*
 * Makes a node's identity from a secret key, either given or drawn at random. Both ways meet in
 * from_secret_key, which builds the keypair and hands it to the private constructor, where the
 * node address and IPv6 address are derived from the public key. Only SecretKey::from_bytes
 * reports bad input as an error; later failures end the program. Temporary copies of secret bytes
 * are wiped as soon as they have been used.
 */
#include "mirn/identity/local.hpp"

#include <algorithm>

#include <sodium.h>

#include "mirn/identity/encoding.hpp"
#include "mirn/identity/sodium.hpp"
#include "mirn/invariant.hpp"

namespace mirn::identity {
namespace {

// A context for keypair creation, which needs the signing tables, randomised against side channels.
class SigningContext {
 public:
  // Draws random bytes, so ensure_sodium() must have run before one is constructed. The seed is
  // wiped before the result is checked.
  SigningContext() : ctx_(secp256k1_context_create(SECP256K1_CONTEXT_NONE)) {
    if (ctx_ == nullptr) invariant_failure("secp256k1 context creation cannot fail");
    std::array<std::uint8_t, 32> seed{};
    randombytes_buf(seed.data(), seed.size());
    const int randomized = secp256k1_context_randomize(ctx_, seed.data());
    sodium_memzero(seed.data(), seed.size());
    if (randomized != 1) invariant_failure("secp256k1 context randomisation cannot fail");
  }
  // The context is a raw owning pointer; a copy would destroy it twice.
  SigningContext(const SigningContext&) = delete;
  SigningContext& operator=(const SigningContext&) = delete;
  ~SigningContext() { secp256k1_context_destroy(ctx_); }
  const secp256k1_context* get() const { return ctx_; }

 private:
  secp256k1_context* ctx_;
};

}  // namespace

std::expected<SecretKey, IdentityError> SecretKey::from_bytes(std::span<const std::uint8_t, 32> bytes) {
  if (secp256k1_ec_seckey_verify(secp256k1_context_static, bytes.data()) != 1) {
    return std::unexpected(IdentityError::curve(CurveError::InvalidSecretKey));
  }
  // The default constructor is private because its all-zero key is not valid; here it is filled
  // right after the check.
  SecretKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

SecretKey::~SecretKey() {
  sodium_memzero(bytes_.data(), bytes_.size());
}

Identity Identity::generate() {
  ensure_sodium();
  std::array<std::uint8_t, 32> random{};
  randombytes_buf(random.data(), random.size());
  auto secret = SecretKey::from_bytes(random);
  sodium_memzero(random.data(), random.size());
  // Only zero or a value not below the group order is rejected, a chance of roughly one in 2^128,
  // so there is no retry.
  if (!secret) invariant_failure("32 random bytes is a valid secret key");
  return from_secret_key(*secret);
}

Identity Identity::from_secret_key(const SecretKey& secret) {
  ensure_sodium();
  const SigningContext ctx;
  secp256k1_keypair keypair;
  if (secp256k1_keypair_create(ctx.get(), &keypair, secret.bytes().data()) != 1) {
    // SecretKey is checked when it is made, so the curve library accepts it.
    invariant_failure("keypair creation from a valid secret key cannot fail");
  }
  secp256k1_xonly_pubkey xonly;
  if (secp256k1_keypair_xonly_pub(secp256k1_context_static, &xonly, nullptr, &keypair) != 1) {
    invariant_failure("x-only public key derivation cannot fail");
  }
  Identity identity(keypair, XOnlyPublicKey(xonly));
  // The identity holds its own copy by now, which its destructor wipes; this clears the local one.
  sodium_memzero(&keypair, sizeof keypair);
  return identity;
}

Identity::Identity(const secp256k1_keypair& keypair, const XOnlyPublicKey& pubkey)
    : keypair_(keypair), pubkey_(pubkey), node_addr_(NodeAddr::from_pubkey(pubkey)) {
  ipv6_addr_[0] = 0xfd;
  // Copies 15 of the 16 bytes after the prefix: a node address starting 12 34 56 gives
  // fd12:3456:.... Nodes differing only in the last byte would share an IPv6 address.
  std::copy_n(node_addr_.bytes.begin(), ipv6_addr_.size() - 1, ipv6_addr_.begin() + 1);
}

Identity::~Identity() {
  sodium_memzero(&keypair_, sizeof keypair_);
}

SecretKey Identity::secret_key() const {
  std::array<std::uint8_t, 32> bytes{};
  if (secp256k1_keypair_sec(secp256k1_context_static, bytes.data(), &keypair_) != 1) {
    invariant_failure("reading the secret of a keypair cannot fail");
  }
  // Going through from_bytes again is the only way to obtain a SecretKey from raw bytes.
  auto secret = SecretKey::from_bytes(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  if (!secret) invariant_failure("the secret of a keypair is a valid secret key");
  return *secret;
}

std::string Identity::npub() const {
  return encode_npub(pubkey_);
}

}  // namespace mirn::identity
