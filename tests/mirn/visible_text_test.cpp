/*
 * Checks how show makes text from outside fit to print: control and bidi characters become
 * <U+XXXX>, bytes that are not UTF-8 become <0xXX>, and other characters pass unchanged. A second
 * test covers the length limit.
 */
#include "mirn/visible_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using mirn::visible_text::show;

TEST(VisibleText, ControlsAndBytesThatAreNotUtf8AreShownAsTheirNumbers) {
  // The csi literal is split because a hex escape takes all hex digits that follow, so \x9b would
  // swallow the 31.
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b]0;PWNED\x07\x1b[2J", "<U+001B>]0;PWNED<U+0007><U+001B>[2J"},
      {"a\nb\tc\rd", "a<U+000A>b<U+0009>c<U+000D>d"},
      {std::string("nul\0", 4), "nul<U+0000>"},
      {"del\x7f", "del<U+007F>"},
      {"csi\xc2\x9b"
       "31m \xc2\x80 \xc2\x9f",
       "csi<U+009B>31m <U+0080> <U+009F>"},
      {"\xd8\x9c \xe2\x80\x8e \xe2\x80\x8f \xe2\x80\xaa \xe2\x80\xae \xe2\x81\xa6 \xe2\x81\xa9",
       "<U+061C> <U+200E> <U+200F> <U+202A> <U+202E> <U+2066> <U+2069>"},
      {"\xff\xfe", "<0xFF><0xFE>"},
      {"cut \xe2\x80", "cut <0xE2><0x80>"},    // a character without its end
      {"\xed\xa0\x80", "<0xED><0xA0><0x80>"},  // a surrogate
      {"caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa6 \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa6 \xf0\x9f\x98\x80"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(show(input), expected) << testing::PrintToString(input);
}

TEST(VisibleText, LongTextsAreCutAtACharacterBoundaryWithAnEllipsis) {
  // The limit counts output bytes: "01" and the 8 bytes of <U+001B> make 10 and fit, while "012"
  // makes 11 and does not. The ellipsis comes on top of the limit.
  const std::pair<std::string, std::string> cases[] = {
      {"0123456789", "0123456789"},  // exactly the limit
      {"0123456789a", "0123456789\u2026"},
      {"01\x1b", "01<U+001B>"},                  // the escape fits
      {"012\x1b", "012\u2026"},                  // it would not: never half an escape
      {"012345678\xc3\xa9", "012345678\u2026"},  // never half a character
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(show(input, 10), expected) << testing::PrintToString(input);

  const std::string huge(2 << 20, '7');  // a 2 MB number in an answer
  const auto shown = show(huge);
  EXPECT_EQ(shown, std::string(mirn::visible_text::default_limit, '7') + "\u2026");
}

}  // namespace
