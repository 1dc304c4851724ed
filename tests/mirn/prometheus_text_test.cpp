#include "mirn/prometheus_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using mirn::prometheus_text::Identities;
using mirn::prometheus_text::Type;
using mirn::prometheus_text::Writer;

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

// Escapes the format reads back for what would end a value or a line; every other control character
// and every byte that is not UTF-8 in the visible form mirnctl uses for outside text everywhere.
TEST(PrometheusText, LabelValuesEscapeWhatWouldEndThemAndShowControlsVisibly) {
  struct Case {
    std::string in;
    std::string label;  // as a label value
    std::string help;   // as a HELP text
  };
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"back\\slash", "back\\\\slash", "back\\\\slash"},
      {"say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {"\\n", "\\\\n", "\\\\n"},  // a literal backslash-n stays two characters
      {"tab\tand\rcr", "tab<U+0009>and<U+000D>cr", "tab<U+0009>and<U+000D>cr"},
      {"caf\xC3\xA9 \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xF0\x9F\x9A\x80"},
      {"line\xE2\x80\xA8sep", "line\xE2\x80\xA8sep", "line\xE2\x80\xA8sep"},  // printable, not a control
      {"\x1B]0;title\x07", "<U+001B>]0;title<U+0007>", "<U+001B>]0;title<U+0007>"},
      {"\xC2\x9B"
       "31m",
       "<U+009B>31m", "<U+009B>31m"},
      {"\xE2\x80\xAE"
       "abc",
       "<U+202E>abc", "<U+202E>abc"},
      {"del\x7F", "del<U+007F>", "del<U+007F>"},
      {"bad \xFF byte", "bad <0xFF> byte", "bad <0xFF> byte"},
      {"cut \xC3", "cut <0xC3>", "cut <0xC3>"},                      // a sequence cut off at the end
      {"\xC0\xAF", "<0xC0><0xAF>", "<0xC0><0xAF>"},                  // overlong '/'
      {"\xED\xA0\x80", "<0xED><0xA0><0x80>", "<0xED><0xA0><0x80>"},  // surrogate
      {"\xC3\"", "<0xC3>\\\"", "<0xC3>\""},  // a broken sequence does not swallow the quote
      {std::string("nul\0in", 6), "nul<U+0000>in", "nul<U+0000>in"},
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

// The text of an exposition and the pieces it went out in.
struct Written {
  std::string text;
  std::vector<std::size_t> pieces;
};

TEST(PrometheusText, WriterWritesEachFamilyWithHelpTypeAndEachLabelSetOnce) {
  Written out;
  Writer w([&](std::string_view piece) {
    out.text += piece;
    out.pieces.push_back(piece.size());
    return true;
  });
  w.family("mirn_things_total", "Things seen.\nSecond \\ line.", Type::Counter);
  w.add({{"kind", "a"}, {"name", "x\"y"}}, std::uint64_t{3});
  w.add({{"kind", "b"}, {"name", ""}}, 0.5);                   // an empty value is no label at all
  w.add({{"kind", "a"}, {"name", "x\"y"}}, std::uint64_t{4});  // same series again: dropped
  w.add({{"kind", "b"}}, std::uint64_t{9});                    // equal to {kind="b",name=""}: dropped
  w.add({{"kind", "\x1B"}}, std::uint64_t{5});
  w.add({{"kind", "<U+001B>"}}, std::uint64_t{6});  // shown the same as the one before: dropped
  EXPECT_EQ(w.size(), 3u);
  EXPECT_EQ(w.dropped(), 3u);
  w.family("mirn_level", "A level.");  // no samples: no trace of it
  w.family("mirn_items", "Items.");
  Identities ids;
  const auto alice = ids.admit({{"npub", "npub1a"}, {"name", "alice"}});
  ASSERT_TRUE(alice);
  EXPECT_FALSE(ids.admit({{"npub", "npub1a"}, {"name", "alice"}})) << "the same item twice";
  EXPECT_FALSE(ids.admit({{"npub", ""}})) << "an item without labels";
  w.add(*alice, std::uint64_t{1});
  w.add(*alice, {{"direction", "forward"}, {"via", ""}}, 0.25);
  EXPECT_EQ(out.text, "") << "nothing goes out before a piece is full";
  EXPECT_TRUE(w.finish());
  EXPECT_EQ(out.text,
            "# HELP mirn_things_total Things seen.\\nSecond \\\\ line.\n"
            "# TYPE mirn_things_total counter\n"
            "mirn_things_total{kind=\"a\",name=\"x\\\"y\"} 3\n"
            "mirn_things_total{kind=\"b\"} 0.5\n"
            "mirn_things_total{kind=\"<U+001B>\"} 5\n"
            "# HELP mirn_items Items.\n"
            "# TYPE mirn_items gauge\n"
            "mirn_items{npub=\"npub1a\",name=\"alice\"} 1\n"
            "mirn_items{npub=\"npub1a\",name=\"alice\",direction=\"forward\"} 0.25\n");
}

TEST(PrometheusText, WriterHandsOverWholeLinesAsPiecesFillAndStopsAtARefusal) {
  Written out;
  bool accept = true;
  Writer w(
      [&](std::string_view piece) {
        if (!accept) return false;
        out.text += piece;
        out.pieces.push_back(piece.size());
        return true;
      },
      100);
  w.family("mirn_n", "N.");
  for (std::uint64_t i = 0; i < 50; ++i) w.add({{"i", std::to_string(i)}}, i);
  const std::size_t before = out.pieces.size();
  EXPECT_GT(before, 1u);
  for (const std::size_t piece : out.pieces) EXPECT_LT(piece, 100u + 32u);
  EXPECT_EQ(out.text.back(), '\n') << "a piece ends at the end of a line";
  accept = false;
  for (std::uint64_t i = 50; i < 100; ++i) w.add({{"i", std::to_string(i)}}, i);
  EXPECT_TRUE(w.failed());
  EXPECT_FALSE(w.finish());
  EXPECT_EQ(out.pieces.size(), before) << "nothing after the refusal";
}

}  // namespace
