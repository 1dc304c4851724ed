// Finding and sorting rows: the filter line, the sort keys, and the selection staying on its item.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirntop/answers.hpp"
#include "mirntop/arrange.hpp"
#include "mirntop/event.hpp"
#include "mirntop/filter_line.hpp"
#include "mirntop/ui/data_table.hpp"
#include "mirntop/ui/ui.hpp"
#include "mirntop/view_testing.hpp"
#include "tui/testing.hpp"

namespace mirntop {
namespace {

using nlohmann::json;
using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyModifiers;
namespace tt = tui::testing;

using view_testing::key;
using view_testing::type;

json peer(std::string name, std::string npub, double lqi, double srtt, std::string transport,
          std::uint64_t sent) {
  return {{"display_name", name},
          {"npub", npub},
          {"transport_type", transport},
          {"transport_addr", "10.0.0.1:2121"},
          {"mmp",
           {{"lqi", lqi}, {"srtt_ms", srtt}, {"goodput_bps", 1000.0 * lqi}, {"smoothed_loss", 0.01 * srtt}}},
          {"stats", {{"packets_sent", sent}, {"packets_recv", 1}}}};
}

// Five peers; the store keeps them by LQI: bob, alice, Carol, dave, erin (erin has no LQI).
App five_peers() {
  App app(App::Interval(2));
  json erin = peer("erin", "npub1erin", 0, 5, "udp", 3);
  erin["mmp"].erase("lqi");
  answers::put(
      app, Answer::Peers,
      json{{"peers",
            {peer("alice", "npub1alice", 2.0, 40, "udp", 50), peer("bob", "npub1bob", 1.0, 300, "tor", 10),
             peer("Carol", "npub1carolXYZ", 3.0, 20, "tcp", 70),
             peer("dave", "npub1dave", 4.0, 10, "udp", 20), erin}}});
  app.current_tab = Tab::Peers;
  return app;
}

std::vector<std::string> names(const App& app, Tab tab = Tab::Peers) {
  std::vector<std::string> out;
  for (const mirn::json::Value row : app.shown(tab))
    out.emplace_back(row.member("display_name").str().value_or("?"));
  return out;
}

TEST(Arrange, FilterMatchesAnyShownColumnOrTheWholeNpubCaseAside) {
  App app = five_peers();
  const struct {
    std::string filter;
    std::vector<std::string> rows;
  } cases[] = {
      {"", {"bob", "alice", "Carol", "dave", "erin"}},
      {"CAROL", {"Carol"}},  // a name, in another case
      {"xyz", {"Carol"}},    // the end of an npub a narrow column never shows
      {"tor/", {"bob"}},     // the transport column's text
      {"300.0", {"bob"}},    // a number as the SRTT column shows it
      {"udp", {"alice", "dave", "erin"}},
      {"nothing like it", {}},
  };
  for (const auto& c : cases) {
    app.set_filter(Tab::Peers, c.filter);
    EXPECT_EQ(names(app), c.rows) << c.filter;
    EXPECT_EQ(app.row_count(), c.rows.size()) << c.filter;
  }
  EXPECT_TRUE(contains_folded("Hello World", "o w"));
  EXPECT_FALSE(contains_folded("Hello", "hello!"));
  EXPECT_TRUE(contains_folded("anything", ""));
}

TEST(Arrange, SortColumnsCycleAndReverseWithoutValuesLast) {
  App app = five_peers();
  // `s` walks the columns with a sort key, left to right, and back to the table's own order.
  const auto sorted_header = [&]() -> std::string {
    const auto column = ui::sorted_column(*app.table_description(Tab::Peers), app.view(Tab::Peers));
    return column ? std::string(app.table_description(Tab::Peers)->columns[*column].header) : "";
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> by_column = {
      {"Name", {"Carol", "alice", "bob", "dave", "erin"}},  // bytes: upper case first
      {"SRTT", {"erin", "dave", "Carol", "alice", "bob"}},
      {"Loss", {"erin", "dave", "Carol", "alice", "bob"}},
      {"Goodput", {"erin", "bob", "alice", "Carol", "dave"}},  // erin 0 B/s, the others 1000 x LQI
  };
  EXPECT_EQ(names(app), (std::vector<std::string>{"bob", "alice", "Carol", "dave", "erin"}));  // LQI
  std::vector<std::string> walked;
  for (std::size_t i = 0; i <= ui::sort_columns(*app.table_description(Tab::Peers)).size(); ++i) {
    walked.push_back(sorted_header());
    for (const auto& [header, order] : by_column) {
      if (header == walked.back()) {
        EXPECT_EQ(names(app), order) << header;
      }
    }
    handle_key(app, key(KeyCode::Char(U's')));
  }
  // Transport, Dir and Trend have no sort key.
  EXPECT_EQ(walked, (std::vector<std::string>{"", "Name", "Npub", "SRTT", "Loss", "LQI", "Goodput", "Pkts Tx",
                                              "Pkts Rx", "Tx/s", "Rx/s"}));
  EXPECT_EQ(app.view(Tab::Peers).sort, 0U) << "after the last column comes the table's own order again";

  // S reverses; a peer without an LQI stays last, sorted by the LQI column or in the table's own order
  // (which is by LQI).
  for (int i = 0; i < 5; ++i) handle_key(app, key(KeyCode::Char(U's')));
  ASSERT_EQ(sorted_header(), "LQI");
  EXPECT_EQ(names(app), (std::vector<std::string>{"bob", "alice", "Carol", "dave", "erin"}));
  handle_key(app, key(KeyCode::Char(U'S'), KeyModifiers::Shift));
  EXPECT_EQ(names(app), (std::vector<std::string>{"dave", "Carol", "alice", "bob", "erin"}));
  for (int i = 0; i < 6; ++i) handle_key(app, key(KeyCode::Char(U's')));
  ASSERT_EQ(app.view(Tab::Peers).sort, 0U);
  handle_key(app, key(KeyCode::Char(U'S'), KeyModifiers::Shift));
  EXPECT_EQ(names(app), (std::vector<std::string>{"dave", "Carol", "alice", "bob", "erin"}));
  handle_key(app, key(KeyCode::Char(U'S'), KeyModifiers::Shift));
  EXPECT_EQ(names(app), (std::vector<std::string>{"bob", "alice", "Carol", "dave", "erin"}));

  // Sessions: the daemon's order first, then each column.
  App sessions(App::Interval(2));
  answers::put(sessions, Answer::Sessions,
               json{{"sessions",
                     {{{"display_name", "b"}, {"state", "initiating"}},
                      {{"display_name", "a"}, {"state", "established"}},
                      {{"display_name", "c"}}}}});
  sessions.current_tab = Tab::Sessions;
  EXPECT_EQ(names(sessions, Tab::Sessions), (std::vector<std::string>{"b", "a", "c"}));
  handle_key(sessions, key(KeyCode::Char(U's')));
  EXPECT_EQ(names(sessions, Tab::Sessions), (std::vector<std::string>{"a", "b", "c"}));
  handle_key(sessions, key(KeyCode::Char(U's')));
  handle_key(sessions, key(KeyCode::Char(U's')));  // State
  EXPECT_EQ(names(sessions, Tab::Sessions), (std::vector<std::string>{"a", "b", "c"}));
  handle_key(sessions, key(KeyCode::Char(U'S'), KeyModifiers::Shift));
  EXPECT_EQ(names(sessions, Tab::Sessions), (std::vector<std::string>{"b", "a", "c"}))
      << "no state stays last";
}

TEST(FilterLine, TypingEnterEscAndTheSelectionOnItsItem) {
  App app = five_peers();
  handle_key(app, key(KeyCode::Char(U'/')));
  EXPECT_TRUE(app.view(Tab::Peers).editing);
  // Letters that are keys elsewhere are typed: q does not quit, s does not sort.
  type(app, "qs");
  EXPECT_FALSE(app.should_quit);
  EXPECT_EQ(app.view(Tab::Peers).filter, "qs");
  EXPECT_EQ(app.row_count(), 0U);
  EXPECT_EQ(app.view(Tab::Peers).sort, 0U);
  handle_key(app, key(KeyCode::Backspace));
  handle_key(app, key(KeyCode::Backspace));
  EXPECT_EQ(app.view(Tab::Peers).filter, "");
  // The moving keys still move while the line is open.
  handle_key(app, key(KeyCode::Down));
  handle_key(app, key(KeyCode::Down));  // alice
  ASSERT_EQ(app.table_states[Tab::Peers].selected(), std::optional<std::size_t>(1));
  type(app, "A");
  // Alice, Carol and dave contain an "a" (case aside); alice stays selected, now on row 0.
  EXPECT_EQ(names(app), (std::vector<std::string>{"alice", "Carol", "dave"}));
  EXPECT_EQ(app.table_states[Tab::Peers].selected(), std::optional<std::size_t>(0));
  handle_key(app, key(KeyCode::Enter));
  EXPECT_FALSE(app.view(Tab::Peers).editing);
  EXPECT_EQ(app.view(Tab::Peers).filter, "A") << "Enter keeps the filter";

  // A refresh keeps the filter; the selection follows its peer through the new order.
  answers::put(
      app, Answer::Peers,
      json{{"peers",
            {peer("dave", "npub1dave", 0.5, 10, "udp", 20), peer("alice", "npub1alice", 2.0, 40, "udp", 50),
             peer("zed", "npub1zed", 0.1, 1, "udp", 1)}}});
  EXPECT_EQ(names(app), (std::vector<std::string>{"dave", "alice"}));
  EXPECT_EQ(app.table_states[Tab::Peers].selected(), std::optional<std::size_t>(1));

  // The title counts what matches of all; the filter shows after it.
  const tui::Buffer buf = view_testing::render_screen(app, 120, 20);
  EXPECT_NE(tt::row(buf, 3).find(" Peers (2 of 3) /A "), std::string::npos) << tt::row(buf, 3);

  // Esc on the open line clears the filter.
  handle_key(app, key(KeyCode::Char(U'/')));
  handle_key(app, key(KeyCode::Esc));
  EXPECT_EQ(app.view(Tab::Peers).filter, "");
  EXPECT_EQ(names(app), (std::vector<std::string>{"zed", "dave", "alice"}));
  EXPECT_EQ(app.table_states[Tab::Peers].selected(), std::optional<std::size_t>(2)) << "still alice";

  // A filter that leaves the selected peer out selects the first row found; finding nothing, nothing.
  handle_key(app, key(KeyCode::Char(U'/')));
  type(app, "ze");
  EXPECT_EQ(names(app), (std::vector<std::string>{"zed"}));
  EXPECT_EQ(app.table_states[Tab::Peers].selected(), std::optional<std::size_t>(0));
  type(app, "x");
  EXPECT_EQ(app.row_count(), 0U);
  EXPECT_EQ(app.table_states[Tab::Peers].selected(), std::nullopt);

  // Ctrl+C quits from the open filter line.
  handle_key(app, key(KeyCode::Char(U'c'), KeyModifiers::Control));
  EXPECT_TRUE(app.should_quit);
}

// Transports: a transport shows when it or one of its links is found; under an expanded transport
// only the links found show, all of them when the transport itself is found.
TEST(FilterLine, TransportsKeepTheTreeOfWhatIsFound) {
  App app(App::Interval(2));
  answers::put(app, Answer::Transports,
               json{{"transports",
                     {{{"transport_id", 1}, {"type", "udp"}, {"name", "main"}, {"state", "running"}},
                      {{"transport_id", 2}, {"type", "tcp"}, {"state", "running"}},
                      {{"transport_id", 3}, {"type", "tor"}, {"state", "bootstrapping"}}}}});
  answers::put(app, Answer::Links,
               json{{"links",
                     {{{"link_id", 10}, {"transport_id", 1}, {"remote_addr", "10.0.0.7:2121"}, {"state", "up"}},
                      {{"link_id", 11}, {"transport_id", 1}, {"remote_addr", "10.0.0.8:2121"}, {"state", "up"}},
                      {{"link_id", 20}, {"transport_id", 2}, {"remote_addr", "192.0.2.1:443"}, {"state", "up"}},
                      {{"link_id", 21}, {"transport_id", 2}, {"remote_addr", "10.0.0.9:443"}, {"state", "up"}}}}});
  answers::put(app, Answer::Peers,
               json{{"peers", {{{"display_name", "Zelda"}, {"npub", "npub1zelda"}, {"link_id", 20}}}}});
  app.current_tab = Tab::Transports;
  app.expanded_transports = {1, 2};
  const auto rows = [&] {
    std::vector<std::string> out;
    for (const DisplayRow& row : app.transport_rows()) {
      out.push_back(row.kind == DisplayRow::Kind::Transport
                        ? fmt::format("t{}:{}", row.transport_id, row.link_count)
                        : fmt::format("l{}{}", *app.store().links()[row.index].member("link_id").u64(),
                                      row.last ? "." : ""));
    }
    return out;
  };
  ASSERT_EQ(rows().size(), 7u);
  handle_key(app, key(KeyCode::End));
  handle_key(app, key(KeyCode::Up));
  handle_key(app, key(KeyCode::Up));  // link 20

  // A link is found by the name of the peer on it; the selection follows it.
  handle_key(app, key(KeyCode::Char(U'/')));
  type(app, "zELDA");
  EXPECT_EQ(rows(), (std::vector<std::string>{"t2:1", "l20."}));
  EXPECT_EQ(app.row_count(), 2u);
  EXPECT_EQ(app.table_states[Tab::Transports].selected(), std::optional<std::size_t>(1)) << "still link 20";
  EXPECT_EQ(app.transport_selection(), TransportSelection(LinkRow{}));
  handle_key(app, key(KeyCode::Esc));
  EXPECT_EQ(app.table_states[Tab::Transports].selected(), std::optional<std::size_t>(4)) << "back on link 20";

  // Links by address: transport 2 stays for its link 21 alone, which is now its last; tor has none.
  handle_key(app, key(KeyCode::Char(U'/')));
  type(app, "10.0.0.");
  EXPECT_EQ(rows(), (std::vector<std::string>{"t1:2", "l10", "l11.", "t2:1", "l21."}));
  // A transport is found by its type, with all its links.
  for (int i = 0; i < 7; ++i) handle_key(app, key(KeyCode::Backspace));
  type(app, "UDP");
  handle_key(app, key(KeyCode::Enter));
  EXPECT_EQ(rows(), (std::vector<std::string>{"t1:2", "l10", "l11."}));

  tui::Buffer buf = tt::blank(120, 20);
  ui::draw(buf, buf.area(), app);
  EXPECT_NE(tt::row(buf, 3).find(" Transports (1 of 3) Links (2) /UDP "), std::string::npos) << tt::row(buf, 3);
  handle_key(app, key(KeyCode::Esc));
  ui::draw(buf, buf.area(), app);
  EXPECT_NE(tt::row(buf, 3).find(" Transports (3) Links (4) "), std::string::npos) << tt::row(buf, 3);

  // A kept filter finds again in every new answer: the peer moves to link 21, then link 21 to transport 1.
  handle_key(app, key(KeyCode::Char(U'/')));
  type(app, "zelda");
  handle_key(app, key(KeyCode::Enter));
  EXPECT_EQ(rows(), (std::vector<std::string>{"t2:1", "l20."}));
  answers::put(app, Answer::Peers,
               json{{"peers", {{{"display_name", "Zelda"}, {"npub", "npub1zelda"}, {"link_id", 21}}}}});
  EXPECT_EQ(rows(), (std::vector<std::string>{"t2:1", "l21."}));
  answers::put(app, Answer::Links,
               json{{"links",
                     {{{"link_id", 20}, {"transport_id", 2}, {"remote_addr", "192.0.2.1:443"}, {"state", "up"}},
                      {{"link_id", 21}, {"transport_id", 1}, {"remote_addr", "10.0.0.9:443"}, {"state", "up"}}}}});
  EXPECT_EQ(rows(), (std::vector<std::string>{"t1:1", "l21."}));
}

TEST(SortHeader, MarksTheColumnAndTheDirection) {
  App app = five_peers();
  const auto header = [&](tui::SymbolSet set) {
    tui::Buffer buf = tt::blank(200, 12);
    buf.set_symbol_set(set);
    ui::draw(buf, buf.area(), app);
    return tt::row(buf, 4);
  };
  // The default order, by link quality, is marked on LQI.
  EXPECT_NE(header(tui::SymbolSet::Unicode).find("LQI ▲"), std::string::npos) << header(tui::SymbolSet::Unicode);
  handle_key(app, key(KeyCode::Char(U's')));
  EXPECT_NE(header(tui::SymbolSet::Unicode).find("Name ▲"), std::string::npos)
      << header(tui::SymbolSet::Unicode);
  handle_key(app, key(KeyCode::Char(U'S'), KeyModifiers::Shift));
  EXPECT_NE(header(tui::SymbolSet::Unicode).find("Name ▼"), std::string::npos);
  EXPECT_NE(header(tui::SymbolSet::Ascii).find("Name v"), std::string::npos);
  // Each column is sorted on its own: one mark, on the last two columns in turn.
  for (int i = 0; i < 6; ++i) handle_key(app, key(KeyCode::Char(U's')));
  EXPECT_NE(header(tui::SymbolSet::Unicode).find("Pkts Tx ▲"), std::string::npos)
      << header(tui::SymbolSet::Unicode);
  EXPECT_NE(header(tui::SymbolSet::Unicode).find("Pkts Rx "), std::string::npos);
  EXPECT_EQ(header(tui::SymbolSet::Unicode).find("Pkts Rx ▲"), std::string::npos);
  EXPECT_NE(header(tui::SymbolSet::Ascii).find("Pkts Tx ^"), std::string::npos);
  handle_key(app, key(KeyCode::Char(U's')));
  EXPECT_NE(header(tui::SymbolSet::Unicode).find("Pkts Rx ▲"), std::string::npos);
  EXPECT_EQ(header(tui::SymbolSet::Unicode).find("Pkts Tx ▲"), std::string::npos);
}

}  // namespace
}  // namespace mirntop

namespace mirntop {
namespace {

// Keys held with Control or Alt never quit from the open filter line, nor type anything there; Ctrl+C
// still quits and Ctrl+Z still suspends.
TEST(FilterLine, HeldKeysDoNotQuitOrTypeThere) {
  const struct {
    KeyEvent event;
    bool quits;
    KeyOutcome outcome;
  } cases[] = {
      {key(KeyCode::Char(U'q'), KeyModifiers::Control), false, KeyOutcome::Nothing},
      {key(KeyCode::Char(U'q'), KeyModifiers::Alt), false, KeyOutcome::Nothing},
      {key(KeyCode::Char(U'Q'), KeyModifiers::Alt | KeyModifiers::Shift), false, KeyOutcome::Nothing},
      {key(KeyCode::Char(U'q'), KeyModifiers::Control | KeyModifiers::Alt), false, KeyOutcome::Nothing},
      {key(KeyCode::Char(U'x'), KeyModifiers::Control), false, KeyOutcome::Nothing},
      {key(KeyCode::Char(U'c'), KeyModifiers::Control), true, KeyOutcome::Nothing},
      {key(KeyCode::Char(U'z'), KeyModifiers::Control), false, KeyOutcome::Suspend},
  };
  for (const auto& c : cases) {
    App app = five_peers();
    handle_key(app, key(KeyCode::Char(U'/')));
    type(app, "al");
    EXPECT_EQ(handle_key(app, c.event), c.outcome) << static_cast<std::uint32_t>(c.event.code.value);
    EXPECT_EQ(app.should_quit, c.quits) << static_cast<std::uint32_t>(c.event.code.value);
    if (c.quits) continue;
    EXPECT_TRUE(app.view(Tab::Peers).editing);
    EXPECT_EQ(app.view(Tab::Peers).filter, "al");
  }
  // Outside the line, Ctrl+Q is no quit key; Alt+Q is Esc then q to a terminal, and quits.
  App app = five_peers();
  handle_key(app, key(KeyCode::Char(U'q'), KeyModifiers::Control));
  EXPECT_FALSE(app.should_quit);
  handle_key(app, key(KeyCode::Char(U'q'), KeyModifiers::Alt));
  EXPECT_TRUE(app.should_quit);
}

// A paste goes into the open filter line (what can be typed of it) and nowhere else: pasted text never
// runs as keys.
TEST(FilterLine, PastesAreTypedIntoTheLineAndDroppedElsewhere) {
  App app = five_peers();
  for (const std::string text : {"q", "/q\r", "\x1b"}) {
    handle_paste(app, tui::PasteEvent{text});
    EXPECT_FALSE(app.should_quit);
    EXPECT_FALSE(app.view(Tab::Peers).editing);
    EXPECT_EQ(app.view(Tab::Peers).filter, "");
  }
  handle_key(app, key(KeyCode::Char(U'?')));
  handle_paste(app, tui::PasteEvent{"q"});
  EXPECT_TRUE(app.show_help) << "a paste is no key that closes the help";
  handle_key(app, key(KeyCode::Esc));

  handle_key(app, key(KeyCode::Char(U'/')));
  handle_paste(app, tui::PasteEvent{"npub1car\r\nol"});
  view_testing::render_screen(app, 80, 24);
  EXPECT_EQ(app.view(Tab::Peers).filter, "npub1carol");
  EXPECT_TRUE(app.view(Tab::Peers).editing) << "the pasted line end is no Enter";
  EXPECT_EQ(names(app), (std::vector<std::string>{"Carol"}));
}

// The line holds so many characters, whether typed or pasted, and says when it dropped some; the rows
// follow the text once per frame, and before any key that reads them.
TEST(FilterLine, BoundedAndFilteredOncePerFrame) {
  App app = five_peers();
  handle_key(app, key(KeyCode::Char(U'/')));
  std::string pasted;
  for (int i = 0; i < 10000; ++i) pasted += "Ω";
  handle_paste(app, tui::PasteEvent{pasted});
  EXPECT_EQ(filter_line::characters(app.view(Tab::Peers).filter), filter_line::max_characters);
  EXPECT_TRUE(app.view(Tab::Peers).cut);
  ASSERT_TRUE(app.notice);
  const tui::Buffer full = view_testing::render_screen(app, 120, 20);
  EXPECT_NE(tt::row(full, 3).find("ΩΩ_ (full) "), std::string::npos) << tt::row(full, 3);
  EXPECT_NE(tt::row(full, 3).find("/..Ω"), std::string::npos) << "the end of a long filter shows";
  EXPECT_EQ(app.row_count(), 0U);
  // Typed past the bound: dropped too; Backspace makes room again.
  handle_key(app, key(KeyCode::Char(U'x')));
  EXPECT_EQ(filter_line::characters(app.view(Tab::Peers).filter), filter_line::max_characters);
  handle_key(app, key(KeyCode::Backspace));
  EXPECT_FALSE(app.view(Tab::Peers).cut);
  handle_key(app, key(KeyCode::Esc));
  EXPECT_EQ(app.row_count(), 5U);

  // Typed keys and a moving key in one read: the move goes through the rows the typed text finds.
  handle_key(app, key(KeyCode::Char(U'/')));
  for (const char32_t c : std::u32string(U"udp")) handle_key(app, key(KeyCode::Char(c)));
  handle_key(app, key(KeyCode::Down));
  handle_key(app, key(KeyCode::Down));
  EXPECT_EQ(names(app), (std::vector<std::string>{"alice", "dave", "erin"}));
  EXPECT_EQ(app.table_states[Tab::Peers].selected(), std::optional<std::size_t>(1));
}

}  // namespace
}  // namespace mirntop
