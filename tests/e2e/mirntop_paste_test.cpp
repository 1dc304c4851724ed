// Pasting into the real mirntop in tmux: long pastes stay cheap, a marked paste never runs as keys, and
// the keys held with Control or Alt do not end the monitor from the filter line.

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/tmux_session.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

#ifdef MIRNTOP_PATH
namespace {

using namespace std::chrono_literals;

// Long enough for a frame, far too short for a monitor that filters the table again per character
// (seconds for these pastes).
constexpr auto kAtOnce = 1500ms;

support::FakeServer::Handler daemon_answers() {
  return support::FakeServer::reply(R"({"status":"ok","data":{"version":"test"}})"
                                    "\n");
}

// mirntop on the Peers tab, its table title showing.
struct Monitor {
  support::FakeServer daemon{daemon_answers()};
  support::TempDir dir;
  e2e::TmuxSession top{
      MIRNTOP_PATH,
      {"-s", daemon.path().string(), "--gateway-socket", "/nonexistent/gateway.sock", "--no-config"},
      100,
      30};

  bool on_peers() {
    if (!top.shows(" Connected ")) return false;
    top.keys({"Tab"});
    return top.shows(" Peers (");
  }
  // Pastes `text` as tmux does: with the paste markers when `marked` (and the program asked for them).
  void paste(const std::string& text, bool marked) {
    const auto file = dir / "paste";
    std::ofstream(file, std::ios::binary) << text;
    ASSERT_EQ(top.tmux({"load-buffer", file.string()}).status, 0);
    std::vector<std::string> args{"paste-buffer", "-d", "-t", "0"};
    if (marked) args.push_back("-p");
    ASSERT_EQ(top.tmux(args).status, 0);
  }
};

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(MirntopPaste, LongPastesIntoTheFilterLineAreCutAndEscActsAtOnce) {
  const struct {
    std::string piece;
    std::size_t times;
  } texts[] = {{"x", 50000}, {"Ω", 10000}};
  for (const auto& text : texts) {
    for (const bool marked : {true, false}) {
      SCOPED_TRACE(text.piece + (marked ? " marked" : " typed"));
      Monitor m;
      ASSERT_TRUE(m.on_peers()) << m.top.screen();
      m.top.keys({"/"});
      ASSERT_TRUE(m.top.shows("/_")) << m.top.screen();
      m.paste(repeated(text.piece, text.times), marked);
      // The line keeps its first characters and says it is full; its end shows.
      EXPECT_TRUE(m.top.shows("/.." + repeated(text.piece, 32) + "_ (full)", kAtOnce)) << m.top.screen();
      m.top.keys({"Escape"});
      EXPECT_TRUE(m.top.hides("(full)", kAtOnce)) << m.top.screen();
      EXPECT_TRUE(m.top.shows(" Peers (0) ", kAtOnce)) << m.top.screen();
      m.top.keys({"q"});
      EXPECT_EQ(m.top.exit_status(kAtOnce), 0) << m.top.screen();
      EXPECT_EQ(m.top.terminal_faults(), "");
    }
  }
}

TEST(MirntopPaste, AMarkedPasteIsNoKeysAndGoesIntoTheFilterLine) {
  Monitor m;
  ASSERT_TRUE(m.on_peers()) << m.top.screen();
  // Outside the filter line a paste is dropped: "q" does not quit, "/" opens nothing. The help opened
  // after it shows that the paste was taken before.
  for (const std::string text : {"q", "/q", "npub1 q\r"}) {
    m.paste(text, true);
    m.top.keys({"?"});
    ASSERT_TRUE(m.top.shows("Show this help", kAtOnce)) << text << "\n" << m.top.screen();
    m.top.keys({"Escape"});
    ASSERT_TRUE(m.top.hides("Show this help", kAtOnce)) << m.top.screen();
    EXPECT_FALSE(m.top.exit_status(0ms)) << text;
    EXPECT_EQ(m.top.screen().find("/q"), std::string::npos) << m.top.screen();
  }
  // Into the open line the text is typed, its controls left out.
  m.top.keys({"/"});
  m.paste("npub1 q\r\x1b[Aok", true);
  EXPECT_TRUE(m.top.shows("/npub1 q[Aok_", kAtOnce)) << m.top.screen();
  m.top.keys({"Enter"});
  EXPECT_TRUE(m.top.shows("/npub1 q[Aok ", kAtOnce)) << m.top.screen();
  m.top.keys({"q"});
  EXPECT_EQ(m.top.exit_status(kAtOnce), 0) << m.top.screen();
  EXPECT_EQ(m.top.terminal_faults(), "");
}

TEST(MirntopPaste, CtrlQAndAltQNeverQuitFromTheFilterLine) {
  Monitor m;
  ASSERT_TRUE(m.on_peers()) << m.top.screen();
  m.top.keys({"/", "a"});
  ASSERT_TRUE(m.top.shows("/a_", kAtOnce)) << m.top.screen();
  m.top.keys({"C-q", "M-q", "M-Q", "b"});
  EXPECT_TRUE(m.top.shows("/ab_", kAtOnce)) << m.top.screen();
  EXPECT_FALSE(m.top.exit_status(0ms));
  // Outside it, Ctrl+Q is no quit key (the help opened after it shows); Alt+Q is Esc then q, and quits.
  m.top.keys({"Enter", "C-q", "?"});
  ASSERT_TRUE(m.top.shows("Show this help", kAtOnce)) << m.top.screen();
  EXPECT_FALSE(m.top.exit_status(0ms));
  m.top.keys({"Escape"});
  ASSERT_TRUE(m.top.hides("Show this help", kAtOnce)) << m.top.screen();
  m.top.keys({"M-q"});
  EXPECT_EQ(m.top.exit_status(kAtOnce), 0) << m.top.screen();
  EXPECT_EQ(m.top.terminal_faults(), "");
}

}  // namespace
#endif
