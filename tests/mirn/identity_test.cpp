/*
 * Checks the path from a secret key to a public key, npub text, node address and IPv6 address, and
 * the way back from npub text to a key. Expected values come mainly from tables read by
 * vectors::load, one loop pass per row, so added rows widen the tests without new code. Decoder
 * failures are compared by kind and full message, which pins down the order of its checks. Two
 * last tests cover the abort on a broken invariant and the move of secret text.
 */
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mirn/bech32.hpp"
#include "mirn/identity/encoding.hpp"
#include "mirn/identity/error.hpp"
#include "mirn/identity/local.hpp"
#include "mirn/identity/node_addr.hpp"
#include "mirn/invariant.hpp"
#include "vectors.hpp"

namespace {

using mirn::identity::CurveError;
using mirn::identity::decode_npub;
using mirn::identity::Identity;
using mirn::identity::IdentityError;
using mirn::identity::NodeAddr;
using mirn::identity::SecretKey;
using mirn::identity::XOnlyPublicKey;
using Kind = IdentityError::Kind;

// Borrows the vector's storage without copying, so the vector must outlive the span and hold
// exactly 32 bytes. The size check is the non-fatal kind because ASSERT macros need a function
// that returns void.
std::span<const std::uint8_t, 32> span32(const std::vector<std::uint8_t>& bytes) {
  EXPECT_EQ(bytes.size(), 32u);
  return std::span<const std::uint8_t, 32>(bytes.data(), 32);
}

// For secrets that are expected to parse, since value() is called without a test. The decoded
// bytes stay in a local because the span only points into them.
Identity identity_of(const std::string& secret_hex) {
  const auto bytes = vectors::hex(secret_hex);
  return Identity::from_secret_key(SecretKey::from_bytes(span32(bytes)).value());
}

// Bech32 text of arbitrary bytes, for inputs a key never produces.
std::string bech32_of(std::string_view hrp, const std::vector<std::uint8_t>& bytes,
                      mirn::bech32::Variant variant = mirn::bech32::Variant::Bech32) {
  // Bech32 carries five bits per character, so the buffer is sized first, rounding up: 32 bytes
  // are 256 bits and need 52 values, 20 bytes need 32.
  std::vector<std::uint8_t> values(mirn::bech32::values_for_bytes(bytes.size()));
  mirn::bech32::bytes_to_values(bytes, values);
  return mirn::bech32::encode(hrp, values, variant).value();
}

TEST(Identity, KnownSecretKeys) {
  for (const auto& row : vectors::load("nsec.tsv")) {
    SCOPED_TRACE(row.at("key_id"));
    const auto identity = identity_of(row.at("seckey_hex"));
    EXPECT_EQ(vectors::hex_text(identity.pubkey().serialize()), row.at("xonly_pubkey_hex"));
    EXPECT_EQ(identity.npub(), row.at("npub"));
    EXPECT_EQ(vectors::hex_text(identity.secret_key().bytes()), row.at("seckey_hex"));
    EXPECT_EQ(mirn::identity::encode_nsec(identity.secret_key().bytes()).view(), row.at("nsec"));
  }
  for (const auto& row : vectors::load("bip340_keypairs.tsv")) {
    SCOPED_TRACE(row.at("id"));
    const auto bytes = vectors::hex(row.at("seckey_hex"));
    const auto secret = SecretKey::from_bytes(span32(bytes));
    if (row.at("expect") == "ok") {
      ASSERT_TRUE(secret.has_value());
      EXPECT_EQ(vectors::hex_text(Identity::from_secret_key(*secret).pubkey().serialize()),
                row.at("xonly_pubkey_hex"));
    } else {
      ASSERT_FALSE(secret.has_value());
      EXPECT_EQ(secret.error().curve_error(), CurveError::InvalidSecretKey);
    }
  }
}

TEST(Identity, NodeAndIpv6Addresses) {
  for (const auto& row : vectors::load("node_identity.tsv")) {
    SCOPED_TRACE(row.at("key_ids"));
    const auto key = decode_npub(row.at("npub")).value();
    EXPECT_EQ(vectors::hex_text(key.serialize()), row.at("xonly_pubkey_hex"));
    EXPECT_EQ(decode_npub(row.at("npub_bech32m")).value(), key);  // either checksum constant
    EXPECT_EQ(mirn::identity::encode_npub(key), row.at("npub"));
    EXPECT_EQ(vectors::hex_text(NodeAddr::from_pubkey(key).bytes), row.at("node_addr_hex"));
  }
  for (const auto& row : vectors::load("nsec.tsv")) {
    const auto identity = identity_of(row.at("seckey_hex"));
    // Joins the two tables on the public key, as one holds the secrets and the other the
    // addresses. A secret without a matching row is passed over.
    for (const auto& id : vectors::load("node_identity.tsv")) {
      if (id.at("xonly_pubkey_hex") != row.at("xonly_pubkey_hex")) continue;
      SCOPED_TRACE(row.at("key_id"));
      EXPECT_EQ(vectors::hex_text(identity.node_addr().bytes), id.at("node_addr_hex"));
      EXPECT_EQ(vectors::hex_text(identity.ipv6_addr()), id.at("ipv6_hex"));
      char text[INET6_ADDRSTRLEN];
      ASSERT_NE(inet_ntop(AF_INET6, identity.ipv6_addr().data(), text, sizeof text), nullptr);
      EXPECT_EQ(std::string(text), id.at("ipv6"));
    }
  }
}

TEST(Identity, GeneratedIdentitiesAreConsistent) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const auto identity = Identity::generate();
    const std::string npub = identity.npub();
    const auto nsec = mirn::identity::encode_nsec(identity.secret_key().bytes());
    // 63 characters are 4 of prefix, 1 separator, 52 for the 32 key bytes and 6 of checksum. The
    // nsec text has the same parts.
    EXPECT_EQ(npub.size(), 63u);
    EXPECT_TRUE(npub.starts_with("npub1"));
    EXPECT_EQ(nsec.view().size(), 63u);
    EXPECT_TRUE(nsec.view().starts_with("nsec1"));
    const auto key = decode_npub(npub).value();
    EXPECT_EQ(key, identity.pubkey());
    EXPECT_EQ(NodeAddr::from_pubkey(key), identity.node_addr());
    // The address is the byte 0xfd, which lies in the IPv6 unique local range, followed by the
    // leading 15 bytes of the node address.
    EXPECT_EQ(identity.ipv6_addr()[0], 0xfd);
    EXPECT_TRUE(std::equal(identity.ipv6_addr().begin() + 1, identity.ipv6_addr().end(),
                           identity.node_addr().bytes.begin()));
    // The same secret makes the same identity.
    EXPECT_EQ(Identity::from_secret_key(identity.secret_key()).npub(), npub);
    seen.insert(npub);
  }
  EXPECT_EQ(seen.size(), 16u);
}

TEST(Identity, XOnlyKeyParsing) {
  for (const auto& row : vectors::load("bip340_xonly_pubkeys.tsv")) {
    SCOPED_TRACE(row.at("id"));
    const auto bytes = vectors::hex(row.at("xonly_pubkey_hex"));
    const auto parsed = XOnlyPublicKey::parse(span32(bytes));
    // Sends the same 32 bytes through both routes, directly and wrapped in npub text. The checksum
    // is right even for a bad key, so the decoder gets as far as the curve check.
    const auto decoded = decode_npub(bech32_of("npub", bytes));
    if (row.at("expect") == "ok") {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(vectors::hex_text(parsed->serialize()), row.at("xonly_pubkey_hex"));
      EXPECT_EQ(decoded.value(), *parsed);
    } else {
      EXPECT_FALSE(parsed.has_value());
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().kind(), Kind::Curve);
      EXPECT_EQ(decoded.error().message(), "invalid secret key: malformed public key");
    }
  }
}

TEST(DecodeNpub, AcceptedForms) {
  for (const auto& row : vectors::load("nip19.tsv")) {
    if (row.at("hrp") != "npub") continue;
    SCOPED_TRACE(row.at("id"));
    const auto key = decode_npub(row.at("text")).value();
    EXPECT_EQ(vectors::hex_text(key.serialize()), row.at("payload_hex"));
    std::string upper = row.at("text");
    // Bech32 allows text wholly in upper case, but not mixed case. The cast matters because
    // toupper is undefined for negative char values other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(decode_npub(upper).value(), key);
  }
}

// A later check is reached only by input that passes the earlier ones: text and checksum, prefix,
// length, curve. The zero payload shows it: under "nsec" it reports the prefix, under "npub" the
// curve.
TEST(DecodeNpub, ErrorsInCheckOrder) {
  const std::string npub = "npub180cvv07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwsyjh6w6";
  const std::string nsec = "nsec1vl029mgpspedva04g90vltkh6fvh240zqtv9k0t9af8935ke9laqsnlfe5";
  std::string mixed = npub;
  mixed[7] = 'C';  // "npub180C..."
  std::string changed = npub;
  // Picks a character that differs from the present one; here the final '6' becomes 'q'. The
  // result matches neither checksum constant.
  changed.back() = changed.back() == 'q' ? 'p' : 'q';
  std::string upper_nsec = nsec;
  for (char& c : upper_nsec) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::uint8_t> twenty(20, 7);
  const std::vector<std::uint8_t> thirty_three(33, 7);
  // Fails the curve test, but only after the prefix test: the prefix is checked first.
  const std::vector<std::uint8_t> off_curve(32, 0);

  struct Case {
    std::string text;
    Kind kind;
    std::string message;
  };
  // The prefix is reported as it was typed, hence 'NSEC' for the upper-case key. The 33-byte case
  // uses Bech32m, so the length check is seen to follow either checksum variant.
  const Case cases[] = {
      {mixed, Kind::Bech32Decode, "bech32 decoding error: parsing failed"},
      {"", Kind::Bech32Decode, "bech32 decoding error: parsing failed"},
      {changed, Kind::Bech32Decode, "bech32 decoding error: no valid bech32 or bech32m checksum"},
      {nsec, Kind::NpubPrefix, "invalid npub: expected 'npub' prefix, got 'nsec'"},
      {upper_nsec, Kind::NpubPrefix, "invalid npub: expected 'npub' prefix, got 'NSEC'"},
      {bech32_of("nsec", off_curve), Kind::NpubPrefix, "invalid npub: expected 'npub' prefix, got 'nsec'"},
      {bech32_of("npub", twenty), Kind::NpubLength, "invalid npub: expected 32 bytes, got 20"},
      {bech32_of("npub", thirty_three, mirn::bech32::Variant::Bech32m), Kind::NpubLength,
       "invalid npub: expected 32 bytes, got 33"},
      {bech32_of("npub", off_curve), Kind::Curve, "invalid secret key: malformed public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = decode_npub(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind(), c.kind);
    EXPECT_EQ(decoded.error().message(), c.message);
  }
}

// The kinds the library produces (decoding npubs and checking secret keys).
TEST(IdentityError, DisplayTexts) {
  const std::pair<IdentityError, std::string> cases[] = {
      {IdentityError::curve(CurveError::MalformedPublicKey), "invalid secret key: malformed public key"},
      {IdentityError::curve(CurveError::InvalidSecretKey),
       "invalid secret key: malformed or out-of-range secret key"},
      {IdentityError::bech32_decode("parsing failed"), "bech32 decoding error: parsing failed"},
      {IdentityError::npub_prefix("nsec"), "invalid npub: expected 'npub' prefix, got 'nsec'"},
      {IdentityError::npub_length(0), "invalid npub: expected 32 bytes, got 0"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(InvariantFailure, PrintsItsTextAndAborts) {
  // The statement runs in a child process whose error output is matched. The anchors demand the
  // text and one newline, with nothing around them.
  EXPECT_DEATH(mirn::invariant_failure("npub encoding cannot fail"), "^npub encoding cannot fail\n$");
}

TEST(SecretText, MovesWithoutCopying) {
  // 63 characters are too long for the inline buffer of common std::string implementations. A
  // short text could sit inside the object, and its address would then change on a move.
  mirn::identity::SecretText a(std::string(63, 'x'));
  const char* buffer = a.view().data();
  mirn::identity::SecretText b(std::move(a));
  EXPECT_EQ(b.view().data(), buffer);  // the one buffer moved along, so there is one copy to wipe
  EXPECT_TRUE(a.view().empty());       // NOLINT(bugprone-use-after-move): moved-from is empty
}

}  // namespace
