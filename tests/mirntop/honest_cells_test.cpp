// Values that do not fit their cells: text is shortened with a mark, numbers are shown whole or not at all.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirntop/answers.hpp"
#include "mirntop/ui/columns.hpp"
#include "mirntop/ui/ui.hpp"
#include "mirntop/view_testing.hpp"
#include "tui/testing.hpp"

namespace mirntop::ui {
namespace {

using nlohmann::json;
using tui::Constraint;
namespace tt = tui::testing;

const std::vector<Column> peer_columns = {{Constraint::Min(12), true},    {Constraint::Length(67), true},
                                          {Constraint::Min(20), true},    {Constraint::Length(4), false},
                                          {Constraint::Length(8), false}, {Constraint::Length(7), false},
                                          {Constraint::Length(6), false}, {Constraint::Length(10), false},
                                          {Constraint::Length(9), false}, {Constraint::Length(9), false}};

std::vector<Constraint> given() {
  std::vector<Constraint> out;
  for (const Column& c : peer_columns) out.push_back(c.width);
  return out;
}

TEST(FitColumns, NumbersWholeTextShortenedLastColumnsLeftOut) {
  // Wide enough for every number: the view's own rules, cells that fit stay as they are.
  EXPECT_EQ(fit_columns(peer_columns, 200), given());
  EXPECT_EQ(fit_columns(peer_columns, 120), given());

  const struct {
    std::uint16_t width;
    std::vector<std::uint16_t> lengths;
  } cases[] = {
      // Numbers take 53 cells and the gaps 9: the text columns share the rest, the name first, the
      // npub last.
      {100, {12, 6, 20, 4, 8, 7, 6, 10, 9, 9}},
      {90, {12, 5, 11, 4, 8, 7, 6, 10, 9, 9}},
      {77, {5, 5, 5, 4, 8, 7, 6, 10, 9, 9}},
      // Less than that: Pkts Rx goes first, then Pkts Tx, ...
      {76, {12, 5, 7, 4, 8, 7, 6, 10, 9}},
      {40, {6, 5, 5, 4, 8, 7}},
      {20, {8, 5, 5}},
      {10, {10}},
  };
  for (const auto& c : cases) {
    const auto fitted = fit_columns(peer_columns, c.width);
    std::vector<std::uint16_t> lengths;
    for (const Constraint& w : fitted) {
      EXPECT_EQ(w.kind, Constraint::Kind::Length) << c.width;
      lengths.push_back(w.value);
    }
    EXPECT_EQ(lengths, c.lengths) << c.width;
  }

  // At every width the columns shown fit, and none that is not text is cut.
  for (std::uint16_t width = 5; width <= 220; ++width) {
    const auto fitted = fit_columns(peer_columns, width);
    const auto segments = tui::split_segments(0, width, 1, fitted);
    for (std::size_t i = 0; i < fitted.size(); ++i) {
      if (!peer_columns[i].text) {
        EXPECT_EQ(segments[i].length, peer_columns[i].width.value) << width << " " << i;
      }
      EXPECT_LE(segments[i].start + segments[i].length, width) << width << " " << i;
    }
  }
}

// One peer as the daemon describes a slow, busy one, with a whole npub.
App app_with_a_peer() {
  App app(App::Interval(2));
  const std::string npub = "npub1" + std::string(58, 'q');
  answers::put(
      app, Tab::Peers,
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
  // At 120 every column shows; at 80 the last one is left out rather than cut.
  App app = app_with_a_peer();
  EXPECT_NE(peer_row_text(app, 120, 40).find("98765432"), std::string::npos);
  EXPECT_EQ(peer_row_text(app, 80, 24).find("9876"), std::string::npos);
}

TEST(HonestCells, ANpubOneCellShortIsMarked) {
  // 160 columns with a row selected leave the Npub column 62 cells for 63 characters.
  App app = app_with_a_peer();
  const std::string row = peer_row_text(app, 160, 30);
  const std::string npub = "npub1" + std::string(58, 'q');
  EXPECT_EQ(row.find(npub), std::string::npos) << row;
  EXPECT_NE(row.find(npub.substr(0, 61) + "…"), std::string::npos) << row;
  // With room for it, the npub is whole.
  EXPECT_NE(peer_row_text(app, 200, 30).find(npub + " "), std::string::npos);
}

TEST(HonestCells, OtherTablesAt80Columns) {
  App app(App::Interval(2));
  answers::put(
      app, Tab::Sessions,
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
