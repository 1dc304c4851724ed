#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "mirntop/tab.hpp"
#include "tui/rect.hpp"

namespace mirntop::ui {

// What a frame put where, recorded while it was drawn: the keys and the mouse ask the last frame instead of
// working the layout out again.
struct Facts {
  // A tab title in the tab bar: the cells [x, x + width) of the bar's row.
  struct TabTitle {
    Tab tab;
    std::uint16_t x = 0;
    std::uint16_t width = 0;
  };
  // The active tab's table: its block, the rows' rectangle (below the header), the first row that shows
  // and how many rows the table has.
  struct Table {
    tui::Rect area;
    tui::Rect rows;
    std::size_t first = 0;
    std::size_t count = 0;
  };
  // A scrolled text (a detail pane, a tab's body): its rectangle, the rows it has, the rows that show at
  // once and the first one that shows.
  struct Scrolled {
    tui::Rect area;
    std::size_t lines = 0;
    std::size_t height = 0;
    std::size_t offset = 0;
    std::size_t limit() const { return lines > height ? lines - height : 0; }
  };

  std::uint16_t tab_row = 0;
  std::vector<TabTitle> tabs;
  std::optional<Table> table;
  std::optional<Scrolled> detail;
  std::optional<Scrolled> body;
  std::optional<Scrolled> help;
};

}  // namespace mirntop::ui
