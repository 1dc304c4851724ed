/*
 * Checks that JSON text is parsed into a value or an error string, and that values are written
 * back in one exact form, either compact or indented. Layout, number and string tests compare the
 * output character by character, and numbers and strings are also read back to show that nothing
 * was lost. Random doubles are measured against the C library's own conversions. The remaining
 * tests feed malformed or deeply nested text and look at the errors.
 */
#include "mirn/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

using mirn::json_text::compact;
using mirn::json_text::parse;
using mirn::json_text::pretty;

std::string reformat(const std::string& text) {
  auto value = parse(text);
  // The message is evaluated only when the check fails, so error() is not called on a good result.
  // A failed parse then yields an empty string, which the caller's comparison reports as well.
  EXPECT_TRUE(value.has_value()) << value.error();
  return value ? pretty(*value) : "";
}

TEST(JsonText, PrettyLayoutSortsKeysAndIndentsTwoBlanksPerLevel) {
  EXPECT_EQ(reformat(R"({"b":1,"a":{"d":[1,{},[]],"c":"x"},"e":true,"f":null})"),
            "{\n"
            "  \"a\": {\n"
            "    \"c\": \"x\",\n"
            "    \"d\": [\n"
            "      1,\n"
            "      {},\n"
            "      []\n"
            "    ]\n"
            "  },\n"
            "  \"b\": 1,\n"
            "  \"e\": true,\n"
            "  \"f\": null\n"
            "}");
  EXPECT_EQ(reformat("{}"), "{}");
  EXPECT_EQ(reformat("[]"), "[]");
  EXPECT_EQ(reformat(R"("just a string")"), R"("just a string")");
  EXPECT_EQ(reformat("  false  "), "false");
}

TEST(JsonText, KeysAreOrderedByBytesAndTheLastDuplicateWins) {
  // Byte order puts 'B' (0x42) before 'a' (0x61) and 'b' (0x62); the accented letter comes last
  // because its UTF-8 form starts with 0xc3. Of the values 3 and 5 for "a", the later one stays.
  EXPECT_EQ(compact(*parse(R"({"b":1,"B":2,"a":3,"\u00e9":4,"a":5})")),
            "{\"B\":2,\"a\":5,\"b\":1,\"\xc3\xa9\":4}");
}

TEST(JsonText, NumbersKeepIntegersExactAndFloatsInEcmaScriptForm) {
  // A fraction or exponent in the input makes a float, and ".0" keeps that visible in a whole
  // number: 1E2 becomes 100.0. Nonzero floats use plain notation from 0.000001 up to just below
  // 1e21, and an exponent outside that range. Negative zero keeps its sign only as a float.
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "18446744073709552000.0"},  // beyond 64 bits: a float, no false digits
      {"-232151.058309", "-232151.058309"},
      {"0.0003", "0.0003"},
      {"0.000001", "0.000001"},
      {"0.0000012345", "0.0000012345"},
      {"1e-7", "1e-7"},
      {"-1.25e-7", "-1.25e-7"},
      {"1.5e+300", "1.5e+300"},
      {"100000000000000000000.0", "100000000000000000000.0"},
      {"1.2345678901234568e20", "123456789012345680000.0"},
      {"123456789012345680000.0", "123456789012345680000.0"},
      {"1e+21", "1e+21"},
      {"1e21", "1e+21"},
      {"1e23", "1e+23"},
      {"-0.0", "-0.0"},
      {"0.0", "0.0"},
      {"0.1", "0.1"},
      {"1.0", "1.0"},
      {"1E2", "100.0"},
      {"123.456", "123.456"},
      {"2.5e-8", "2.5e-8"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(reformat(input), expected) << input;
    // What is written reads back as the same value, of the same kind.
    const auto back = parse(expected);
    ASSERT_TRUE(back.has_value()) << expected;
    // The kind needs its own check because the library's == treats an integer and a float of equal
    // value as equal.
    EXPECT_EQ(back->is_number_float(), parse(input)->is_number_float()) << input;
    EXPECT_EQ(*back, *parse(input)) << input;
  }
}

// Against printf as an independent measure: the fewest significant digits that read back as the same
// double, and the notation the value's size calls for.
TEST(JsonText, RandomFloatsUseTheFewestDigitsAndTheRightNotation) {
  // The fixed seed repeats the same values on each run. Random bits copied into a double can give
  // any exponent; infinities and NaN are skipped because JSON has no number for them.
  std::mt19937_64 rng(20);
  for (int i = 0; i < 20000; ++i) {
    double value;
    const std::uint64_t bits = rng();
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    // Raw random bits seldom land near the notation limits. Even passes therefore scale a number
    // from 0.5 to 1.5 by a power between 2^-80 and 2^79, about 4e-25 to 9e23, which spans both
    // limits. A huge input has no fraction and gives 0.5, hence an exact power of two.
    if (i % 2 == 0)
      value = std::ldexp(std::fmod(std::abs(value), 1.0) + 0.5, static_cast<int>(rng() % 160) - 80);
    const std::string text = compact(nlohmann::json(value));
    SCOPED_TRACE(text);
    const double back = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0);

    // printf gives the nearest decimal of each length; beside a power of two the one next to it can be
    // the one that reads back, so both neighbours are tried too.
    const auto reads_back_with = [&](int digits) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, std::abs(value));
      std::string mantissa;
      const char* p = buffer;
      for (; *p != 'e'; ++p) {
        if (*p != '.') mantissa += *p;
      }
      const int exponent = std::atoi(p + 1) - (digits - 1);
      for (const long long delta : {-1LL, 0LL, 1LL}) {
        const std::string candidate =
            std::to_string(std::stoll(mantissa) + delta) + "e" + std::to_string(exponent);
        if (std::strtod(candidate.c_str(), nullptr) == std::abs(value)) return true;
      }
      return false;
    };
    // Seventeen significant digits are enough to identify any finite double, so the search stops
    // there.
    int fewest = 1;
    while (fewest < 17 && !reads_back_with(fewest)) ++fewest;
    const auto e = text.find('e');
    std::string significant;
    for (const char c : text.substr(0, e)) {
      if (c >= '0' && c <= '9') significant += c;
    }
    // Leading zeros only place the decimal point: 0.0003 has one significant digit.
    significant.erase(0, significant.find_first_not_of('0'));
    // Zeros that end a whole number do not count either: "1200.0" gives 12000, then 1200, then 12.
    if (e == std::string::npos && text.ends_with(".0")) {
      significant.erase(significant.size() - 1);  // the added ".0"
      significant.erase(significant.find_last_not_of('0') + 1);
    }
    EXPECT_EQ(static_cast<int>(significant.size()), fewest);

    const double magnitude = std::abs(value);
    EXPECT_EQ(e == std::string::npos, magnitude >= 1e-6 && magnitude < 1e21);
    if (e != std::string::npos) {
      ASSERT_LT(e + 2, text.size());
      EXPECT_TRUE(text[e + 1] == '+' || text[e + 1] == '-');
      EXPECT_NE(text[e + 2], '0') << "no padded exponent";
    }
  }
}

TEST(JsonText, StringsEscapeWhatJsonRequiresAndWhatATerminalActsOn) {
  const std::string raw = std::string("q\" b\\ \b\f\n\r\t \x01\x1f caf\xc3\xa9 ") + std::string(1, '\0');
  std::string out;
  mirn::json_text::write_string(out, raw);
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f caf\xc3\xa9 \\u0000\"");
  EXPECT_EQ(parse(out)->get<std::string>(), raw);

  // DEL, C1 and the bidirectional controls are escaped; their neighbours and other characters that
  // share their lead bytes are not.
  const std::pair<const char*, const char*> cases[] = {
      {"\x7f", "\\u007f"},
      {"\xc2\x80", "\\u0080"},
      {"\xc2\x9b", "\\u009b"},
      {"\xc2\x9f", "\\u009f"},
      {"\xd8\x9c", "\\u061c"},
      {"\xe2\x80\x8e", "\\u200e"},
      {"\xe2\x80\x8f", "\\u200f"},
      {"\xe2\x80\xaa", "\\u202a"},
      {"\xe2\x80\xae", "\\u202e"},
      {"\xe2\x81\xa6", "\\u2066"},
      {"\xe2\x81\xa9", "\\u2069"},
      {"\xc2\xa0", "\xc2\xa0"},
      {"\xd8\x9b", "\xd8\x9b"},
      {"\xe2\x80\x8d", "\xe2\x80\x8d"},
      {"\xe2\x80\x90", "\xe2\x80\x90"},
      {"\xe2\x80\xa6", "\xe2\x80\xa6"},
      {"\xe2\x80\xaf", "\xe2\x80\xaf"},
      {"\xe2\x81\xa5", "\xe2\x81\xa5"},
      {"\xe2\x81\xaa", "\xe2\x81\xaa"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& [input, expected] : cases) {
    // The letters on both sides show that an escape replaces exactly its own bytes. The table
    // probes the edges of the escaped ranges: U+202E is escaped, while U+202F stays as it is.
    const std::string text = std::string("a") + input + "b";
    std::string written;
    mirn::json_text::write_string(written, text);
    EXPECT_EQ(written, std::string("\"a") + expected + "b\"") << testing::PrintToString(input);
    EXPECT_EQ(parse(written)->get<std::string>(), text);
  }
}

TEST(JsonText, ParseErrorsNameLineAndColumnWithoutTheLibraryPrefix) {
  const auto empty = parse("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().find("[json.exception"), std::string::npos);
  EXPECT_NE(empty.error().find("line 1, column 1"), std::string::npos) << empty.error();
  EXPECT_NE(empty.error().find("unexpected end of input"), std::string::npos) << empty.error();

  EXPECT_FALSE(parse("{} x").has_value());  // only one value
  // The explicit length keeps the zero byte and what follows; a plain C string would end there and
  // be valid JSON. One blank precedes it on the second line, hence column 2.
  EXPECT_EQ(parse(std::string("{\"a\":1}\n \0 junk", 14)).error(),
            "parse error at line 2, column 2: unexpected NUL byte; expected end of input");
  EXPECT_FALSE(parse("{\"a\":1,}").has_value());
  const auto second_line = parse("{\n  \"a\": tru }");
  ASSERT_FALSE(second_line.has_value());
  EXPECT_NE(second_line.error().find("line 2"), std::string::npos) << second_line.error();
}

TEST(JsonText, ParseErrorsNeverCarryControlCharacters) {
  for (const std::string& bad : {std::string("\"\x1b[31mred"), std::string("[\x7f]"),
                                 std::string("[\xc2\x9b]"), std::string("\"a\0b\"", 5)}) {
    const auto result = parse(bad);
    ASSERT_FALSE(result.has_value());
    for (const unsigned char c : result.error()) {
      EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "control byte " << int(c) << " in: " << result.error();
    }
    // In UTF-8 this control is two bytes above 0x7f, which the byte test lets through, so the pair
    // is searched for.
    EXPECT_EQ(result.error().find("\xc2\x9b"), std::string::npos);
  }
}

TEST(JsonText, NestingIsBoundedSoNothingCanExhaustTheStack) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(mirn::json_text::max_depth)).has_value());
  for (const std::size_t depth : {mirn::json_text::max_depth + 1, std::size_t{100000}}) {
    const auto result = parse(nested(depth));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "nesting deeper than 512 levels");
  }
  // Unclosed nesting and objects count alike.
  EXPECT_FALSE(parse(std::string(100000, '[')).has_value());
  std::string objects;
  // 600 opened objects exceed the 512 levels and are never closed; the error names the depth, not
  // the missing end.
  for (int i = 0; i < 600; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse(objects).error(), "nesting deeper than 512 levels");
}

}  // namespace
