/*
 * Builds in-memory screens and turns buffers, lines and cells into plain strings and values that a
 * test can compare. Coordinates taken and returned here count from the buffer area's own corner,
 * so a position from the search can be passed straight to the cell lookup. The functions that read
 * rows walk the cells from the left and pass over those covered by a wide symbol, so each symbol
 * appears once. An empty symbol reads as a space.
 */
#include "tui/testing.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "tui/ansi.hpp"

namespace tui::testing {

Buffer blank(std::uint16_t width, std::uint16_t height) {
  return Buffer(Rect{0, 0, width, height});
}

Screen screen(std::uint16_t width, std::uint16_t height) {
  auto backend = std::make_unique<MemoryBackend>(Size{width, height});
  // Taken before the move: the terminal then owns the backend, and the pointer stays good only as
  // long as that terminal, or one moved from it, lives.
  MemoryBackend* raw = backend.get();
  return Screen{raw, Terminal(std::move(backend))};
}

// The row with its trailing blanks kept; a row below the area gives an empty string.
std::string row(const Buffer& buf, std::uint16_t y) {
  const Rect a = buf.area();
  if (y >= a.height) return "";
  std::string out;
  int hidden = 0;
  for (std::uint16_t x = a.x; x < a.right(); ++x) {
    const Cell& c = buf.cell(x, static_cast<std::uint16_t>(a.y + y));
    if (hidden > 0) {
      --hidden;
      continue;
    }
    out += c.symbol.empty() ? std::string(" ") : c.symbol;
    // A symbol two columns wide sets this to 1, so the next cell is passed over; width 1 or less
    // skips nothing.
    hidden = ansi::symbol_width(c.symbol) - 1;
  }
  return out;
}

std::vector<std::string> rows(const Buffer& buf) {
  std::vector<std::string> out;
  for (std::uint16_t y = 0; y < buf.area().height; ++y) out.push_back(row(buf, y));
  return out;
}

// Newlines go between rows only: rows "ab" and "cd" give "ab\ncd".
std::string text(const Buffer& buf) {
  std::string out;
  for (std::uint16_t y = 0; y < buf.area().height; ++y) {
    if (y) out.push_back('\n');
    out += row(buf, y);
  }
  return out;
}

// Columns x0 up to but not including x1, without trailing spaces.
std::string text_at(const Buffer& buf, std::uint16_t x0, std::uint16_t x1, std::uint16_t y) {
  const Rect a = buf.area();
  if (y >= a.height) return "";
  x1 = std::min(x1, a.width);
  std::string out;
  int hidden = 0;
  // From the row's first column: only there is it known which columns wide characters cover.
  for (std::uint16_t x = 0; x < x1; ++x) {
    const Cell& c = buf.cell(static_cast<std::uint16_t>(a.x + x), static_cast<std::uint16_t>(a.y + y));
    if (hidden > 0) {
      --hidden;
      continue;
    }
    hidden = ansi::symbol_width(c.symbol) - 1;
    // A wide symbol counts by its first column: one starting before x0 is left out whole, one
    // starting at x1 - 1 is taken whole.
    if (x >= x0) out += c.symbol.empty() ? std::string(" ") : c.symbol;
  }
  // For a blank or empty string the search gives npos, and npos + 1 wraps to 0, so everything is
  // erased.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

// The row without its first and last column. At width 0 the end wraps to 65535, which text_at cuts
// back to 0.
std::string inner(const Buffer& buf, std::uint16_t y) {
  return text_at(buf, 1, static_cast<std::uint16_t>(buf.area().width - 1), y);
}

// The text inside a bordered pane whose border columns are x0 and x1 - 1: with 0 and 10, columns 1
// to 8 are read. The buffer's first and last rows are left out, and blank lines are dropped at the
// end but kept between others.
std::vector<std::string> pane_lines(const Buffer& buf, std::uint16_t x0, std::uint16_t x1) {
  std::vector<std::string> lines;
  for (std::uint16_t y = 1; y + 1 < buf.area().height; ++y) {
    lines.push_back(text_at(buf, static_cast<std::uint16_t>(x0 + 1), static_cast<std::uint16_t>(x1 - 1), y));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Styles are the spans' own; the line's style is not merged in.
std::vector<std::pair<std::string, Style>> spans_of(const Line& line) {
  std::vector<std::pair<std::string, Style>> out;
  for (const Span& span : line.spans) out.emplace_back(span.content, span.style);
  return out;
}

std::string text_of(const Line& line) {
  std::string out;
  for (const Span& span : line.spans) out += span.content;
  return out;
}

// Reads the cell as stored, even one that a wide symbol to its left covers.
std::optional<CellView> cell(const Buffer& buf, std::uint16_t x, std::uint16_t y) {
  const Rect a = buf.area();
  if (x >= a.width || y >= a.height) return std::nullopt;
  const Cell& c = buf.cell(static_cast<std::uint16_t>(a.x + x), static_cast<std::uint16_t>(a.y + y));
  return CellView{c.symbol.empty() ? std::string(" ") : c.symbol, c.fg, c.bg, c.modifier};
}

// Gives the first match from the top, then from the left; text running over a row's end is not
// found.
std::optional<Position> find(const Buffer& buf, std::string_view needle) {
  if (needle.empty()) return std::nullopt;
  const Rect a = buf.area();
  for (std::uint16_t y = 0; y < a.height; ++y) {
    // Column of every byte offset of the shown row, so a match maps back to a cell.
    std::string shown;
    std::vector<std::uint16_t> column;
    int hidden = 0;
    for (std::uint16_t x = 0; x < a.width; ++x) {
      const Cell& c = buf.cell(static_cast<std::uint16_t>(a.x + x), static_cast<std::uint16_t>(a.y + y));
      if (hidden > 0) {
        --hidden;
        continue;
      }
      const std::string s = c.symbol.empty() ? std::string(" ") : c.symbol;
      shown += s;
      // One entry per byte: a two-byte symbol at column 0 followed by "x" gives 0, 0, 1, so
      // finding "x" at byte 2 yields column 1.
      column.insert(column.end(), s.size(), x);
      hidden = ansi::symbol_width(c.symbol) - 1;
    }
    if (const std::size_t at = shown.find(needle); at != std::string::npos) return Position{column[at], y};
  }
  return std::nullopt;
}

std::string to_string(Color c) {
  // Indexed by the enumerator's value, so the order must match Color.
  static const char* const kNames[] = {"Reset",     "Black",      "Red",         "Green",     "Yellow",
                                       "Blue",      "Magenta",    "Cyan",        "Gray",      "DarkGray",
                                       "LightRed",  "LightGreen", "LightYellow", "LightBlue", "LightMagenta",
                                       "LightCyan", "White"};
  const auto i = static_cast<std::size_t>(c);
  return i < std::size(kNames) ? kNames[i] : "?";
}

// Names follow the table's order, so Reversed | Bold gives "Bold|Reversed"; bits without a name
// are ignored.
std::string to_string(Modifier m) {
  static const std::pair<Modifier, const char*> kNames[] = {{Modifier::Bold, "Bold"},
                                                            {Modifier::Dim, "Dim"},
                                                            {Modifier::Italic, "Italic"},
                                                            {Modifier::Underlined, "Underlined"},
                                                            {Modifier::SlowBlink, "SlowBlink"},
                                                            {Modifier::RapidBlink, "RapidBlink"},
                                                            {Modifier::Reversed, "Reversed"},
                                                            {Modifier::Hidden, "Hidden"},
                                                            {Modifier::CrossedOut, "CrossedOut"}};
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (contains(m, bit)) {
      if (!out.empty()) out.push_back('|');
      out += name;
    }
  }
  return out.empty() ? "None" : out;
}

// Gives, for example, 'x' fg=Red bg=Reset mod=Bold.
std::string describe(const CellView& c) {
  return "'" + c.symbol + "' fg=" + to_string(c.fg) + " bg=" + to_string(c.bg) +
         " mod=" + to_string(c.modifier);
}

}  // namespace tui::testing
