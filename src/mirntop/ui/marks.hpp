#pragma once

#include <string_view>

#include "tui/buffer.hpp"
#include "tui/symbols.hpp"

namespace mirntop::ui {

// The marks the monitor draws itself (the toolkit draws borders, bars and gauges from the buffer's
// symbol set). The ASCII ones are for terminals and locales that cannot show UTF-8.
struct Marks {
  // Before the selected row of the Peers, Sessions and Gateway tables.
  std::string_view selected;
  // Before the selected row of the Transports table.
  std::string_view selected_tree;
  // Before a transport with links: listed under it, or not.
  std::string_view expanded;
  std::string_view collapsed;
  // Before a link row: the transport's last link, or another one.
  std::string_view last_branch;
  std::string_view branch;
  // Between two addresses, the first one leading to the second.
  std::string_view arrow;
  // Between tab titles of one group, and between groups.
  std::string_view tab_separator;
  std::string_view group_separator;
};

// The marks for a symbol set, and for what a buffer is drawn with.
const Marks& marks(tui::SymbolSet set);
const Marks& marks(const tui::Buffer& buf);

}  // namespace mirntop::ui
