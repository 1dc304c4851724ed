// The real mirntop in tmux against mirnsim with many peers, used as an operator would: paging through
// the table, pausing and resuming the refresh.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/tmux_session.hpp"
#include "support/sim.hpp"

#if defined(MIRNTOP_PATH) && defined(MIRNSIM_PATH)
namespace {

using namespace std::chrono_literals;
using e2e::updated_age;
using e2e::wait_until;

struct Monitor {
  explicit Monitor(int peers, int width = 120, int height = 30)
      : sim(MIRNSIM_PATH, {"--peers", std::to_string(peers)}),
        top(MIRNTOP_PATH,
            {"-s", sim.socket().string(), "--gateway-socket", sim.gateway_socket().string(), "-r", "0.5"},
            width, height) {}

  // The row holding the selection marker, or nothing.
  std::optional<std::size_t> marked_row() const {
    const auto rows = top.rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].starts_with("│▶ ")) return i;
    return std::nullopt;
  }

  // Presses Tab until the Peers tab shows a whole page of peers (the title shows before the answer).
  bool peers_page() const {
    top.keys({"Tab"});
    return wait_until([&] {
      const auto rows = top.rows();
      return rows.size() > 27 && rows[3].starts_with("┌ Peers (") &&
             rows[27].find("npub1") != std::string::npos;
    });
  }

  support::Sim sim;
  e2e::TmuxSession top;
};

TEST(MirntopOperator, PagesThroughManyPeers) {
  Monitor m(200, 120, 30);
  ASSERT_TRUE(m.top.shows(" Connected ")) << m.top.screen();
  m.top.keys({"Tab"});
  ASSERT_TRUE(m.top.shows_rows(" Peers (")) << m.top.screen();
  // Paused, so that no refresh re-sorts the peers (the selection would follow its peer) meanwhile.
  m.top.keys({"p"});
  ASSERT_TRUE(m.top.shows(" Paused ")) << m.top.screen();

  // 30 rows: header 3, table borders and column header 3, status 1: peers on rows 5 to 27, 23 a page.
  m.top.keys({"PageDown"});
  EXPECT_TRUE(wait_until([&] { return m.marked_row() == std::optional<std::size_t>(27); })) << m.top.screen();
  m.top.keys({"PageDown"});
  // The table scrolled by a page: the selection stays at the bottom.
  EXPECT_TRUE(wait_until([&] { return m.marked_row() == std::optional<std::size_t>(27); })) << m.top.screen();
  m.top.keys({"Home"});
  EXPECT_TRUE(wait_until([&] { return m.marked_row() == std::optional<std::size_t>(5); })) << m.top.screen();
  m.top.keys({"End"});
  EXPECT_TRUE(wait_until([&] {
    const auto rows = m.top.rows();
    const auto r = m.marked_row(); return r && *r + 1 < rows.size() && rows[*r + 1].starts_with("└");
  })) << m.top.screen();
  m.top.keys({"j"});
  m.top.keys({"k", "k"});
  EXPECT_TRUE(wait_until([&] {
    const auto rows = m.top.rows();
    const auto r = m.marked_row(); return r && *r + 3 < rows.size() && rows[*r + 3].starts_with("└");
  })) << m.top.screen();

  // The detail pane stops at its last line: the span under its last chart, the rates'.
  m.top.keys({"Enter"});
  ASSERT_TRUE(m.top.shows(" Peer Detail ")) << m.top.screen();
  m.top.keys(std::vector<std::string>(150, "Down"));
  EXPECT_TRUE(wait_until([&] {
    const auto rows = m.top.rows();
    return rows.size() == 30 && rows[27].find(" now") != std::string::npos &&
           rows[21].find("Tx Rate ") != std::string::npos;
  })) << m.top.screen();
  m.top.keys({"Up"});
  EXPECT_TRUE(wait_until([&] { return m.top.rows()[27].find("0.00 B/s") != std::string::npos; }))
      << m.top.screen();
}

TEST(MirntopOperator, FilterSortAndPage) {
  Monitor m(200, 120, 30);
  ASSERT_TRUE(m.top.shows(" Connected ")) << m.top.screen();
  ASSERT_TRUE(m.peers_page()) << m.top.screen();

  // Only the peers on UDP, counted against all of them; the filter stays over refreshes.
  m.top.keys({"/", "u", "d", "p", "Enter"});
  ASSERT_TRUE(m.top.shows(" of ")) << m.top.screen();
  EXPECT_TRUE(m.top.shows(") /udp ")) << m.top.screen();
  const auto peer_rows = [&] {
    const auto rows = m.top.rows();
    std::vector<std::string> out;
    for (std::size_t i = 5; i < 28 && i < rows.size(); ++i) {
      if (rows[i].find("npub1") != std::string::npos) out.push_back(rows[i]);
    }
    return out;
  };
  std::this_thread::sleep_for(1500ms);
  const auto filtered = peer_rows();
  ASSERT_FALSE(filtered.empty()) << m.top.screen();
  for (const auto& row : filtered) EXPECT_NE(row.find("udp/"), std::string::npos) << row;
  EXPECT_TRUE(m.top.shows(") /udp ")) << "still filtered after refreshes\n" << m.top.screen();

  // Sorted by name: the header says so, and the names on screen are in order.
  m.top.keys({"s"});
  ASSERT_TRUE(m.top.shows("Name ▲")) << m.top.screen();
  EXPECT_TRUE(wait_until([&] {
    std::vector<std::string> names;
    for (const auto& row : peer_rows()) names.push_back(row.substr(std::string("│").size(), 12));
    return names.size() > 1 && std::is_sorted(names.begin(), names.end());
  })) << m.top.screen();

  // A page down the filtered rows, then back to all of them.
  m.top.keys({"PageDown"});
  EXPECT_TRUE(wait_until([&] { return m.marked_row().has_value(); })) << m.top.screen();
  m.top.keys({"Escape"});
  EXPECT_TRUE(m.top.hides(") /udp ")) << m.top.screen();
  EXPECT_TRUE(m.top.hides(" of ")) << m.top.screen();
}

TEST(MirntopOperator, TransportsFilterKeepsTheLinksOfAPeer) {
  Monitor m(40);
  ASSERT_TRUE(m.top.shows(" Connected ")) << m.top.screen();
  m.top.keys({"Tab"});
  m.top.keys({"Tab"});
  ASSERT_TRUE(m.top.shows_rows(" Transports (")) << m.top.screen();
  m.top.keys({"e"});
  ASSERT_TRUE(m.top.shows(") Links (")) << m.top.screen();

  // A peer's name finds its links; a transport stays when one of its links is found, with only those
  // links under it, over refreshes.
  m.top.keys({"/", "h", "e", "i", "d", "i", "Enter"});
  ASSERT_TRUE(m.top.shows(" of 4) Links (")) << m.top.screen();
  EXPECT_TRUE(m.top.shows(") /heidi ")) << m.top.screen();
  std::this_thread::sleep_for(1500ms);
  const auto is_link = [](const std::string& row) {
    return row.starts_with("│  ├─ ") || row.starts_with("│  └─ ");
  };
  const auto rows = m.top.rows();
  std::size_t transports = 0, links = 0;
  bool transport_without_link = false;
  for (std::size_t i = 5; i + 2 < rows.size(); ++i) {
    if (rows[i].starts_with("│▼ ")) {
      ++transports;
      transport_without_link = transport_without_link || !is_link(rows[i + 1]);
    } else if (is_link(rows[i])) {
      ++links;
      EXPECT_NE(rows[i].find("heidi"), std::string::npos) << rows[i];
    }
  }
  EXPECT_GE(transports, 1u) << m.top.screen();
  EXPECT_GE(links, transports) << m.top.screen();
  EXPECT_FALSE(transport_without_link) << m.top.screen();
  EXPECT_TRUE(m.top.shows(") /heidi ")) << "still filtered after refreshes\n" << m.top.screen();

  m.top.keys({"Escape"});
  EXPECT_TRUE(m.top.hides("/heidi")) << m.top.screen();
  EXPECT_TRUE(m.top.shows(" Transports (4) Links (")) << m.top.screen();
}

TEST(MirntopOperator, PauseStopsTheRefreshAndRResumesIt) {
  Monitor m(8);
  ASSERT_TRUE(m.top.shows(" Connected | Refresh: 0.5s")) << m.top.screen();
  m.top.keys({"p"});
  ASSERT_TRUE(m.top.shows(" Connected  Paused | Refresh: 0.5s")) << m.top.screen();
  // Any key redraws; the age grows past several refresh intervals.
  EXPECT_TRUE(wait_until([&] {
    m.top.keys({"x"});
    const auto age = updated_age(m.top.screen());
    return age && *age >= 2.0;
  })) << m.top.screen();

  m.top.keys({"r"});
  EXPECT_TRUE(m.top.hides("Paused")) << m.top.screen();
  EXPECT_TRUE(wait_until([&] {
    const auto age = updated_age(m.top.screen());
    return age && *age < 1.0;
  })) << m.top.screen();
}

}  // namespace
#endif  // MIRNTOP_PATH && MIRNSIM_PATH
