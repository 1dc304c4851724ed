/*
 * Holds a fast JSON writer to the exact text of a slower reference that goes through a value
 * model. fast_text runs the fast path alone, so a line it quietly leaves to the model shows as
 * such instead of passing through payload_text. A table of edge cases, one large answer and random
 * floats go to both sides in both layouts, and the random ones use fixed seeds, so a failure
 * repeats. Other tests compare with texts written out by hand and check the streaming form, where
 * a sink receives the text in pieces and can stop it.
 */
#include "mirn/response_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>

namespace {

using mirn::response_text::Layout;
using mirn::response_text::payload_text;
using mirn::response_text::reference_payload_text;

constexpr Layout layouts[] = {Layout::Pretty, Layout::Compact};

// The fast path alone: its text, or nothing when it leaves the line to the value model.
std::optional<std::expected<std::string, std::string>> fast_text(const std::string& line, Layout layout) {
  std::string padded = line;
  // Reserving grows the capacity and not the size, so the writer gets at least 64 spare bytes
  // behind the text while the JSON itself stays the same.
  padded.reserve(line.size() + 64);
  std::string text;
  auto written = mirn::response_text::write_payload_fast(padded, layout, [&](std::string_view piece) {
    text.append(piece);
    return true;
  });
  // The result has two layers: no outer value means the line was left to the value model, while an
  // inner error is the text of a failed answer, such as the message beside "status":"error".
  if (!written) return std::nullopt;
  if (!*written) return std::unexpected(std::move(written->error()));
  return text;
}

// The fast path must say exactly what the value model says, for answers of every shape, and take every
// answer that is JSON: what it leaves to the value model is only what that refuses.
TEST(ResponseText, FastPathAgreesWithTheValueModel) {
  const std::string lines[] = {
      R"({"status":"ok","data":{"b":[1,2,{"d":null,"c":true}],"a":{}}})",
      R"({"status":"ok"})",
      R"({"data":null})",
      R"({"status":"ERROR","data":1})",
      R"({"status":"error","message":"boom"})",
      R"({"status":"error","message":["not text"]})",
      R"({"status":"error","message":"\u001b]0;PWNED\u0007\u001b[2J \u009b31m \u202e \u00e9"})",
      "{\"status\":\"error\",\"message\":\"" + std::string(5000, '9') + "\"}",
      R"({"status":"error"})",
      R"({"status":"\u0065rror","message":"b\u00e9\"","data":1})",
      R"({"status":"error","status":"ok","data":"last status wins"})",
      R"({"data":1,"data":2})",
      R"({"data":{"k":1,"k":2,"j":[],"k":3}})",
      R"({"data":{"B":1,"a":2,"\u00e9":3,"e\u0301":4,"":5}})",
      R"({"data":{"\u0062":1,"a":2,"b":3,"\/":4,"/":5,"\ud83d\ude00":6,"\u007f":7,"\u0000":8}})",
      R"({"data":[{"b":1,"a":2},{"b":1,"c":2},{"b":3,"a":4},{"b":5,"a":6,"a":7},{"b":0,"\u0061":8}]})",
      R"({"data":[{"k":{"b":1,"a":2}},{"k":{"b":1,"a":{"b":1,"a":2}}},{"k":{"b":[{"b":1,"a":2}],"a":3}}]})",
      R"([1,"two",3.5,-0,-0.0,1E2,1e23,-232151.058309,5e-324,2.5e-8])",
      R"({"data":[18446744073709551615,-9223372036854775808,18446744073709551616,-9223372036854775809]})",
      R"([9223372036854775807,9223372036854775808,99999999999999999999,-99999999999999999999,1234567890123456789])",
      R"([1e-400,-1e-400,2e-324,3e-324,-5e-324,1.7976931348623157e308,1e400,-1E+400,0e0,-0e-0])",
      R"({"data":[1e400]})",
      R"({"data":"esc \" \\ \/ \b \f \n \r \t \u0001 \u001f \u007f \u0000 caf\u00e9 \ud83d\ude00"})",
      "{\"data\":{\"\x7f\xc2\x9b\xe2\x80\xae\":"
      "\"\xc2\x80\xd8\x9c\xe2\x80\x8e\xe2\x81\xa9\xe2\x80\xa6\xc2\xa0\xf0\x9f\x98\x80\"}}",
      R"({"data":[0.0003,1e-7,1.5e+300,100000000000000000000.0,1.2345678901234568e20,1e21,-0.0,0.000001]})",
      " \t\r\n{ \"data\" : [ 1 , { \"b\" : \"x\" , \"a\" : [ ] } , { } ] } \n",
      R"("a string")",
      R"(  42  )",
      "-0",
      "true",
      std::string(512, '[') + std::string(512, ']'),
      "\xef\xbb\xbf{\"data\":1}",
      // Refused: the value model words the error.
      "",
      " ",
      "{\"data\":1} trailing",
      std::string("{\"data\":1}\0", 11),
      std::string("{\"data\":\"a\0b\"}", 15),
      std::string(513, '[') + std::string(513, ']'),
      "{\"data\":\"\\ud800\"}",
      "{\"data\":\"\\udc00\"}",
      "{\"data\":\"\\ud800\\u0041\"}",
      "{\"data\":\"\\u12\"}",
      "{\"data\":\"\\x\"}",
      "{\"a\":}",
      "{\"data\":\"abc",
      "[\"\\",
      "[\"a\tb\"]",
      "[\"\xc0\x80\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"\xf4\x90\x80\x80\"]",
      "[\"\xe2\x80\"]",
      "[1,]", "{,}", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "[tru]", "[truex]", "nul", "-", "1.", ".5", "+1", "01",
      "[01]", "1e", "1e+", "[-]", "[1 2]", "[1,2", "{\"a\":1", "[]]", "{}}", "\xff",
  };
  for (const auto& line : lines) {
    // Cut to 80 characters because some lines run to thousands.
    SCOPED_TRACE(line.substr(0, 80));
    for (const auto layout : layouts) {
      const auto reference = reference_payload_text(line, layout);
      // Compares text and failure text alike, whichever path payload_text took.
      EXPECT_EQ(payload_text(line, layout), reference);
      const auto fast = fast_text(line, layout);
      // A reference error comes in two sorts. One with this prefix means the line is not valid
      // JSON, and the fast path must then return nothing; any other, such as boom, is the answer's
      // own failure, which the fast path must give itself.
      const bool refused = !reference && reference.error().starts_with("invalid response JSON: ");
      // A byte order mark, which the value model skips, is left to it.
      const bool left = line.starts_with("\xef\xbb\xbf");
      if (refused) {
        EXPECT_FALSE(fast.has_value());
      } else if (!left) {
        ASSERT_TRUE(fast.has_value());
        EXPECT_EQ(*fast, reference);
      }
    }
  }
}

// Each peer lists its keys in falling order and gives z twice, first a random number and then i,
// so every object needs both sorting and a duplicate settled.
TEST(ResponseText, FastPathAgreesOnALargeRandomAnswer) {
  std::mt19937_64 rng(7);
  std::string line = R"({"status":"ok","data":{"peers":[)";
  for (int i = 0; i < 2000; ++i) {
    if (i) line += ',';
    // Shifting right by 2 leaves at most 62 bits, which fit a long long, so the cast and the minus
    // sign cannot overflow.
    line += "{\"z\":" + std::to_string(rng()) + ",\"y\":" + std::to_string(static_cast<double>(rng()) / 3.0) +
            ",\"x\":\"p" + std::to_string(i) + "\\n\",\"w\":[" + std::to_string(-static_cast<long long>(rng() >> 2)) +
            ",true,null,{}],\"z\":" + std::to_string(i) + "}";
  }
  line += "]}}";
  for (const auto layout : layouts) {
    const auto fast = fast_text(line, layout);
    ASSERT_TRUE(fast.has_value() && fast->has_value());
    EXPECT_EQ(*fast, reference_payload_text(line, layout));
  }
}

// Number texts in every form a daemon may write, read by both parsers: the same text comes out.
TEST(ResponseText, FastPathAgreesOnRandomFloats) {
  std::mt19937_64 rng(11);
  const char* const forms[] = {"%.17g", "%.3e", "%.0e", "%.6f", "%.12g"};
  for (int round = 0; round < 200; ++round) {
    std::string line = R"({"data":[)";
    for (int i = 0; i < 100; ++i) {
      double value;
      const std::uint64_t bits = rng();
      std::memcpy(&value, &bits, sizeof value);
      // Random bits reach all exponents, very small ones too, but also infinities and NaNs, which
      // JSON cannot write.
      if (!std::isfinite(value)) value = 0.5;
      // Every third number is a whole one below a million times a power of two from -70 to 69,
      // since random bits seldom give everyday sizes.
      if (i % 3 == 0)
        value = std::ldexp(static_cast<double>(rng() % 1000000), static_cast<int>(rng() % 140) - 70);
      // The longest text is %.6f of a value near the largest double: a sign, 309 digits, the point
      // and 6 decimals make 317 characters.
      char text[512];
      const char* form = forms[rng() % std::size(forms)];
      // Short forms lose digits, and %.0e can even round up to 2e+308, beyond the range of a
      // double. That does no harm, as both sides read the text and neither is compared with value.
      std::snprintf(text, sizeof text, form, value);
      if (i) line += ',';
      line += text;
    }
    line += "]}";
    SCOPED_TRACE(line.substr(0, 200));
    for (const auto layout : layouts) {
      const auto fast = fast_text(line, layout);
      ASSERT_TRUE(fast.has_value() && fast->has_value());
      ASSERT_EQ(*fast, reference_payload_text(line, layout));
    }
  }
}

TEST(ResponseText, GivesThePayloadOrTheFailureText) {
  EXPECT_EQ(payload_text(R"({"status":"ok","data":{"b":1,"a":[]}})"), "{\n  \"a\": [],\n  \"b\": 1\n}");
  EXPECT_EQ(payload_text(R"({"data":{"b":[1, {"d":2.50,"c":"x y"}],"a":{}}})", Layout::Compact),
            R"({"a":{},"b":[1,{"c":"x y","d":2.5}]})");
  EXPECT_EQ(payload_text(R"({"status":"error","message":"no"})").error(), "no");
  EXPECT_EQ(payload_text(R"({"status":"error","message":"\u001b]0;PWNED\u0007 \u202e"})").error(),
            "<U+001B>]0;PWNED<U+0007> <U+202E>");
  // Only the start is compared, which leaves the column and the parser's own wording free.
  EXPECT_TRUE(
      payload_text("nope").error().starts_with("invalid response JSON: parse error at line 1, column "));
}

}  // namespace

namespace {

// The 200,000 short strings make a line of about 1.7 million bytes.
TEST(ResponseText, LargePayloadsGoOutInPiecesAndStopWhenTheSinkRefuses) {
  std::string line = "{\"data\":[";
  for (int i = 0; i < 200000; ++i) line += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  line += "]}";
  std::vector<std::size_t> pieces;
  std::string joined;
  const auto written = mirn::response_text::write_payload(line, Layout::Pretty, [&](std::string_view piece) {
    pieces.push_back(piece.size());
    joined.append(piece);
    return true;
  });
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(*written);
  // Asks only for more than one piece, so the size of a piece can change without touching the
  // test.
  EXPECT_GT(pieces.size(), 1u);
  EXPECT_EQ(joined, reference_payload_text(line).value());

  int calls = 0;
  const auto refused = mirn::response_text::write_payload(line, Layout::Compact, [&](std::string_view) {
    ++calls;
    return false;
  });
  // A refusing sink is not an error: the outer result still holds a value, and that value is
  // false. The single call shows that the writer does not come back to a sink that has refused.
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(*refused);
  EXPECT_EQ(calls, 1);
}

}  // namespace
