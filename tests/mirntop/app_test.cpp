#include "mirntop/app.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace mirntop {
namespace {

using nlohmann::json;

json peers(std::size_t n) {
  json list = json::array();
  for (std::size_t i = 0; i < n; ++i) list.push_back(json::object());
  return json{{"peers", list}};
}

TEST(Tabs, TitlesAndTheCycleOfTheTabOrder) {
  EXPECT_EQ(sizeof(Tab), 1U);
  EXPECT_EQ(title(Tab::Filters), "Filters");
  EXPECT_EQ(title(Tab::Performance), "Performance");
  EXPECT_EQ(title(Tab::Links), "Links");

  std::string walked;
  Tab tab = Tab::Node;
  for (int i = 0; i < 9; ++i) {
    walked += std::string(title(tab)) + " ";
    tab = next_tab(tab);
  }
  EXPECT_EQ(walked, "Node Peers Transports Sessions Tree Filters Performance Routing Gateway ");
  EXPECT_EQ(tab, Tab::Node);
  EXPECT_EQ(prev_tab(Tab::Node), Tab::Gateway);
  EXPECT_EQ(prev_tab(Tab::Transports), Tab::Peers);
  for (Tab t : tab_order) EXPECT_EQ(prev_tab(next_tab(t)), t);
}

TEST(App, StartsDisconnectedOnTheNodeTab) {
  const auto before = std::chrono::steady_clock::now();
  const App app(App::Interval(7));
  EXPECT_EQ(app.current_tab, Tab::Node);
  EXPECT_FALSE(app.should_quit);
  EXPECT_EQ(app.status_error, std::optional<std::string>("Not yet connected"));
  EXPECT_EQ(app.refresh_interval.count(), 7U);
  EXPECT_GE(app.last_update, before);
  EXPECT_TRUE(app.data.empty());
  EXPECT_TRUE(app.table_states.empty());
  EXPECT_TRUE(app.expanded_transports.empty());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(app.transport_selection));
  EXPECT_EQ(app.transport_row_count, 0U);
  EXPECT_FALSE(app.detail_scroll);
  EXPECT_FALSE(app.gateway_available);
  EXPECT_FALSE(app.gateway_mappings);
}

TEST(App, RowCountPerTab) {
  App app(App::Interval(2));
  app.data[Tab::Peers] = peers(3);
  app.data[Tab::Links] = json{{"links", json::array({1, 2})}};
  app.data[Tab::Sessions] = json{{"sessions", json::array({1, 2, 3, 4})}};
  app.data[Tab::Gateway] = json{{"mappings", json::array({1})}};
  app.transport_row_count = 5;

  const struct {
    Tab tab;
    std::size_t rows;
  } cases[] = {
      {Tab::Peers, 3},
      {Tab::Links, 2},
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
    EXPECT_EQ(app.row_count(), c.rows) << title(c.tab);
  }
  app.current_tab = Tab::Gateway;
  app.gateway_mappings = json{{"mappings", json::array({1, 2})}};
  EXPECT_EQ(app.row_count(), 2U);
  app.gateway_mappings = json::array({1, 2});
  EXPECT_EQ(app.row_count(), 0U);

  // Values of the wrong shape count as no rows.
  app.current_tab = Tab::Peers;
  for (const json& bad :
       {json(nullptr), json::array({1}), json{{"peers", 3}}, json{{"peers", json::object()}}}) {
    app.data[Tab::Peers] = bad;
    EXPECT_EQ(app.row_count(), 0U) << bad.dump();
  }
}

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
    app.data[Tab::Peers] = peers(c.rows);
    if (c.before) app.table_states[Tab::Peers].select(*c.before);
    app.table_states[Tab::Peers].set_offset(1);
    c.move == Next ? app.select_next() : app.select_prev();
    EXPECT_EQ(app.table_states[Tab::Peers].selected(), c.after)
        << c.rows << " rows, from " << c.before.value_or(99) << (c.move == Next ? " next" : " prev");
    EXPECT_EQ(app.table_states[Tab::Peers].offset(), 1U) << "only the selection changes";
  }
}

TEST(App, NoRowsCreateNoTableState) {
  App app(App::Interval(2));
  for (Tab tab : tab_order) {
    app.current_tab = tab;
    app.select_next();
    app.select_prev();
  }
  EXPECT_TRUE(app.table_states.empty());

  app.current_tab = Tab::Transports;
  app.transport_row_count = 2;
  app.select_next();
  app.select_next();
  app.select_next();
  EXPECT_EQ(app.table_states.at(Tab::Transports).selected(), std::optional<std::size_t>(1));
  EXPECT_EQ(app.table_states.size(), 1U);
}

}  // namespace
}  // namespace mirntop
