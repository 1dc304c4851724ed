#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/style.hpp"
#include "tui/text.hpp"

namespace tui {

enum class Borders : std::uint8_t {
  None = 0,
  Top = 1U << 0,
  Right = 1U << 1,
  Bottom = 1U << 2,
  Left = 1U << 3,
  All = 0x0F,
};
constexpr Borders operator|(Borders a, Borders b) {
  return static_cast<Borders>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has_border(Borders set, Borders b) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(b)) != 0;
}

// Plain: ┌─┐│└┘; Rounded: ╭╮╰╯; Double: ╔═╗║╚╝; Thick: ┏━┓┃┗┛ (in the ASCII symbol set: +-| and =).
enum class BorderType : std::uint8_t { Plain, Rounded, Double, Thick };

// A frame around an area, with titles on its top row.
class Block {
 public:
  Block() = default;
  // All four borders, plain lines.
  static Block bordered() { return Block().borders(Borders::All); }

#define TUI_BUILDER(NAME, TYPE, MEMBER) \
  Block& NAME(TYPE v)& {                \
    MEMBER = std::move(v);              \
    return *this;                       \
  }                                     \
  Block&& NAME(TYPE v)&& {              \
    MEMBER = std::move(v);              \
    return std::move(*this);            \
  }
  TUI_BUILDER(borders, Borders, borders_)
  TUI_BUILDER(border_type, BorderType, border_type_)
  // Patched over the border cells.
  TUI_BUILDER(border_style, Style, border_style_)
  // Patched over the whole area, inside included.
  TUI_BUILDER(style, Style, style_)
  // Patched over the title strip before the titles are drawn.
  TUI_BUILDER(title_style, Style, title_style_)
  // Alignment of titles whose line has none.
  TUI_BUILDER(title_alignment, Alignment, title_alignment_)
  // Titles cut by the width of the block end in an ellipsis with Overflow::Ellipsis.
  TUI_BUILDER(title_overflow, Overflow, title_overflow_)
#undef TUI_BUILDER

  // Adds a title on the top row (several titles of one alignment follow each other, one column apart).
  Block& title(Line t) & {
    titles_.push_back(std::move(t));
    return *this;
  }
  Block&& title(Line t) && {
    titles_.push_back(std::move(t));
    return std::move(*this);
  }

  // The area left inside the borders (and below a title on a block without a top border).
  Rect inner(Rect area) const;
  void render(Rect area, Buffer& buf) const;

 private:
  Borders borders_ = Borders::None;
  BorderType border_type_ = BorderType::Plain;
  Style border_style_;
  Style style_;
  Style title_style_;
  Alignment title_alignment_ = Alignment::Left;
  Overflow title_overflow_ = Overflow::Clip;
  std::vector<Line> titles_;
};

}  // namespace tui
