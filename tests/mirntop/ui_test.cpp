/*
 * Checks the whole screen that draw() paints: header with the tab bar, the active tab's view,
 * status bar and help overlay. Most tests set fields of an App, draw it through frame() into an
 * in-memory buffer, and read back rows, symbols and colours. tab_bar() and refresh_text() are also
 * called directly, where width or wording is the point. For the help, handle_key() changes the App
 * between frames, so a key's effect shows in the next frame drawn.
 */
#include "mirntop/ui/tabs.hpp"
#include "mirntop/ui/ui.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mirn/version.hpp"
#include "mirntop/answers.hpp"
#include "mirntop/event.hpp"
#include "mirntop/ui/bloom.hpp"
#include "mirntop/ui/dashboard.hpp"
#include "mirntop/ui/gateway.hpp"
#include "mirntop/ui/mmp.hpp"
#include "mirntop/ui/peers.hpp"
#include "mirntop/ui/routing.hpp"
#include "mirntop/ui/sessions.hpp"
#include "mirntop/ui/transports.hpp"
#include "mirntop/ui/tree.hpp"
#include "mirntop/view_testing.hpp"
#include "tui/testing.hpp"

namespace mirntop::ui {
namespace {

using std::chrono::milliseconds;
using tui::Color;
using tui::Modifier;
namespace tt = tui::testing;

// The current time is handed to draw() as last_update plus the given age, so the ages in the
// status bar are exact and do not depend on how fast the test runs.
tui::Buffer frame(App& app, std::uint16_t width, std::uint16_t height, milliseconds age = milliseconds(0)) {
  tui::Buffer buf = tt::blank(width, height);
  draw(buf, buf.area(), app, app.last_update + age);
  return buf;
}

// Nine titles with 63 columns and eight separators of three make 87 columns. The byte length is
// larger, because three of the separators use "│", which takes three bytes in UTF-8; tests
// therefore write 87 and do not call size().
const std::string tab_text =
    "Node │ Peers | Transports │ Sessions | Tree | Filters | Performance | Routing │ Gateway";

TEST(Frame, HeaderWithVersionTitleAndTabBar) {
  App app(App::Interval(2));
  const tui::Buffer buf = frame(app, 100, 8);
  const std::string title = " mirntop " + mirn::version::short_version() + " ";
  std::string top = "┌" + title;
  // Of the 100 columns the corners take two and the title its own length, counted in bytes, which
  // holds as long as the version text is ASCII. "─" is several bytes long, so it is appended as a
  // string in a loop.
  for (std::size_t i = 0; i < 98 - title.size(); ++i) top += "─";
  EXPECT_EQ(tt::row(buf, 0), top + "┐");
  EXPECT_EQ(tt::row(buf, 1), "│" + tab_text + std::string(98 - 87, ' ') + "│");
  EXPECT_TRUE(tt::row(buf, 2).starts_with("└─"));
}

// The frame must pass the view exactly the area between header and status bar: 20 rows less three
// above and one below leave rows 3 to 18. The tab's own draw function, called on that area of a
// blank buffer, gives the expected cells.
TEST(Frame, ContentAreaGoesToTheActiveTabsView) {
  for (const TabDescription* described : tab_descriptions()) {
    for (bool with_data : {false, true}) {
      App app(App::Interval(2));
      app.current_tab = described->tab;
      if (with_data) {
        // An empty object is enough to count as an answer, so the views leave their waiting state
        // and show placeholders instead.
        for (std::size_t a = 0; a < answer_count; ++a) {
          answers::put(app, static_cast<Answer>(a), nlohmann::json::object());
        }
        app.set_gateway_available(true);
      }
      // Copied before frame() runs, because drawing takes the App by reference and may change it.
      // Both drawings have to start from the same state.
      App alone = app;
      const tui::Buffer buf = frame(app, 100, 20);
      tui::Buffer expected = tt::blank(100, 20);
      Facts facts;
      described->draw(expected, tui::Rect{0, 3, 100, 16}, alone, facts);
      for (std::uint16_t y = 3; y < 19; ++y) {
        for (std::uint16_t x = 0; x < 100; ++x) {
          // ASSERT ends the test at the first differing cell; otherwise one shifted row could
          // report up to 1600 of them.
          ASSERT_EQ(tt::cell(buf, x, y), tt::cell(expected, x, y)) << described->title << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(Frame, TabBarColoursFollowTheCurrentTab) {
  for (Tab current : tab_order) {
    App app(App::Interval(2));
    app.current_tab = current;
    const tui::Line line = tab_bar(app);
    // Nine titles and eight separators alternate, so separators have the odd indices. The loop
    // below relies on this, hence ASSERT.
    ASSERT_EQ(line.spans.size(), 17U);
    std::string text;
    for (std::size_t i = 0; i < line.spans.size(); ++i) {
      const tui::Span& span = line.spans[i];
      text += span.content;
      if (i % 2 == 1) {
        EXPECT_EQ(span.style, tui::Style().fg(Color::DarkGray)) << i;
      } else if (span.content == ui::title(current)) {
        EXPECT_EQ(span.style, tui::Style().fg(Color::Yellow).add_modifier(Modifier::Bold)) << span.content;
      } else {
        EXPECT_EQ(span.style, tui::Style().fg(Color::White)) << span.content;
      }
    }
    EXPECT_EQ(text, tab_text);
  }

  // In the drawn frame the highlight sits on the current title and nowhere else.
  App app(App::Interval(2));
  app.current_tab = Tab::Performance;
  const tui::Buffer buf = frame(app, 100, 6);
  const auto at = tt::find(buf, "Performance");
  ASSERT_TRUE(at);
  for (std::uint16_t x = 1; x < 87; ++x) {
    const auto cell = tt::cell(buf, x, 1).value();
    // "Performance" has 11 letters. Comparing with a bool checks both directions: yellow and bold
    // inside the title, and not that pair in the other columns tested.
    const bool in_title = x >= at->x && x < at->x + 11;
    EXPECT_EQ(cell.fg == Color::Yellow && cell.has(Modifier::Bold), in_title)
        << x << " " << tt::describe(cell);
  }
  const auto sep = tt::find(buf, "│ Gateway").value();
  EXPECT_EQ(tt::cell(buf, sep.x, 1)->fg, Color::DarkGray);
  EXPECT_EQ(tt::cell(buf, static_cast<std::uint16_t>(sep.x + 2), 1)->fg, Color::White);
}

TEST(Frame, EveryTabStaysReachableOnANarrowTerminal) {
  // 80 columns: all nine tabs, two of them with shorter titles.
  App app(App::Interval(2));
  // The borders leave 78 columns, too few for the full 87. "Trans" saves five and "Perf" seven,
  // which gives 75, so three blanks stand before the right border.
  EXPECT_EQ(tt::row(frame(app, 80, 6), 1),
            "│Node │ Peers | Trans │ Sessions | Tree | Filters | Perf | Routing │ Gateway   │");

  // Narrower: a part of the bar that holds the current tab, with markers on the sides with tabs left out.
  const struct {
    // Here the width is that of the bar itself, without borders. In the first case five tabs and
    // the " >" marker fill exactly 40 columns, so the marker's two columns count towards the
    // limit.
    std::uint16_t width;
    Tab current;
    std::string bar;
  } cases[] = {
      {40, Tab::Node, "Node │ Peers | Trans │ Sessions | Tree >"},
      {40, Tab::Filters, "< Trans │ Sessions | Tree | Filters >"},
      {40, Tab::Gateway, "< Filters | Perf | Routing │ Gateway"},
      {20, Tab::Routing, "< Perf | Routing >"},
      {12, Tab::Sessions, "< Sessions >"},
  };
  for (const auto& c : cases) {
    app.current_tab = c.current;
    EXPECT_EQ(tt::text_of(tab_bar(app, c.width)), c.bar) << c.width << " " << ui::title(c.current);
  }

  // Whatever the width, the current tab's title is drawn whole, highlighted.
  for (Tab current : tab_order) {
    app.current_tab = current;
    // At 14 columns the borders leave 12, just enough for "< Sessions >", the longest of the
    // titles once two are shortened. Below that a title could not be whole with both markers.
    for (std::uint16_t width = 14; width <= 100; ++width) {
      const tui::Buffer buf = frame(app, width, 6);
      std::string highlighted;
      for (std::uint16_t x = 0; x < width; ++x) {
        const auto cell = tt::cell(buf, x, 1).value();
        if (cell.fg == Color::Yellow && cell.has(Modifier::Bold)) highlighted += cell.symbol;
      }
      const bool shortened = (current == Tab::Transports && highlighted == "Trans") ||
                             (current == Tab::Performance && highlighted == "Perf");
      // From 89 columns on, the full bar of 87 fits between the borders, so the short titles are
      // accepted below that width and fail from there.
      EXPECT_TRUE(highlighted == ui::title(current) || (width < 89 && shortened))
          << width << " " << ui::title(current) << " [" << highlighted << "]";
    }
  }
}

TEST(Frame, StatusBarDisconnectedAndConnected) {
  App app(App::Interval(2));
  // An age of 1320 ms is passed, yet the row must say "never", since no answer has been stored so
  // far.
  tui::Buffer buf = frame(app, 100, 6, milliseconds(1320));
  std::string expected = " Disconnected: Not yet connected | Refresh: 2s | Updated: never [?] Help ";
  // Taken before the padding is added, so that the colour loop stops at the end of the text. The
  // text is ASCII, so bytes equal columns.
  const auto used = static_cast<std::uint16_t>(expected.size());
  expected.resize(100, ' ');
  EXPECT_EQ(tt::row(buf, 5), expected);
  const std::uint16_t refresh = tt::find(buf, "| Refresh").value().x;
  const std::uint16_t hint = tt::find(buf, "[?] Help").value().x;
  for (std::uint16_t x = 0; x < used; ++x) {
    const auto cell = tt::cell(buf, x, 5).value();
    // Red covers the connection text with its trailing blank, right up to the "|". The refresh
    // interval and the age have the default colour, and the hint is grey.
    const Color want = x < refresh ? Color::Red : (x < hint ? Color::Reset : Color::DarkGray);
    EXPECT_EQ(cell.fg, want) << x;
    EXPECT_EQ(cell.modifier, Modifier::None) << x;
  }
  EXPECT_EQ(tt::cell(buf, static_cast<std::uint16_t>(refresh - 1), 5)->symbol, " ");

  // Disconnected, the socket that could not be reached is named.
  app.control_socket = "/run/mirn/control.sock";
  app.status_error = "connect: No such file or directory (os error 2)";
  EXPECT_TRUE(tt::row(frame(app, 140, 6), 5)
                  .starts_with(" Disconnected: /run/mirn/control.sock: connect: No such file or directory "
                               "(os error 2) | Refresh: 2s | Updated: never [?] Help "))
      << tt::row(frame(app, 140, 6), 5);

  // Too narrow for all of it: the hint goes, then the refresh interval, then the socket path gives way in
  // its middle, so that the daemon's message stays; only then the end of the connection text is cut,
  // marked as cut; the age of the data stays.
  const std::string message = "connect: No such file or directory (os error 2) ";
  const std::string connection = " Disconnected: /run/mirn/control.sock: " + message;
  // The full row needs 87 + 14 + 17 + 9 = 127 columns for connection, refresh, age and hint.
  // Without the hint it is 118, without the refresh 104. Below that the path of 22 characters
  // gives up one column for each one missing: 21 are left at 103, 13 at 95, and the mark alone at
  // 83.
  const struct {
    std::uint16_t width;
    std::string row;
  } narrow[] = {
      {127, connection + "| Refresh: 2s | Updated: never [?] Help "},
      {126, connection + "| Refresh: 2s | Updated: never "},
      {118, connection + "| Refresh: 2s | Updated: never "},
      {117, connection + "| Updated: never "},
      {104, connection + "| Updated: never "},
      {103, " Disconnected: /run/mirn/…ntrol.sock: " + message + "| Updated: never "},
      {95, " Disconnected: /run/m…l.sock: " + message + "| Updated: never "},
      {84, " Disconnected: …k: " + message + "| Updated: never "},
      {83, " Disconnected: …: " + message + "| Updated: never "},
      {80, " Disconnected: …: " + message.substr(0, 43) + "… | Updated: never "},
      {30, " Disconnect… | Updated: never "},
  };
  for (const auto& n : narrow) {
    std::string expected = n.row;
    // Every character here takes one column; UTF-8 continuation bytes take none.
    const auto columns =
        std::count_if(expected.begin(), expected.end(), [](char c) { return (c & 0xC0) != 0x80; });
    // resize() would count the three bytes of "…" as three columns and leave the expected row too
    // short, so the padding is worked out from the column count.
    expected.append(n.width - static_cast<std::size_t>(columns), ' ');
    EXPECT_EQ(tt::row(frame(app, n.width, 6), 5), expected) << n.width;
  }
  const tui::Buffer cut = frame(app, 80, 6);
  // At 80 columns the text before the second "…" takes 15 + 1 + 2 + 43 = 61 columns. The mark in
  // column 61 is still red, as part of the connection text; the blank after it is not.
  EXPECT_EQ(tt::cell(cut, 61, 5)->fg, Color::Red);
  EXPECT_EQ(tt::cell(cut, 62, 5)->fg, Color::Reset);
  EXPECT_EQ(tt::cell(cut, 15, 5)->symbol, "…") << "the path's cut is marked";

  // Once data has arrived its age is shown, growing while the daemon stays away.
  answers::put_text(app, Answer::Status, "{}");
  // The error is still set, so the bar shows the failure and the age side by side. 4250 ms reads
  // "4.2s".
  EXPECT_NE(tt::row(frame(app, 140, 6, milliseconds(4250)), 5).find("| Refresh: 2s | Updated: 4.2s ago "),
            std::string::npos);

  app.status_error.reset();
  app.refresh_interval = App::Interval(10);
  // Exactly three intervals of 10 s: the limit itself does not count as stale.
  buf = frame(app, 100, 6, milliseconds(30000));
  EXPECT_TRUE(tt::row(buf, 5).starts_with(" Connected | Refresh: 10s | Updated: 30.0s ago [?] Help "))
      << tt::row(buf, 5);
  // " Connected " is green, spaces included.
  EXPECT_EQ(tt::cell(buf, 0, 5)->fg, Color::Green);
  // " Connected " fills columns 0 to 10, and column 11 is the "|" of the next part. The age begins
  // at column 37, which is checked below.
  EXPECT_EQ(tt::cell(buf, 10, 5)->fg, Color::Green);
  EXPECT_EQ(tt::cell(buf, 11, 5)->fg, Color::Reset);
  EXPECT_EQ(tt::cell(buf, 37, 5)->fg, Color::Reset) << "three intervals old is not yet stale";

  // Older than three refresh intervals, the age is marked stale, in yellow.
  buf = frame(app, 100, 6, milliseconds(65432));
  EXPECT_TRUE(tt::row(buf, 5).starts_with(" Connected | Refresh: 10s | Updated: 65.4s ago stale [?] Help "))
      << tt::row(buf, 5);
  const std::uint16_t age = tt::find(buf, "65.4s").value().x;
  const std::uint16_t stale_end = tt::find(buf, "stale").value().x + 5;
  // Yellow runs from the first digit of the age to the last letter of "stale", including the blank
  // between them, while the label before it keeps the default colour.
  for (std::uint16_t x = age; x < stale_end; ++x) EXPECT_EQ(tt::cell(buf, x, 5)->fg, Color::Yellow) << x;
  EXPECT_EQ(tt::cell(buf, static_cast<std::uint16_t>(age - 1), 5)->fg, Color::Reset);
}

TEST(Frame, AsciiHeaderAndStatusBar) {
  App app(App::Interval(2));
  app.control_socket = "/run/mirn/control.sock";
  app.status_error = "connect: No such file or directory (os error 2)";
  tui::Buffer buf = tt::blank(80, 6);
  // The symbol set belongs to the buffer and has to be chosen before drawing. frame() creates its
  // buffer and draws at once, so these tests call draw() themselves, and the new buffer further
  // down needs the setting again.
  buf.set_symbol_set(tui::SymbolSet::Ascii);
  draw(buf, buf.area(), app, app.last_update);
  EXPECT_EQ(tt::row(buf, 0).substr(0, 10), "+ mirntop ");
  // In ASCII, corners become "+", "─" becomes "-" and "…" becomes "~", one column for one column.
  // The widths, and so the places where text is cut, match those of the Unicode cases at 80 and 95
  // columns.
  EXPECT_EQ(tt::row(buf, 1),
            "|Node | Peers | Trans | Sessions | Tree | Filters | Perf | Routing | Gateway   |");
  EXPECT_EQ(tt::row(buf, 2), "+" + std::string(78, '-') + "+");
  // Both cuts, the path's and the message's, are marked in ASCII.
  EXPECT_EQ(tt::row(buf, 5),
            " Disconnected: ~: connect: No such file or directory (os erro~ | Updated: never ");
  buf = tt::blank(95, 6);
  buf.set_symbol_set(tui::SymbolSet::Ascii);
  draw(buf, buf.area(), app, app.last_update);
  EXPECT_EQ(
      tt::row(buf, 5),
      " Disconnected: /run/m~l.sock: connect: No such file or directory (os error 2) | Updated: never ");
}

// Whole seconds are shown without a decimal. 1e19 seconds is beyond the range of a signed 64-bit
// integer, and the same time in tenths, 1e20, is beyond an unsigned one too, so a conversion
// through such an integer would break the last case.
TEST(Frame, RefreshIntervalsInTenths) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{2, "2s"},       {0.5, "0.5s"}, {0.1, "0.1s"},
               {12.3, "12.3s"}, {10, "10s"},   {1e19, "10000000000000000000s"}};
  for (const auto& c : cases) EXPECT_EQ(refresh_text(App::Interval(c.seconds)), c.text) << c.seconds;
}

TEST(Frame, DaemonTextCannotReachTheTerminalAsControls) {
  App app(App::Interval(2));
  app.status_error = "bad\x1b[2J\r\nnews";
  const tui::Buffer buf = frame(app, 80, 6);
  for (const tui::Cell& cell : buf.content()) {
    // Where char is signed, the bytes of a UTF-8 symbol are negative and would compare as less
    // than 0x20; the cast keeps border characters from being reported as controls.
    for (char c : cell.symbol) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << "control in a cell";
  }
  // Dropping the whole message would also pass the loop above, so its printable start must still
  // be on the screen.
  EXPECT_TRUE(tt::find(buf, "bad"));
}

TEST(Frame, HelpOverlayListsTheKeys) {
  App app(App::Interval(2));
  app.show_help = true;
  // Each key with what it does, on one row; the keys of some tabs name those tabs.
  const auto row_with = [](const tui::Buffer& buf, std::string_view keys) -> std::string {
    for (std::uint16_t y = 0; y < buf.area().height; ++y) {
      const std::string row = tt::row(buf, y);
      // The two blanks on both sides make short keys distinct: "p" alone would also be found
      // inside "Up, k" or "page up". If no row matches, the empty result makes the search for the
      // description fail.
      if (row.find(fmt::format("  {}  ", keys)) != std::string::npos) return row;
    }
    return "";
  };
  // At 50 rows the whole help fits, so the first key and the closing line are visible without
  // scrolling.
  const tui::Buffer buf = frame(app, 110, 50);
  const std::pair<const char*, const char*> keys[] = {
      {"q, Ctrl+C", "Quit"},
      {"Ctrl+Z", "Suspend"},
      {"Tab", "Next tab"},
      {"Shift+Tab", "Previous tab"},
      {"1..9", "Go to that tab"},
      {"Down, j", "Next row; scroll down"},
      {"Up, k", "Previous row; scroll up"},
      {"PgDn", "page down"},
      {"PgUp", "page up"},
      {"Home", "first row"},
      {"End", "last row"},
      {"Enter", "Open the detail pane"},
      {"Esc", "Close the detail pane"},
      {"p", "Pause refreshing"},
      {"r", "Refresh now"},
      {"?", "Show this help"},
      {"/", "Peers, Transports, Sessions, Gateway: Filter the rows"},
      {"s", "Peers, Sessions: Sort by the next column"},
      {"S", "Peers, Sessions: Reverse the order"},
      {"Right, Space", "Transports: Expand or collapse"},
      {"Left", "Transports: Collapse the selected"},
      {"e", "Transports: Expand all"},
      {"c", "Transports: Collapse all"},
      {"Mouse", "the wheel scrolls"},
  };
  for (const auto& [key, what] : keys) {
    EXPECT_NE(row_with(buf, key).find(what), std::string::npos) << key << "\n" << tt::text(buf);
  }
  EXPECT_TRUE(tt::find(buf, " Help "));
  EXPECT_TRUE(tt::find(buf, "The moving keys scroll; any other key closes"));
  // The header and the status bar stay.
  EXPECT_TRUE(tt::find(buf, "Gateway"));
  EXPECT_TRUE(tt::find(buf, "[?] Help"));

  // Taller than the screen, the help scrolls with the moving keys; another key closes it.
  tui::Buffer small = frame(app, 100, 24);
  EXPECT_TRUE(tt::find(small, "q, Ctrl+C"));
  EXPECT_FALSE(tt::find(small, "any other key closes"));
  // handle_key() gets the App and no buffer, so a new frame has to be drawn before the effect can
  // be read.
  handle_key(app, view_testing::key(tui::KeyCode::End));
  small = frame(app, 100, 24);
  EXPECT_FALSE(tt::find(small, "q, Ctrl+C"));
  EXPECT_TRUE(tt::find(small, "any other key closes")) << tt::text(small);
  handle_key(app, view_testing::key(tui::KeyCode::Home));
  EXPECT_TRUE(tt::find(frame(app, 100, 24), "q, Ctrl+C"));
  // End and Home have both been pressed by now, and neither may close the help. The "x" that
  // follows is no moving key, so it does.
  EXPECT_TRUE(app.show_help);
  handle_key(app, view_testing::ch(U'x'));
  EXPECT_FALSE(app.show_help);
  EXPECT_FALSE(tt::find(frame(app, 100, 24), "any other key closes"));
}

// Nothing is compared here; drawing just has to return. The help is open, so the overlay is laid
// out as well on screens too small to hold it, some of them without a single cell.
TEST(Frame, TinyScreensDoNotFail) {
  App app(App::Interval(2));
  app.show_help = true;
  for (std::uint16_t w : {0, 1, 3, 10}) {
    for (std::uint16_t h : {0, 1, 2, 4, 5}) {
      view_testing::render_screen(app, w, h);
    }
  }
}

}  // namespace
}  // namespace mirntop::ui
