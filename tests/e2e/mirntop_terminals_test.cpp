// The real mirntop in tmux on kinds of terminal other than a modern colour emulator: no colour asked
// for, a terminal that cannot move the cursor, a locale without UTF-8, and a console with eight colours
// and no alternate screen.

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/tmux_session.hpp"
#include "support/sim.hpp"

#if defined(MIRNTOP_PATH) && defined(MIRNSIM_PATH)
namespace {

using namespace std::chrono_literals;
using e2e::wait_until;

// One character of the screen with the attributes tmux reports for it.
struct StyledCell {
  std::string text;
  std::set<int> sgr;  // codes in effect (bold 1, reverse 7, colours 30-49 and 90-107, ...)
};

// The screen with its attribute sequences (capture-pane -e), read into cells row by row.
std::vector<std::vector<StyledCell>> styled_screen(const e2e::TmuxSession& top) {
  const std::string captured = top.tmux({"capture-pane", "-p", "-e", "-t", "0"}).out;
  std::vector<std::vector<StyledCell>> rows(1);
  std::set<int> active;
  for (std::size_t i = 0; i < captured.size();) {
    if (captured[i] == '\x1b' && i + 1 < captured.size() && captured[i + 1] == '[') {
      const auto end = captured.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
      if (end == std::string::npos) break;
      if (captured[end] == 'm') {
        std::stringstream params(captured.substr(i + 2, end - i - 2));
        std::string part;
        std::vector<int> codes;
        while (std::getline(params, part, ';')) codes.push_back(part.empty() ? 0 : std::stoi(part));
        if (codes.empty()) codes.push_back(0);
        for (int code : codes) {
          if (code == 0) {
            active.clear();
          } else {
            active.insert(code);
          }
        }
      }
      i = end + 1;
      continue;
    }
    if (captured[i] == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    const auto lead = static_cast<unsigned char>(captured[i]);
    const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    rows.back().push_back(StyledCell{captured.substr(i, n), active});
    i += n;
  }
  return rows;
}

// A colour set: foreground or background, base, bright or indexed (39 and 49 are the defaults).
bool is_colour(int code) {
  return (code >= 30 && code <= 48 && code != 39) || (code >= 90 && code <= 107);
}

// Colour codes used anywhere on the screen.
std::set<int> colours_on(const std::vector<std::vector<StyledCell>>& screen) {
  std::set<int> found;
  for (const auto& row : screen)
    for (const auto& cell : row)
      for (int code : cell.sgr)
        if (is_colour(code)) found.insert(code);
  return found;
}

// The cell whose text is `text` on the first row that holds it.
const StyledCell* find_cell(const std::vector<std::vector<StyledCell>>& screen, const std::string& text) {
  for (const auto& row : screen)
    for (const auto& cell : row)
      if (cell.text == text) return &cell;
  return nullptr;
}

struct Monitor {
  // mirntop with `env_args` (VAR=value, or -u VAR) and `args` on mirnsim's sockets.
  Monitor(const std::vector<std::string>& env_args, const std::vector<std::string>& args, int width = 120,
          int height = 30)
      : sim(MIRNSIM_PATH, {}), top("/usr/bin/env", command(env_args, args), width, height) {}

  std::vector<std::string> command(const std::vector<std::string>& env_args,
                                   const std::vector<std::string>& args) const {
    std::vector<std::string> all = env_args;
    all.insert(all.end(), {MIRNTOP_PATH, "-s", sim.socket().string(), "--gateway-socket",
                           sim.gateway_socket().string(), "-r", "1"});
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  support::Sim sim;
  e2e::TmuxSession top;
};

TEST(MirntopTerminals, NoColourAskedForGivesNoColourAndAReversedSelection) {
  const struct {
    std::vector<std::string> env;
    std::vector<std::string> args;
  } cases[] = {
      {{"NO_COLOR=1"}, {}},
      {{"-u", "NO_COLOR"}, {"--no-color"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env[0]);
    Monitor m(c.env, c.args);
    ASSERT_TRUE(m.top.shows(" Connected ")) << m.top.screen();
    m.top.keys({"Tab"});
    ASSERT_TRUE(m.top.shows_rows(" Peers (")) << m.top.screen();
    m.top.keys({"Down"});
    ASSERT_TRUE(m.top.shows("│▶ ")) << m.top.screen();

    const auto screen = styled_screen(m.top);
    EXPECT_EQ(colours_on(screen), std::set<int>()) << m.top.screen();
    // The selected row keeps its marker and bold, in reverse video.
    const StyledCell* marker = find_cell(screen, "▶");
    ASSERT_NE(marker, nullptr);
    EXPECT_TRUE(marker->sgr.contains(1));
    EXPECT_TRUE(marker->sgr.contains(7));
    m.top.keys({"q"});
    EXPECT_EQ(m.top.exit_status(), std::optional<int>(0));
  }

  // Without either, the same screen has colours (the check above can fail).
  Monitor m({"-u", "NO_COLOR"}, {});
  ASSERT_TRUE(m.top.shows(" Connected ")) << m.top.screen();
  EXPECT_TRUE(wait_until([&] { return !colours_on(styled_screen(m.top)).empty(); }));
}

TEST(MirntopTerminals, ATerminalThatCannotMoveTheCursorIsRefused) {
  for (const std::vector<std::string>& env : {std::vector<std::string>{"TERM=dumb"}, {"-u", "TERM"}}) {
    SCOPED_TRACE(env[0]);
    Monitor m(env, {});
    EXPECT_EQ(m.top.exit_status(), std::optional<int>(1));
    const std::string screen = m.top.screen();
    EXPECT_TRUE(screen.starts_with("mirntop: TERM")) << screen;
    EXPECT_NE(screen.find("move the cursor"), std::string::npos) << screen;
    EXPECT_EQ(m.top.format("#{alternate_on}"), "0");
  }
}

TEST(MirntopTerminals, WithoutUtf8NothingAbove0x7FReachesTheScreen) {
  const struct {
    std::vector<std::string> env;
    std::vector<std::string> args;
  } cases[] = {
      {{"LC_ALL=C"}, {}},
      {{"LC_ALL=C.UTF-8"}, {"--ascii"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env[0]);
    Monitor m(c.env, c.args);
    ASSERT_TRUE(m.top.shows(" Connected ")) << m.top.screen();
    EXPECT_TRUE(m.top.shows("|Node | Peers | Transports | Sessions")) << m.top.screen();
    // Every tab, with a selected row and an open detail pane where there are tables.
    for (int tab = 0; tab < 9; ++tab) {
      m.top.keys({"Tab"});
      // The new tab is drawn at once; its rows come with its data.
      std::this_thread::sleep_for(200ms);
      e2e::wait_until([&] { return m.top.screen().find(" (0) ") == std::string::npos; }, 2s);
      m.top.keys({"Down"});
      m.top.keys({"Enter"});
      std::this_thread::sleep_for(300ms);
      const std::string screen = m.top.screen();
      for (unsigned char ch : screen) ASSERT_LT(ch, 0x80) << "tab " << tab << "\n" << screen;
      m.top.keys({"Escape"});
      // Esc and Tab arriving in one read are the Linux console's Back-Tab: a person's two presses are not.
      std::this_thread::sleep_for(100ms);
    }
    // Back on Peers with a row selected (the peers come and go, so select one again): the ASCII marker,
    // and in a terminal too short for every peer a "|" and "#" scroll bar.
    m.top.keys({"Tab"});
    ASSERT_TRUE(m.top.shows_rows(" Peers (")) << m.top.screen();
    m.top.keys({"Down"});
    EXPECT_TRUE(m.top.shows("|> ")) << m.top.screen();
    m.top.resize(120, 10);
    EXPECT_TRUE(m.top.shows("#\n")) << m.top.screen();
    for (unsigned char ch : m.top.screen()) ASSERT_LT(ch, 0x80) << m.top.screen();
    m.top.keys({"q"});
    EXPECT_EQ(m.top.exit_status(), std::optional<int>(0));
  }
}

TEST(MirntopTerminals, EightColoursWithoutAnAlternateScreen) {
  Monitor m({"-u", "NO_COLOR", "TERM=linux"}, {});
  ASSERT_TRUE(m.top.shows(" Connected ")) << m.top.screen();
  EXPECT_EQ(m.top.format("#{alternate_on}"), "0");
  m.top.keys({"Tab"});
  ASSERT_TRUE(m.top.shows_rows(" Peers (")) << m.top.screen();
  m.top.keys({"Down"});
  ASSERT_TRUE(m.top.shows("│▶ ")) << m.top.screen();

  const auto screen = styled_screen(m.top);
  const std::set<int> colours = colours_on(screen);
  EXPECT_FALSE(colours.empty());
  for (int code : colours) EXPECT_TRUE(code <= 49) << "a bright colour: " << code;
  const StyledCell* marker = find_cell(screen, "▶");
  ASSERT_NE(marker, nullptr);
  EXPECT_TRUE(marker->sgr.contains(7)) << "the selected row is reversed";

  // Leaving clears the screen: nothing of the monitor stays behind.
  m.top.keys({"q"});
  EXPECT_EQ(m.top.exit_status(), std::optional<int>(0));
  EXPECT_EQ(m.top.screen().find("Peers"), std::string::npos) << m.top.screen();
}

}  // namespace
#endif  // MIRNTOP_PATH && MIRNSIM_PATH
