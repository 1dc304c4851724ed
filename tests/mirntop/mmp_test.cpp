/*
 * Checks the Performance tab's drawing of link and session metrics at two levels. Some tests load
 * JSON into an App, render a whole frame and compare rows and cells; others hand one parsed peer
 * or session to link_line, session_line or trend_line and inspect the spans that come back. The
 * frame tests cover stacking, titles, borders and scrolling, while the span tests pin text,
 * padding and colour. A shared JSON sample feeds both, so changing a value in it moves
 * expectations in several tests.
 */
#include "mirntop/ui/mmp.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirntop/answers.hpp"
#include "mirntop/view_testing.hpp"
#include "tui/testing.hpp"

namespace mirntop::ui::mmp {
namespace {

using nlohmann::json;
using tui::Color;
using tui::Modifier;
using tui::Style;
namespace tt = tui::testing;
using tt::inner;
using tt::text_of;
// Binds the tab under test once, so each test calls render(app, width, height) and gets the
// finished buffer.
const auto render = view_testing::renderer(tab);

// Each entry exercises a different path: alice has both loss members, bob has no link layer, carol
// has just the fallback loss and integer values, and the last peer has no name or metrics but two
// trends. Among the sessions, erin has a null preferred loss beside a usable fallback, and frank a
// negative MTU.
const char* const mmp_json = R"({
  "peers": [
    {"display_name": "alice", "link_layer": {"srtt_ms": 12.34, "smoothed_loss": 0.0125, "loss_rate": 0.5,
     "etx": 1.05, "lqi": 0.98, "goodput_bps": 1500, "rtt_trend": "rising", "goodput_trend": "rising"}},
    {"display_name": "bob"},
    {"display_name": "carol", "link_layer": {"srtt_ms": 12, "loss_rate": 0.5, "smoothed_etx": 2}},
    {"link_layer": {"jitter_trend": "steady", "loss_trend": "falling"}}
  ],
  "sessions": [
    {"display_name": "dave", "session_layer": {"srtt_ms": 40.05, "smoothed_loss": 0, "smoothed_etx": 1.5,
     "sqi": 0.75, "path_mtu": 1280}},
    {"display_name": "erin", "session_layer": {"path_mtu": 1280.0, "smoothed_loss": null, "loss_rate": 0.1}},
    {"display_name": "frank", "session_layer": {"path_mtu": -1}}
  ]
})";

// Without an argument the app shows the shared sample; tests for odd input pass their own JSON
// text.
App fixture(const char* text = mmp_json) {
  return view_testing::app_showing(Tab::Performance, text);
}

const Style dark = Style().fg(Color::DarkGray);

TEST(MmpView, WaitsForData) {
  App app(App::Interval(2));
  const tui::Buffer buf = render(app, 60, 20);
  // The waiting text is drawn without a box: its W sits in column 2 of row 0, where a title would
  // otherwise be.
  EXPECT_EQ(inner(buf, 0), " Waiting for data...");
  EXPECT_EQ(tt::cell(buf, 2, 0)->fg, Color::DarkGray);
  EXPECT_FALSE(tt::find(buf, "MMP"));
}

// Link MMP first, as tall as its lines; Session MMP right below it, reaching the bottom.
TEST(MmpView, LinksThenSessionsStacked) {
  App app = fixture();
  const tui::Buffer buf = render(app, 100, 20);
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Link MMP (4 peers) ─"));
  // Of alice's two loss members, smoothed_loss 0.0125 is shown and loss_rate 0.5 is ignored.
  // Goodput counts in thousands, so 1500 reads 1.50 KB/s.
  EXPECT_EQ(inner(buf, 1),
            "  alice           srtt: 12.3ms    loss: 0.0125  etx: 1.05  lqi: 0.98    gp: 1.50 KB/s");
  EXPECT_EQ(inner(buf, 2), "    rtt: rising  goodput: rising");
  // No link layer: every metric "-", and no trend line.
  EXPECT_EQ(inner(buf, 3), "  bob             srtt: -         loss: -       etx: -     lqi: -       gp: -");
  // Integers read as floats; the fallback members count only when the preferred ones are absent.
  EXPECT_EQ(inner(buf, 4), "  carol           srtt: 12.0ms    loss: 0.5000  etx: 2.00  lqi: -       gp: -");
  EXPECT_EQ(inner(buf, 5), "  -               srtt: -         loss: -       etx: -     lqi: -       gp: -");
  // Trends follow a fixed order, loss before jitter, although the sample lists jitter first. They
  // show even when all metrics of the peer are dashes.
  EXPECT_EQ(inner(buf, 6), "    loss: falling  jitter: steady");
  // Four metric lines plus trend lines for the first and last peer fill rows 1 to 6, which puts
  // the bottom border on row 7 and the session box on row 8.
  EXPECT_TRUE(tt::row(buf, 7).starts_with("└─"));

  EXPECT_TRUE(tt::row(buf, 8).starts_with("┌ Session MMP (3 sessions) ─"));
  EXPECT_EQ(inner(buf, 9),
            "  dave            srtt: 40.0ms    loss: 0.0000  etx: 1.50  sqi: 0.75    mtu: 1280");
  // A preferred member that is there but no number wins over the fallback; a float MTU is no MTU.
  EXPECT_EQ(inner(buf, 10), "  erin            srtt: -         loss: -       etx: -     sqi: -       mtu: -");
  // A negative path_mtu is treated like a missing one and shows a dash.
  EXPECT_EQ(inner(buf, 11), "  frank           srtt: -         loss: -       etx: -     sqi: -       mtu: -");
  EXPECT_EQ(inner(buf, 12), "");
  // The session box has just three lines but stretches to the last of the 20 rows.
  EXPECT_TRUE(tt::row(buf, 19).starts_with("└─"));
  EXPECT_EQ(tt::cell(buf, 99, 0)->symbol, "┐");  // all of it shows: no scrollbar

  // Names yellow and bold, labels dark gray, values plain.
  const auto name = tt::cell(buf, 3, 1).value();
  EXPECT_EQ(name.fg, Color::Yellow);
  EXPECT_TRUE(name.has(Modifier::Bold));
  // The border takes column 0 and the name span the next 18, so column 19 is the s of "srtt: "
  // and, six cells on, column 25 is the first digit of 12.3ms.
  EXPECT_EQ(tt::cell(buf, 19, 1)->fg, Color::DarkGray);
  EXPECT_EQ(tt::cell(buf, 25, 1), (tt::CellView{"1", Color::Reset, Color::Reset, Modifier::None}));
}

TEST(MmpView, LinkLineHasElevenSpans) {
  const answers::Parsed peer = answers::parse(mmp_json)["peers"][0];
  const tui::Line line = link_line(peer);
  ASSERT_EQ(line.spans.size(), 11U);
  const std::vector<std::pair<std::string, Style>> expected = {
      {"  alice           ", Style().fg(Color::Yellow).bold()},
      {"srtt: ", dark},
      {"12.3ms    ", Style()},
      {"loss: ", dark},
      {"0.0125  ", Style()},
      {"etx: ", dark},
      {"1.05  ", Style()},
      {"lqi: ", dark},
      {"0.98    ", Style()},
      {"gp: ", dark},
      {"1.50 KB/s  ", Style()},  // every field of a fixed width, the last one too
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(line.spans[i].content, expected[i].first) << i;
    EXPECT_EQ(line.spans[i].style, expected[i].second) << i;
  }
  // Session lines keep the span layout of link lines: index 7 is the label of the quality figure,
  // lqi there and sqi here.
  EXPECT_EQ(session_line(answers::parse(mmp_json)["sessions"][0]).spans.size(), 11U);
  EXPECT_EQ(session_line(answers::parse(mmp_json)["sessions"][0]).spans[7].content, "sqi: ");
  // A name longer than its field is cut with the mark, so every line keeps the same shape.
  const tui::Line long_name = link_line(answers::parse(R"({"display_name": "a-very-long-peer-name-indeed"})"));
  // The name field is 15 cells: 14 characters and the mark, followed by one separating space and
  // preceded by a two-space indent.
  EXPECT_EQ(long_name.spans[0].content, "  a-very-long-pe… ");
  // This peer has no link layer, so its values are all dashes; equal width shows that dashes are
  // padded to the same fields as real numbers.
  EXPECT_EQ(long_name.width(), line.width());
}

TEST(MmpTrend, ColourPerQuantity) {
  // Rising is red for rtt, loss and jitter, where more is worse, and green for goodput, where more
  // is better. The match is exact: a capital letter, a trailing space or an unknown word falls
  // back to dark gray.
  const struct {
    const char* key;
    const char* trend;
    Color color;
  } cases[] = {
      {"rtt_trend", "rising", Color::Red},       {"rtt_trend", "falling", Color::Green},
      {"loss_trend", "rising", Color::Red},      {"loss_trend", "falling", Color::Green},
      {"jitter_trend", "rising", Color::Red},    {"jitter_trend", "falling", Color::Green},
      {"goodput_trend", "rising", Color::Green}, {"goodput_trend", "falling", Color::Red},
      {"loss_trend", "Rising", Color::DarkGray}, {"goodput_trend", "FALLING", Color::DarkGray},
      {"rtt_trend", "rising ", Color::DarkGray}, {"jitter_trend", "stable", Color::DarkGray},
      {"rtt_trend", "", Color::DarkGray},
  };
  for (const auto& c : cases) {
    // The doubled inner braces make an object with one member; a single pair would become an array
    // of two strings.
    json peer = {{"link_layer", {{c.key, c.trend}}}};
    const auto line = trend_line(answers::parse_json(peer));
    ASSERT_TRUE(line) << c.key;
    // One trend gives three spans: indent, label and value. The value is shown as received, even
    // when its word is not recognised.
    ASSERT_EQ(line->spans.size(), 3U) << c.key;
    EXPECT_EQ(line->spans[0].content, "    ");
    EXPECT_EQ(line->spans[1].style, dark);
    EXPECT_EQ(line->spans[2].content, c.trend);
    EXPECT_EQ(line->spans[2].style, Style().fg(c.color)) << c.key << " " << c.trend;
  }
}

TEST(MmpTrend, OrderSeparatorsAndAbsence) {
  const answers::Parsed all = answers::parse(R"({"link_layer": {"jitter_trend": "rising", "goodput_trend": "falling",
                                   "loss_trend": "steady", "rtt_trend": "falling"}})");
  const auto line = trend_line(all);
  ASSERT_TRUE(line);
  EXPECT_EQ(text_of(*line), "    rtt: falling  loss: steady  goodput: falling  jitter: rising");
  // With several trends, an unstyled two-space span stands between one value and the next label,
  // here at index 3 after indent, label and value.
  EXPECT_EQ(line->spans[3].content, "  ");
  EXPECT_EQ(line->spans[3].style, Style());

  // Trend members that are no strings are skipped; with none left there is no line.
  const auto some = trend_line(answers::parse(R"({"link_layer": {"rtt_trend": 1, "loss_trend": "rising"}})"));
  ASSERT_TRUE(some);
  EXPECT_EQ(text_of(*some), "    loss: rising");
  // No line comes from metrics without trends, a null trend, a link_layer that is a string, a
  // trend outside link_layer, or a peer that is a bare number.
  for (const char* peer : {R"({"link_layer": {"srtt_ms": 3}})", R"({"link_layer": {"rtt_trend": null}})",
                           R"({"link_layer": "rising"})", R"({"rtt_trend": "rising"})", R"(7)"}) {
    EXPECT_FALSE(trend_line(answers::parse(peer))) << peer;
  }
}

TEST(MmpView, EmptyOrMistypedData) {
  // Once an answer has arrived, a wrong shape counts as an empty list: both boxes appear with a
  // zero count instead of the waiting text.
  for (const char* mmp : {R"({})", R"({"peers": {}, "sessions": "x"})", R"([[1]])", R"({"peers": []})"}) {
    App app = fixture(mmp);
    const tui::Buffer buf = render(app, 80, 20);
    EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Link MMP (0 peers) ─")) << mmp;
    EXPECT_EQ(inner(buf, 1), "  No peers") << mmp;
    EXPECT_EQ(tt::cell(buf, 3, 1)->fg, Color::DarkGray);
    // The placeholder takes one line, so an empty link box is three rows high and the session box
    // starts on row 3.
    EXPECT_TRUE(tt::row(buf, 2).starts_with("└─")) << mmp;
    EXPECT_TRUE(tt::row(buf, 3).starts_with("┌ Session MMP (0 sessions) ─")) << mmp;
    EXPECT_EQ(inner(buf, 4), "  No sessions") << mmp;
  }
  // Elements that are no objects still get a line each, and no trend line.
  App app = fixture(R"({"peers": [1, "x"], "sessions": [null]})");
  const tui::Buffer buf = render(app, 100, 20);
  EXPECT_EQ(inner(buf, 1), "  -               srtt: -         loss: -       etx: -     lqi: -       gp: -");
  EXPECT_TRUE(inner(buf, 2).starts_with("  -  "));
  EXPECT_TRUE(tt::row(buf, 3).starts_with("└─"));
  // Even a null element is counted, and the title keeps its plural for one.
  EXPECT_TRUE(tt::row(buf, 4).starts_with("┌ Session MMP (1 sessions) ─"));
  EXPECT_EQ(inner(buf, 5), "  -               srtt: -         loss: -       etx: -     sqi: -       mtu: -");
  EXPECT_EQ(inner(buf, 6), "");
}

// More peers than rows: the body shows what fits, keeps the block's border at the bottom and scrolls to the
// rest, the sessions after the last peer.
TEST(MmpView, ManyPeersScrollWithinTheBody) {
  json peers = json::array();
  for (int i = 0; i < 500; ++i) {
    peers.push_back({{"display_name", "p" + std::to_string(i)}, {"link_layer", {{"rtt_trend", "rising"}}}});
  }
  App app(App::Interval(2));
  answers::put(app, Answer::Mmp, json{{"peers", peers}});
  const tui::Buffer buf = render(app, 100, 10);
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Link MMP (500 peers) ─"));
  // Each peer takes two lines, metrics then trend, so p1 starts on row 3 and p3 on row 7.
  EXPECT_TRUE(inner(buf, 3).starts_with("  p1 "));
  EXPECT_EQ(inner(buf, 4), "    rtt: rising");
  EXPECT_TRUE(inner(buf, 7).starts_with("  p3 "));
  EXPECT_TRUE(tt::row(buf, 9).starts_with("└─"));
  EXPECT_EQ(tt::cell(buf, 99, 0)->symbol, "┐");
  // The scrollbar runs between the corners of the right border, rows 1 to 8 here; its thumb starts
  // at the top and must reach row 8 at the end.
  EXPECT_EQ(tt::cell(buf, 99, 1)->symbol, "█");

  // 1000 lines of peers and one of sessions, in their borders: the end is 995 rows down.
  app.body_scroll[static_cast<std::size_t>(Tab::Performance)] = 100000;
  const tui::Buffer end = render(app, 100, 10);
  // Rendering writes the clamped offset back into the app. The boxes are 1002 and 3 rows high, and
  // 1005 less the 10 visible rows gives 995.
  EXPECT_EQ(app.body_scroll[static_cast<std::size_t>(Tab::Performance)], 995U);
  // The link box's title stays on the top row although its first lines have scrolled away.
  EXPECT_TRUE(tt::row(end, 0).starts_with("┌ Link MMP (500 peers) ─"));
  EXPECT_TRUE(inner(end, 4).starts_with("  p499 "));
  EXPECT_EQ(inner(end, 5), "    rtt: rising");
  EXPECT_TRUE(tt::row(end, 6).starts_with("└─"));
  EXPECT_TRUE(tt::row(end, 7).starts_with("┌ Session MMP (0 sessions) ─"));
  EXPECT_EQ(inner(end, 8), "  No sessions");
  EXPECT_EQ(tt::cell(end, 99, 8)->symbol, "█");
  EXPECT_EQ(tt::cell(end, 99, 9)->symbol, "┘");
  // Sizes with no room for content inside the borders, down to an empty screen, must still render
  // without crashing; nothing about the result is compared.
  for (const auto& [w, h] : {std::pair<std::uint16_t, std::uint16_t>{3, 3}, {1, 1}, {0, 0}}) {
    render(app, w, h);
  }
}

}  // namespace
}  // namespace mirntop::ui::mmp
