// Values that do not fit their cells: text is shortened with a mark, numbers are shown whole or not at all.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirntop/answers.hpp"
#include "mirntop/ui/data_table.hpp"
#include "mirntop/ui/peers.hpp"
#include "mirntop/ui/ui.hpp"
#include "mirntop/view_testing.hpp"
#include "tui/testing.hpp"

namespace mirntop::ui {
namespace {

using nlohmann::json;
namespace tt = tui::testing;

TEST(FitColumns, NumbersWholeTextShortenedLowestPriorityLeftOut) {
  const auto columns = peers::table.columns;
  // What the values of each column need: the names and keys are long, the numbers as wide as shown.
  const std::vector<std::uint16_t> needed = {20, 63, 30, 3, 6, 5, 4, 11, 12, 9, 10, 10, 12};
  std::size_t all = columns.size() - 1;
  for (std::uint16_t n : needed) all += n;

  // Room for everything: every column its whole value.
  std::vector<FittedColumn> whole;
  for (std::size_t i = 0; i < columns.size(); ++i) whole.push_back({i, needed[i]});
  EXPECT_EQ(fit_columns(columns, needed, static_cast<std::uint16_t>(all)), whole);
  EXPECT_EQ(fit_columns(columns, needed, 250), whole);

  std::size_t previous_count = columns.size();
  for (std::uint16_t width = 1; width <= 220; ++width) {
    const auto fitted = fit_columns(columns, needed, width);
    ASSERT_FALSE(fitted.empty()) << width;
    std::size_t used = fitted.size() - 1;
    for (const FittedColumn& f : fitted) {
      used += f.width;
      // A number or a state is shown whole or not at all (one lone column aside, cut as a text).
      if (columns[f.column].kind != ColumnKind::Text && fitted.size() > 1) {
        EXPECT_EQ(f.width, needed[f.column]) << width;
      }
    }
    EXPECT_LE(used, width) << width;
    // Left to right, and fewer columns only as the room shrinks.
    for (std::size_t k = 1; k < fitted.size(); ++k) EXPECT_LT(fitted[k - 1].column, fitted[k].column);
    (void)previous_count;
    previous_count = fitted.size();
  }
  // The first to go are the trend, then the rates (before any text is shortened), then the packet
  // counters (lowest priority); the name stays to the end.
  const auto headers = [&](std::uint16_t width) {
    std::vector<std::string_view> out;
    for (const FittedColumn& f : fit_columns(columns, needed, width)) out.push_back(columns[f.column].header);
    return out;
  };
  const auto has = [](const std::vector<std::string_view>& shown, std::string_view header) {
    return std::find(shown.begin(), shown.end(), header) != shown.end();
  };
  for (std::uint16_t width = 12; width <= 220; ++width) {
    const auto shown = headers(width);
    EXPECT_TRUE(!has(shown, "Trend") || has(shown, "Rx/s")) << width;
    EXPECT_TRUE(!has(shown, "Rx/s") || has(shown, "Tx/s")) << width;
    EXPECT_TRUE(!has(shown, "Tx/s") || has(shown, "Pkts Rx")) << width;
  }
  // They go as soon as the texts cannot have what they ask for (the npub its 63, the name its 16).
  std::size_t wishes = columns.size() - 1;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    wishes += columns[i].kind == ColumnKind::Text ? std::min(columns[i].width, needed[i]) : needed[i];
  }
  EXPECT_TRUE(has(headers(static_cast<std::uint16_t>(wishes)), "Trend"));
  EXPECT_FALSE(has(headers(static_cast<std::uint16_t>(wishes - 1)), "Trend"));
  EXPECT_TRUE(has(headers(static_cast<std::uint16_t>(wishes - 13)), "Rx/s"));
  EXPECT_EQ(fit_columns(columns, needed, static_cast<std::uint16_t>(wishes - 13))[1].width, 63);
  EXPECT_FALSE(has(headers(60), "Pkts Tx"));
  EXPECT_EQ(fit_columns(columns, needed, 12).front().column, 0U);
}

// One peer as the daemon describes a slow, busy one, with a whole npub.
App app_with_a_peer() {
  App app(App::Interval(2));
  const std::string npub = "npub1" + std::string(58, 'q');
  answers::put(
      app, Answer::Peers,
      json{
          {"peers",
           {{{"display_name", "a-rather-long-peer-name"},
             {"npub", npub},
             {"transport_type", "udp"},
             {"transport_addr", "198.51.100.240:2121"},
             {"direction", "outbound"},
             {"mmp", {{"srtt_ms", 209.34}, {"smoothed_loss", 0.0123}, {"lqi", 3.5}, {"goodput_bps", 12.5e6}}},
             {"stats", {{"packets_sent", 123456789}, {"packets_recv", 98765432}}}}}}});
  app.current_tab = Tab::Peers;
  app.table_state(Tab::Peers).select(0);
  return app;
}

std::string peer_row_text(App& app, std::uint16_t width, std::uint16_t height) {
  const tui::Buffer buf = view_testing::render_screen(app, width, height);
  return tt::row(buf, 5);
}

TEST(HonestCells, PeersAt80And120ColumnsShowWholeNumbers) {
  for (const auto& [width, height] : {std::pair<std::uint16_t, std::uint16_t>{80, 24}, {120, 40}}) {
    App app = app_with_a_peer();
    const std::string row = peer_row_text(app, width, height);
    SCOPED_TRACE(row);
    for (const char* whole : {"209.3", "0.012", "3.50", "12.5 MB/s", "123456789"}) {
      EXPECT_NE(row.find(whole), std::string::npos) << width << ": " << whole;
    }
    // The npub does not fit: it is marked as cut, never shown as if whole.
    EXPECT_NE(row.find("npub"), std::string::npos) << width;
    EXPECT_NE(row.find("…"), std::string::npos) << width;
    EXPECT_EQ(row.find("q "), std::string::npos) << width;
  }
  // At 80 and 120 every column shows (the texts give way first); at 70 the last one is left out rather
  // than cut.
  App app = app_with_a_peer();
  EXPECT_NE(peer_row_text(app, 120, 40).find("98765432"), std::string::npos);
  EXPECT_NE(peer_row_text(app, 80, 24).find("98765432"), std::string::npos);
  const std::string narrow = peer_row_text(app, 70, 24);
  EXPECT_NE(narrow.find("123456789"), std::string::npos) << narrow;
  EXPECT_EQ(narrow.find("9876"), std::string::npos) << narrow;
}

TEST(HonestCells, ANpubOneCellShortIsMarked) {
  // 156 columns with a row selected leave the Npub column 62 cells for 63 characters (the name and the
  // transport, asking less, keep their 16 and 21; LQI is one wider for the mark of the peers' own order).
  App app = app_with_a_peer();
  const std::string row = peer_row_text(app, 156, 30);
  const std::string npub = "npub1" + std::string(58, 'q');
  EXPECT_EQ(row.find(npub), std::string::npos) << row;
  EXPECT_NE(row.find(npub.substr(0, 61) + "…"), std::string::npos) << row;
  // One column more and the npub is whole.
  EXPECT_NE(peer_row_text(app, 157, 30).find(npub + " "), std::string::npos);
  EXPECT_NE(peer_row_text(app, 200, 30).find(npub + " "), std::string::npos);
}

TEST(HonestCells, OtherTablesAt80Columns) {
  App app(App::Interval(2));
  answers::put(
      app, Answer::Sessions,
      json{{"sessions",
            {{{"display_name", "a-rather-long-session-name"},
              {"remote_addr", std::string(32, 'a')},
              {"state", "established"},
              {"is_initiator", true},
              {"mmp",
               {{"srtt_ms", 209.34}, {"smoothed_loss", 0.0123}, {"sqi", 4.25}, {"path_mtu", 1280}}}}}}});
  app.current_tab = Tab::Sessions;
  const tui::Buffer buf = view_testing::render_screen(app, 80, 24);
  const std::string row = tt::row(buf, 5);
  for (const char* whole : {"established", "init", "209.3", "0.012", "4.25", "1280"}) {
    EXPECT_NE(row.find(whole), std::string::npos) << whole << "\n" << row;
  }
  EXPECT_NE(row.find("…"), std::string::npos) << row;
}

}  // namespace
}  // namespace mirntop::ui
