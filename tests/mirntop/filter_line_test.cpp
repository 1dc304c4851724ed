/*
 * Checks the editing of a filter line: text is appended up to a bound counted in characters, and
 * the last character is erased whole. Both calls change the string in place and return an Edit
 * that says whether it changed; for append it also says whether text was lost to the bound.
 */
#include "mirntop/filter_line.hpp"

#include <string>

#include <gtest/gtest.h>

namespace mirntop {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FilterLineText, AppendKeepsPrintableUtf8UpToTheBound) {
  const std::size_t max = filter_line::max_characters;
  // Of "\x1b[A" only the ESC goes and "[A" stays, as both are printable. A broken lead byte
  // doesn't swallow what follows: "\xc3(" still gives "(".
  const struct {
    std::string before;
    std::string text;
    std::string after;
    bool changed;
    bool cut;
  } cases[] = {
      {"", "npub1", "npub1", true, false},
      {"ab", "Ω€😀", "abΩ€😀", true, false},
      // Controls, separators, bidirectional marks and malformed bytes are skipped, not counted.
      {"", "a\r\nb\x1b[A\tc\x7f", "ab[Ac", true, false},
      {"", "x\u202Ey\u2028z\u0085", "xyz", true, false},
      {"", "a\xff\xc3(b\xe2\x82", "a(b", true, false},
      {"", "\x01\x02", "", false, false},
      // Full: what does not fit is dropped and said; what only skips is no cut.
      {repeated("x", max - 1), "yz", repeated("x", max - 1) + "y", true, true},
      {repeated("Ω", max - 1), "ΩΩΩ", repeated("Ω", max), true, true},
      {repeated("x", max), "y", repeated("x", max), false, true},
      {repeated("x", max), "\r\x1b", repeated("x", max), false, false},
      {"", repeated("x", 50000), repeated("x", max), true, true},
      {"", repeated("Ω", 10000), repeated("Ω", max), true, true},
  };
  for (const auto& c : cases) {
    std::string line = c.before;
    const filter_line::Edit edit = filter_line::append(line, c.text);
    EXPECT_EQ(line, c.after) << c.text.substr(0, 40);
    EXPECT_EQ(edit.changed, c.changed) << c.text.substr(0, 40);
    EXPECT_EQ(edit.cut, c.cut) << c.text.substr(0, 40);
    // Ω takes two bytes, so a full line of them is twice max in bytes; the bound holds for
    // characters.
    EXPECT_LE(filter_line::characters(line), max);
  }
}

TEST(FilterLineText, EraseTakesBackOneWholeCharacter) {
  const struct {
    std::string before;
    std::string after;
    bool changed;
  } cases[] = {
      {"ab", "a", true}, {"aΩ", "a", true}, {"a😀", "a", true}, {"€", "", true}, {"", "", false},
  };
  // Removing a single byte would leave half of Ω, € or 😀 behind as malformed UTF-8.
  for (const auto& c : cases) {
    std::string line = c.before;
    EXPECT_EQ(filter_line::erase_last(line).changed, c.changed) << c.before;
    EXPECT_EQ(line, c.after) << c.before;
  }
}

}  // namespace
}  // namespace mirntop
