#pragma once

#include <cstdint>
#include <optional>

namespace tui {

// The terminal's default colour (Reset) and the sixteen named colours.
enum class Color : std::uint8_t {
  Reset,
  Black,
  Red,
  Green,
  Yellow,
  Blue,
  Magenta,
  Cyan,
  Gray,
  DarkGray,
  LightRed,
  LightGreen,
  LightYellow,
  LightBlue,
  LightMagenta,
  LightCyan,
  White,
};

// Text attributes as a set of bits. Combine with | and test with contains().
enum class Modifier : std::uint16_t {
  None = 0,
  Bold = 1U << 0,
  Dim = 1U << 1,
  Italic = 1U << 2,
  Underlined = 1U << 3,
  SlowBlink = 1U << 4,
  RapidBlink = 1U << 5,
  Reversed = 1U << 6,
  Hidden = 1U << 7,
  CrossedOut = 1U << 8,
};

constexpr Modifier operator|(Modifier a, Modifier b) {
  return static_cast<Modifier>(static_cast<std::uint16_t>(a) | static_cast<std::uint16_t>(b));
}
constexpr Modifier operator&(Modifier a, Modifier b) {
  return static_cast<Modifier>(static_cast<std::uint16_t>(a) & static_cast<std::uint16_t>(b));
}
constexpr Modifier operator~(Modifier a) {
  return static_cast<Modifier>(static_cast<std::uint16_t>(~static_cast<std::uint16_t>(a) & 0x1FFU));
}
constexpr Modifier& operator|=(Modifier& a, Modifier b) {
  return a = a | b;
}
constexpr Modifier& operator&=(Modifier& a, Modifier b) {
  return a = a & b;
}
// Every bit of `part` is set in `set` (true for an empty `part`).
constexpr bool contains(Modifier set, Modifier part) {
  return (set & part) == part;
}

// A style says only what it sets: unset colours and modifiers leave what is underneath alone.
// `add_modifiers` are switched on and `sub_modifiers` switched off when the style is applied.
struct Style {
  std::optional<Color> foreground;
  std::optional<Color> background;
  Modifier add_modifiers = Modifier::None;
  Modifier sub_modifiers = Modifier::None;

  constexpr Style fg(Color c) const {
    Style s = *this;
    s.foreground = c;
    return s;
  }
  constexpr Style bg(Color c) const {
    Style s = *this;
    s.background = c;
    return s;
  }
  constexpr Style add_modifier(Modifier m) const {
    Style s = *this;
    s.sub_modifiers &= ~m;
    s.add_modifiers |= m;
    return s;
  }
  constexpr Style remove_modifier(Modifier m) const {
    Style s = *this;
    s.add_modifiers &= ~m;
    s.sub_modifiers |= m;
    return s;
  }
  // This style with `other` laid over it: other's colours win where set; other's removals cancel this
  // style's additions and other's additions cancel this style's removals.
  constexpr Style patch(const Style& other) const {
    Style s;
    s.foreground = other.foreground ? other.foreground : foreground;
    s.background = other.background ? other.background : background;
    s.add_modifiers = (add_modifiers & ~other.sub_modifiers) | other.add_modifiers;
    s.sub_modifiers = (sub_modifiers & ~other.add_modifiers) | other.sub_modifiers;
    return s;
  }

  // Sets nothing at all: applying it changes nothing.
  constexpr bool is_empty() const {
    return !foreground && !background && add_modifiers == Modifier::None && sub_modifiers == Modifier::None;
  }

  // Shorthands.
  constexpr Style bold() const { return add_modifier(Modifier::Bold); }
  constexpr Style dim() const { return add_modifier(Modifier::Dim); }
  constexpr Style italic() const { return add_modifier(Modifier::Italic); }
  constexpr Style underlined() const { return add_modifier(Modifier::Underlined); }
  constexpr Style reversed() const { return add_modifier(Modifier::Reversed); }

  // Both colours Reset and every modifier removed.
  static constexpr Style reset() {
    Style s;
    s.foreground = Color::Reset;
    s.background = Color::Reset;
    s.sub_modifiers = ~Modifier::None;
    return s;
  }

  friend constexpr bool operator==(const Style&, const Style&) = default;
};

}  // namespace tui
