/*
 * Drives an App without a server: the tests store JSON answers with put and put_mappings, move the
 * selection, and read back row counts, selected rows and transport rows. The current tab decides
 * which table row_count, select_next and select_prev work on, while each table keeps its own
 * selection in table_states. The rows of the Transports tab come from two answers and from
 * expanded_transports, so a row number there means something only once all three are set. Storing
 * an answer can itself move a selection, so the order of put and select matters.
 */
#include "mirntop/app.hpp"
#include "mirntop/ui/tabs.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mirntop/answers.hpp"

namespace mirntop {
namespace {

using nlohmann::json;
using answers::put;
using answers::put_mappings;

// The entries are empty objects because a row count needs only the length of the array. Without an
// npub no entry can be recognised in a later answer.
json peers(std::size_t n) {
  json list = json::array();
  for (std::size_t i = 0; i < n; ++i) list.push_back(json::object());
  return json{{"peers", list}};
}

TEST(Tabs, TitlesAndTheCycleOfTheTabOrder) {
  EXPECT_EQ(sizeof(Tab), 1U);
  EXPECT_EQ(ui::title(Tab::Filters), "Filters");
  EXPECT_EQ(ui::title(Tab::Performance), "Performance");
  EXPECT_EQ(command_of(Answer::Links), "show_links");

  // Nine steps from Node pass each title once, so the joined string checks both the order and the
  // wrap from Gateway back to Node.
  std::string walked;
  Tab tab = Tab::Node;
  for (int i = 0; i < 9; ++i) {
    walked += std::string(ui::title(tab)) + " ";
    tab = ui::next_tab(tab);
  }
  EXPECT_EQ(walked, "Node Peers Transports Sessions Tree Filters Performance Routing Gateway ");
  EXPECT_EQ(tab, Tab::Node);
  EXPECT_EQ(ui::prev_tab(Tab::Node), Tab::Gateway);
  EXPECT_EQ(ui::prev_tab(Tab::Transports), Tab::Peers);
  // Going forward and then back must cancel out at both ends of the order too, where one of the
  // two steps wraps.
  for (Tab t : tab_order) EXPECT_EQ(ui::prev_tab(ui::next_tab(t)), t);
}

TEST(App, StartsDisconnectedOnTheNodeTab) {
  // Read before the App is built, so that last_update can be shown to be stamped during
  // construction. The comparison allows equality because two close readings of the clock may be
  // the same.
  const auto before = std::chrono::steady_clock::now();
  const App app(App::Interval(7));
  EXPECT_EQ(app.current_tab, Tab::Node);
  EXPECT_FALSE(app.should_quit);
  EXPECT_EQ(app.status_error, std::optional<std::string>("Not yet connected"));
  EXPECT_EQ(app.refresh_interval.count(), 7U);
  EXPECT_GE(app.last_update, before);
  // The cast visits the answers by number, which relies on the enumerators running from 0 to
  // answer_count - 1 without gaps.
  for (std::size_t a = 0; a < answer_count; ++a) EXPECT_EQ(app.stored(static_cast<Answer>(a)), nullptr) << a;
  EXPECT_TRUE(app.table_states.empty());
  EXPECT_TRUE(app.expanded_transports.empty());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(app.transport_selection()));
  EXPECT_EQ(app.transport_row_count(), 0U);
  EXPECT_FALSE(app.detail_scroll);
  EXPECT_FALSE(app.gateway_available());
  EXPECT_FALSE(app.gateway_mappings());
}

TEST(App, RowCountPerTab) {
  // The answers have different lengths, so a tab that counted the wrong one would be noticed. The
  // two links add nothing to the five transport rows, because no transport is expanded.
  App app(App::Interval(2));
  put(app, Answer::Peers, peers(3));
  put(app, Answer::Links, json{{"links", json::array({1, 2})}});
  put(app, Answer::Sessions, json{{"sessions", json::array({1, 2, 3, 4})}});
  put(app, Answer::Gateway, json{{"mappings", json::array({1})}});
  put(app, Answer::Transports, json{{"transports", json::array({1, 2, 3, 4, 5})}});

  const struct {
    Tab tab;
    std::size_t rows;
  } cases[] = {
      {Tab::Peers, 3},
      {Tab::Sessions, 4},
      {Tab::Transports, 5},
      // The Gateway rows come from the mappings, not from the stored Gateway value.
      {Tab::Gateway, 0},
      {Tab::Node, 0},
      {Tab::Tree, 0},
      {Tab::Routing, 0},
  };
  for (const auto& c : cases) {
    app.current_tab = c.tab;
    EXPECT_EQ(app.row_count(), c.rows) << ui::title(c.tab);
  }
  app.current_tab = Tab::Gateway;
  put_mappings(app, json{{"mappings", json::array({1, 2})}});
  EXPECT_EQ(app.row_count(), 2U);
  // A bare array takes the place of the two mappings. Rows are looked for only under the
  // "mappings" key, so the count falls back to 0.
  put_mappings(app, json::array({1, 2}));
  EXPECT_EQ(app.row_count(), 0U);

  // Values of the wrong shape count as no rows.
  app.current_tab = Tab::Peers;
  // The first bad value replaces three good peers, so a count of 0 also shows that the earlier
  // rows do not linger.
  for (const json& bad :
       {json(nullptr), json::array({1}), json{{"peers", 3}}, json{{"peers", json::object()}}}) {
    put(app, Answer::Peers, bad);
    EXPECT_EQ(app.row_count(), 0U) << bad.dump();
  }
}

// With a selection, next gives the smaller of row + 1 and the last row, and prev gives row - 1 but
// not below 0; without one, both give row 0. A selection past the end is not pulled in first: with
// 4 rows and row 7 selected, next gives min(8, 3) = 3, while prev gives 6, which is still past the
// last row.
TEST(App, SelectionMovesWithoutWrapOrClamp) {
  enum Move { Next, Prev };
  const struct {
    std::size_t rows;
    std::optional<std::size_t> before;
    Move move;
    std::optional<std::size_t> after;
  } cases[] = {
      {3, std::nullopt, Next, 0},
      {3, std::nullopt, Prev, 0},
      {3, 0, Next, 1},
      {3, 1, Next, 2},
      {3, 2, Next, 2},
      {3, 2, Prev, 1},
      {3, 0, Prev, 0},
      {1, 0, Next, 0},
      // The list shrank from 10 to 4 rows under a selection of row 7.
      {4, 7, Prev, 6},
      {4, 7, Next, 3},
  };
  for (const auto& c : cases) {
    App app(App::Interval(2));
    app.current_tab = Tab::Peers;
    put(app, Answer::Peers, peers(c.rows));
    // Selected after the answer is stored, so that storing it has no selection to carry over and
    // the move starts from exactly this row, even one past the end.
    if (c.before) app.table_states[Tab::Peers].select(*c.before);
    // A known offset makes it visible if a move also scrolled the table.
    app.table_states[Tab::Peers].set_offset(1);
    c.move == Next ? app.select_next() : app.select_prev();
    // In the failure text, 99 stands for "nothing was selected".
    EXPECT_EQ(app.table_states[Tab::Peers].selected(), c.after)
        << c.rows << " rows, from " << c.before.value_or(99) << (c.move == Next ? " next" : " prev");
    EXPECT_EQ(app.table_states[Tab::Peers].offset(), 1U) << "only the selection changes";
  }
}

// A move on a table without rows has to leave before it looks up the table's state, because a
// lookup that inserts would leave an entry behind for that tab.
TEST(App, NoRowsCreateNoTableState) {
  App app(App::Interval(2));
  for (Tab tab : tab_order) {
    app.current_tab = tab;
    app.select_next();
    app.select_prev();
  }
  EXPECT_TRUE(app.table_states.empty());

  app.current_tab = Tab::Transports;
  put(app, Answer::Transports, json{{"transports", json::array({1, 2})}});
  // Three moves over two rows go from no selection to 0, then 1, and then stay at 1.
  app.select_next();
  app.select_next();
  app.select_next();
  EXPECT_EQ(app.table_states.at(Tab::Transports).selected(), std::optional<std::size_t>(1));
  EXPECT_EQ(app.table_states.size(), 1U);
}

}  // namespace
}  // namespace mirntop

namespace mirntop {
namespace {

using nlohmann::json;

// The selected row after each of a sequence of answers to one table.
TEST(App, SelectionFollowsItsItemAcrossRefreshes) {
  // In the first case the peers are listed by ascending LQI. Peer a starts at row 0 with LQI 1;
  // with LQI 9 it comes after b (2) and c (3), so the selection follows it to row 2. Once a is
  // gone there is nothing to follow, and index 2 stays although only two rows are left.
  const struct {
    const char* what;
    Tab tab;
    std::size_t select;
    // The answers in turn, and the row selected after each.
    std::vector<std::pair<json, std::size_t>> answers;
  } cases[] = {
      {"peers re-sorted by LQI, then the peer leaves",
       Tab::Peers,
       0,
       {{json{{"peers", json::array({{{"npub", "a"}, {"mmp", {{"lqi", 1}}}},
                                     {{"npub", "b"}, {"mmp", {{"lqi", 2}}}},
                                     {{"npub", "c"}, {"mmp", {{"lqi", 3}}}}})}},
         0},
        {json{{"peers", json::array({{{"npub", "a"}, {"mmp", {{"lqi", 9}}}},
                                     {{"npub", "b"}, {"mmp", {{"lqi", 2}}}},
                                     {{"npub", "c"}, {"mmp", {{"lqi", 3}}}}})}},
         2},
        {json{{"peers", json::array({{{"npub", "b"}}, {{"npub", "c"}}})}}, 2}}},
      {"sessions by npub",
       Tab::Sessions,
       1,
       {{json{{"sessions", json::array({{{"npub", "x"}}, {{"npub", "y"}}})}}, 1},
        {json{{"sessions", json::array({{{"npub", "y"}}, {{"npub", "x"}}, {{"npub", "z"}}})}}, 0}}},
      {"a peer without an npub keeps the index",
       Tab::Peers,
       1,
       {{json{{"peers", json::array({{{"npub", "a"}}, json::object()})}}, 1},
        {json{{"peers", json::array({json::object(), {{"npub", "a"}}})}}, 1}}},
  };
  for (const auto& c : cases) {
    App app(App::Interval(2));
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      // The tab's own description names the answer that its rows come from, so the cases need to
      // give only the tab.
      put(app, ui::tab_description(c.tab).table->rows_from.front(), c.answers[i].first);
      // Selected only once, after the first answer has given the table its rows. From then on,
      // storing an answer is the only thing that can move the selection.
      if (i == 0) app.table_state(c.tab).select(c.select);
      EXPECT_EQ(app.table_states[c.tab].selected(), std::optional<std::size_t>(c.answers[i].second))
          << c.what << ", answer " << i;
    }
  }
}

TEST(App, TransportsAndMappingsSelectionFollowsIds) {
  App app(App::Interval(2));
  // Both ids are expanded before any transport is known; the set holds ids and not row numbers, so
  // it applies to whatever answers follow.
  app.expanded_transports = {1, 2};
  put(app, Answer::Transports, json{{"transports", json::array({{{"transport_id", 1}}, {{"transport_id", 2}}})}});
  put(app, Answer::Links, json{{"links", json::array({{{"link_id", 10}, {"transport_id", 2}},
                                                   {{"link_id", 11}, {"transport_id", 2}}})}});
  // Rows: transport 1, transport 2, link 10, link 11.
  app.table_state(Tab::Transports).select(3);
  // A link row compares equal to a default LinkRow, while a transport row, as checked below,
  // carries its transport id.
  ASSERT_EQ(app.transport_selection(), TransportSelection(LinkRow{}));
  // A new link ahead of it under transport 1 moves link 11 one row down.
  put(app, Answer::Links, json{{"links", json::array({{{"link_id", 12}, {"transport_id", 1}},
                                                   {{"link_id", 10}, {"transport_id", 2}},
                                                   {{"link_id", 11}, {"transport_id", 2}}})}});
  EXPECT_EQ(app.table_states[Tab::Transports].selected(), std::optional<std::size_t>(4));
  // Rows now: transport 1, link 12, transport 2, link 10, link 11. The transports swap places: a
  // selected transport row stays on its transport.
  app.table_state(Tab::Transports).select(2);
  ASSERT_EQ(app.transport_selection(), TransportSelection(TransportRow{2}));
  // The rows become transport 2, link 10, link 11, transport 1, link 12, so the selected transport
  // goes from row 2 to row 0 and takes its links along.
  put(app, Answer::Transports, json{{"transports", json::array({{{"transport_id", 2}}, {{"transport_id", 1}}})}});
  EXPECT_EQ(app.table_states[Tab::Transports].selected(), std::optional<std::size_t>(0));
  EXPECT_EQ(app.transport_selection(), TransportSelection(TransportRow{2}));
  // Collapsing is a key, not a refresh: the index stays; a refresh then finds a link that is not listed.
  app.table_state(Tab::Transports).select(1);  // link 10
  app.expanded_transports = {1};
  // Link 10 is still in the answer but its transport is collapsed. The rows are just transport 2
  // and transport 1, so there is no row to follow and index 1 stays.
  put(app, Answer::Links, json{{"links", json::array({{{"link_id", 10}, {"transport_id", 2}}})}});
  EXPECT_EQ(app.table_states[Tab::Transports].selected(), std::optional<std::size_t>(1));

  app.current_tab = Tab::Gateway;
  put_mappings(app, json{{"mappings", json::array({{{"virtual_ip", "10.0.0.1"}}, {{"virtual_ip", "10.0.0.2"}}})}});
  app.table_state(Tab::Gateway).select(1);
  // The mapping that was second is now first, and the selection finds it again by its virtual_ip.
  put_mappings(app, json{{"mappings", json::array({{{"virtual_ip", "10.0.0.2"}}, {{"virtual_ip", "10.0.0.3"}}})}});
  EXPECT_EQ(app.table_states[Tab::Gateway].selected(), std::optional<std::size_t>(0));
}

// Many transports sharing one id, with as many links on it: each link is listed once, under the first
// of them, so the rows grow with the data and not with its product.
TEST(App, SharedTransportIdsListEachLinkOnce) {
  // The ids alternate between 0 and 1, so 4000 transports and 4000 links share each id. Listing
  // the links under every matching transport would give 2 * 4000 * 4000 = 32 million link rows;
  // listing them once gives 8000 transports + 8000 links = 16000 rows.
  constexpr std::size_t count = 8000;
  json transports = json::array();
  json links = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    transports.push_back({{"transport_id", i % 2}, {"type", "udp"}});
    links.push_back({{"link_id", i}, {"transport_id", i % 2}});
  }
  App app(App::Interval(2));
  put(app, Answer::Transports, json{{"transports", transports}});
  put(app, Answer::Links, json{{"links", links}});
  app.expanded_transports = {0, 1};
  EXPECT_EQ(app.transport_row_count(), 2 * count);
  const std::vector<DisplayRow> rows = app.store().transport_rows(app.expanded_transports);
  // Stops the test here if the size is wrong, since the fixed indices below need all the rows.
  ASSERT_EQ(rows.size(), 2 * count);
  // Transport 0 (id 0) lists the even links, transport 1 (id 1) the odd ones, the others none.
  EXPECT_EQ(rows[0].link_count, count / 2);
  EXPECT_EQ(rows[1].kind, DisplayRow::Kind::Link);
  // Row 0 is the first transport and rows 1 to 4000 are its links. The second transport is
  // therefore row 4001, its links are rows 4002 to 8001, and the third transport, without links,
  // is row 8002.
  EXPECT_EQ(rows[1 + count / 2].link_count, count / 2);
  EXPECT_EQ(rows[2 + count / 2].kind, DisplayRow::Kind::Link);
  EXPECT_EQ(rows[2 + count].link_count, 0U);
  EXPECT_EQ(rows.back().kind, DisplayRow::Kind::Transport);
}

}  // namespace
}  // namespace mirntop
