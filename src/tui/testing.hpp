#pragma once

// Helpers for tests that draw into a Buffer and look at the result the way a terminal would show it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/style.hpp"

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

// Each row as the text it shows (the cell hidden under a wide character adds nothing).
std::vector<std::string> rows(const Buffer& buf);
// Row y (relative to the buffer's top), or "" when out of range.
std::string row(const Buffer& buf, std::uint16_t y);
// All rows joined with '\n'.
std::string text(const Buffer& buf);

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
