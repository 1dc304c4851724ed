/*
 * Checks the text helpers that turn raw numbers, JSON members and labels into what the views
 * print. The formatters take plain values and are tested right at their unit boundaries. The field
 * helpers look a member up in a parsed answer and return "-" when it is absent or of the wrong
 * type, so a bad answer never shows as a real number. The nested throughput lookup gives the same
 * text for a number as the throughput formatter. The last test covers the spans and styles of
 * headers and key-value lines.
 */
#include "mirntop/ui/helpers.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "mirntop/answers.hpp"

namespace mirntop::ui::helpers {
namespace {


// The unit is chosen from the exact count, before rounding: 1048575 is still below 1024 * 1024, so
// it prints as 1024.0KB and not 1.0MB. GB is the largest unit and has two decimals, so the biggest
// 64-bit count becomes 2^34 GB.
TEST(FormatBytes, UnitBoundariesAndRounding) {
  const struct {
    std::uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0B"},
      {512, "512B"},
      {1023, "1023B"},
      {1024, "1.0KB"},
      {1536, "1.5KB"},
      {1048575, "1024.0KB"},
      {1048576, "1.0MB"},
      {3145728, "3.0MB"},
      {1073741823, "1024.0MB"},
      {1073741824, "1.00GB"},
      {1610612736, "1.50GB"},
      {std::numeric_limits<std::uint64_t>::max(), "17179869184.00GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_bytes(c.n), c.text) << c.n;
}

// As with bytes, rounding never moves a value to the next unit: 59999 ms is 59.999 s, shown as
// 60.0s, and minutes begin at exactly 60000.
TEST(FormatDuration, UnitBoundariesAndRounding) {
  const struct {
    std::uint64_t ms;
    const char* text;
  } cases[] = {
      {0, "0ms"},         {250, "250ms"},    {999, "999ms"},    {1000, "1.0s"},
      {1500, "1.5s"},     {59999, "60.0s"},  {60000, "1.0m"},   {90000, "1.5m"},
      {3599999, "60.0m"}, {3600000, "1.0h"}, {5400000, "1.5h"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration_ms(c.ms), c.text) << c.ms;
}

// A timestamp of 0 means "never", and one past now has no age. Both give "-", which keeps the
// unsigned subtraction now - then from wrapping. Equal times are a valid age of 0ms.
TEST(FormatElapsed, RefusesNeverAndTheFuture) {
  const std::uint64_t now = 1'700'000'000'000;
  EXPECT_EQ(format_elapsed_ms(0, now), "-");
  EXPECT_EQ(format_elapsed_ms(now + 1000, now), "-");
  EXPECT_EQ(format_elapsed_ms(now + 1, now), "-");
  EXPECT_EQ(format_elapsed_ms(now, now), "0ms");
  EXPECT_EQ(format_elapsed_ms(now - 1500, now), "1.5s");
  EXPECT_EQ(format_elapsed_ms(1, now), format_duration_ms(now - 1));
  // With the clock before the epoch (now 0) every time is in the future.
  EXPECT_EQ(format_elapsed_ms(5, 0), "-");
}

// The one-argument form reads the clock itself, a little after the test did. The minute of margin
// keeps the first time in the future, and one decimal of an hour hides the few milliseconds
// between the two readings.
TEST(FormatElapsed, UsesTheWallClock) {
  const std::uint64_t now = now_unix_ms();
  EXPECT_EQ(format_elapsed_ms(now + 60'000), "-");
  EXPECT_EQ(format_elapsed_ms(now - 3'600'000), "1.0h");
}

// Steps are 1000 here, not 1024. A scaled value below 10 gets two decimals, below 100 one,
// otherwise none, judged before rounding: 99999 scales to 99.999, keeps one decimal and prints
// 100.0 KB/s. A negative rate gives a bare 0, unlike a true zero.
TEST(FormatThroughput, UnitsAndDecimalsChosenBeforeRounding) {
  const struct {
    double r;
    const char* text;
  } cases[] = {
      {-1.0, "0 B/s"},         {0.0, "0.00 B/s"},       {9.999, "10.00 B/s"},  {123.0, "123 B/s"},
      {999.0, "999 B/s"},      {1000.0, "1.00 KB/s"},   {1500.0, "1.50 KB/s"}, {25000.0, "25.0 KB/s"},
      {99999.0, "100.0 KB/s"}, {999999.0, "1000 KB/s"}, {1e6, "1.00 MB/s"},    {2.5e9, "2.50 GB/s"},
      {1.5e12, "1500 GB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_throughput(c.r), c.text) << c.r;
}

TEST(TruncateHex, CutsToTheMaximumWithAnEllipsis) {
  const std::string hex64(64, 'a');
  const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // The mark counts toward the maximum: 16 leaves 13 digits plus three dots.
  EXPECT_EQ(truncate_hex(digits, 16), "0123456789abc...");
  EXPECT_EQ(truncate_hex(digits, 64), digits);
  EXPECT_EQ(truncate_hex(digits, 100), digits);
  // Below four there is no room for text beside the mark, which is still written whole, even when
  // that exceeds the maximum.
  EXPECT_EQ(truncate_hex("abcd", 3), "...");
  EXPECT_EQ(truncate_hex("abcd", 1), "...");
  EXPECT_EQ(truncate_hex("abcd", 0), "...");
  EXPECT_EQ(truncate_hex("abcd", 4), "abcd");
  EXPECT_EQ(truncate_hex("", 0), "");
}

TEST(TruncateHex, NeverSplitsACharacter) {
  // "é" is two bytes. Keeping 2 bytes of "aééb" would split the first one.
  EXPECT_EQ(truncate_hex("aééb", 5), "a...");
  EXPECT_EQ(truncate_hex("ééé", 5), "é...");
  // One byte is left beside the mark, which is half a character, so nothing of the text is kept.
  EXPECT_EQ(truncate_hex("ééé", 4), "...");
  EXPECT_EQ(truncate_hex("abcéé", 7), "abcéé");
}

TEST(Fields, StrAndU64ReadOnlyTheirOwnType) {
  const answers::Parsed v = answers::parse(R"({"s":"text","empty":"","n":7,"neg":-5,"float":3.0,"digits":"7",
                                 "big":18446744073709551615,"null":null,"b":true})");
  EXPECT_EQ(str_field(v, "s"), "text");
  EXPECT_EQ(str_field(v, "empty"), "");
  EXPECT_EQ(str_field(v, "n"), "-");
  EXPECT_EQ(str_field(v, "missing"), "-");
  EXPECT_EQ(str_field(answers::parse(R"(["s"])"), "s"), "-");
  // The text is borrowed from the value.
  EXPECT_EQ(str_field(v, "s").data(), as_str(v["s"])->data());

  EXPECT_EQ(u64_field(v, "n"), "7");
  EXPECT_EQ(u64_field(v, "big"), "18446744073709551615");
  // A whole float such as 3.0 and a string of digits are refused too: there is no conversion
  // between JSON types.
  for (const char* key : {"neg", "float", "digits", "null", "b", "missing"})
    EXPECT_EQ(u64_field(v, key), "-") << key;
  EXPECT_EQ(u64_field(answers::parse("7"), "n"), "-");
}

TEST(Fields, NestedLookups) {
  const answers::Parsed v = answers::parse(R"({"m":{"int":2,"neg":-3,"f":0.125,"s":"1.5","big":18446744073709551615},
                                 "num":4, "p":{"first":"x","second":1.0}, "q":{"second":0.5}})");
  EXPECT_EQ(nested_u64(v, "m", "int"), "2");
  EXPECT_EQ(nested_u64(v, "m", "neg"), "-");
  EXPECT_EQ(nested_u64(v, "m", "f"), "-");
  EXPECT_EQ(nested_u64(v, "num", "int"), "-");
  EXPECT_EQ(nested_u64(v, "none", "int"), "-");

  EXPECT_EQ(nested_f64(v, "m", "int", 2), "2.00");
  EXPECT_EQ(nested_f64(v, "m", "neg", 1), "-3.0");
  EXPECT_EQ(nested_f64(v, "m", "f", 0), "0");
  EXPECT_EQ(nested_f64(v, "m", "f", 4), "0.1250");
  // Reading as a double rounds 2^64 - 1 up to 2^64, hence the last digit 6 where u64_field prints
  // 5.
  EXPECT_EQ(nested_f64(v, "m", "big", 0), "18446744073709551616");
  EXPECT_EQ(nested_f64(v, "m", "s", 2), "-");
  EXPECT_EQ(nested_f64(v, "num", "int", 2), "-");
  EXPECT_EQ(nested_f64(v, "m", "missing", 2), "-");

  // The first key wins whenever it is there, even when it holds no number.
  EXPECT_EQ(nested_f64_prefer(v, "p", "first", "second", 1), "-");
  EXPECT_EQ(nested_f64_prefer(v, "q", "first", "second", 1), "0.5");
  EXPECT_EQ(nested_f64_prefer(v, "m", "f", "int", 3), "0.125");
  EXPECT_EQ(nested_f64_prefer(v, "m", "x", "y", 3), "-");
  EXPECT_EQ(nested_f64_prefer(v, "num", "x", "y", 3), "-");

  EXPECT_EQ(nested_throughput(v, "m", "int"), "2.00 B/s");
  // A negative rate is still a number, so it shows as zero; "-" is kept for members that are
  // missing or not numeric.
  EXPECT_EQ(nested_throughput(v, "m", "neg"), "0 B/s");
  EXPECT_EQ(nested_throughput(v, "m", "s"), "-");
  EXPECT_EQ(nested_throughput(v, "x", "s"), "-");
}

TEST(StyledLines, SectionHeaderAndKeyValue) {
  const tui::Line header = section_header("Forwarding");
  ASSERT_EQ(header.spans.size(), 1U);
  EXPECT_EQ(header.spans[0].content, "  Forwarding");
  EXPECT_EQ(header.spans[0].style, tui::Style().fg(tui::Color::Cyan).add_modifier(tui::Modifier::Bold));
  EXPECT_EQ(header.style, tui::Style());

  const tui::Line kv = kv_line("Peers", "12");
  ASSERT_EQ(kv.spans.size(), 2U);
  EXPECT_EQ(kv.spans[0].content, "    Peers: ");
  EXPECT_EQ(kv.spans[0].style, tui::Style().fg(tui::Color::DarkGray));
  EXPECT_EQ(kv.spans[1].content, "12");
  EXPECT_EQ(kv.spans[1].style, tui::Style());
}

}  // namespace
}  // namespace mirntop::ui::helpers
