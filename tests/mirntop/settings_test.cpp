/*
 * Checks the path of the monitor's settings from TOML text to values and back to disk. parse turns
 * text into settings plus warnings, load does so for a file, rewrite edits existing text so that
 * it holds the wanted settings, and save writes the result to a path. Several tests parse the
 * rewritten text again, so reading and writing have to agree on names, units and defaults. Editing
 * in place is the central rule: comments, spacing and untouched values stay as the user wrote
 * them.
 */
#include "mirntop/settings.hpp"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace st = mirntop::settings;

// Sets each known key to a valid value and expects no warnings. Tab names are accepted in any of
// the spellings used here and stored in one form: "performance" becomes "Performance" and
// [tabs.peers] is found under "Peers".
TEST(Settings, EveryKeyIsRead) {
  const auto loaded = st::parse(R"(refresh = 0.5
tab = "performance"
color = false
ascii = true
mouse = false
save = true
chart_window = 10

[tabs.peers]
sort = "SRTT"
reversed = true
filter = "tcp"

[tabs.Sessions]
sort = "State"

[thresholds]
loss_warn = 0.02
loss_bad = 0.1
srtt_warn_ms = 150
srtt_bad_ms = 500.5
lqi_warn = 2
lqi_bad = 4
etx_warn = 1.5
etx_bad = 3
delivery_warn = 0.95
delivery_bad = 0.8

[[nodes]]
name = "edge"
host = "ssh://admin@edge.example.org:2222"

[[nodes]]
name = "local"
host = "/run/mirn/control.sock"
)",
                                "mirntop.toml");
  EXPECT_EQ(loaded.warnings, std::vector<std::string>{});
  const st::Settings& s = loaded.settings;
  // The interval is kept as whole tenths of a second: 0.5 becomes 5.
  EXPECT_EQ(s.refresh_tenths, 5u);
  EXPECT_EQ(s.tab, "Performance");
  EXPECT_EQ(s.color, false);
  EXPECT_EQ(s.ascii, true);
  EXPECT_EQ(s.mouse, false);
  EXPECT_EQ(s.save, true);
  EXPECT_EQ(s.chart_window_minutes, 10u);
  ASSERT_EQ(s.tabs.size(), 2u);
  EXPECT_EQ(s.tabs.at("Peers"), (st::TabSettings{.sort = "SRTT", .reversed = true, .filter = "tcp"}));
  // Fields not named in the initializer keep their defaults, so this also checks that reversed and
  // filter stay unset when the table has only a sort key.
  EXPECT_EQ(s.tabs.at("Sessions"), (st::TabSettings{.sort = "State"}));
  EXPECT_EQ(s.thresholds, (st::Thresholds{.loss_warn = 0.02,
                                          .loss_bad = 0.1,
                                          .srtt_warn_ms = 150,
                                          .srtt_bad_ms = 500.5,
                                          .lqi_warn = 2,
                                          .lqi_bad = 4,
                                          .etx_warn = 1.5,
                                          .etx_bad = 3,
                                          .delivery_warn = 0.95,
                                          .delivery_bad = 0.8}));
  EXPECT_EQ(s.nodes, (std::vector<st::Node>{{"edge", "ssh://admin@edge.example.org:2222"},
                                            {"local", "/run/mirn/control.sock"}}));
}

// A bad line is a warning that names the file, the line and the key; the rest of the file still counts.
TEST(Settings, BadLinesWarnAndKeepTheDefault) {
  // The warning is written as if the text began on the first line of the file; the loop below
  // adjusts the number.
  struct Case {
    std::string text;
    std::string warning;
  };
  const std::string tabs =
      "Node, Peers, Transports, Sessions, Tree, Filters, Performance, Routing or Gateway";
  const std::vector<Case> cases = {
      {"refresh = \"fast\"", "mirntop.toml:1: refresh: expected a number of seconds, got \"fast\""},
      {"refresh = 0.05", "mirntop.toml:1: refresh: expected at least 0.1 seconds, got 0.05"},
      {"refresh = 0.25", "mirntop.toml:1: refresh: expected at most one decimal, got 0.25"},
      {"refresh = true", "mirntop.toml:1: refresh: expected a number of seconds, got true"},
      {"tab = \"Peer\"", "mirntop.toml:1: tab: expected one of " + tabs + ", got \"Peer\""},
      {"tab = 3", "mirntop.toml:1: tab: expected one of " + tabs + ", got 3"},
      {"tab = \"\\u001b[2J\"", "mirntop.toml:1: tab: expected one of " + tabs + ", got \"\\u001B[2J\""},
      {"color = \"yes\"", "mirntop.toml:1: color: expected true or false, got \"yes\""},
      {"mouse = 1", "mirntop.toml:1: mouse: expected true or false, got 1"},
      {"chart_window = 3", "mirntop.toml:1: chart_window: expected 1, 5 or 10 (minutes), got 3"},
      {"colour = true", "mirntop.toml:1: colour: unknown key"},
      {"tabs = 1", "mirntop.toml:1: tabs: expected a table, got 1"},
      {"[tabs.bogus]\nsort = \"x\"", "mirntop.toml:1: tabs.bogus: unknown tab (one of " + tabs + ")"},
      {"[tabs.peers]\nsorted = \"x\"", "mirntop.toml:2: tabs.peers.sorted: unknown key"},
      {"[tabs.peers]\nreversed = \"no\"",
       "mirntop.toml:2: tabs.peers.reversed: expected true or false, got \"no\""},
      {"[tabs.peers]\nsort = [1]", "mirntop.toml:2: tabs.peers.sort: expected a string, got an array"},
      {"[thresholds]\nloss_warn = \"high\"",
       "mirntop.toml:2: thresholds.loss_warn: expected a number, got \"high\""},
      {"[thresholds]\nlos_warn = 1", "mirntop.toml:2: thresholds.los_warn: unknown key"},
      {"[thresholds]\nsrtt_bad_ms = nan",
       "mirntop.toml:2: thresholds.srtt_bad_ms: expected a number, got nan"},
      {"[[nodes]]\nname = \"a\"\nhost = \"edge\"",
       "mirntop.toml:3: nodes[1].host: expected ssh://[USER@]HOST[:PORT] or a socket path, got \"edge\""},
      {"[[nodes]]\nhost = \"ssh://edge\"", "mirntop.toml:1: nodes[1]: missing name"},
      {"[[nodes]]\nname = \"a\"\nhost = \"ssh://a\"\n[[nodes]]\nname = \"a\"\nhost = \"ssh://b\"",
       "mirntop.toml:4: nodes[2].name: a node named \"a\" is listed already"},
      {"nodes = 5", "mirntop.toml:1: nodes: expected a list of [[nodes]] tables, got 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A good key before and after the bad one: both are kept.
    const auto loaded = st::parse("ascii = true\n" + c.text + "\n", "mirntop.toml");
    // Exactly one warning is required: a bad value must not set off further complaints. Stopping
    // here also keeps front() below from reading an empty list.
    ASSERT_EQ(loaded.warnings.size(), 1u) << testing::PrintToString(loaded.warnings);
    // The good line shifts the bad one down by one.
    std::string want = c.warning;
    // "mirntop.toml:" is 13 characters long, so the line number starts at 13 and ends at the next
    // colon. For "mirntop.toml:2: ..." the 2 is read, raised to 3 and put back between the two
    // unchanged parts.
    const auto colon = want.find(':', 13);
    want =
        want.substr(0, 13) + std::to_string(std::stoi(want.substr(13, colon - 13)) + 1) + want.substr(colon);
    EXPECT_EQ(loaded.warnings.front(), want);
    EXPECT_EQ(loaded.settings.ascii, true);
  }
  // A node with an unusable host is dropped as a whole, name included, without affecting the node
  // before it.
  const auto single = st::parse(
      "[[nodes]]\nname = \"a\"\nhost = \"ssh://a\"\n[[nodes]]\nname = \"b\"\nhost = \"x\"", "f.toml");
  EXPECT_EQ(single.settings.nodes, (std::vector<st::Node>{{"a", "ssh://a"}}));  // the good node stays
}

TEST(Settings, AFileThatIsNoTomlIsOneWarningAndAllDefaults) {
  // The second line has no value, which is a syntax error and not just a bad value. Then nothing
  // is kept, not even the valid refresh on the line before it, and the warning carries the path as
  // it was passed in.
  const auto loaded = st::parse("refresh = 2\ncolor = \n", "/home/u/.config/mirn/mirntop.toml");
  ASSERT_EQ(loaded.warnings.size(), 1u);
  EXPECT_TRUE(loaded.warnings[0].starts_with("/home/u/.config/mirn/mirntop.toml:2: ")) << loaded.warnings[0];
  EXPECT_TRUE(loaded.warnings[0].ends_with(" (the whole file is ignored)")) << loaded.warnings[0];
  EXPECT_EQ(loaded.settings, st::Settings{});
}

TEST(Settings, WhereTheFileIs) {
  // The configuration directory comes first, then .config under the home directory. An empty
  // string counts as not given, like a null pointer, and with neither there is no path at all.
  EXPECT_EQ(st::default_path("/x/cfg", "/home/u"), std::filesystem::path("/x/cfg/mirn/mirntop.toml"));
  EXPECT_EQ(st::default_path("", "/home/u"), std::filesystem::path("/home/u/.config/mirn/mirntop.toml"));
  EXPECT_EQ(st::default_path(nullptr, "/home/u"), std::filesystem::path("/home/u/.config/mirn/mirntop.toml"));
  EXPECT_EQ(st::default_path(nullptr, nullptr), std::nullopt);
  support::TempDir dir;
  // A missing file is normal and gives the defaults silently; only a file with something wrong in
  // it warns.
  const auto missing = st::load(dir / "mirntop.toml");
  EXPECT_TRUE(missing.warnings.empty());
  EXPECT_EQ(missing.settings, st::Settings{});
}

// Sample shared by the rewriting and saving tests. Its uneven spacing, end-of-line comments and
// blank lines are there to be preserved, and mouse, filter and [thresholds] are absent so that
// adding them can be tested.
const char* const commented = R"(# My monitor.
refresh = 2   # seconds
tab = "Peers" # start here

# Colours are for the weak.
color = false

[tabs.peers]
# by round-trip time
sort = "SRTT"  # was LQI
reversed = false

[[nodes]]
name = "edge" # the one in the attic
host = "ssh://edge"
)";

TEST(Settings, RewritingChangesOnlyTheValuesThatChangedAndKeepsComments) {
  const auto loaded = st::parse(commented, "mirntop.toml");
  ASSERT_TRUE(loaded.warnings.empty());
  // Settings that match the text give it back byte for byte. On an error value_or supplies
  // "failed", which turns the error into a plain mismatch.
  EXPECT_EQ(st::rewrite(commented, loaded.settings).value_or("failed"), commented);

  st::Settings changed = loaded.settings;
  // 15 tenths are written as 1.5, and the blanks before the comment that follows stay as they
  // were.
  changed.refresh_tenths = 15;
  // The inner quotes have to be escaped when written, and the old "was LQI" comment stays on the
  // line.
  changed.tabs["Peers"].sort = "Name \"quoted\"";
  changed.tabs["Peers"].filter = "udp";  // missing: added at the end of its table
  changed.tabs["Tree"].reversed = true;  // a new table
  changed.mouse = true;                  // a missing root key goes before the first table
  // There is no [thresholds] table yet, so one is appended, holding only the value that is set.
  changed.thresholds.lqi_warn = 2.5;
  changed.nodes.push_back({"other", "ssh://other"});  // the list of nodes is the user's: left alone
  const auto text = st::rewrite(commented, changed);
  ASSERT_TRUE(text) << text.error();
  // New tables go at the end, after the nodes, under lower-case names: [tabs.tree] for the "Tree"
  // entry. The values that did not change, such as tab and color, keep their lines.
  EXPECT_EQ(*text, R"(# My monitor.
refresh = 1.5   # seconds
tab = "Peers" # start here

# Colours are for the weak.
color = false
mouse = true

[tabs.peers]
# by round-trip time
sort = "Name \"quoted\""  # was LQI
reversed = false
filter = "udp"

[[nodes]]
name = "edge" # the one in the attic
host = "ssh://edge"

[tabs.tree]
reversed = true

[thresholds]
lqi_warn = 2.5
)");
  const auto again = st::parse(*text, "mirntop.toml");
  EXPECT_TRUE(again.warnings.empty());
  // The added node was never written, so it has to be taken out again before the parsed text can
  // equal the wanted settings.
  changed.nodes.pop_back();
  EXPECT_EQ(again.settings, changed);
}

// With no text to preserve, the output shows the writer's own layout: root keys first, then tabs,
// then nodes, a blank line between tables. Only what is set appears. Unlike in the test above,
// where the text had a node list already, the nodes are written here.
TEST(Settings, RewritingAnEmptyFileWritesEverythingThatIsSet) {
  st::Settings s;
  s.refresh_tenths = 20;
  s.tab = "Gateway";
  s.chart_window_minutes = 5;
  s.tabs["Peers"].sort = "LQI";
  s.nodes = {{"edge", "ssh://edge"}};
  const auto text = st::rewrite("", s);
  ASSERT_TRUE(text) << text.error();
  // 20 tenths come out as 2, without a decimal part.
  EXPECT_EQ(*text,
            "refresh = 2\ntab = \"Gateway\"\nchart_window = 5\n\n[tabs.peers]\nsort = \"LQI\"\n\n"
            "[[nodes]]\nname = \"edge\"\nhost = \"ssh://edge\"\n");
  EXPECT_EQ(st::parse(*text, "x").settings, s);
}

TEST(Settings, AFormThatCannotBeEditedInPlaceIsRefused) {
  // An inline table is valid TOML and is read like any other; only changing a value inside it is
  // refused.
  const char* const inline_table = "tabs = { peers = { sort = \"LQI\" } }\n";
  auto s = st::parse(inline_table, "x").settings;
  ASSERT_EQ(s.tabs["Peers"].sort, "LQI");
  s.tabs["Peers"].sort = "SRTT";
  EXPECT_FALSE(st::rewrite(inline_table, s));
  // With the old value restored nothing needs editing, so the same text is accepted and returned
  // as it is. The refusal depends on a needed change, not on the form alone.
  s.tabs["Peers"].sort = "LQI";
  EXPECT_EQ(st::rewrite(inline_table, s).value_or("failed"), inline_table);  // nothing to change
}

// Lists the names in a directory, sorted because directory_iterator gives them in no particular
// order. The saving test uses it to see that no temporary file is left beside the settings.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Settings, SavingReplacesTheFileAtomicallyWithMode0600) {
  support::TempDir dir;
  // Neither config nor mirn exists yet; save has to create both.
  const auto path = dir / "config" / "mirn" / "mirntop.toml";
  st::Settings s;
  s.refresh_tenths = 5;
  ASSERT_TRUE(st::save(path, s));
  EXPECT_EQ(support::read_file(path), "refresh = 0.5\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions. The directory that
  // save created is checked below for 0700, access for its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The stream is a temporary, so it is closed and its text flushed at the end of this statement,
  // before the file is used again. Setting 0644 afterwards shows that save gives the file 0600
  // instead of carrying the old mode over.
  std::ofstream(path, std::ios::trunc) << commented;
  ::chmod(path.c_str(), 0644);
  auto changed = st::parse(commented, "x").settings;
  changed.color = true;
  const auto saved = st::save(path, changed);
  ASSERT_TRUE(saved) << saved.error();
  std::string expected = commented;
  // "color = false" is 13 characters long. Everything else must match the sample, so save edits
  // the text found on disk and does not write it afresh.
  expected.replace(expected.find("color = false"), 13, "color = true");
  EXPECT_EQ(support::read_file(path), expected);
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"mirntop.toml"});

  // A save that cannot be done leaves the file as it was and nothing beside it.
  std::ofstream(path, std::ios::trunc) << "tabs = { peers = { sort = \"LQI\" } }\n";
  // The file on disk now has the inline form, which cannot be edited, so this change makes save
  // fail. The error names the path, and the old content must still be there afterwards.
  changed.tabs["Peers"].sort = "SRTT";
  const auto refused = st::save(path, changed);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("cannot save settings to '" + path.string() + "': "))
      << refused.error();
  EXPECT_EQ(support::read_file(path), "tabs = { peers = { sort = \"LQI\" } }\n");
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"mirntop.toml"});

  // Here the target is an existing directory. The save must fail and leave the directory's
  // contents alone.
  const auto into_directory = st::save(path.parent_path(), s);
  EXPECT_FALSE(into_directory);
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"mirntop.toml"});
}

}  // namespace
