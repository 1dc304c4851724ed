#include "tui/key_decoder.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using tui::Event;
using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyModifiers;
using tui::MouseButton;
using tui::MouseEvent;
using tui::MouseEventKind;

constexpr auto None = KeyModifiers::None;
constexpr auto Shift = KeyModifiers::Shift;
constexpr auto Ctrl = KeyModifiers::Control;
constexpr auto Alt = KeyModifiers::Alt;

std::vector<Event> events(const std::vector<KeyEvent>& keys) {
  return {keys.begin(), keys.end()};
}

struct Case {
  std::string bytes;  // one read
  std::vector<KeyEvent> keys;
};

TEST(KeyDecoder, BytesOfOneReadToKeys) {
  const std::vector<Case> cases{
      {"\t", {{KeyCode::Tab, None}}},
      {"\x1b[Z", {{KeyCode::BackTab, Shift}}},
      {"\r", {{KeyCode::Enter, None}}},
      {"\n", {{KeyCode::Char(U'j'), Ctrl}}},
      {"\x1b", {{KeyCode::Esc, None}}},
      // ESC ESC is one Esc; a third ESC ends the read and is Esc again; ESC ESC and a key is Esc, then it.
      {"\x1b\x1b", {{KeyCode::Esc, None}}},
      {"\x1b\x1b\x1b", {{KeyCode::Esc, None}, {KeyCode::Esc, None}}},
      {"\x1b\x1bj", {{KeyCode::Esc, None}, {KeyCode::Char(U'j'), None}}},
      {"\x1bj", {{KeyCode::Char(U'j'), Alt}}},
      {"j\x1b", {{KeyCode::Char(U'j'), None}, {KeyCode::Esc, None}}},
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
      // Legacy mouse reports are dropped whole: clicks at columns 81, 67 and 69 carry the bytes of q, c and
      // e; past column 223 the X10 bytes are not ASCII; the UTF-8 mode (1005) sends two-byte characters;
      // the urxvt form (1015) has no "<".
      {"\x1b[M q!k", {{KeyCode::Char(U'k'), None}}},
      {"\x1b[M c!\x1b[M#e!k", {{KeyCode::Char(U'k'), None}}},
      {"\x1b[M \xff\xe0k", {{KeyCode::Char(U'k'), None}}},
      {"\x1b[M \xc3\xa8\xc4\x80k", {{KeyCode::Char(U'k'), None}}},
      {"\x1b[0;81;1Mj", {{KeyCode::Char(U'j'), None}}},
  };
  for (const Case& c : cases) {
    tui::KeyDecoder decoder;
    EXPECT_EQ(decoder.feed(c.bytes), events(c.keys)) << "bytes: " << testing::PrintToString(c.bytes);
    EXPECT_FALSE(decoder.has_pending());
  }
}

TEST(KeyDecoder, SequencesCutByTheEndOfAReadWaitForTheNext) {
  tui::KeyDecoder d;
  EXPECT_TRUE(d.feed("\x1b[1;").empty());
  EXPECT_TRUE(d.has_pending());
  EXPECT_EQ(d.feed("5A"), events({{KeyCode::Up, Ctrl}}));
  EXPECT_TRUE(d.feed("\x1bO").empty());
  EXPECT_EQ(d.feed("B"), events({{KeyCode::Down, None}}));
  EXPECT_TRUE(d.feed("\xe2\x82").empty());  // half of "€"
  EXPECT_EQ(d.feed("\xac"), events({{KeyCode::Char(U'€'), None}}));
  // An ESC that ends a read is the Esc key, not the start of what comes next.
  EXPECT_EQ(d.feed("x\x1b"), events({{KeyCode::Char(U'x'), None}, {KeyCode::Esc, None}}));
  EXPECT_EQ(d.feed("[A"), events({{KeyCode::Char(U'['), None}, {KeyCode::Char(U'A'), Shift}}));
}

TEST(KeyDecoder, BracketedPastesBecomeOnePasteEventAndNoKeys) {
  using tui::PasteEvent;
  const Event a = KeyEvent{KeyCode::Char(U'a')};
  const Event b = KeyEvent{KeyCode::Char(U'b')};
  const Event c = KeyEvent{KeyCode::Char(U'c')};
  tui::KeyDecoder d;
  EXPECT_EQ(d.feed("a\x1b[200~q:quit\r\x1b[A\x1b[201~b"),
            (std::vector<Event>{a, PasteEvent{"q:quit\r\x1b[A"}, b}));
  // Spread over reads, the end marker cut in two; a marker's start that turns out to be text is text.
  EXPECT_TRUE(d.feed("\x1b[200~qq\x1b[2").empty());
  EXPECT_TRUE(d.has_pending());
  EXPECT_TRUE(d.feed("x\x1b[20").empty());
  EXPECT_EQ(d.feed("1~c"), (std::vector<Event>{PasteEvent{"qq\x1b[2x"}, c}));
  EXPECT_FALSE(d.has_pending());
  EXPECT_EQ(d.feed("\x1b[200~\x1b[201~"), (std::vector<Event>{PasteEvent{""}}));
  // A paste whose end never comes ends, with what came of it, once the decoder's patience is out.
  EXPECT_TRUE(d.feed("\x1b[200~qqq").empty());
  EXPECT_EQ(d.patience(), std::chrono::milliseconds(1000));
  std::vector<Event> flushed;
  d.flush(flushed);
  EXPECT_EQ(flushed, (std::vector<Event>{PasteEvent{"qqq"}}));
  EXPECT_EQ(d.feed("q"), events({{KeyCode::Char(U'q'), None}}));
}

TEST(KeyDecoder, AnOverlongPasteIsCutAtACharacterBoundary) {
  constexpr std::size_t max = tui::KeyDecoder::max_paste_bytes;
  tui::KeyDecoder d;
  EXPECT_TRUE(d.feed("\x1b[200~" + std::string(max - 1, 'x')).empty());
  // "Ω" does not fit whole in the last byte: it and everything after it are dropped.
  EXPECT_TRUE(d.feed("Ωyyy").empty());
  const std::vector<Event> got = d.feed("zzz\x1b[201~a");
  ASSERT_EQ(got.size(), 2U);
  const auto* paste = std::get_if<tui::PasteEvent>(&got[0]);
  ASSERT_NE(paste, nullptr);
  EXPECT_EQ(paste->text, std::string(max - 1, 'x'));
  EXPECT_TRUE(paste->cut);
  EXPECT_EQ(got[1], Event(KeyEvent{KeyCode::Char(U'a')}));
}

TEST(KeyDecoder, FlushResolvesWhatIsPending) {
  struct FlushCase {
    std::string bytes;
    std::vector<KeyEvent> keys;
  };
  const std::vector<FlushCase> cases{
      {"\x1b[", {{KeyCode::Esc, None}, {KeyCode::Char(U'['), None}}},
      {"\x1bO", {{KeyCode::Esc, None}, {KeyCode::Char(U'O'), Shift}}},
      {"\x1b[1;", {}},
      {"\x1b[M ", {}},
      {"\xe2\x82", {}},
      {"\x1b[<0;12", {}},
  };
  for (const FlushCase& c : cases) {
    tui::KeyDecoder d;
    EXPECT_TRUE(d.feed(c.bytes).empty()) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.patience(), std::chrono::milliseconds(25));
    std::vector<Event> flushed;
    d.flush(flushed);
    EXPECT_EQ(flushed, events(c.keys)) << testing::PrintToString(c.bytes);
    EXPECT_FALSE(d.patience());
  }
}

TEST(KeyDecoder, EndlessGarbageIsNotKeptForever) {
  tui::KeyDecoder d;
  EXPECT_TRUE(d.feed("\x1b[" + std::string(300, '1')).empty());
  EXPECT_FALSE(d.has_pending());
  EXPECT_EQ(d.feed("a"), events({{KeyCode::Char(U'a'), None}}));
  // Every event from an ordinary terminal is a press.
  EXPECT_EQ(std::get<KeyEvent>(d.feed("b").at(0)).kind, tui::KeyEventKind::Press);
}

MouseEvent mouse(MouseEventKind kind, MouseButton button, std::uint16_t column, std::uint16_t row,
                 KeyModifiers mods = None) {
  return MouseEvent{kind, button, column, row, mods};
}

TEST(KeyDecoder, SgrMouseReportsToMouseEvents) {
  using enum MouseEventKind;
  constexpr auto Left = MouseButton::Left;
  constexpr auto Middle = MouseButton::Middle;
  constexpr auto Right = MouseButton::Right;
  constexpr auto NoButton = MouseButton::None;
  struct MouseCase {
    std::string bytes;
    std::vector<Event> events;
  };
  const std::vector<MouseCase> cases{
      // Positions are 1-based on the wire, 0-based in the event.
      {"\x1b[<0;3;4M", {mouse(Down, Left, 2, 3)}},
      {"\x1b[<0;3;4m", {mouse(Up, Left, 2, 3)}},
      {"\x1b[<1;1;1M\x1b[<2;10;20M", {mouse(Down, Middle, 0, 0), mouse(Down, Right, 9, 19)}},
      {"\x1b[<3;5;5m", {mouse(Up, NoButton, 4, 4)}},
      {"\x1b[<32;5;6M\x1b[<34;5;6M", {mouse(Drag, Left, 4, 5), mouse(Drag, Right, 4, 5)}},
      {"\x1b[<35;7;8M", {mouse(Moved, NoButton, 6, 7)}},
      {"\x1b[<64;1;2M\x1b[<65;1;2M\x1b[<66;1;2M\x1b[<67;1;2M",
       {mouse(ScrollUp, NoButton, 0, 1), mouse(ScrollDown, NoButton, 0, 1), mouse(ScrollLeft, NoButton, 0, 1),
        mouse(ScrollRight, NoButton, 0, 1)}},
      // Shift 4, Alt (Meta) 8, Control 16.
      {"\x1b[<4;1;1M\x1b[<8;1;1M\x1b[<16;1;1M",
       {mouse(Down, Left, 0, 0, Shift), mouse(Down, Left, 0, 0, Alt), mouse(Down, Left, 0, 0, Ctrl)}},
      {"\x1b[<30;2;2M\x1b[<80;2;2M",
       {mouse(Down, Right, 1, 1, Shift | Alt | Ctrl), mouse(ScrollUp, NoButton, 1, 1, Ctrl)}},
      {"\x1b[<0;65536;65536M", {mouse(Down, Left, 65535, 65535)}},
      {"\x1b[<0;0081;001M", {mouse(Down, Left, 80, 0)}},
      // Between keys; after Esc pressed just before.
      {"a\x1b[<0;81;1Mb",
       {KeyEvent{KeyCode::Char(U'a')}, mouse(Down, Left, 80, 0), KeyEvent{KeyCode::Char(U'b')}}},
      {"\x1b\x1b[<0;2;2M", {KeyEvent{KeyCode::Esc}, mouse(Down, Left, 1, 1)}},
  };
  for (const MouseCase& c : cases) {
    tui::KeyDecoder decoder;
    EXPECT_EQ(decoder.feed(c.bytes), c.events) << testing::PrintToString(c.bytes);
    EXPECT_FALSE(decoder.has_pending());
  }
}

TEST(KeyDecoder, MalformedOrHugeMouseReportsAreDroppedWhole) {
  const std::vector<std::string> reports{
      "\x1b[<;1;1M",
      "\x1b[<0;;1M",
      "\x1b[<0;1;M",
      "\x1b[<0;1M",
      "\x1b[<0M",
      "\x1b[<M",
      "\x1b[<0;1;1;1M",
      "\x1b[<0;0;1M",
      "\x1b[<0;1;0m",
      "\x1b[<0;65537;1M",
      "\x1b[<0;1;65537M",
      "\x1b[<256;1;1M",
      "\x1b[<-1;1;1M",
      "\x1b[<0;1:2;1M",
      "\x1b[<<0;1;1M",
      "\x1b[<0;1;1<M",
      "\x1b[< 0;1;1M",
      "\x1b[<0;1;1X",
      // Buttons with no name here (8 to 11), a press of no button, the wheel released or dragged.
      "\x1b[<128;1;1M",
      "\x1b[<3;1;1M",
      "\x1b[<64;1;1m",
      "\x1b[<96;1;1M",
      "\x1b[<35;1;1m",
      "\x1b[<99999999999999999999999;1;1M",
      "\x1b[<0;" + std::string(200, '9') + ";1M",
      "\x1b[<0;1;" + std::string(240, '4') + "m",
  };
  for (const std::string& report : reports) {
    tui::KeyDecoder decoder;
    EXPECT_EQ(decoder.feed(report + "k"), events({{KeyCode::Char(U'k'), None}}))
        << testing::PrintToString(report);
    EXPECT_FALSE(decoder.has_pending()) << testing::PrintToString(report);
  }
}

TEST(KeyDecoder, MouseReportsCutAcrossReadsWaitForTheRest) {
  tui::KeyDecoder d;
  EXPECT_TRUE(d.feed("\x1b[<").empty());
  EXPECT_TRUE(d.feed("0;12").empty());
  EXPECT_TRUE(d.feed(";5").empty());
  EXPECT_TRUE(d.has_pending());
  EXPECT_EQ(d.feed("Mq"), (std::vector<Event>{mouse(MouseEventKind::Down, MouseButton::Left, 11, 4),
                                              KeyEvent{KeyCode::Char(U'q')}}));
  EXPECT_FALSE(d.has_pending());

  // However a stream of reports and keys is cut into reads (never just after an ESC, which ends a read as
  // the Esc key), the events are those of the whole stream at once.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> number(0, 400);
  std::string stream;
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 0) stream += static_cast<char>('a' + i % 26);
    stream += "\x1b[<" + std::to_string(number(rng) % 96) + ";" + std::to_string(number(rng) + 1) + ";" +
              std::to_string(number(rng) + 1) + (i % 2 ? "M" : "m");
  }
  tui::KeyDecoder whole;
  const std::vector<Event> expected = whole.feed(stream);
  ASSERT_GT(expected.size(), 250U);  // most of it decodes
  for (int round = 0; round < 20; ++round) {
    tui::KeyDecoder pieces;
    std::vector<Event> got;
    std::uniform_int_distribution<std::size_t> length(1, 12);
    for (std::size_t at = 0; at < stream.size();) {
      std::size_t n = std::min(length(rng), stream.size() - at);
      while (stream[at + n - 1] == '\x1b' && at + n < stream.size()) ++n;
      pieces.feed(std::string_view(stream).substr(at, n), got);
      at += n;
    }
    EXPECT_EQ(got, expected) << "round " << round;
  }
}

}  // namespace
