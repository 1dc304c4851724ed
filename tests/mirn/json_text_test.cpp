#include "mirn/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using mirn::json_text::compact;
using mirn::json_text::parse;
using mirn::json_text::pretty;

std::string reformat(const std::string& text) {
  auto value = parse(text);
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
  EXPECT_EQ(compact(*parse(R"({"b":1,"B":2,"a":3,"\u00e9":4,"a":5})")), "{\"B\":2,\"a\":5,\"b\":1,\"\xc3\xa9\":4}");
}

TEST(JsonText, NumbersKeepIntegersExactAndFloatsShortest) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "18446744073709551616.0"},  // beyond 64 bits: a float
      {"-232151.058309", "-232151.058309"},
      {"1e23", "1e+23"},
      {"0.1", "0.1"},
      {"1.0", "1.0"},  // stays a float when read back
      {"1E2", "100.0"},
      {"2.5e-8", "2.5e-08"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(reformat(input), expected) << input;
    // What is written reads back as the same value.
    EXPECT_EQ(*parse(expected), *parse(input)) << input;
  }
}

TEST(JsonText, StringsEscapeOnlyWhatJsonRequires) {
  const std::string raw = std::string("q\" b\\ \b\f\n\r\t \x01\x1f \x7f caf\xc3\xa9 ") + std::string(1, '\0');
  std::string out;
  mirn::json_text::write_string(out, raw);
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f \x7f caf\xc3\xa9 \\u0000\"");
  EXPECT_EQ(parse(out)->get<std::string>(), raw);
}

TEST(JsonText, ParseErrorsNameLineAndColumnWithoutTheLibraryPrefix) {
  const auto empty = parse("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().find("[json.exception"), std::string::npos);
  EXPECT_NE(empty.error().find("line 1, column 1"), std::string::npos) << empty.error();
  EXPECT_NE(empty.error().find("unexpected end of input"), std::string::npos) << empty.error();

  EXPECT_FALSE(parse("{} x").has_value());   // only one value
  EXPECT_EQ(parse(std::string("{\"a\":1}\n \0 junk", 14)).error(),
            "parse error at line 2, column 2: unexpected NUL byte; expected end of input");
  EXPECT_FALSE(parse("{\"a\":1,}").has_value());
  const auto second_line = parse("{\n  \"a\": tru }");
  ASSERT_FALSE(second_line.has_value());
  EXPECT_NE(second_line.error().find("line 2"), std::string::npos) << second_line.error();
}

TEST(JsonText, ParseErrorsNeverCarryControlCharacters) {
  for (const std::string& bad : {std::string("\"\x1b[31mred"), std::string("[\x7f]"), std::string("[\xc2\x9b]"),
                                std::string("\"a\0b\"", 5)}) {
    const auto result = parse(bad);
    ASSERT_FALSE(result.has_value());
    for (const unsigned char c : result.error()) {
      EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "control byte " << int(c) << " in: " << result.error();
    }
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
  for (int i = 0; i < 600; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse(objects).error(), "nesting deeper than 512 levels");
}

}  // namespace
