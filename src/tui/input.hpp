#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tui {

// A key, as the terminal reports it.
struct KeyCode {
  enum class Kind : std::uint8_t {
    Char,
    Enter,
    Esc,
    Tab,
    BackTab,
    Backspace,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    F,
    Null,
  };
  // A default-made code is Null and so equals none of the named keys.
  Kind kind = Kind::Null;
  // The character for Char, the number for F (1 to 12); 0 otherwise.
  char32_t value = 0;

  // Case is part of the value: Char('q') and Char('Q') are different keys.
  static constexpr KeyCode Char(char32_t c) { return {Kind::Char, c}; }
  // The number is stored as given, without a range check.
  static constexpr KeyCode F(std::uint8_t n) { return {Kind::F, n}; }
  // Only declared here, because KeyCode is still incomplete inside its own body; the constexpr
  // definitions follow the struct.
  static const KeyCode Enter, Esc, Tab, BackTab, Backspace, Up, Down, Left, Right, Home, End, PageUp,
      PageDown, Insert, Delete;

  // Modifiers are not part of the code, so a caller that cares about Control must also look at
  // KeyEvent::modifiers.
  constexpr bool is_char(char32_t c) const { return kind == Kind::Char && value == c; }
  friend constexpr bool operator==(const KeyCode&, const KeyCode&) = default;
};

// Equality compares `value` too, so code producing one of these keys must leave it 0.
inline constexpr KeyCode KeyCode::Enter{KeyCode::Kind::Enter, 0};
inline constexpr KeyCode KeyCode::Esc{KeyCode::Kind::Esc, 0};
inline constexpr KeyCode KeyCode::Tab{KeyCode::Kind::Tab, 0};
inline constexpr KeyCode KeyCode::BackTab{KeyCode::Kind::BackTab, 0};
inline constexpr KeyCode KeyCode::Backspace{KeyCode::Kind::Backspace, 0};
inline constexpr KeyCode KeyCode::Up{KeyCode::Kind::Up, 0};
inline constexpr KeyCode KeyCode::Down{KeyCode::Kind::Down, 0};
inline constexpr KeyCode KeyCode::Left{KeyCode::Kind::Left, 0};
inline constexpr KeyCode KeyCode::Right{KeyCode::Kind::Right, 0};
inline constexpr KeyCode KeyCode::Home{KeyCode::Kind::Home, 0};
inline constexpr KeyCode KeyCode::End{KeyCode::Kind::End, 0};
inline constexpr KeyCode KeyCode::PageUp{KeyCode::Kind::PageUp, 0};
inline constexpr KeyCode KeyCode::PageDown{KeyCode::Kind::PageDown, 0};
inline constexpr KeyCode KeyCode::Insert{KeyCode::Kind::Insert, 0};
inline constexpr KeyCode KeyCode::Delete{KeyCode::Kind::Delete, 0};

// Modifier keys held with a key, as bits.
enum class KeyModifiers : std::uint8_t {
  None = 0,
  Shift = 1U << 0,
  Control = 1U << 1,
  Alt = 1U << 2,
  Super = 1U << 3,
  Hyper = 1U << 4,
  Meta = 1U << 5,
};
// A scoped enum has no bit operators of its own. Shift | Alt is 1 | 4 = 5.
constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) {
  return static_cast<KeyModifiers>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr KeyModifiers operator&(KeyModifiers a, KeyModifiers b) {
  return static_cast<KeyModifiers>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
// Asks for every bit of `part`: Shift and Alt (5) do not contain Shift and Control (3), as 5 & 3
// is 1. None is contained in any set.
constexpr bool contains(KeyModifiers set, KeyModifiers part) {
  return (set & part) == part;
}

// Ordinary terminals report presses only.
enum class KeyEventKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
  KeyCode code;
  KeyModifiers modifiers = KeyModifiers::None;
  KeyEventKind kind = KeyEventKind::Press;
  // Modifiers and kind count as well, so a Release differs from the Press of the same key.
  friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// The terminal's new size in cells.
struct ResizeEvent {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend constexpr bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

// What a mouse report says happened. Down, Up and Drag name their button; Moved (motion with no button
// held, reported only in any-motion mode) and the wheel come with MouseButton::None.
enum class MouseEventKind : std::uint8_t {
  Down,
  Up,
  Drag,
  Moved,
  ScrollUp,
  ScrollDown,
  ScrollLeft,
  ScrollRight
};
enum class MouseButton : std::uint8_t { Left, Middle, Right, None };

// A mouse report (the SGR form, 1006): the cell under the pointer, 0-based, and the modifier keys the
// terminal saw (Shift, Alt and Control only; many terminals keep some of them for themselves).
struct MouseEvent {
  MouseEventKind kind = MouseEventKind::Moved;
  MouseButton button = MouseButton::None;
  std::uint16_t column = 0;
  std::uint16_t row = 0;
  KeyModifiers modifiers = KeyModifiers::None;
  friend constexpr bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// The process was stopped and has been continued (job control: Ctrl+Z and fg, or SIGTSTP/SIGSTOP and
// SIGCONT from outside). Full-screen mode is already back on (raw mode, the alternate screen, a hidden
// cursor, mouse reporting if it was on), but what the screen showed is lost: the program must call
// Terminal::invalidate() and draw a frame at once.
struct ResumeEvent {
  friend constexpr bool operator==(const ResumeEvent&, const ResumeEvent&) = default;
};

// Text the user pasted, as the terminal marked it (bracketed paste, ESC[?2004h): the bytes between the
// markers, unchanged (they may hold control characters and malformed UTF-8: the program decides what of
// it to take). A paste longer than KeyDecoder keeps is cut at a character boundary, and says so.
struct PasteEvent {
  std::string text;
  bool cut = false;
  friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

using Event = std::variant<KeyEvent, ResizeEvent, MouseEvent, ResumeEvent, PasteEvent>;

}  // namespace tui
