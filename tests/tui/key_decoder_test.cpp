/*
 * Feeds raw terminal bytes to the key decoder and checks which key events come out. The feed
 * method takes the bytes of one read and returns the keys finished so far. An unfinished sequence,
 * character or paste stays inside the decoder, which then reports it through has_pending and says
 * through patience how long to wait for the rest; flush settles what is left when the rest does
 * not come. Because a decoder keeps state between reads, the table tests make a new one per case,
 * while the tests of split input go on with the same one.
 */
#include "tui/key_decoder.hpp"

#include <gtest/gtest.h>

namespace {

using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyModifiers;

constexpr auto None = KeyModifiers::None;
constexpr auto Shift = KeyModifiers::Shift;
constexpr auto Ctrl = KeyModifiers::Control;
constexpr auto Alt = KeyModifiers::Alt;

struct Case {
  std::string bytes;  // one read
  std::vector<KeyEvent> keys;
};

// In a key sequence the number after the semicolon is 1 plus a sum of Shift 1, Alt 2 and Control
// 4: 5 is 1 + 4, Control alone, and 8 is 1 + 7, all three. Control bytes otherwise stand for the
// letter 0x60 higher, so 0x03 is Ctrl+c and the line feed 0x0a is Ctrl+j, but 0x0d is Enter and
// 0x09 is Tab.
TEST(KeyDecoder, BytesOfOneReadToKeys) {
  // ESC and a following a or A are separate literals because a hex escape takes in all the hex
  // digits that follow it. The NUL case is built by count, since converting a plain literal stops
  // at the first NUL and would give an empty string.
  const std::vector<Case> cases{
      {"\t", {{KeyCode::Tab, None}}},
      {"\x1b[Z", {{KeyCode::BackTab, Shift}}},
      {"\r", {{KeyCode::Enter, None}}},
      {"\n", {{KeyCode::Char(U'j'), Ctrl}}},
      {"\x1b", {{KeyCode::Esc, None}}},
      {"\x1b\x1b", {{KeyCode::Esc, None}}},
      {"\x1b"
       "a",
       {{KeyCode::Char(U'a'), Alt}}},
      {"\x1b"
       "A",
       {{KeyCode::Char(U'A'), Alt | Shift}}},
      {"\x1b\r", {{KeyCode::Enter, Alt}}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D",
       {{KeyCode::Up, None}, {KeyCode::Down, None}, {KeyCode::Right, None}, {KeyCode::Left, None}}},
      {"\x1bOA\x1bOB\x1bOC\x1bOD",
       {{KeyCode::Up, None}, {KeyCode::Down, None}, {KeyCode::Right, None}, {KeyCode::Left, None}}},
      {"\x1b[H\x1bOH\x1b[F\x1bOF",
       {{KeyCode::Home, None}, {KeyCode::Home, None}, {KeyCode::End, None}, {KeyCode::End, None}}},
      {"\x1b[1;2A", {{KeyCode::Up, Shift}}},
      {"\x1b[1;3B", {{KeyCode::Down, Alt}}},
      {"\x1b[1;5C", {{KeyCode::Right, Ctrl}}},
      {"\x1b[1;8D", {{KeyCode::Left, Shift | Alt | Ctrl}}},
      {"\x1b[1~\x1b[7~", {{KeyCode::Home, None}, {KeyCode::Home, None}}},
      {"\x1b[2~\x1b[3~", {{KeyCode::Insert, None}, {KeyCode::Delete, None}}},
      {"\x1b[4~\x1b[8~", {{KeyCode::End, None}, {KeyCode::End, None}}},
      {"\x1b[5~\x1b[6~", {{KeyCode::PageUp, None}, {KeyCode::PageDown, None}}},
      {"\x1b[3;5~", {{KeyCode::Delete, Ctrl}}},
      {"\x1b[11~\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~",
       {{KeyCode::F(1), None},
        {KeyCode::F(5), None},
        {KeyCode::F(6), None},
        {KeyCode::F(10), None},
        {KeyCode::F(11), None},
        {KeyCode::F(12), None}}},
      {"\x1bOP\x1bOS\x1b[1;2P", {{KeyCode::F(1), None}, {KeyCode::F(4), None}, {KeyCode::F(1), Shift}}},
      {"\x1b[[A", {{KeyCode::F(1), None}}},
      {" ", {{KeyCode::Char(U' '), None}}},
      {"\x03", {{KeyCode::Char(U'c'), Ctrl}}},
      {"\x01\x08\x1a",
       {{KeyCode::Char(U'a'), Ctrl}, {KeyCode::Char(U'h'), Ctrl}, {KeyCode::Char(U'z'), Ctrl}}},
      {"\x1c\x1f", {{KeyCode::Char(U'4'), Ctrl}, {KeyCode::Char(U'7'), Ctrl}}},
      {std::string(1, '\0'), {{KeyCode::Char(U' '), Ctrl}}},
      {"\x7f", {{KeyCode::Backspace, None}}},
      {"qQ", {{KeyCode::Char(U'q'), None}, {KeyCode::Char(U'Q'), Shift}}},
      {"é€😀", {{KeyCode::Char(U'é'), None}, {KeyCode::Char(U'€'), None}, {KeyCode::Char(U'😀'), None}}},
      {"É", {{KeyCode::Char(U'É'), Shift}}},
      // Unknown or unwanted sequences are dropped; what follows them still counts.
      {"\x1b[201~x", {{KeyCode::Char(U'x'), None}}},
      {"\x1b[?1;2cy", {{KeyCode::Char(U'y'), None}}},
      {"\x1b[<0;3;4Mz", {{KeyCode::Char(U'z'), None}}},
      {"\x1b[99~\x1bOa\x1b[1;2Q", {{KeyCode::F(2), Shift}}},
      {"\x1b[\x1b[A", {{KeyCode::Up, None}}},
      {"\xff\x80k", {{KeyCode::Char(U'k'), None}}},
      // The Linux console's Back-Tab; the keypad in application mode.
      {"\x1b\t", {{KeyCode::BackTab, Shift}}},
      {"\x1bOM", {{KeyCode::Enter, None}}},
      {"\x1bOp\x1bOy\x1bOk\x1bOX",
       {{KeyCode::Char(U'0'), None},
        {KeyCode::Char(U'9'), None},
        {KeyCode::Char(U'+'), None},
        {KeyCode::Char(U'='), None}}},
      // ESC before a sequence: the key with ALT.
      {"\x1b\x1b[B", {{KeyCode::Down, Alt}}},
      {"\x1b\x1bOA", {{KeyCode::Up, Alt}}},
      {"\x1b\x1b[5~", {{KeyCode::PageUp, Alt}}},
      {"\x1b\x1b[Z", {{KeyCode::BackTab, Shift | Alt}}},
      // Mouse reports are dropped whole: clicks at columns 81, 67 and 69 carry the bytes of q, c and e;
      // past column 223 the X10 bytes are not ASCII; the UTF-8 mode (1005) sends two-byte characters.
      {"\x1b[M q!k", {{KeyCode::Char(U'k'), None}}},
      {"\x1b[M c!\x1b[M#e!k", {{KeyCode::Char(U'k'), None}}},
      {"\x1b[M \xff\xe0k", {{KeyCode::Char(U'k'), None}}},
      {"\x1b[M \xc3\xa8\xc4\x80k", {{KeyCode::Char(U'k'), None}}},
      {"\x1b[<0;81;1Mk\x1b[0;81;1Mj", {{KeyCode::Char(U'k'), None}, {KeyCode::Char(U'j'), None}}},
  };
  for (const Case& c : cases) {
    // A new decoder per case, so bytes left over by a failing case cannot change the next one.
    tui::KeyDecoder decoder;
    EXPECT_EQ(decoder.feed(c.bytes), c.keys) << "bytes: " << testing::PrintToString(c.bytes);
    // Each case must be settled within its own read, even a lone ESC, with nothing left to wait
    // for.
    EXPECT_FALSE(decoder.has_pending());
  }
}

TEST(KeyDecoder, SequencesCutByTheEndOfAReadWaitForTheNext) {
  // One decoder runs through the whole test, so each group of reads must leave it empty for the
  // next.
  tui::KeyDecoder d;
  // The first read ends among the parameters; the 5 and the final A of the next one complete the
  // sequence for Ctrl+Up.
  EXPECT_TRUE(d.feed("\x1b[1;").empty());
  EXPECT_TRUE(d.has_pending());
  EXPECT_EQ(d.feed("5A"), (std::vector<KeyEvent>{{KeyCode::Up, Ctrl}}));
  EXPECT_TRUE(d.feed("\x1bO").empty());
  EXPECT_EQ(d.feed("B"), (std::vector<KeyEvent>{{KeyCode::Down, None}}));
  EXPECT_TRUE(d.feed("\xe2\x82").empty());  // half of "€"
  EXPECT_EQ(d.feed("\xac"), (std::vector<KeyEvent>{{KeyCode::Char(U'€'), None}}));
  // An ESC that ends a read is the Esc key, not the start of what comes next.
  EXPECT_EQ(d.feed("x\x1b"), (std::vector<KeyEvent>{{KeyCode::Char(U'x'), None}, {KeyCode::Esc, None}}));
  // The ESC was already given out as a key, so these two bytes are plain characters and not an Up
  // arrow.
  EXPECT_EQ(d.feed("[A"), (std::vector<KeyEvent>{{KeyCode::Char(U'['), None}, {KeyCode::Char(U'A'), Shift}}));
}

TEST(KeyDecoder, BracketedPastesAreDroppedWhole) {
  tui::KeyDecoder d;
  // The carriage return and the arrow sequence inside the paste give no keys either.
  EXPECT_EQ(d.feed("a\x1b[200~q:quit\r\x1b[A\x1b[201~b"),
            (std::vector<KeyEvent>{{KeyCode::Char(U'a'), None}, {KeyCode::Char(U'b'), None}}));
  // Spread over reads, the end marker cut in two.
  EXPECT_TRUE(d.feed("\x1b[200~qq").empty());
  EXPECT_TRUE(d.has_pending());
  // The end marker is cut after its 0, so it has to be recognised across two reads before c counts
  // as a key again.
  EXPECT_TRUE(d.feed("q\x1b[20").empty());
  EXPECT_EQ(d.feed("1~c"), (std::vector<KeyEvent>{{KeyCode::Char(U'c'), None}}));
  EXPECT_FALSE(d.has_pending());
  // A paste whose end never comes ends once the decoder's patience is out.
  EXPECT_TRUE(d.feed("\x1b[200~qqq").empty());
  // An open paste is given 1000 ms, against 25 ms for a cut sequence in the next test.
  EXPECT_EQ(d.patience(), std::chrono::milliseconds(1000));
  std::vector<KeyEvent> flushed;
  // Flushing closes the paste without giving keys; if it stayed open, the q below would be dropped
  // too.
  d.flush(flushed);
  EXPECT_TRUE(flushed.empty());
  EXPECT_EQ(d.feed("q"), (std::vector<KeyEvent>{{KeyCode::Char(U'q'), None}}));
}

TEST(KeyDecoder, FlushResolvesWhatIsPending) {
  struct FlushCase {
    std::string bytes;
    std::vector<KeyEvent> keys;
  };
  // ESC [ and ESC O alone may have been typed, so flush gives them back as Esc and the character,
  // with Shift for the capital O. Once parameters, a mouse report or part of a UTF-8 character
  // have begun, the bytes are thrown away instead.
  const std::vector<FlushCase> cases{
      {"\x1b[", {{KeyCode::Esc, None}, {KeyCode::Char(U'['), None}}},
      {"\x1bO", {{KeyCode::Esc, None}, {KeyCode::Char(U'O'), Shift}}},
      {"\x1b[1;", {}},
      {"\x1b[M ", {}},
      {"\xe2\x82", {}},
  };
  for (const FlushCase& c : cases) {
    tui::KeyDecoder d;
    EXPECT_TRUE(d.feed(c.bytes).empty()) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.patience(), std::chrono::milliseconds(25));
    std::vector<KeyEvent> keys;
    d.flush(keys);
    EXPECT_EQ(keys, c.keys) << testing::PrintToString(c.bytes);
    // The optional is empty once nothing is pending, so there is no deadline left to wait for.
    EXPECT_FALSE(d.patience());
  }
}

TEST(KeyDecoder, EndlessGarbageIsNotKeptForever) {
  tui::KeyDecoder d;
  // These 302 bytes contain no final byte, so without a limit the decoder would hold them and
  // wait. It has to drop them within the read, and the a that follows must be a letter key, not
  // the end of the old sequence.
  EXPECT_TRUE(d.feed("\x1b[" + std::string(300, '1')).empty());
  EXPECT_FALSE(d.has_pending());
  EXPECT_EQ(d.feed("a"), (std::vector<KeyEvent>{{KeyCode::Char(U'a'), None}}));
  // Every event from an ordinary terminal is a press.
  EXPECT_EQ(d.feed("b").at(0).kind, tui::KeyEventKind::Press);
}

}  // namespace
