#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirntop/history/kinds.hpp"
#include "mirntop/keymap.hpp"
#include "mirn/json/document.hpp"
#include "mirntop/store.hpp"
#include "mirntop/tab.hpp"
#include "mirntop/thresholds.hpp"
#include "mirntop/ui/body.hpp"
#include "mirntop/ui/facts.hpp"
#include "mirntop/ui/marks.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/style.hpp"
#include "tui/text.hpp"

namespace mirntop {
struct App;
}

// How a tab and a table column are described: once, as values that the drawing, the fetch, the filter,
// the sort, the sort marks, the keys and the help all read.
namespace mirntop::ui {

// One row of a table as the columns read it: the element (a peer, a session, a mapping, a transport or a
// link), and for the Transports table which kind of row it is and whether its transport is open.
struct RowRef {
  mirn::json::Value item;
  DisplayRow display;
  bool expanded = false;
  const Store* store = nullptr;
  // The monitor, for what the answers do not hold: the history, the thresholds.
  const App* app = nullptr;
};

// A sort key: a number, a text, or nothing (sorted last in either direction).
struct SortKey {
  std::optional<double> number;
  std::optional<std::string_view> text;
  bool present() const { return number || text; }
};

// What a column holds, which decides how it gives way on a narrow screen: a text (a name, a key, an
// address) is shortened and cut with "…"; a number widens to its widest value and is never cut; a state
// is a short word of a known width.
enum class ColumnKind : std::uint8_t { Text, Number, State };

struct ColumnDescription {
  std::string_view header;
  ColumnKind kind = ColumnKind::Text;
  // The width it asks for: a text column's wish (it shrinks down to a few cells), a number's or a
  // state's least width.
  std::uint16_t width = 0;
  // When not every column fits, those of the lowest priority are left out first.
  std::uint8_t priority = 0;
  // Left out (the lowest priority first) before any text column is shortened: a column that adds to
  // the table rather than makes it.
  bool gives_way = false;
  // Writes the text the cell shows, whole, into `out` (which is empty): what the filter searches too.
  void (*text)(const RowRef& row, std::string& out) = nullptr;
  // The cell's own style, if it has one.
  tui::Style (*style)(const RowRef& row) = nullptr;
  // A mark drawn before the text (the tree of transports and links); not searched.
  void (*prefix)(const RowRef& row, const Marks& marks, std::string& out) = nullptr;
  // The key `s` sorts by; columns without one are not offered.
  SortKey (*sort)(const RowRef& row) = nullptr;
  // How good the cell's value is: coloured by it, marked "!" in its text when bad where colours do not
  // show, and found by the filter "!".
  std::optional<thresholds::Level> (*level)(const RowRef& row) = nullptr;
  // The history series the column shows the newest value of, which a trend of the sort column draws.
  std::optional<history::Series> series;
  // Draws the cell itself (over its text, which the filter searches) into its place on the screen.
  void (*draw)(tui::Buffer& buf, tui::Rect cell, const RowRef& row) = nullptr;
};

// What identifies a row's item across refreshes: a text (npub, virtual IP) or an id with the kind of row.
struct ItemKey {
  DisplayRow::Kind kind = DisplayRow::Kind::Transport;
  std::uint64_t id = 0;
  std::string text;
  friend bool operator==(const ItemKey&, const ItemKey&) = default;
};

struct TableDescription {
  // The title: " Peers (300) ".
  std::string_view name;
  std::span<const ColumnDescription> columns;
  // `s` and `S` sort by the columns that have a sort key.
  bool sortable = false;
  // The column the table's own order is sorted by, if any: reversing that order keeps the rows without
  // a value last, as any sort does.
  std::optional<std::size_t> own_order_column;
  // Tables whose rows are the elements of one stored list: that list (the table's own order). Others
  // (the tree of transports and links) give their rows, their number and where an item is instead.
  std::span<const mirn::json::Value> (*items)(const Store& store) = nullptr;
  std::size_t (*count)(const App& app) = nullptr;
  std::vector<RowRef> (*rows)(const App& app, std::size_t first, std::size_t last) = nullptr;
  std::optional<std::size_t> (*find)(const App& app, const ItemKey& key) = nullptr;
  // How many items such a table has before its filter (the transports, when not given).
  std::size_t (*total)(const App& app) = nullptr;
  // The identity of the item on a row, when it has one.
  std::optional<ItemKey> (*key)(const RowRef& row) = nullptr;
  // The answers its rows are made of.
  std::span<const Answer> rows_from;
  // The style of a whole row.
  tui::Style (*row_style)(const RowRef& row) = nullptr;
  // The mark before the selected row.
  std::string_view (*marker)(const Marks& marks) = nullptr;
  // A title of its own, instead of the name with the counts.
  std::string (*title)(const App& app) = nullptr;
};

// Where a tab's commands go.
enum class Source : std::uint8_t { Daemon, Gateway };

// A detail pane: its title, its lines (flowed to the pane's width when drawn) and the drawings under them.
struct Detail {
  std::string title;
  std::vector<tui::Line> lines;
  std::vector<Drawing> drawings;
};
using DetailOf = Detail (*)(const App& app, const RowRef& row);

struct TabDescription {
  Tab tab;
  std::string_view title;
  // The title when the tab bar is short of room.
  std::string_view short_title;
  // Tabs of one group are separated by " | ", groups by " │ ".
  std::uint8_t group = 0;
  // Where the tab's answers come from, and the answers it fetches after "show_status", in order. With
  // the gateway, a failed first query means the gateway is not running.
  Source source = Source::Daemon;
  std::span<const Answer> fetches;
  // The answer that shows first; before it arrives the tab waits.
  Answer answer = Answer::Status;
  // The tab's table, or nothing: its content is a scrollable body.
  const TableDescription* table = nullptr;
  // The detail pane of the selected row (tables only), and what it says when no row is there.
  DetailOf detail = nullptr;
  std::string_view detail_title;
  std::string_view detail_empty;
  // Draws the content area and records where things went.
  void (*draw)(tui::Buffer& buf, tui::Rect area, const App& app, Facts& facts) = nullptr;
  // The keys only this tab has.
  std::span<const Binding> keys;
};

}  // namespace mirntop::ui
