// What the manual says of the monitor, checked against it: every key it lists is a key the monitor has
// (the packaging test checks the other way: every entry of the help is in the manual), and the width
// below which the tab bar shortens its titles.
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirntop/fleet.hpp"
#include "mirntop/keymap.hpp"
#include "mirntop/replay.hpp"
#include "mirntop/ui/tabs.hpp"
#include "mirntop/view_testing.hpp"
#include "tui/testing.hpp"

namespace mirntop {
namespace {

// The names of every key bound anywhere, as the help shows them; a range counts as written ("1..9").
std::set<std::string> bound_keys() {
  std::set<std::string> names;
  const auto add = [&](std::span<const Binding> bindings) {
    for (const Binding& b : bindings) {
      if (b.range) {
        names.insert(keys_text(b));
        continue;
      }
      for (const Chord& c : b.keys()) names.insert(chord_name(c));
    }
  };
  add(global_bindings());
  add(fleet_bindings());
  add(replay_bindings());
  for (const ui::TabDescription* tab : ui::tab_descriptions()) add(tab->keys);
  return names;
}

// The key names of the terms of the manual's KEYS section: each "*...*" of a term line, split at ", ".
std::vector<std::string> manual_keys(const std::string& page) {
  std::istringstream in(page);
  std::string line;
  bool in_keys = false;
  std::vector<std::string> keys;
  while (std::getline(in, line)) {
    if (line.starts_with("# ")) {
      in_keys = line == "# KEYS";
      continue;
    }
    if (!in_keys || !line.starts_with("*")) continue;
    for (std::size_t open = line.find('*'); open != std::string::npos;) {
      const std::size_t close = line.find('*', open + 1);
      if (close == std::string::npos) break;
      const std::string term = line.substr(open + 1, close - open - 1);
      for (std::size_t from = 0;;) {
        const std::size_t comma = term.find(", ", from);
        keys.push_back(term.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 2;
      }
      open = line.find('*', close + 1);
    }
  }
  return keys;
}

TEST(ManualKeys, EveryKeyTheManualListsIsBound) {
  std::ifstream file(std::string(MIRN_CONTRIB_DIR) + "/../man/mirntop.1.scd");
  ASSERT_TRUE(file) << "the manual is not there";
  std::stringstream page;
  page << file.rdbuf();
  const std::vector<std::string> listed = manual_keys(page.str());
  ASSERT_FALSE(listed.empty()) << "no KEYS section read";
  const std::set<std::string> bound = bound_keys();
  for (const std::string& key : listed) {
    // The mouse is no key: it has its own row in the help.
    if (key == "Mouse") continue;
    EXPECT_TRUE(bound.contains(key)) << "the manual lists '" << key << "', which nothing binds";
  }
}

TEST(ManualKeys, ReaderFindsEveryKeyOfATermLine) {
  const std::string page = "# KEYS\n\n*Down, j*, *Up, k*\n\tNext row.\n*1..9*\n\tTabs.\n# OTHER\n*x*\n";
  EXPECT_EQ(manual_keys(page), (std::vector<std::string>{"Down", "j", "Up", "k", "1..9"}));
}

// Whether the tab bar of a frame that wide shows the short titles.
bool short_titles(App& app, std::uint16_t width) {
  const std::string bar = tui::testing::row(view_testing::render_screen(app, width, 8), 1);
  return bar.find("Trans ") != std::string::npos && bar.find("Transports") == std::string::npos;
}

TEST(ManualFacts, TabTitlesShortenBelowTheWidthTheManualGives) {
  // "On a terminal narrower than 89 columns the tab bar calls Transports "Trans"", and 97 with the
  // Fleet tab.
  App one(App::Interval(2));
  Fleet fleet;
  fleet.add("a", App::Interval(2));
  fleet.add("b", App::Interval(2));
  const struct {
    const char* what;
    App& app;
    std::uint16_t widest_short;
  } cases[] = {{"one node", one, 88}, {"a fleet", fleet.shown(), 96}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(short_titles(c.app, c.widest_short));
    EXPECT_FALSE(short_titles(c.app, static_cast<std::uint16_t>(c.widest_short + 1)));
  }
}

}  // namespace
}  // namespace mirntop
