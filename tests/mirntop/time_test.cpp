// The monitor in time: the fetch feeding the history, rates and trends in the tables, charts in the panes,
// and the thresholds that colour what is wrong.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "mirn/utf8.hpp"
#include "mirntop/answers.hpp"
#include "mirntop/client.hpp"
#include "mirntop/thresholds.hpp"
#include "mirntop/ui/data_table.hpp"
#include "mirntop/ui/peers.hpp"
#include "mirntop/ui/sessions.hpp"
#include "mirntop/ui/trends.hpp"
#include "mirntop/view_testing.hpp"
#include "support/fake_server.hpp"
#include "tui/testing.hpp"

namespace mirntop {
namespace {

using nlohmann::json;
using support::FakeServer;
using Clock = std::chrono::steady_clock;
namespace tt = tui::testing;
using history::ItemRef;
using history::Series;
using view_testing::ch;

json peer(const std::string& name, double srtt, double loss, json stats = json::object()) {
  return json{{"display_name", name},
              {"npub", "npub1" + name},
              {"mmp", {{"srtt_ms", srtt}, {"smoothed_loss", loss}, {"lqi", 1.0}}},
              {"stats", std::move(stats)}};
}

// The column of the table on the Peers tab with that header, as a cell's text on each row.
std::vector<std::string> column_texts(App& app, std::string_view header) {
  const auto& columns = ui::peers::table.columns;
  std::vector<std::string> out;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].header != header) continue;
    for (std::size_t i = 0; i < app.table_row_count(Tab::Peers); ++i) {
      out.push_back(ui::cell_text(columns[c], app.table_row(Tab::Peers, i)));
    }
  }
  return out;
}

std::vector<std::string> names(const App& app, Tab tab) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < app.table_row_count(tab); ++i) {
    out.emplace_back(app.table_row(tab, i).item.member("display_name").str().value_or("?"));
  }
  return out;
}

TEST(TimeFetch, RatesFromTwoAnswersAResetAMissingCounterAndGapsOnOtherTabs) {
  std::mutex mutex;
  json peers = json::array();
  FakeServer server(FakeServer::reply_to([&](const std::string& request) -> std::string {
    std::lock_guard lock(mutex);
    json data = json::object();
    if (request.find("show_status") != std::string::npos) data = json{{"peer_count", peers.size()}};
    if (request.find("show_peers") != std::string::npos) data = json{{"peers", peers}};
    return json{{"status", "ok"}, {"data", data}}.dump() + "\n";
  }));
  const auto set = [&](json list) {
    std::lock_guard lock(mutex);
    peers = std::move(list);
  };
  asio::io_context io(1);
  const ControlClient control(server.path());
  const ControlClient gateway("/nonexistent/gateway.sock");
  App app(App::Interval(2));
  const auto fetch = [&](Tab tab) {
    app.current_tab = tab;
    fetch_data(io, control, gateway, app);
  };

  set(json::array({peer("alpha", 10, 0, {{"bytes_sent", 1000}, {"bytes_recv", 5000}}),
                   peer("bravo", 10, 0, {{"bytes_sent", 900000}, {"bytes_recv", 900000}}),
                   peer("charlie", 10, 0, {{"bytes_sent", 0}, {"bytes_recv", 0}})}));
  const auto before_first = Clock::now();
  fetch(Tab::Peers);
  const auto after_first = Clock::now();
  // One sample: no rate yet.
  EXPECT_EQ(column_texts(app, "Tx/s"), (std::vector<std::string>{"-", "-", "-"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // alpha sent 1 MB; bravo's counters went down (the daemon restarted); charlie lost its receive counter.
  set(json::array({peer("alpha", 20, 0, {{"bytes_sent", 1001000}, {"bytes_recv", 5000}}),
                   peer("bravo", 20, 0, {{"bytes_sent", 10}, {"bytes_recv", 10}}),
                   peer("charlie", 20, 0, {{"bytes_sent", 2000}}),
                   peer("delta", 20, 0, {{"bytes_sent", 7}, {"bytes_recv", 7}})}));
  const auto before_second = Clock::now();
  fetch(Tab::Peers);
  const auto after_second = Clock::now();

  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const auto alpha_tx = app.history.latest(ItemRef::peer("npub1alpha"), Series::BytesSentRate);
  ASSERT_TRUE(alpha_tx.has_value());
  EXPECT_GE(*alpha_tx, 1e6 / seconds(after_second - before_first));
  EXPECT_LE(*alpha_tx, 1e6 / seconds(before_second - after_first));
  EXPECT_EQ(app.history.latest(ItemRef::peer("npub1alpha"), Series::BytesRecvRate), 0.0);
  // The cells show the rates as the rest of the monitor writes throughput; a counter that went down,
  // a missing counter and a first sample show a dash.
  EXPECT_EQ(column_texts(app, "Tx/s"), (std::vector<std::string>{ui::trends::rate_text(alpha_tx), "-",
                                                                 column_texts(app, "Tx/s")[2], "-"}));
  EXPECT_NE(column_texts(app, "Tx/s")[2], "-");
  EXPECT_EQ(column_texts(app, "Rx/s"), (std::vector<std::string>{"0.00 B/s", "-", "-", "-"}));

  // Sorted by the rate, the largest last (rows without one last in either direction).
  while (ui::sorted_column(ui::peers::table, app.view(Tab::Peers)) != std::optional<std::size_t>(10)) {
    handle_key(app, ch(U's'));
  }
  ASSERT_EQ(ui::peers::table.columns[10].header, "Tx/s");
  EXPECT_EQ(names(app, Tab::Peers), (std::vector<std::string>{"charlie", "alpha", "bravo", "delta"}));
  // The filter finds the shown text of a rate.
  app.set_filter(Tab::Peers, column_texts(app, "Tx/s")[1]);
  EXPECT_EQ(names(app, Tab::Peers), (std::vector<std::string>{"alpha"}));
  app.set_filter(Tab::Peers, "");

  // The Node tab fetches only the status: the peers' slot of that refresh is a gap, and the history
  // stays across the switch.
  fetch(Tab::Node);
  fetch(Tab::Peers);
  std::vector<std::optional<float>> srtt(4);
  app.history.series(ItemRef::peer("npub1alpha"), Series::Srtt, srtt);
  EXPECT_EQ(srtt, (std::vector<std::optional<float>>{10.0F, 20.0F, std::nullopt, 20.0F}));
  std::vector<std::optional<float>> counted(4);
  app.history.series(ItemRef::node(), Series::PeerCount, counted);
  EXPECT_EQ(counted, (std::vector<std::optional<float>>{3.0F, 4.0F, 4.0F, 4.0F}));
}

// A monitor whose history holds the given refreshes of show_peers, a second apart, the last one stored.
App app_with_history(const std::vector<json>& refreshes, std::vector<std::size_t> skipped = {}) {
  App app(App::Interval(1));
  const auto start = Clock::now();
  for (std::size_t i = 0; i < refreshes.size(); ++i) {
    const auto at = start + std::chrono::seconds(i);
    app.history.begin(at);
    if (std::find(skipped.begin(), skipped.end(), i) != skipped.end()) continue;
    const mirn::json::Document document = answers::document_of(json{{"peers", refreshes[i]}});
    app.history.record(history::Answer::Peers, document.root(), at);
  }
  answers::put(app, Answer::Peers, json{{"peers", refreshes.back()}});
  app.current_tab = Tab::Peers;
  return app;
}

// The cells of the Trend column on a row of the Peers tab drawn at 200 x 12.
std::string trend_cells(App& app, std::uint16_t y, tui::SymbolSet symbols = tui::SymbolSet::Unicode) {
  const tui::Buffer buf = tt::render(200, 12, [&](tui::Buffer& b, tui::Rect area) {
    b.set_symbol_set(symbols);
    ui::Facts facts;
    ui::peers::tab.draw(b, area, app, facts);
  });
  const std::string header = tt::row(buf, 1);
  const auto at = header.find("Trend");
  EXPECT_NE(at, std::string::npos) << header;
  // Its cell: the code points before it.
  std::uint16_t x = 0;
  for (std::size_t b = 0; b < at; ++b) x += (static_cast<unsigned char>(header[b]) & 0xC0) != 0x80 ? 1 : 0;
  std::string out;
  for (std::uint16_t c = x; c < x + 12; ++c) out += tt::cell(buf, c, y)->symbol;
  return out;
}

TEST(TimeTrend, OneCellPerSampleScaledPerRowGapsAsGapsAndTheSortColumn) {
  std::vector<json> refreshes;
  const double alpha_srtt[] = {10, 20, 30, 40, 30, 20};
  for (std::size_t i = 0; i < 6; ++i) {
    refreshes.push_back(json::array({peer("alpha", alpha_srtt[i], 0.01 * static_cast<double>(6 - i)),
                                     // bravo's round trips are a hundred times longer: scaled alike.
                                     peer("bravo", 100 * alpha_srtt[i], 0)}));
  }
  // The fourth refresh did not have the peers (another tab was shown).
  App app = app_with_history(refreshes, {3});
  // Six refreshes in twelve cells: they stand at the right, from the lowest bar to the highest; the gap
  // is a blank cell. Each row has its own scale (bravo's values are kept to 8 bits, so its middle one
  // sits a little lower).
  EXPECT_EQ(trend_cells(app, 2), "      ▁▅█ █▅");
  EXPECT_EQ(trend_cells(app, 3), "      ▁▄█ █▄");
  // Sorted by loss, the trend is the loss's, its bad values red.
  while (ui::sorted_column(ui::peers::table, app.view(Tab::Peers)) != std::optional<std::size_t>(5)) {
    handle_key(app, ch(U's'));
  }
  ASSERT_EQ(ui::peers::table.columns[5].header, "Loss");
  EXPECT_EQ(trend_cells(app, 3), "      █▇▅ ▂▁");
  // Without UTF-8 the bars are ASCII.
  EXPECT_EQ(trend_cells(app, 3, tui::SymbolSet::Ascii), "      #== -_");
}

}  // namespace
}  // namespace mirntop

namespace mirntop {
namespace {

// alpha over six refreshes ten seconds apart, the fourth one missed: SRTT up and down, loss growing
// past the bad threshold, a send counter speeding up.
App app_with_a_swinging_peer() {
  std::vector<json> refreshes;
  const double srtt[] = {10, 20, 30, 40, 30, 20};
  for (std::size_t i = 0; i < 6; ++i) {
    refreshes.push_back(json::array({peer("alpha", srtt[i], 0.02 * static_cast<double>(i),
                                          {{"bytes_sent", 1000 * i * i}, {"bytes_recv", 500 * i}})}));
  }
  App app = app_with_history(refreshes, {3});
  app.refresh_interval = App::Interval(10);
  app.detail_scroll = 0;
  return app;
}

// The lines of the Peers tab's detail pane from its heading line on, drawn at 140 x 80.
std::vector<std::string> pane_from(App& app, std::string_view heading,
                                   tui::SymbolSet symbols = tui::SymbolSet::Unicode) {
  const tui::Buffer buf = tt::render(140, 80, [&](tui::Buffer& b, tui::Rect area) {
    b.set_symbol_set(symbols);
    ui::Facts facts;
    ui::peers::tab.draw(b, area, app, facts);
  });
  const std::vector<std::string> lines = tt::pane_lines(buf, 56, 140);
  const auto at =
      std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(heading); });
  return {at, lines.end()};
}

TEST(TimeDetail, ChartsWithCurrentMinMaxAndTheSpanGapsAsGapsAndTheWindowKeys) {
  App app = app_with_a_swinging_peer();
  // The rates under the counters.
  const std::vector<std::string> stats = pane_from(app, "    Bytes Recv");
  ASSERT_GE(stats.size(), 3U);
  EXPECT_EQ(stats[1], "    Tx Rate: 9.00 KB/s");
  EXPECT_EQ(stats[2], "    Rx Rate: 500 B/s");

  // One minute at ten seconds a refresh: six slots over the plot's width, the missed one a break in
  // the line.
  handle_key(app, ch(U'-'));
  EXPECT_EQ(app.chart_window_minutes, 1U);
  const std::vector<std::string> srtt = pane_from(app, "SRTT    ");
  ASSERT_GE(srtt.size(), 6U);
  EXPECT_EQ(srtt[0], "SRTT    20.0ms  min 10.0ms  max 30.0ms");
  EXPECT_EQ(srtt[1], "30.0ms                    ⢀⣀⣀⡠⠤⠤⠔⠒⠒⠊⠉⠁                            ⠈⠉⠒⠒⠒⠤⠤⠤⣀⣀⣀");
  EXPECT_EQ(srtt[2], "              ⢀⣀⣀⡠⠤⠤⠔⠒⠒⠊⠉⠉⠁                                                  ⠉⠉⠉⠒⠒");
  EXPECT_EQ(srtt[3], "       ⠤⠔⠒⠒⠊⠉⠉⠁");
  EXPECT_EQ(srtt[4], " 0.0ms");
  EXPECT_EQ(srtt[5], "       -1m                                                                     now");
  const std::vector<std::string> loss = pane_from(app, "Loss    ");
  ASSERT_GE(loss.size(), 1U);
  EXPECT_EQ(loss[0], "Loss    0.100  min 0.000  max 0.100");
  const std::vector<std::string> rates = pane_from(app, "Tx Rate ");
  ASSERT_GE(rates.size(), 2U);
  EXPECT_EQ(rates[0], "Tx Rate 9.00 KB/s  min 1.00 KB/s  max 9.00 KB/s");
  EXPECT_EQ(rates[1], "Rx Rate 500 B/s  min 500 B/s  max 500 B/s");

  // Without UTF-8 the same shapes in ASCII dots.
  const std::vector<std::string> ascii = pane_from(app, "SRTT    ", tui::SymbolSet::Ascii);
  ASSERT_GE(ascii.size(), 4U);
  for (std::size_t r = 1; r < 4; ++r) {
    EXPECT_TRUE(mirn::utf8::is_valid(ascii[r]));
    EXPECT_TRUE(std::all_of(ascii[r].begin(), ascii[r].end(), [](char c) { return c >= ' ' && c <= '~'; }))
        << ascii[r];
    EXPECT_NE(ascii[r].find_first_of("'.:"), std::string::npos) << ascii[r];
  }

  // + and - step through 1, 5 and 10 minutes, and stop at the ends.
  const auto span = [&] { return pane_from(app, "SRTT    ").at(5); };
  handle_key(app, ch(U'-'));
  EXPECT_TRUE(span().starts_with("       -1m ")) << span();
  handle_key(app, ch(U'+'));
  EXPECT_TRUE(span().starts_with("       -5m ")) << span();
  handle_key(app, ch(U'+'));
  handle_key(app, ch(U'+'));
  EXPECT_TRUE(span().starts_with("       -10m ")) << span();
  EXPECT_EQ(app.chart_window_slots(), 60U);
  // At a refresh every 0.2 s the history holds 600 slots, two minutes: the span says so.
  app.refresh_interval = App::Interval(0.2);
  EXPECT_TRUE(span().starts_with("       -2m ")) << span();
}

}  // namespace
}  // namespace mirntop

namespace mirntop {
namespace {

using thresholds::Level;
using thresholds::Metric;

TEST(Thresholds, DefaultsAgreeWithTheAlertRulesAndTheFileMovesThem) {
  const thresholds::Thresholds defaults;
  const struct {
    Metric metric;
    double value;
    Level level;
  } cases[] = {
      // contrib/prometheus/mirn-rules.yml alerts on loss above 0.05.
      {Metric::Loss, 0.05, Level::Warning},
      {Metric::Loss, 0.0501, Level::Bad},
      {Metric::Loss, 0.01, Level::Good},
      {Metric::Loss, 0.02, Level::Warning},
      {Metric::Srtt, 99, Level::Good},
      {Metric::Srtt, 120, Level::Warning},
      {Metric::Srtt, 300, Level::Bad},
      {Metric::Etx, 1.0, Level::Good},
      {Metric::Etx, 1.2, Level::Bad},
      {Metric::Lqi, 1.5, Level::Good},
      {Metric::Lqi, 4.0, Level::Bad},
      // Lower is worse for the delivery ratio.
      {Metric::Delivery, 1.0, Level::Good},
      {Metric::Delivery, 0.97, Level::Warning},
      {Metric::Delivery, 0.9, Level::Bad},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thresholds::level(defaults, c.metric, c.value), c.level)
        << static_cast<int>(c.metric) << " " << c.value;
  }
  EXPECT_EQ(thresholds::level(defaults, Metric::Loss, std::nullopt), std::nullopt);

  settings::Thresholds file;
  file.loss_bad = 0.2;
  file.delivery_bad = 0.5;
  const thresholds::Thresholds moved = thresholds::with_overrides(file);
  EXPECT_EQ(thresholds::level(moved, Metric::Loss, 0.1), Level::Warning);
  EXPECT_EQ(moved.loss.warn, defaults.loss.warn);
  EXPECT_EQ(thresholds::level(moved, Metric::Delivery, 0.9), Level::Warning);
  EXPECT_EQ(thresholds::level(moved, Metric::Delivery, 0.4), Level::Bad);
  EXPECT_EQ(moved.srtt_ms, defaults.srtt_ms);
}

App app_with_peers_and_sessions(bool colour) {
  App app(App::Interval(2));
  app.mark_bad_in_text = !colour;
  answers::put(app, Answer::Peers,
               json{{"peers", json::array({peer("lossy", 20, 0.08), peer("slow", 150, 0.0),
                                           peer("fine", 20, 0.0), peer("lagging", 400, 0.03)})}});
  answers::put(
      app, Answer::Sessions,
      json{{"sessions", json::array({json{{"display_name", "s-fine"}, {"mmp", {{"srtt_ms", 10.0}}}},
                                     json{{"display_name", "s-bad"}, {"mmp", {{"smoothed_loss", 0.5}}}}})}});
  return app;
}

TEST(Thresholds, BadCellsRedWarningsYellowMarkedWithoutColourAndFoundByBang) {
  for (const bool colour : {true, false}) {
    SCOPED_TRACE(colour);
    App app = app_with_peers_and_sessions(colour);
    app.current_tab = Tab::Peers;
    const tui::Buffer buf = view_testing::renderer(ui::peers::tab)(app, 200, 10);
    // Rows by name, the loss and SRTT cells found by their text.
    const auto cell_of = [&](std::string_view name, std::string_view text) -> std::optional<tt::CellView> {
      for (std::uint16_t y = 2; y < 8; ++y) {
        const std::string row = tt::row(buf, y);
        if (row.find(std::string(name) + " ") == std::string::npos) continue;
        const auto at = row.find(std::string(" ") + std::string(text));
        if (at == std::string::npos) return std::nullopt;
        std::uint16_t x = 0;
        for (std::size_t b = 0; b <= at; ++b)
          x += (static_cast<unsigned char>(row[b]) & 0xC0) != 0x80 ? 1 : 0;
        return tt::cell(buf, x, y);
      }
      return std::nullopt;
    };
    const std::string bang = colour ? "" : "!";
    const auto lossy = cell_of("lossy", "0.080" + bang);
    const auto slow = cell_of("slow", "150.0 ");
    const auto lagging = cell_of("lagging", "400.0" + bang);
    const auto fine = cell_of("fine", "20.0 ");
    ASSERT_TRUE(lossy && slow && lagging && fine) << tt::text(buf);
    EXPECT_EQ(lossy->fg, tui::Color::Red);
    EXPECT_EQ(slow->fg, tui::Color::Yellow);
    EXPECT_EQ(lagging->fg, tui::Color::Red);
    EXPECT_EQ(fine->fg, tui::Color::Reset);
    // A warning is not marked.
    EXPECT_EQ(tt::row(buf, 3).find("150.0!"), std::string::npos);

    // "!" keeps the rows with a bad value, on the Peers and the Sessions tables alike.
    app.set_filter(Tab::Peers, "!");
    EXPECT_EQ(names(app, Tab::Peers), (std::vector<std::string>{"lossy", "lagging"}));
    app.set_filter(Tab::Sessions, "!");
    EXPECT_EQ(names(app, Tab::Sessions), (std::vector<std::string>{"s-bad"}));
  }
}

}  // namespace
}  // namespace mirntop
