/*
 * Checks the Prometheus text format from single pieces up to a whole metric family. Label values,
 * HELP texts and numbers are first tested alone, through helpers that append to an empty string. A
 * Family then combines them: samples are added one by one, repeated label sets are dropped and
 * counted, and write produces the HELP and TYPE lines followed by the samples.
 */
#include "mirn/prometheus_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using mirn::prometheus_text::Family;
using mirn::prometheus_text::Type;

std::string label_value(std::string_view value) {
  std::string out;
  mirn::prometheus_text::append_label_value(out, value);
  return out;
}

std::string help(std::string_view text) {
  std::string out;
  mirn::prometheus_text::append_help(out, text);
  return out;
}

TEST(PrometheusText, LabelValuesEscapeWhatWouldEndThemAndReplaceWhatIsNotUtf8) {
  struct Case {
    std::string in;
    std::string label;  // as a label value
    std::string help;   // as a HELP text
  };
  // Quotes are escaped only in label values, where they would end the text; HELP text runs to the
  // end of its line, so there only backslash and newline matter. In the malformed sequences here
  // each bad byte becomes its own U+FFFD (EF BF BD): the overlong pair gives two, the surrogate
  // three.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"back\\slash", "back\\\\slash", "back\\\\slash"},
      {"say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {"\\n", "\\\\n", "\\\\n"},                             // a literal backslash-n stays two characters
      {"tab\tand\rcr", "tab\tand\rcr", "tab\tand\rcr"},     // allowed as they are
      {"caf\xC3\xA9 \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xF0\x9F\x9A\x80"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xC3", "cut \xEF\xBF\xBD", "cut \xEF\xBF\xBD"},  // a sequence cut off at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xC3\"", "\xEF\xBF\xBD\\\"", "\xEF\xBF\xBD\""},      // a broken sequence does not swallow the quote
      {std::string("nul\0in", 6), std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(label_value(c.in), c.label);
    EXPECT_EQ(help(c.in), c.help);
  }
}

TEST(PrometheusText, ValuesAreExactIntegersOrShortestFloats) {
  // The argument's type selects the format, so callers spell out std::uint64_t where they want an
  // integer.
  const auto text = [](auto value) {
    std::string out;
    mirn::prometheus_text::append_value(out, value);
    return out;
  };
  EXPECT_EQ(text(std::uint64_t{0}), "0");
  // A detour through double would round this to 18446744073709551616, so the exact text shows that
  // integers stay integers.
  EXPECT_EQ(text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(text(0.1), "0.1");
  EXPECT_EQ(text(-2.5), "-2.5");
  EXPECT_EQ(text(1e300), "1e+300");
  EXPECT_EQ(text(std::nan("")), "NaN");
  EXPECT_EQ(text(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(text(-std::numeric_limits<double>::infinity()), "-Inf");
}

TEST(PrometheusText, FamilyWritesHelpTypeAndEachLabelSetOnce) {
  Family family("mirn_things_total", "Things seen.\nSecond \\ line.", Type::Counter);
  family.add({{"kind", "a"}, {"name", "x\"y"}}, std::uint64_t{3});
  family.add({{"kind", "b"}, {"name", ""}}, 0.5);         // an empty value is no label at all
  // The first sample of a series wins: the output keeps 3, and this 4 only raises the dropped
  // count.
  family.add({{"kind", "a"}, {"name", "x\"y"}}, std::uint64_t{4});  // same series again: dropped
  family.add({{"kind", "b"}}, std::uint64_t{9});           // equal to {kind="b",name=""}: dropped
  std::string out;
  family.write(out);
  EXPECT_EQ(out,
            "# HELP mirn_things_total Things seen.\\nSecond \\\\ line.\n"
            "# TYPE mirn_things_total counter\n"
            "mirn_things_total{kind=\"a\",name=\"x\\\"y\"} 3\n"
            "mirn_things_total{kind=\"b\"} 0.5\n");
  EXPECT_EQ(family.size(), 2u);
  EXPECT_EQ(family.dropped(), 2u);

  Family gauge("mirn_level", "A level.", Type::Gauge);
  std::string empty;
  gauge.write(empty);
  EXPECT_EQ(empty, "") << "a family without samples writes nothing";
  // An empty label set is a series too and is written without braces. The second add repeats it,
  // so the value stays 1.
  gauge.add({}, std::uint64_t{1});
  gauge.add({}, std::uint64_t{2});
  gauge.write(empty);
  EXPECT_EQ(empty, "# HELP mirn_level A level.\n# TYPE mirn_level gauge\nmirn_level 1\n");
}

}  // namespace
