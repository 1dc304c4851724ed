#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "tui/buffer.hpp"

namespace tui {

// What a scrollbar shows: how much content there is, where the view is, and how much of it is visible.
class ScrollbarState {
 public:
  ScrollbarState() = default;
  explicit ScrollbarState(std::size_t content_length) : content_length_(content_length) {}

  std::size_t content_length() const { return content_length_; }
  std::size_t position() const { return position_; }
  // 0 means "the height of the track".
  std::size_t viewport_content_length() const { return viewport_content_length_; }

  ScrollbarState& content_length(std::size_t n) & {
    content_length_ = n;
    return *this;
  }
  ScrollbarState&& content_length(std::size_t n) && { return std::move(content_length(n)); }
  ScrollbarState& position(std::size_t n) & {
    position_ = n;
    return *this;
  }
  ScrollbarState&& position(std::size_t n) && { return std::move(position(n)); }
  ScrollbarState& viewport_content_length(std::size_t n) & {
    viewport_content_length_ = n;
    return *this;
  }
  ScrollbarState&& viewport_content_length(std::size_t n) && { return std::move(viewport_content_length(n)); }

 private:
  std::size_t content_length_ = 0;
  std::size_t position_ = 0;
  std::size_t viewport_content_length_ = 0;
};

enum class ScrollbarOrientation : std::uint8_t {
  VerticalRight,
  VerticalLeft,
  HorizontalBottom,
  HorizontalTop
};

// A scroll bar along one edge of an area: optional begin and end symbols, a track and a thumb.
class Scrollbar {
 public:
  // Symbols not set take the buffer's symbol set: vertical bars ▲ ║ █ ▼, horizontal ones ◄ ═ █ ► (in ASCII
  // ^ | # v and < - # >).
  explicit Scrollbar(ScrollbarOrientation o = ScrollbarOrientation::VerticalRight) : orientation_(o) {}

  // nullopt: no symbol (and no cell taken for it).
  Scrollbar& begin_symbol(std::optional<std::string> s) & {
    begin_symbol_ = Chosen{std::move(s)};
    return *this;
  }
  Scrollbar&& begin_symbol(std::optional<std::string> s) && { return std::move(begin_symbol(std::move(s))); }
  Scrollbar& end_symbol(std::optional<std::string> s) & {
    end_symbol_ = Chosen{std::move(s)};
    return *this;
  }
  Scrollbar&& end_symbol(std::optional<std::string> s) && { return std::move(end_symbol(std::move(s))); }
  // nullopt: track cells are left untouched.
  Scrollbar& track_symbol(std::optional<std::string> s) & {
    track_symbol_ = Chosen{std::move(s)};
    return *this;
  }
  Scrollbar&& track_symbol(std::optional<std::string> s) && { return std::move(track_symbol(std::move(s))); }
  Scrollbar& thumb_symbol(std::string s) & {
    thumb_symbol_ = std::move(s);
    return *this;
  }
  Scrollbar&& thumb_symbol(std::string s) && { return std::move(thumb_symbol(std::move(s))); }

#define TUI_BUILDER(NAME, TYPE, MEMBER) \
  Scrollbar& NAME(TYPE v)& {            \
    MEMBER = std::move(v);              \
    return *this;                       \
  }                                     \
  Scrollbar&& NAME(TYPE v)&& {          \
    MEMBER = std::move(v);              \
    return std::move(*this);            \
  }
  TUI_BUILDER(track_style, Style, track_style_)
  TUI_BUILDER(thumb_style, Style, thumb_style_)
  TUI_BUILDER(begin_style, Style, begin_style_)
  TUI_BUILDER(end_style, Style, end_style_)
#undef TUI_BUILDER
  // Sets track, thumb, begin and end styles at once.
  Scrollbar& style(Style s) &;
  Scrollbar&& style(Style s) && {
    return std::move(style(s));
  }

  void render(Rect area, Buffer& buf, const ScrollbarState& state) const;

  // The thumb's place on a track of `track_length` cells: (track cells before it, thumb cells).
  struct Thumb {
    std::uint16_t start = 0;
    std::uint16_t length = 0;
  };
  static Thumb thumb(const ScrollbarState& state, std::uint16_t track_length, std::uint16_t viewport_default);

 private:
  // A symbol the program chose (possibly none at all), as opposed to the symbol set's default.
  struct Chosen {
    std::optional<std::string> symbol;
  };
  ScrollbarOrientation orientation_;
  std::optional<Chosen> begin_symbol_;
  std::optional<Chosen> end_symbol_;
  std::optional<Chosen> track_symbol_;
  std::optional<std::string> thumb_symbol_;
  Style track_style_;
  Style thumb_style_;
  Style begin_style_;
  Style end_style_;
};

}  // namespace tui
