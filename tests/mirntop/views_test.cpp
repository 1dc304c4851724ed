// Every tab at the sizes operators run it at: what the data says shows whole or visibly cut, every tab
// scrolls to its end, and the keys, the mouse and the clock act on what the last frame drew.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirntop/answers.hpp"
#include "mirntop/event.hpp"
#include "mirntop/ui/tabs.hpp"
#include "mirntop/ui/ui.hpp"
#include "mirntop/view_testing.hpp"
#include "tui/key_decoder.hpp"
#include "tui/testing.hpp"

namespace mirntop {
namespace {

using nlohmann::json;
using view_testing::ch;
using view_testing::key;
using view_testing::render_screen;
namespace tt = tui::testing;

// Values long and large enough to be cut by a careless view, each one distinctive on the screen.
const std::string npub = "npub1" + std::string(50, 'x') + "endofnpub";
const std::string node_addr = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
const std::string ipv6 = "fd3b:efa9:d8a1:8ed6:69ea:d17c:8123:4567";
const std::string long_name = "a-peer-with-a-rather-long-display-name";
constexpr std::uint64_t big = 123456789012345ULL;

json peer(int i) {
  return {{"display_name", long_name + std::to_string(i)},
          {"npub", npub},
          {"node_addr", node_addr},
          {"ipv6_addr", ipv6},
          {"transport_type", "udp"},
          {"transport_addr", "203.0.113.250:65001"},
          {"direction", "outbound"},
          {"link_id", i},
          {"depth", 7},
          {"distance_to_us", 3},
          {"root", node_addr},
          {"filter_sequence", big},
          {"has_filter", true},
          {"fill_ratio", 0.25},
          {"estimated_count", 4321},
          {"stats", {{"packets_sent", big}, {"packets_recv", big + 1}, {"bytes_sent", big}, {"bytes_recv", big}}},
          {"mmp", {{"srtt_ms", 987.6}, {"loss_rate", 0.125}, {"lqi", 12.5}, {"goodput_bps", 9.9e9}}},
          {"link_layer", {{"srtt_ms", 987.6}, {"loss_rate", 0.125}, {"lqi", 12.5}, {"goodput_bps", 9.9e9}}}};
}

App loaded_app() {
  App app(App::Interval(2));
  json peers = json::array();
  for (int i = 0; i < 30; ++i) peers.push_back(peer(i));
  answers::put(app, Answer::Status,
               {{"version", "9.8.7"},
                {"pid", 4242424},
                {"uptime_secs", big},
                {"npub", npub},
                {"node_addr", node_addr},
                {"ipv6_addr", ipv6},
                {"effective_ipv6_mtu", 1280},
                {"peer_count", 30},
                {"estimated_mesh_size", big},
                {"forwarding", {{"delivered_packets", big}, {"delivered_bytes", big}}}});
  answers::put(app, Answer::Peers, {{"peers", peers}});
  answers::put(app, Answer::Sessions, {{"sessions", peers}});
  answers::put(app, Answer::Tree, {{"root", node_addr}, {"depth", big}, {"peers", peers}});
  answers::put(app, Answer::Bloom, {{"own_node_addr", node_addr}, {"sequence", big}, {"peer_filters", peers}});
  json sessions = json::array();
  for (int i = 0; i < 30; ++i) {
    sessions.push_back({{"display_name", "s" + std::to_string(i)},
                        {"session_layer", {{"srtt_ms", 987.6}, {"path_mtu", 1280}}}});
  }
  answers::put(app, Answer::Mmp, {{"peers", peers}, {"sessions", sessions}});
  answers::put(app, Answer::Routing, {{"coord_cache_entries", big}, {"received_packets", big}});
  answers::put(app, Answer::Cache, {{"entries", big}, {"max_entries", big}});
  answers::put(app, Answer::Transports,
               {{"transports", {{{"transport_id", 1}, {"type", "udp"}, {"local_addr", "203.0.113.250:65001"},
                                 {"stats", {{"packets_sent", big}, {"packets_recv", big}}}}}}});
  answers::put(app, Answer::Links, {{"links", json::array()}});
  app.set_gateway_available(true);
  answers::put(app, Answer::Gateway, {{"pool_total", 250}, {"pool_free", 250}, {"nat_mappings", big}});
  answers::put_mappings(app, {{"mappings", {{{"virtual_ip", "100.64.200.250"}, {"mesh_addr", ipv6}, {"sessions", big}}}}});
  app.status_error.reset();
  return app;
}

// The screen's rows as one text with every row's borders and indentation taken off, so a value that goes
// on over the next row reads whole.
std::string joined(const tui::Buffer& buf) {
  std::string out;
  for (std::string row : tt::rows(buf)) {
    // Box drawing characters are three bytes beginning with 0xE2 0x94 or 0xE2 0x95 (and the scrollbar's
    // 0xE2 0x96): drop them.
    std::string plain;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (static_cast<unsigned char>(row[i]) == 0xE2 && i + 2 < row.size() &&
          (static_cast<unsigned char>(row[i + 1]) == 0x94 || static_cast<unsigned char>(row[i + 1]) == 0x95 ||
           static_cast<unsigned char>(row[i + 1]) == 0x96)) {
        i += 2;
        continue;
      }
      plain.push_back(row[i]);
    }
    const auto first = plain.find_first_not_of(' ');
    const auto last = plain.find_last_not_of(' ');
    if (first != std::string::npos) out += plain.substr(first, last - first + 1);
  }
  return out;
}

// Whole (on one row, or going on over the next), or a part of it followed by "…".
bool honest(const tui::Buffer& buf, const std::string& text) {
  if (joined(buf).find(text) != std::string::npos) return true;
  const std::string screen = tt::text(buf);
  for (std::size_t n = text.size() - 1; n >= 1; --n) {
    if (screen.find(text.substr(0, n) + "…") != std::string::npos) return true;
  }
  return false;
}

TEST(Views, EveryValueShowsWholeOrMarkedAsCutOnEveryTabAndSize) {
  const std::vector<std::string> values = {npub, node_addr, ipv6, std::to_string(big), "1280", "987.6",
                                           "203.0.113.250:65001", "100.64.200.250", "250"};
  for (const auto& [w, h] : {std::pair<std::uint16_t, std::uint16_t>{80, 24}, {60, 20}, {200, 60}}) {
    for (Tab tab : tab_order) {
      App app = loaded_app();
      app.current_tab = tab;
      // Scrolled through the whole tab, every value it holds shows somewhere, whole or marked.
      std::string seen;
      std::vector<tui::Buffer> frames;
      for (int page = 0; page < 40; ++page) {
        frames.push_back(render_screen(app, w, h));
        handle_key(app, key(tui::KeyCode::PageDown));
      }
      for (const std::string& value : values) {
        bool somewhere = false;
        bool present = false;
        for (const tui::Buffer& frame : frames) {
          const std::string text = tt::text(frame) + joined(frame);
          // Only the values the tab shows at all are checked.
          if (text.find(value.substr(0, std::min<std::size_t>(value.size(), 8))) != std::string::npos) present = true;
          somewhere = somewhere || honest(frame, value);
        }
        if (present) {
          EXPECT_TRUE(somewhere) << ui::title(tab) << " " << w << "x" << h << ": " << value;
        }
      }
    }
  }
}

TEST(Views, EveryTabWithoutATableScrollsToItsLastLine) {
  const struct {
    Tab tab;
    std::string last;
  } cases[] = {
      {Tab::Node, "Packets:"},
      {Tab::Tree, long_name + "29"},
      {Tab::Filters, long_name + "29"},
      {Tab::Performance, "s29"},
      {Tab::Routing, "Proof Failed"},
  };
  for (const auto& c : cases) {
    App app = loaded_app();
    app.current_tab = c.tab;
    tui::Buffer first = render_screen(app, 80, 24);
    EXPECT_EQ(tt::text(first).find(c.last), std::string::npos) << ui::title(c.tab) << ": all of it shows already";
    handle_key(app, key(tui::KeyCode::End));
    tui::Buffer last = render_screen(app, 80, 24);
    EXPECT_NE(tt::text(last).find(c.last), std::string::npos) << ui::title(c.tab);
    // A scrollbar says that rows are hidden.
    EXPECT_EQ(tt::cell(first, 79, 4)->symbol, "█") << ui::title(c.tab);
    handle_key(app, key(tui::KeyCode::Home));
    EXPECT_EQ(tt::text(render_screen(app, 80, 24)), tt::text(first)) << ui::title(c.tab);
  }
}

TEST(Views, AFilterAfterPagingShowsEveryMatch) {
  App app(App::Interval(2));
  json peers = json::array();
  for (int i = 0; i < 2000; ++i) {
    peers.push_back({{"display_name", "walter-" + std::to_string(i)}, {"npub", "npub" + std::to_string(i)}});
  }
  answers::put(app, Answer::Peers, {{"peers", peers}});
  app.current_tab = Tab::Peers;
  render_screen(app, 160, 40);
  for (int i = 0; i < 3; ++i) {
    handle_key(app, key(tui::KeyCode::PageDown));
    render_screen(app, 160, 40);
  }
  view_testing::type(app, "/walter-3");
  const tui::Buffer buf = render_screen(app, 160, 40);
  EXPECT_NE(tt::row(buf, 3).find("Peers (111 of 2000)"), std::string::npos) << tt::row(buf, 3);
  // The rows that show start at the first match and fill the table.
  EXPECT_NE(tt::row(buf, 5).find("walter-3 "), std::string::npos) << tt::row(buf, 5);
  EXPECT_NE(tt::row(buf, 37).find("walter-3"), std::string::npos) << tt::row(buf, 37);
}

TEST(Views, TheFilterMatchesOnlyWhatTheCellsShow) {
  App app(App::Interval(2));
  answers::put(app, Answer::Peers,
               {{"peers",
                 {{{"display_name", "a"}, {"transport_type", "udp"}},
                  {{"display_name", "b"}, {"transport_type", "udp"}, {"transport_addr", "1.2.3.4"}},
                  {{"display_name", "c"}, {"npub", "npub1c"}}}}});
  app.current_tab = Tab::Peers;
  const auto matches = [&](const std::string& filter) {
    app.set_filter(Tab::Peers, filter);
    return app.shown(Tab::Peers).size();
  };
  EXPECT_EQ(matches("udp/"), 1U) << "only b shows udp/...";
  EXPECT_EQ(matches("1.2"), 1U);
  EXPECT_EQ(matches("UDP"), 2U) << "case aside";
  EXPECT_EQ(matches("-"), 3U) << "every row shows a dash for a missing value";
  EXPECT_EQ(matches("npub1c"), 1U);
  EXPECT_EQ(matches("zzz"), 0U);
}

// Bytes as a terminal sends them for a mouse report, through the decoder the program uses.
tui::MouseEvent mouse(std::string_view report) {
  tui::KeyDecoder decoder;
  for (const tui::Event& event : decoder.feed(report)) {
    if (const auto* m = std::get_if<tui::MouseEvent>(&event)) return *m;
  }
  ADD_FAILURE() << "no mouse event in the report";
  return {};
}

TEST(Views, MouseClicksOnATabARowAndTheWheel) {
  App app = loaded_app();
  render_screen(app, 120, 30);
  // The tab bar is on row 2 of the terminal (1-based); "Sessions" starts after "Node │ Peers | Transports │ ".
  const auto sessions = std::find_if(app.facts.tabs.begin(), app.facts.tabs.end(),
                                     [](const auto& t) { return t.tab == Tab::Sessions; });
  ASSERT_NE(sessions, app.facts.tabs.end());
  const std::string click_tab =
      "\x1b[<0;" + std::to_string(sessions->x + 2) + ";" + std::to_string(app.facts.tab_row + 1) + "M";
  EXPECT_EQ(handle_mouse(app, mouse(click_tab)), KeyOutcome::Fetch);
  EXPECT_EQ(app.current_tab, Tab::Sessions);

  render_screen(app, 120, 30);
  // The third row of the table (rows start under the header, on terminal row 6).
  EXPECT_EQ(handle_mouse(app, mouse("\x1b[<0;10;8M")), KeyOutcome::Nothing);
  EXPECT_EQ(app.table_state(Tab::Sessions).selected(), 2U);
  EXPECT_FALSE(app.detail_scroll);
  // Again on the selected row: its detail.
  handle_mouse(app, mouse("\x1b[<0;10;8M"));
  EXPECT_EQ(app.detail_scroll, std::optional<std::uint16_t>(0));
  handle_key(app, key(tui::KeyCode::Esc));

  // The wheel under the pointer moves the selection; a release or a click on the border does nothing.
  render_screen(app, 120, 30);
  handle_mouse(app, mouse("\x1b[<65;10;10M"));
  EXPECT_EQ(app.table_state(Tab::Sessions).selected(), 5U);
  handle_mouse(app, mouse("\x1b[<0;10;8m"));
  handle_mouse(app, mouse("\x1b[<0;1;1M"));
  EXPECT_EQ(app.table_state(Tab::Sessions).selected(), 5U);
  EXPECT_EQ(app.current_tab, Tab::Sessions);

  // On a body the wheel scrolls it.
  app.current_tab = Tab::Tree;
  render_screen(app, 120, 30);
  handle_mouse(app, mouse("\x1b[<65;10;10M"));
  EXPECT_EQ(app.body_scroll[static_cast<std::size_t>(Tab::Tree)], 3U);
}

TEST(Views, DigitsGoToTheirTabAndCtrlZSuspends) {
  App app(App::Interval(2));
  for (std::size_t i = 0; i < tab_count; ++i) {
    EXPECT_EQ(handle_key(app, ch(static_cast<char32_t>(U'1' + i))), KeyOutcome::Fetch);
    EXPECT_EQ(app.current_tab, tab_order[i]);
  }
  EXPECT_EQ(handle_key(app, ch(U'0')), KeyOutcome::Nothing);
  EXPECT_EQ(app.current_tab, Tab::Gateway);
  EXPECT_EQ(handle_key(app, ch(U'z', tui::KeyModifiers::Control)), KeyOutcome::Suspend);
  // ESC and j in one read: Esc, then j (no key is bound with Alt).
  app.current_tab = Tab::Peers;
  answers::put(app, Answer::Peers, {{"peers", {{{"npub", "a"}}, {{"npub", "b"}}}}});
  handle_key(app, key(tui::KeyCode::Down));
  handle_key(app, key(tui::KeyCode::Enter));
  ASSERT_TRUE(app.detail_scroll);
  handle_key(app, ch(U'j', tui::KeyModifiers::Alt));
  EXPECT_FALSE(app.detail_scroll);
  EXPECT_EQ(app.table_state(Tab::Peers).selected(), 1U);
  handle_key(app, key(tui::KeyCode::Tab, tui::KeyModifiers::Alt));
  EXPECT_EQ(app.current_tab, Tab::Node) << "ESC TAB is Back-Tab";
}

TEST(Views, TheAgeGrowsAndGoesStale) {
  App app = loaded_app();
  app.paused = true;
  const auto at = [&](double seconds) {
    return tt::text_of(ui::status_bar(
        app, app.last_update + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(seconds))));
  };
  EXPECT_NE(at(0.5).find("Updated: 0.5s ago"), std::string::npos);
  EXPECT_NE(at(5.0).find("Updated: 5.0s ago "), std::string::npos);
  EXPECT_EQ(at(5.0).find("stale"), std::string::npos);
  EXPECT_NE(at(6.1).find("Updated: 6.1s ago stale"), std::string::npos) << "three intervals of 2 s";
}

}  // namespace
}  // namespace mirntop
