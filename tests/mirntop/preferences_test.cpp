/*
 * Checks how settings read from TOML text are laid over an App, and how the App's choices go back
 * into that text. Text passes through settings::parse, then preferences::apply sets the current
 * tab and each named table's sort and filter, returning warnings. The last test also runs the
 * opposite way, through preferences::chosen and settings::rewrite, and parses the result again.
 * Warnings about the text and warnings from apply are checked apart.
 */
#include "mirntop/preferences.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirntop/answers.hpp"
#include "mirntop/filter_line.hpp"
#include "mirntop/ui/data_table.hpp"

namespace mirntop {
namespace {

using nlohmann::json;

// Peer b comes first as stored and has the smaller srtt_ms, so finding a first means that the
// reversed SRTT sort was really applied.
App with_peers() {
  App app(App::Interval(2));
  answers::put(app, Answer::Peers,
               json{{"peers",
                     {{{"display_name", "b"}, {"npub", "n2"}, {"mmp", {{"srtt_ms", 1.0}}}},
                      {{"display_name", "a"}, {"npub", "n1"}, {"mmp", {{"srtt_ms", 9.0}}}}}}});
  return app;
}

TEST(Preferences, TheFileSetsTheStartTabSortsAndFilters) {
  App app = with_peers();
  // An unknown column and a tab without a table both parse without a warning. They are reported by
  // apply, where the App's own tables are at hand.
  const auto loaded = settings::parse("tab = \"peers\"\n[tabs.peers]\nsort = \"SRTT\"\nreversed = true\n"
                                      "[tabs.sessions]\nfilter = \"x\"\n[tabs.tree]\nsort = \"Name\"\n"
                                      "[tabs.gateway]\nsort = \"Colour\"\n",
                                      "mirntop.toml");
  ASSERT_TRUE(loaded.warnings.empty());
  const auto warnings = preferences::apply(loaded.settings, app);
  EXPECT_EQ(app.current_tab, Tab::Peers);
  const auto column = ui::sorted_column(*app.table_description(Tab::Peers), app.view(Tab::Peers));
  ASSERT_TRUE(column);
  EXPECT_EQ(app.table_description(Tab::Peers)->columns[*column].header, "SRTT");
  EXPECT_TRUE(app.view(Tab::Peers).reversed);
  EXPECT_EQ(app.shown(Tab::Peers)[0].member("display_name").str(), "a");
  EXPECT_EQ(app.view(Tab::Sessions).filter, "x");
  // In the order of the tab names.
  EXPECT_EQ(warnings, (std::vector<std::string>{"tabs.Gateway.sort: no column \"Colour\" to sort by",
                                                "tabs.Tree: this tab has no table to sort or filter"}));
}

// The file's filter is held to what the filter line holds, its controls left out.
TEST(Preferences, AFilterFromTheFileIsHeldToTheFilterLinesBound) {
  App app = with_peers();
  // TOML's "\t" is a tab in the value.
  const std::string text =
      "[tabs.peers]\nfilter = \"" + std::string(300, 'n') + "\"\n[tabs.sessions]\nfilter = \"a\\tb\"\n";
  const auto loaded = settings::parse(text, "mirntop.toml");
  ASSERT_TRUE(loaded.warnings.empty()) << loaded.warnings.front();
  preferences::apply(loaded.settings, app);
  // The filter of 300 characters is shortened to the limit and marked as cut. Dropping a control
  // character, as in the Sessions filter, does not count as cutting.
  EXPECT_EQ(app.view(Tab::Peers).filter, std::string(filter_line::max_characters, 'n'));
  EXPECT_TRUE(app.view(Tab::Peers).cut);
  EXPECT_EQ(app.view(Tab::Sessions).filter, "ab");
  EXPECT_FALSE(app.view(Tab::Sessions).cut);
}

TEST(Preferences, WhatIsWrittenBackKeepsTheUsersComments) {
  App app = with_peers();
  const std::string text = "# mine\ntab = \"node\"  # where I start\n[tabs.sessions]\nfilter = \"old\"\n";
  const auto file = settings::parse(text, "mirntop.toml").settings;
  preferences::apply(file, app);
  // The file says node, so a chosen tab of Peers can only come from the App.
  app.current_tab = Tab::Peers;
  app.cycle_sort(Tab::Peers);  // Name
  // The file names a Sessions filter, so clearing it has to come back as an entry with an empty
  // string, not as a missing entry.
  app.set_filter(Tab::Sessions, "");
  const settings::Settings chosen = preferences::chosen(app, file);
  EXPECT_EQ(chosen.tab, "Peers");
  // Tables left in their own order are not written unless the file names them.
  EXPECT_FALSE(chosen.tabs.contains("Transports"));
  ASSERT_TRUE(chosen.tabs.contains("Sessions"));
  EXPECT_EQ(chosen.tabs.at("Sessions").filter, "");
  EXPECT_EQ(chosen.tabs.at("Peers").sort, "Name");
  const auto written = settings::rewrite(text, chosen);
  ASSERT_TRUE(written) << written.error();
  EXPECT_NE(written->find("# mine\n"), std::string::npos) << *written;
  EXPECT_NE(written->find("# where I start"), std::string::npos) << *written;
  const auto again = settings::parse(*written, "mirntop.toml");
  EXPECT_TRUE(again.warnings.empty());
  // A fresh App holds none of the earlier choices, so its tab and sort must come from the
  // rewritten text.
  App reread = with_peers();
  preferences::apply(again.settings, reread);
  EXPECT_EQ(reread.current_tab, Tab::Peers);
  EXPECT_EQ(reread.view(Tab::Peers).sort, app.view(Tab::Peers).sort);
}

}  // namespace
}  // namespace mirntop
