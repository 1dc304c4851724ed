#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tui/rect.hpp"

namespace tui {

// Size rules for the segments of a split.
struct Constraint {
  enum class Kind : std::uint8_t { Length, Min, Percentage, Fill };
  Kind kind = Kind::Length;
  std::uint16_t value = 0;

  // Exactly n cells.
  static constexpr Constraint Length(std::uint16_t n) { return {Kind::Length, n}; }
  // At least n cells; Min segments share any room left over.
  static constexpr Constraint Min(std::uint16_t n) { return {Kind::Min, n}; }
  // p percent of the whole area (gaps included).
  static constexpr Constraint Percentage(std::uint16_t p) { return {Kind::Percentage, p}; }
  // Takes the rest (one Fill per split).
  static constexpr Constraint Fill(std::uint16_t w) { return {Kind::Fill, w}; }

  friend constexpr bool operator==(const Constraint&, const Constraint&) = default;
};

enum class Direction : std::uint8_t { Vertical, Horizontal };

// Splits a rectangle into segments along one axis, segments packed from the start, no margin.
class Layout {
 public:
  Layout(Direction d, std::vector<Constraint> constraints)
      : direction_(d), constraints_(std::move(constraints)) {}
  static Layout vertical(std::vector<Constraint> c) { return Layout(Direction::Vertical, std::move(c)); }
  static Layout horizontal(std::vector<Constraint> c) { return Layout(Direction::Horizontal, std::move(c)); }

  // Cells between neighbouring segments.
  Layout& spacing(std::uint16_t n) & {
    spacing_ = n;
    return *this;
  }
  Layout&& spacing(std::uint16_t n) && {
    spacing_ = n;
    return std::move(*this);
  }

  // One rectangle per constraint, in order; the cross axis is the area's.
  std::vector<Rect> split(Rect area) const;

 private:
  Direction direction_;
  std::vector<Constraint> constraints_;
  std::uint16_t spacing_ = 0;
};

// The segments of a split of [start, start + size) as (offset, length) pairs along the axis.
struct Segment {
  std::uint16_t start = 0;
  std::uint16_t length = 0;
  friend constexpr bool operator==(const Segment&, const Segment&) = default;
};
std::vector<Segment> split_segments(std::uint16_t start, std::uint16_t size, std::uint16_t spacing,
                                    const std::vector<Constraint>& constraints);

}  // namespace tui
