// Numbers beyond the range of a double, as every reader of the project takes them: an infinity of
// their sign (zero below the smallest), written as the largest double of that sign.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "mirn/json/document.hpp"
#include "mirn/json_text.hpp"
#include "mirn/response_text.hpp"

namespace {

using mirn::response_text::Layout;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double largest = std::numeric_limits<double>::max();

struct Case {
  std::string token;
  double value;
  std::string text;  // as written back
};

const Case cases[] = {
    {"1e400", inf, "1.7976931348623157e+308"},
    {"-1e400", -inf, "-1.7976931348623157e+308"},
    {"1E+999", inf, "1.7976931348623157e+308"},
    {"-0.5e310", -inf, "-1.7976931348623157e+308"},
    {"1" + std::string(400, '0'), inf, "1.7976931348623157e+308"},
    {"-1" + std::string(309, '0') + ".5", -inf, "-1.7976931348623157e+308"},
    {"179.77e306", inf, "1.7976931348623157e+308"},
    {"1e99999999999999999999", inf, "1.7976931348623157e+308"},
    {"1e9223372036854775807", inf, "1.7976931348623157e+308"},
    {"-10e-9223372036854775808", -0.0, "-0.0"},
    // In range, or below the smallest double: as before.
    {"1.7976931348623157e308", largest, "1.7976931348623157e+308"},
    {"-1e308", -1e308, "-1e+308"},
    {"1e-400", 0.0, "0.0"},
    {"1000000e-99999999999999999999", 0.0, "0.0"},
    {"0e99999", 0.0, "0.0"},
};

TEST(NumberRange, EveryReaderTakesNumbersBeyondADoubleAsInfinities) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token.substr(0, 40));
    // Beside a number written like the reference reader's stand-in, and a string that only looks like one.
    const std::string line =
        R"({"status":"ok","data":{"v":)" + c.token + R"(,"list":[0E0,)" + c.token + R"(,"1e400",-0E0]}})";
    const std::string compact = R"({"list":[0.0,)" + c.text + R"(,"1e400",-0.0],"v":)" + c.text + "}";
    const std::string pretty = "{\n  \"list\": [\n    0.0,\n    " + c.text +
                               ",\n    \"1e400\",\n    -0.0\n  ],\n"
                               "  \"v\": " +
                               c.text + "\n}";
    std::string padded = line;
    padded.reserve(line.size() + 64);
    EXPECT_EQ(mirn::response_text::payload_text(padded, Layout::Compact), compact);
    EXPECT_EQ(mirn::response_text::payload_text(padded, Layout::Pretty), pretty);
    EXPECT_EQ(mirn::response_text::reference_payload_text(line, Layout::Compact), compact);
    EXPECT_EQ(mirn::response_text::reference_payload_text(line, Layout::Pretty), pretty);

    const auto reference = mirn::json_text::parse(line);
    ASSERT_TRUE(reference) << reference.error();
    EXPECT_EQ((*reference)["data"]["v"].get<double>(), c.value);
    EXPECT_EQ((*reference)["data"]["list"][1].get<double>(), c.value);
    EXPECT_EQ((*reference)["data"]["list"][0].get<double>(), 0.0);

    for (const std::size_t readable : {std::size_t{0}, mirn::json::readable_padding}) {
      const auto doc = mirn::json::Document::parse(std::string_view(padded), readable);
      ASSERT_TRUE(doc) << doc.error();
      const auto data = doc->root().member("data");
      EXPECT_EQ(data.member("v").f64(), c.value);
      EXPECT_EQ((*data.member("list").elements().begin()).f64(), 0.0);
      EXPECT_EQ(data.member("v").json(), c.text);
    }
  }
}

// One such number deep in a large answer changes only its own value; what is wrong around it is still
// refused, with the text the reference reader gives.
TEST(NumberRange, AnswersAroundThemAreReadWhole) {
  std::string line = R"({"data":[)";
  for (int i = 0; i < 20000; ++i) line += (i == 12345 ? "-1e400" : std::to_string(i) + ".5") + ",";
  line += "0]}";
  line.reserve(line.size() + 64);
  for (const auto layout : {Layout::Compact, Layout::Pretty}) {
    const auto fast = mirn::response_text::payload_text(line, layout);
    ASSERT_TRUE(fast) << fast.error();
    EXPECT_EQ(fast, mirn::response_text::reference_payload_text(line, layout));
  }
  const auto doc = mirn::json::Document::parse(line);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().member("data").size(), 20001u);

  for (const std::string bad : {R"({"data":[1e400,x]})", R"({"data":[1e400)", R"({"data":[1e400 1]})",
                                R"({"data":[01e400]})", R"({"data":[1e400.5]})"}) {
    SCOPED_TRACE(bad);
    const auto reference = mirn::json_text::parse(bad);
    ASSERT_FALSE(reference);
    EXPECT_EQ(mirn::response_text::payload_text(bad).error(), "invalid response JSON: " + reference.error());
    const auto doc = mirn::json::Document::parse(bad);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), reference.error());
  }
}

}  // namespace
