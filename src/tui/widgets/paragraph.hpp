#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "tui/buffer.hpp"
#include "tui/text.hpp"
#include "tui/widgets/block.hpp"

namespace tui {

// Lines of styled text, one per row, without wrapping. Lines longer than the area are cut at its right
// edge; control characters are dropped without leaving a gap.
class Paragraph {
 public:
  explicit Paragraph(Text text) : text_(std::move(text)) {}

  Paragraph& block(Block b) & {
    block_ = std::move(b);
    return *this;
  }
  Paragraph&& block(Block b) && {
    block_ = std::move(b);
    return std::move(*this);
  }
  Paragraph& style(Style s) & {
    style_ = s;
    return *this;
  }
  Paragraph&& style(Style s) && {
    style_ = s;
    return std::move(*this);
  }
  // Alignment of lines that have none of their own.
  Paragraph& alignment(Alignment a) & {
    alignment_ = a;
    return *this;
  }
  Paragraph&& alignment(Alignment a) && {
    alignment_ = a;
    return std::move(*this);
  }
  // Lines cut at the right edge end in an ellipsis with Overflow::Ellipsis.
  Paragraph& overflow(Overflow o) & {
    overflow_ = o;
    return *this;
  }
  Paragraph&& overflow(Overflow o) && {
    overflow_ = o;
    return std::move(*this);
  }
  // (lines skipped at the top, columns skipped at the left of left-aligned lines).
  Paragraph& scroll(std::pair<std::uint16_t, std::uint16_t> yx) & {
    scroll_ = yx;
    return *this;
  }
  Paragraph&& scroll(std::pair<std::uint16_t, std::uint16_t> yx) && {
    scroll_ = yx;
    return std::move(*this);
  }

  void render(Rect area, Buffer& buf) const;

 private:
  Text text_;
  std::optional<Block> block_;
  Style style_;
  Alignment alignment_ = Alignment::Left;
  Overflow overflow_ = Overflow::Clip;
  std::pair<std::uint16_t, std::uint16_t> scroll_{0, 0};
};

}  // namespace tui
