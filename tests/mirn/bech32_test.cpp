/*
 * Checks the Bech32 and Bech32m encoder and decoder against tables of standard vectors, then
 * against small cases made by hand. Valid vectors go through decode and back through encode, so
 * each side checks the other, while invalid ones must fail with the right kind of error. The
 * remaining tests pin the length limit, the treatment of letter case, the choice of checksum and
 * the regrouping of bytes into five-bit values.
 */
#include "mirn/bech32.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "vectors.hpp"

namespace {

using mirn::bech32::DecodeError;
using mirn::bech32::EncodeError;
using mirn::bech32::Variant;

// Changes A to Z only, whatever the locale, and leaves other bytes alone.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// Every standard vector, as a plain (non-segwit) decoder must judge it: the variant of a valid text
// (which also re-encodes to its lower-case form), or the error of an invalid one.
TEST(Bech32, StandardVectors) {
  // Without a count, a table that loaded no rows would pass unnoticed; adding vectors means
  // raising the expected total below.
  std::size_t checked = 0;
  for (const char* file : {"bip173_bech32.tsv", "bip350_bech32m.tsv"}) {
    for (const auto& row : vectors::load(file)) {
      SCOPED_TRACE(row.at("id"));
      // Hex lets a vector hold any byte, and building the string from iterators keeps zero bytes.
      const auto raw = vectors::hex(row.at("text_hex"));
      const std::string text(raw.begin(), raw.end());
      const std::string& expected = row.at("generic_result");
      const auto decoded = mirn::bech32::decode(text);
      if (expected == "bech32" || expected == "bech32m") {
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_EQ(decoded->variant, expected == "bech32" ? Variant::Bech32 : Variant::Bech32m);
        // The last '1' is the separator, because the human-readable part may itself contain '1'
        // while the data alphabet does not: "a1b1..." has the part "a1b".
        EXPECT_EQ(decoded->hrp, text.substr(0, text.rfind('1')));
        const auto encoded = mirn::bech32::encode(decoded->hrp, decoded->values, decoded->variant);
        ASSERT_TRUE(encoded.has_value());
        // decode keeps upper case in the human-readable part but encode writes lower case, so an
        // upper-case vector matches only after lowering.
        EXPECT_EQ(*encoded, lower(text));
      } else {
        ASSERT_FALSE(decoded.has_value());
        // Any reason in the table other than a bad checksum is expected as a Parse error.
        const auto kind =
            expected == "invalid:bad_checksum" ? DecodeError::Kind::Checksum : DecodeError::Kind::Parse;
        EXPECT_EQ(decoded.error().kind, kind) << expected;
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 79u);  // every row of both files was read
}

TEST(Bech32, ErrorTexts) {
  // The wording is pinned exactly, so rewording a message means changing it here too.
  EXPECT_EQ((DecodeError{DecodeError::Kind::Parse}.message()), "parsing failed");
  EXPECT_EQ((DecodeError{DecodeError::Kind::Checksum}.message()), "no valid bech32 or bech32m checksum");
}

TEST(Bech32, DecodeKeepsTheCaseOfTheHumanReadablePart) {
  // After "A" and the separator come just the six checksum characters, hence no values.
  const auto decoded = mirn::bech32::decode("A12UEL5L");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->hrp, "A");
  EXPECT_TRUE(decoded->values.empty());
}

TEST(Bech32, ParseFailures) {
  // Shapes that never reach the checksum test.
  for (const std::string& text :
       std::vector<std::string>{"", "1", "a1", "a1qqqqq", "A12uel5l", "a 12uel5l",
                                std::string("a1\0uel5l", 8), "a1bqqqqqq", "noseparator"}) {
    // In turn: no separator, no human-readable part, fewer than six characters after the separator
    // (twice), mixed case, a space, a zero byte (kept by the explicit length 8), a 'b' outside the
    // alphabet, and no separator again.
    SCOPED_TRACE(text);
    const auto decoded = mirn::bech32::decode(text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind, DecodeError::Kind::Parse);
  }
  // 91 characters are refused even with a valid checksum; 90 are fine.
  const std::vector<std::uint8_t> values(90 - 1 - 1 - 6, 0);
  // One character of human-readable part, one separator, 82 values and six of checksum make
  // exactly 90.
  const auto longest = mirn::bech32::encode("a", values);
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(longest->size(), 90u);
  EXPECT_TRUE(mirn::bech32::decode(*longest).has_value());
  EXPECT_FALSE(mirn::bech32::encode("ab", values).has_value());
  // Parse rather than Checksum shows that the length is judged before the checksum.
  EXPECT_EQ(mirn::bech32::decode("a" + *longest).error().kind, DecodeError::Kind::Parse);
}

TEST(Bech32, EncodeRefusesWhatCannotBeWritten) {
  const std::vector<std::uint8_t> ok{0, 31};
  // Values are five bits wide, so 31 is the largest allowed and 32 the first refused.
  const std::vector<std::uint8_t> big{0, 32};
  EXPECT_EQ(mirn::bech32::encode("", ok).error().kind, EncodeError::Kind::InvalidHrp);
  EXPECT_EQ(mirn::bech32::encode("a b", ok).error().kind, EncodeError::Kind::InvalidHrp);
  EXPECT_EQ(mirn::bech32::encode("a\x80", ok).error().kind, EncodeError::Kind::InvalidHrp);
  EXPECT_EQ(mirn::bech32::encode("a", big).error().kind, EncodeError::Kind::ValueRange);
  const std::vector<std::uint8_t> many(100, 0);
  // The values themselves are valid; 1 + 1 + 100 + 6 = 108 characters is what exceeds 90.
  EXPECT_EQ(mirn::bech32::encode("a", many).error().kind, EncodeError::Kind::TooLong);
  // The human-readable part is written in lower case.
  EXPECT_EQ(mirn::bech32::encode("A", {}).value(), "a12uel5l");
}

TEST(Bech32, ChecksumConstantFollowsTheVariant) {
  const std::vector<std::uint8_t> values{1, 2, 3};
  const auto plain = mirn::bech32::encode("x", values, Variant::Bech32).value();
  // The human-readable part and values are the same in both, so only the checksum can differ, and
  // decode must tell the variant from that alone.
  const auto modified = mirn::bech32::encode("x", values, Variant::Bech32m).value();
  EXPECT_NE(plain, modified);
  EXPECT_EQ(mirn::bech32::decode(plain)->variant, Variant::Bech32);
  EXPECT_EQ(mirn::bech32::decode(modified)->variant, Variant::Bech32m);
  // One changed character breaks the checksum.
  std::string broken = plain;
  // The new character must differ from the old one yet stay in the alphabet, or the text would
  // remain valid or fail as Parse instead.
  broken.back() = broken.back() == 'q' ? 'p' : 'q';
  EXPECT_EQ(mirn::bech32::decode(broken).error().kind, DecodeError::Kind::Checksum);
}

TEST(Bech32, RegroupingBitsBothWays) {
  const std::vector<std::uint8_t> bytes{0xff, 0x00, 0xa5};
  // 24 bits need five groups of five, one bit of which is padding. The caller sizes the output
  // before bytes_to_values fills it.
  ASSERT_EQ(mirn::bech32::values_for_bytes(3), 5u);
  std::vector<std::uint8_t> values(5);
  mirn::bech32::bytes_to_values(bytes, values);
  // 11111 11100 00000 01010 0101(0): most significant bit first, the last group padded with zeros.
  EXPECT_EQ(values, (std::vector<std::uint8_t>{31, 28, 0, 10, 10}));
  // Five values carry 25 bits: three whole bytes, and the padding bit is dropped.
  EXPECT_EQ(mirn::bech32::values_to_bytes(values).value(), bytes);
  // Leftover bits that do not make a byte are dropped; a value above 31 is refused.
  EXPECT_EQ(mirn::bech32::values_to_bytes(std::vector<std::uint8_t>{31, 31, 31}).value(),
            (std::vector<std::uint8_t>{0xff}));
  EXPECT_FALSE(mirn::bech32::values_to_bytes(std::vector<std::uint8_t>{32}).has_value());
  // 256 bits divided by 5 is 51.2, rounded up to 52.
  EXPECT_EQ(mirn::bech32::values_for_bytes(32), 52u);
}

}  // namespace
