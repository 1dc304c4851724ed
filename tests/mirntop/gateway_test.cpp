/*
 * Draws the Gateway tab into an in-memory buffer and reads rows, cells and colours back, and
 * checks the duration texts and the gauge arithmetic directly. The drawing tests start from
 * fixture(), which fills an App with a status answer and a mappings answer, change what the case
 * needs and call render at a chosen size. Drawing also writes to the App: it creates the tab's
 * table state and clamps its scroll position, so these tests build Apps of their own. The expected
 * row numbers follow from the size given to render and the heights of the status and gauge blocks
 * above the table.
 */
#include "mirntop/ui/gateway.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirntop/answers.hpp"
#include "mirntop/view_testing.hpp"
#include "tui/testing.hpp"

namespace mirntop::ui::gateway {
namespace {

using nlohmann::json;
using tui::Color;
using tui::Modifier;
namespace tt = tui::testing;
using tt::inner;
using tt::text_at;
// Turns the view function tab into a callable that takes an App, a width and a height and returns
// the drawn buffer. Nothing but this view is drawn, so its first block starts at row 0.
const auto render = view_testing::renderer(tab);

// The counts agree with each other: 25 active and 5 draining make 30 allocated, and 30 with 224
// free make the total of 254. The uptime has a non-zero part in each unit: 93784 = 86400 + 2 *
// 3600 + 3 * 60 + 4.
const char* const gateway_json = R"({
  "pool_cidr": "10.64.0.0/16", "lan_interface": "eth0", "dns_listen": "127.0.0.1:53",
  "dns_upstream": "1.1.1.1", "dns_ttl": 60, "pool_grace_period": 300, "pool_total": 254,
  "pool_allocated": 30, "pool_active": 25, "pool_draining": 5, "pool_free": 224, "nat_mappings": 3,
  "uptime_secs": 93784
})";

// Ages 3599 and 3600 sit on either side of the hour, where the duration text changes its units.
// The third mapping lacks a name and a mesh address, spells its state in lower case and carries
// numbers that are negative, fractional or text, so its cells exercise the fallbacks.
const char* const mappings_json = R"({"mappings": [
  {"virtual_ip": "10.64.0.2", "dns_name": "alice.mesh", "state": "Active", "sessions": 2, "age_secs": 3599,
   "last_ref_secs": 12,
   "mesh_addr": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
  {"virtual_ip": "10.64.0.3", "dns_name": "bob.mesh", "mesh_addr": "fd00::3", "state": "Draining",
   "sessions": 0, "age_secs": 3600, "last_ref_secs": 0},
  {"virtual_ip": "10.64.0.4", "state": "active", "sessions": -1, "age_secs": 1.5, "last_ref_secs": "5"}
]})";

// Both answers go in as JSON text, so a test can replace one of them and leave the other as it is.
// The availability flag is set apart from the answers.
App fixture() {
  App app(App::Interval(2));
  app.current_tab = Tab::Gateway;
  app.set_gateway_available(true);
  answers::put_text(app, Answer::Gateway, gateway_json);
  answers::put_mappings_text(app, mappings_json);
  return app;
}

// The flag wins over the data: both answers are still present in the App, yet neither the gauge
// nor the table may appear.
TEST(GatewayView, NotRunning) {
  App app = fixture();
  app.set_gateway_available(false);
  const tui::Buffer buf = render(app, 60, 20);
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Gateway ─"));
  EXPECT_EQ(inner(buf, 1), "  Gateway not running");
  // Column 0 is the border and the text begins with two spaces, so column 3 holds its first
  // letter.
  EXPECT_EQ(tt::cell(buf, 3, 1)->fg, Color::DarkGray);
  EXPECT_TRUE(tt::row(buf, 19).starts_with("└─"));
  EXPECT_FALSE(tt::find(buf, "NAT Mappings"));
  EXPECT_FALSE(tt::find(buf, "Pool"));
  // Table state is created only when the table is drawn, so an empty map shows that the view
  // returned before reaching it.
  EXPECT_TRUE(app.table_states.empty());
}

// At 140 columns no summary line wraps. The status block is then 3 lines and 2 borders (rows 0 to
// 4), the gauge takes rows 5 to 7 and the table starts at row 8. Several table tests below rely on
// that start row.
TEST(GatewayView, SummaryLines) {
  App app = fixture();
  const tui::Buffer buf = render(app, 140, 30);
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Gateway ─"));
  EXPECT_EQ(inner(buf, 1),
            " pool: 10.64.0.0/16  iface: eth0  dns: 127.0.0.1:53 → 1.1.1.1  ttl: 60s  grace: 300s");
  EXPECT_EQ(inner(buf, 2), " total: 254  allocated: 30  active: 25  draining: 5  free: 224");
  EXPECT_EQ(inner(buf, 3), " NAT mappings: 3  uptime: 1d 2h 3m 4s");
  // The status takes only the rows its blocks need; the gauge and the table follow without a gap.
  EXPECT_TRUE(tt::row(buf, 4).starts_with("└─"));
  EXPECT_TRUE(tt::row(buf, 5).starts_with("┌ Pool Utilization ─"));
  EXPECT_TRUE(tt::row(buf, 7).starts_with("└─"));
  EXPECT_TRUE(tt::row(buf, 8).starts_with("┌ NAT Mappings (3) ─"));

  // Column 1 holds the leading space, so "pool: " covers columns 2 to 7 and its value starts at 8.
  // On the next line "total: " is one character longer, which puts its value at 9.
  EXPECT_EQ(tt::cell(buf, 2, 1)->fg, Color::DarkGray);  // "pool: "
  EXPECT_EQ(tt::cell(buf, 8, 1)->fg, Color::White);     // the CIDR
  const auto total = tt::cell(buf, 9, 2).value();       // "254"
  EXPECT_EQ(total.symbol, "2");
  EXPECT_EQ(total.fg, Color::Cyan);
  EXPECT_TRUE(total.has(Modifier::Bold));
  const auto uptime = tt::find(buf, "1d 2h").value();
  // The whole cell is compared, because the uptime must carry no colour or modifier of its own,
  // unlike the bold cyan counts.
  EXPECT_EQ(tt::cell(buf, uptime.x, uptime.y),
            (tt::CellView{"1", Color::Reset, Color::Reset, Modifier::None}));
}

// A member of the wrong type is treated like a missing one: text falls back to "-" and a number to
// 0. Negative, fractional and quoted numbers are each tried once.
TEST(GatewayView, MissingOrMistypedStatusMembers) {
  App app = fixture();
  answers::put_text(app, Answer::Gateway, R"({"pool_cidr": 5, "dns_ttl": -60, "pool_total": "254",
                                           "pool_free": 1.5, "uptime_secs": 59})");
  const tui::Buffer buf = render(app, 140, 30);
  EXPECT_EQ(inner(buf, 1), " pool: -  iface: -  dns: - → -  ttl: 0s  grace: 0s");
  EXPECT_EQ(inner(buf, 2), " total: 0  allocated: 0  active: 0  draining: 0  free: 0");
  // The count here comes from the status answer, which has no nat_mappings now. The mappings
  // answer still lists three, so the two sources must not be mixed up.
  EXPECT_EQ(inner(buf, 3), " NAT mappings: 0  uptime: 59s");
  EXPECT_TRUE(tt::find(buf, "0/0 allocated (0.0%)"));
}

// The two formats agree below an hour. From an hour on the duration drops the seconds, and from a
// day on the minutes too, so it never shows more than two units, while the uptime goes down to
// seconds throughout.
TEST(GatewayFormat, UptimeAndDurations) {
  const struct {
    std::uint64_t secs;
    const char* uptime;
    const char* duration;
  } cases[] = {
      {0, "0s", "0s"},
      {45, "45s", "45s"},
      {59, "59s", "59s"},
      {60, "1m 0s", "1m 0s"},
      {125, "2m 5s", "2m 5s"},
      {3599, "59m 59s", "59m 59s"},
      {3600, "1h 0m 0s", "1h 0m"},
      {7260, "2h 1m 0s", "2h 1m"},
      {86399, "23h 59m 59s", "23h 59m"},
      {86400, "1d 0h 0m 0s", "1d 0h"},
      {90000, "1d 1h 0m 0s", "1d 1h"},
      {std::numeric_limits<std::uint64_t>::max(), "213503982334601d 7h 0m 15s", "213503982334601d 7h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_uptime(c.secs), c.uptime) << c.secs;
    EXPECT_EQ(format_duration_secs(c.secs), c.duration) << c.secs;
  }
}

// The limits belong to the lower colour: 70 percent is still green and 90 percent still yellow,
// while 71 and 91 have moved on. A total of 0 must not be divided by, and a ratio above 1 is cut
// to 1 so that the bar cannot exceed its width.
TEST(GatewayGauge, RatioPercentAndColourThresholds) {
  const struct {
    std::uint64_t allocated;
    std::uint64_t total;
    double ratio;
    double percent;
    Color color;
  } cases[] = {
      {5, 0, 0.0, 0.0, Color::Green},  // an empty pool is not full
      {0, 254, 0.0, 0.0, Color::Green},   {30, 254, 30.0 / 254.0, 3000.0 / 254.0, Color::Green},
      {7, 10, 0.7, 70.0, Color::Green},   {71, 100, 0.71, 71.0, Color::Yellow},
      {9, 10, 0.9, 90.0, Color::Yellow},  {91, 100, 0.91, 91.0, Color::Red},
      {254, 254, 1.0, 100.0, Color::Red}, {300, 254, 1.0, 100.0, Color::Red},  // over-allocated: capped
  };
  for (const auto& c : cases) {
    const PoolUsage usage = pool_usage(c.allocated, c.total);
    EXPECT_DOUBLE_EQ(usage.ratio, c.ratio) << c.allocated << "/" << c.total;
    EXPECT_DOUBLE_EQ(usage.percent, c.percent) << c.allocated << "/" << c.total;
    EXPECT_EQ(usage.color, c.color) << c.allocated << "/" << c.total;
  }
  // Exactly 90 and 70 percent, as the rendered label shows them.
  EXPECT_EQ(pool_usage(9, 10).percent, 90.0);
  // EXPECT_DOUBLE_EQ above tolerates a few units in the last place. These two comparisons do not,
  // because a value a hair above the limit would land on the other side of a colour threshold.
  EXPECT_EQ(pool_usage(7, 10).percent, 70.0);
}

// A width of 42 leaves 40 cells for the bar. 30 of 254 gives 4.72 cells, which rounds to 5, and 9
// of 10 gives 36. The label keeps the real counts even when the bar is capped, as in "300/254
// allocated (100.0%)".
TEST(GatewayGauge, DrawnInItsBlock) {
  const struct {
    const char* counts;
    const char* label;
    Color color;
    std::uint16_t filled;  // of 40 cells
  } cases[] = {
      {R"({"pool_allocated": 30, "pool_total": 254})", "30/254 allocated (11.8%)", Color::Green, 5},
      {R"({"pool_allocated": 5, "pool_total": 0})", "5/0 allocated (0.0%)", Color::Green, 0},
      {R"({"pool_allocated": 300, "pool_total": 254})", "300/254 allocated (100.0%)", Color::Red, 40},
      {R"({"pool_allocated": 9, "pool_total": 10})", "9/10 allocated (90.0%)", Color::Yellow, 36},
  };
  for (const auto& c : cases) {
    App app = fixture();
    answers::put_text(app, Answer::Gateway, c.counts);
    const tui::Buffer buf = render(app, 42, 30);
    // The answers here hold only the two pool counts, so the other members show short fallbacks
    // and the summary wraps to 5 lines. With its borders that is 7 rows, which puts the gauge at
    // rows 7 to 9.
    EXPECT_TRUE(tt::row(buf, 7).starts_with("┌ Pool Utilization ─")) << c.counts;
    EXPECT_TRUE(tt::row(buf, 9).starts_with("└─"));
    const auto label = tt::find(buf, c.label);
    ASSERT_TRUE(label) << c.counts;
    EXPECT_EQ(label->y, 8);
    // The first and last cells of the bar lie outside the label.
    const auto first = tt::cell(buf, 1, 8).value();
    const auto last = tt::cell(buf, 40, 8).value();
    EXPECT_EQ(first.symbol, c.filled > 0 ? "█" : " ") << c.counts;
    EXPECT_EQ(last.symbol, c.filled == 40 ? "█" : " ") << c.counts;
    // The colour is set on the whole bar, so even an unfilled cell carries it as its foreground.
    EXPECT_EQ(first.fg, c.color) << c.counts;
    EXPECT_EQ(last.fg, c.color) << c.counts;
    std::uint16_t bars = 0;
    for (std::uint16_t x = 1; x < 41; ++x) bars += tt::cell(buf, x, 8)->symbol == "█" ? 1 : 0;
    // Below the label's columns every filled cell shows as a bar.
    if (c.filled < 10) {
      // Only the cases of 0 and 5 cells are counted. In the longer bars the label's text stands on
      // filled cells, so counting bar symbols would come out short of 36 or 40.
      EXPECT_EQ(bars, c.filled) << c.counts;
    }
  }
}

// The table's share is 5 rows: two borders, the header and two mappings. That leaves rows 0 to 6
// for the status.
TEST(GatewayView, StatusTallerThanItsRoomScrollsAndLeavesTheTableItsRows) {
  App app = fixture();
  // At 42 cells the summary wraps: the status wants 11 rows of 12, but the table keeps a header and
  // two mappings, and the status scrolls with a bar of its own.
  const tui::Buffer buf = render(app, 42, 12);
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Gateway ─"));
  EXPECT_EQ(tt::cell(buf, 41, 0)->symbol, "┐");
  EXPECT_EQ(tt::cell(buf, 41, 1)->symbol, "█");
  EXPECT_TRUE(tt::row(buf, 6).starts_with("└─"));
  EXPECT_TRUE(tt::row(buf, 7).starts_with("┌ NAT Mappings (3) ─"));
  EXPECT_TRUE(inner(buf, 9).starts_with("10.64.0.2"));
  EXPECT_TRUE(inner(buf, 10).starts_with("10.64.0.3"));
  EXPECT_FALSE(tt::find(buf, "Pool Utilization"));

  // Scrolled past its end, the status stops at its last block; the table stays where it was.
  app.body_scroll[static_cast<std::size_t>(Tab::Gateway)] = 100;
  const tui::Buffer scrolled = render(app, 42, 12);
  // The gauge is the last 3 of the 11 status rows, so its label is row 9 of the content, and 9 - 4
  // = 5 on the screen.
  EXPECT_EQ(tt::find(scrolled, "30/254 allocated (11.8%)").value().y, 5);
  EXPECT_TRUE(tt::row(scrolled, 7).starts_with("┌ NAT Mappings (3) ─"));
  // Drawing writes the limited position back to the App: 11 rows of content less 7 visible ones
  // leave 4. Otherwise scrolling up again would first have to work off the excess.
  EXPECT_EQ(app.body_scroll[static_cast<std::size_t>(Tab::Gateway)], 4U);
}

// A status that has not arrived differs from a gateway that is not running: here the mappings are
// still worth drawing, and the table moves up to row 3.
TEST(GatewayView, WaitingStatusStillDrawsTheTable) {
  App app = fixture();
  app.erase(Answer::Gateway);
  const tui::Buffer buf = render(app, 140, 24);
  // The waiting line in a block of its own, only as tall as that line, and the table right under it.
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌─"));
  EXPECT_EQ(inner(buf, 1), "  Waiting for data...");
  EXPECT_EQ(tt::cell(buf, 3, 1)->fg, Color::DarkGray);
  EXPECT_TRUE(tt::row(buf, 2).starts_with("└─"));
  EXPECT_FALSE(tt::find(buf, "Pool Utilization"));
  EXPECT_TRUE(tt::row(buf, 3).starts_with("┌ NAT Mappings (3) ─"));
  EXPECT_TRUE(tt::find(buf, "alice.mesh"));
}

// The cells of row y under a column, read from its header to the next one's.
std::string column_text(const tui::Buffer& buf, const char* title, std::uint16_t y) {
  // These must match the header texts the view draws, since a column's end is found by searching
  // for the other titles.
  static const char* const titles[] = {"Virtual IP", "DNS Name", "Mesh Addr", "State",
                                       "Sessions",   "Age",      "Last Ref"};
  const auto at = tt::find(buf, title).value();
  // Starts at the right border, so the last column ends just before it.
  std::uint16_t next = buf.area().width - 1;
  for (const char* other : titles) {
    const auto o = tt::find(buf, other);
    // A title counts only when found on the header's own row and to the right. The nearest such
    // title bounds the column, whatever the order of the list.
    if (o && o->y == at.y && o->x > at.x && o->x < next) next = o->x;
  }
  return text_at(buf, at.x, next, y);
}

TEST(GatewayTable, RowsColoursAndCells) {
  App app = fixture();
  const tui::Buffer buf = render(app, 140, 24);
  EXPECT_TRUE(tt::row(buf, 8).starts_with("┌ NAT Mappings (3) ─"));
  const auto header = tt::find(buf, "Virtual IP").value();
  EXPECT_EQ(header.y, 9);
  EXPECT_EQ(header.x, 1);
  const auto header_cell = tt::cell(buf, header.x, header.y).value();
  EXPECT_EQ(header_cell.fg, Color::Yellow);
  EXPECT_TRUE(header_cell.has(Modifier::Bold));
  for (const char* title : {"DNS Name", "Mesh Addr", "State", "Sessions", "Age", "Last Ref"}) {
    EXPECT_EQ(tt::find(buf, title).value().y, 9) << title;
  }

  // Cells in column order, read back at the header's columns. With room to spare the mesh address
  // shows whole.
  EXPECT_EQ(column_text(buf, "Virtual IP", 10), "10.64.0.2");
  EXPECT_EQ(column_text(buf, "DNS Name", 10), "alice.mesh");
  EXPECT_EQ(column_text(buf, "Mesh Addr", 10),
            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  EXPECT_EQ(column_text(buf, "State", 10), "Active");
  EXPECT_EQ(column_text(buf, "Sessions", 10), "2");
  EXPECT_EQ(column_text(buf, "Age", 10), "59m 59s");
  EXPECT_EQ(column_text(buf, "Last Ref", 10), "12s ago");
  EXPECT_EQ(column_text(buf, "Age", 11), "1h 0m");
  EXPECT_EQ(column_text(buf, "Last Ref", 11), "0s ago");
  EXPECT_EQ(column_text(buf, "DNS Name", 12), "-");
  EXPECT_EQ(column_text(buf, "Mesh Addr", 12), "-");
  EXPECT_EQ(column_text(buf, "Sessions", 12), "-");
  EXPECT_EQ(column_text(buf, "Age", 12), "-");
  EXPECT_EQ(column_text(buf, "Last Ref", 12), "-");

  // "Active" rows green, "Draining" yellow, any other spelling plain.
  EXPECT_EQ(tt::cell(buf, 1, 10)->fg, Color::Green);
  EXPECT_EQ(tt::cell(buf, 1, 11)->fg, Color::Yellow);
  EXPECT_EQ(tt::cell(buf, 1, 12)->fg, Color::Reset);
  EXPECT_FALSE(tt::cell(buf, 1, 10)->has(Modifier::Bold));
  // No selection yet: a default table state was made, with nothing selected.
  ASSERT_TRUE(app.table_states.contains(Tab::Gateway));
  EXPECT_EQ(app.table_states[Tab::Gateway], tui::TableState());

  // Narrower, the mesh address gives way and is cut with a mark; the state and the numbers stay whole.
  const tui::Buffer narrow = render(app, 100, 24);
  const std::string mesh = column_text(narrow, "Mesh Addr", 10);
  EXPECT_TRUE(mesh.starts_with("0123456789abcdef")) << mesh;
  EXPECT_TRUE(mesh.ends_with("…")) << mesh;
  EXPECT_EQ(column_text(narrow, "State", 11), "Draining");
  EXPECT_EQ(column_text(narrow, "Age", 10), "59m 59s");
  EXPECT_EQ(column_text(narrow, "Last Ref", 10), "12s ago");
}

// The table occupies rows 8 to 21: a border, the header at row 9, 11 rows for mappings (10 to 20)
// and a border. Index 2 is therefore drawn at row 12.
TEST(GatewayTable, SelectionAndScrollbar) {
  App app = fixture();
  app.table_states[Tab::Gateway].select(2);
  const tui::Buffer buf = render(app, 140, 22);  // mappings part: rows 8 to 21
  EXPECT_TRUE(inner(buf, 12).starts_with("▶ 10.64.0.4"));
  // With a selection the unselected rows are indented by two cells, so that their text lines up
  // beside the marker.
  EXPECT_TRUE(inner(buf, 10).starts_with("  10.64.0.2"));
  // The highlight must run unbroken between the borders, through the marker and the gaps between
  // columns, not just under the text.
  for (std::uint16_t x = 1; x < 139; ++x) {
    const auto cell = tt::cell(buf, x, 12).value();
    EXPECT_EQ(cell.bg, Color::DarkGray) << x;
    EXPECT_TRUE(cell.has(Modifier::Bold)) << x;
  }
  EXPECT_EQ(tt::cell(buf, 1, 10)->bg, Color::Reset);
  EXPECT_EQ(app.table_states[Tab::Gateway].selected(), 2U);
  // Every row shows: the right border stays a border.
  std::string border;
  for (std::uint16_t y = 8; y < 22; ++y) border += tt::cell(buf, 139, y)->symbol;
  EXPECT_EQ(border, "┐││││││││││││┘");

  // 30 mappings in 11 rows: the bar takes the right border of the part between its corners (12 cells);
  // its thumb of 4 cells is at the bottom for the last row and at the top without a selection.
  json rows = json::array();
  // 11 of 30 rows visible over a track of 12 cells gives 12 * 11 / 30 = 4.4, hence the thumb of 4.
  for (int i = 0; i < 30; ++i)
    rows.push_back({{"virtual_ip", "10.64.1." + std::to_string(i)}, {"state", "Active"}});
  answers::put_mappings(app, json{{"mappings", rows}});
  app.table_states[Tab::Gateway].select(29);
  const tui::Buffer end = render(app, 140, 22);
  EXPECT_TRUE(inner(end, 20).starts_with("▶ 10.64.1.29"));
  std::string bar;
  for (std::uint16_t y = 8; y < 22; ++y) bar += tt::cell(end, 139, y)->symbol;
  EXPECT_EQ(bar, "┐║║║║║║║║████┘");

  // The same App is drawn again, so clearing the selection also has to undo the scroll that
  // selecting row 29 caused.
  app.table_states[Tab::Gateway].select(std::nullopt);
  const tui::Buffer top = render(app, 140, 22);
  bar.clear();
  for (std::uint16_t y = 8; y < 22; ++y) bar += tt::cell(top, 139, y)->symbol;
  EXPECT_EQ(bar, "┐████║║║║║║║║┘");
}

// An answer that is absent, has no list, has an object for the list, has an empty list or is not
// an object at all must look the same: a count of 0, the header, and an intact right border.
TEST(GatewayTable, NoMappingsNoScrollbar) {
  const char* const cases[] = {nullptr, R"({})", R"({"mappings": {}})", R"({"mappings": []})", R"([1])"};
  for (const char* mappings : cases) {
    App app = fixture();
    if (mappings == nullptr) {
      app.put_mappings(std::nullopt);
    } else {
      answers::put_mappings_text(app, mappings);
    }
    const tui::Buffer buf = render(app, 140, 22);
    EXPECT_TRUE(tt::row(buf, 8).starts_with("┌ NAT Mappings (0) ─")) << (mappings ? mappings : "absent");
    EXPECT_TRUE(inner(buf, 9).starts_with("Virtual IP"));
    EXPECT_EQ(inner(buf, 10), "");
    EXPECT_EQ(tt::cell(buf, 139, 8)->symbol, "┐");
    EXPECT_EQ(tt::cell(buf, 139, 9)->symbol, "│");
    EXPECT_EQ(tt::cell(buf, 139, 21)->symbol, "┘");
  }
}

// The title counts the whole list, not the rows that fit. Row 500 can only be found if the table
// scrolled to it.
TEST(GatewayTable, ManyMappingsKeepTheSelectionVisible) {
  json rows = json::array();
  for (int i = 0; i < 1000; ++i)
    rows.push_back({{"virtual_ip", "10.64." + std::to_string(i)}, {"state", "Active"}});
  App app = fixture();
  answers::put_mappings(app, json{{"mappings", rows}});
  app.table_states[Tab::Gateway].select(500);
  const tui::Buffer buf = render(app, 140, 22);
  EXPECT_TRUE(tt::row(buf, 8).starts_with("┌ NAT Mappings (1000) ─"));
  EXPECT_TRUE(tt::find(buf, "▶ 10.64.500 "));
  for (const auto& [w, h] : {std::pair<std::uint16_t, std::uint16_t>{20, 5}, {3, 3}, {1, 1}, {0, 0}}) {
    // No expectations here: these sizes leave little or no room inside the borders, and the draw
    // passes if it returns normally.
    render(app, w, h);
  }
}

}  // namespace
}  // namespace mirntop::ui::gateway
