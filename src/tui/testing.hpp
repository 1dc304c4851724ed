#pragma once

// Helpers for tests that draw into a Buffer and look at the result the way a terminal would show it.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/backend.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/style.hpp"
#include "tui/terminal.hpp"
#include "tui/text.hpp"

namespace tui::testing {

// A blank buffer of the given size at (0, 0).
Buffer blank(std::uint16_t width, std::uint16_t height);

// Renders a widget into a blank width x height buffer at (0, 0).
template <class Widget>
Buffer render(const Widget& widget, std::uint16_t width, std::uint16_t height) {
  Buffer buf = blank(width, height);
  widget.render(buf.area(), buf);
  return buf;
}
template <class Widget, class State>
Buffer render(const Widget& widget, std::uint16_t width, std::uint16_t height, State& state) {
  Buffer buf = blank(width, height);
  widget.render(buf.area(), buf, state);
  return buf;
}
// Calls `draw(buf, area)` on a blank width x height buffer at (0, 0), for code that draws with a function
// rather than a widget.
template <std::invocable<Buffer&, Rect> Draw>
Buffer render(std::uint16_t width, std::uint16_t height, Draw&& draw) {
  Buffer buf = blank(width, height);
  draw(buf, buf.area());
  return buf;
}

// A terminal that draws into memory: what it writes collects in `backend`, which it owns.
struct Screen {
  MemoryBackend* backend;
  Terminal terminal;
};
Screen screen(std::uint16_t width, std::uint16_t height);

// Each row as the text it shows (the cell hidden under a wide character adds nothing).
std::vector<std::string> rows(const Buffer& buf);
// Row y (relative to the buffer's top), or "" when out of range.
std::string row(const Buffer& buf, std::uint16_t y);
// All rows joined with '\n'.
std::string text(const Buffer& buf);

// The text shown in columns [x0, x1) of row y, without trailing spaces; "" for a row out of range.
// A wide character counts where it starts: the column it covers adds nothing, so a range that starts
// on that column does not show it.
std::string text_at(const Buffer& buf, std::uint16_t x0, std::uint16_t x1, std::uint16_t y);
// The inside of row y of a bordered block as wide as the buffer (its first and last columns left out).
std::string inner(const Buffer& buf, std::uint16_t y);
// The lines shown inside a bordered pane over columns [x0, x1) and the buffer's whole height, without
// the empty lines under the last one.
std::vector<std::string> pane_lines(const Buffer& buf, std::uint16_t x0, std::uint16_t x1);

// A line as its spans' texts and styles, and as the text it shows.
std::vector<std::pair<std::string, Style>> spans_of(const Line& line);
std::string text_of(const Line& line);

// What one cell shows; x and y relative to the buffer's top-left corner.
struct CellView {
  std::string symbol;
  Color fg = Color::Reset;
  Color bg = Color::Reset;
  Modifier modifier = Modifier::None;

  bool has(Modifier m) const { return contains(modifier, m); }
  friend bool operator==(const CellView&, const CellView&) = default;
};
// nullopt outside the buffer.
std::optional<CellView> cell(const Buffer& buf, std::uint16_t x, std::uint16_t y);

// First occurrence of `needle` in the shown rows: its position relative to the top-left corner.
std::optional<Position> find(const Buffer& buf, std::string_view needle);

// Readable names for failure messages: "DarkGray", "Bold|Reversed".
std::string to_string(Color c);
std::string to_string(Modifier m);
std::string describe(const CellView& c);

}  // namespace tui::testing
