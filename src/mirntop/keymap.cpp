/*
 * Turns key events into actions by searching tables of bindings, and writes the same tables out as
 * help text. An event goes to find_binding with a span of bindings; plain entries are tested chord
 * by chord through Chord::matches, while range entries are compared by character value. The
 * resulting Match points back into the searched table and says which key was pressed. keys_text
 * and chord_name read the same chords, so a changed entry changes both the handling and its
 * description.
 */
#include "mirntop/keymap.hpp"

#include <fmt/format.h>

namespace mirntop {
namespace {

using tui::KeyCode;
using tui::KeyModifiers;

constexpr Chord key(KeyCode code, KeyModifiers modifiers = KeyModifiers::None) {
  return Chord{code, modifiers};
}
constexpr Chord ch(char32_t c, KeyModifiers modifiers = KeyModifiers::None) {
  return Chord{KeyCode::Char(c), modifiers};
}

// The count passed here must equal the chords listed: the array has four places, and the unused
// ones hold default chords that must not be matched or named.
constexpr Binding bind(Action action, std::string_view what, Chord a) {
  return Binding{action, {a}, 1, what};
}
constexpr Binding bind(Action action, std::string_view what, Chord a, Chord b) {
  return Binding{action, {a, b}, 2, what};
}

// The size is written by hand: one entry too many does not compile, while one too few leaves an
// empty Binding with count 0 in the span. GoToTab is spelled out because bind leaves `range`
// false.
constexpr std::array<Binding, 19> globals{{
    // Ctrl+Q is no quit key (as in htop): terminals keep it for flow control, and in the filter line it
    // must never end the monitor. Alt+Q is Esc then q to a terminal, so it quits outside the filter line.
    bind(Action::Quit, "Quit (Ctrl+C also from this help and the filter line; Alt+Q too, outside it)",
         ch(U'q'), ch(U'c', KeyModifiers::Control)),
    bind(Action::Suspend, "Suspend to the shell (fg resumes)", ch(U'z', KeyModifiers::Control)),
    bind(Action::NextTab, "Next tab", key(KeyCode::Tab)),
    bind(Action::PrevTab, "Previous tab", key(KeyCode::BackTab, KeyModifiers::Shift)),
    Binding{Action::GoToTab, {ch(U'1'), ch(U'9')}, 2, "Go to that tab", true},
    bind(Action::Down, "Next row; scroll down", key(KeyCode::Down), ch(U'j')),
    bind(Action::Up, "Previous row; scroll up", key(KeyCode::Up), ch(U'k')),
    bind(Action::PageDown, "A page down", key(KeyCode::PageDown)),
    bind(Action::PageUp, "A page up", key(KeyCode::PageUp)),
    bind(Action::First, "The first row, or the top", key(KeyCode::Home)),
    bind(Action::Last, "The last row, or the bottom", key(KeyCode::End)),
    bind(Action::Open, "Open the detail pane of the selected row", key(KeyCode::Enter)),
    bind(Action::Close, "Close the detail pane; clear the filter", key(KeyCode::Esc)),
    bind(Action::Pause, "Pause refreshing, or resume it", ch(U'p')),
    bind(Action::Refresh, "Refresh now (and resume)", ch(U'r')),
    bind(Action::SaveSettings, "Save the tab, sorts and filters to the settings file on quit", ch(U'w')),
    bind(Action::WiderChart, "Longer chart window (1, 5, 10 minutes)", ch(U'+'), ch(U'=')),
    bind(Action::NarrowerChart, "Shorter chart window", ch(U'-')),
    bind(Action::Help, "Show this help", ch(U'?')),
}};

// None of these keys is in `globals`: '0' lies just below its 1..9 range, and 'n' and 'N' differ
// by character value, not by Shift.
constexpr std::array<Binding, 3> fleet_keys{{
    bind(Action::FleetTab, "Go to the Fleet tab", ch(U'0')),
    bind(Action::NextNode, "Show the next node", ch(U'n')),
    bind(Action::PrevNode, "Show the previous node", ch(U'N')),
}};

std::string_view code_name(const KeyCode& code) {
  using Kind = KeyCode::Kind;
  switch (code.kind) {
    case Kind::Enter:
      return "Enter";
    case Kind::Esc:
      return "Esc";
    case Kind::Tab:
      return "Tab";
    // The Shift comes from the chord's modifiers, so chord_name gives "Shift+Tab".
    case Kind::BackTab:
      return "Tab";
    case Kind::Backspace:
      return "Backspace";
    case Kind::Up:
      return "Up";
    case Kind::Down:
      return "Down";
    case Kind::Left:
      return "Left";
    case Kind::Right:
      return "Right";
    case Kind::Home:
      return "Home";
    case Kind::End:
      return "End";
    case Kind::PageUp:
      return "PgUp";
    case Kind::PageDown:
      return "PgDn";
    case Kind::Insert:
      return "Insert";
    case Kind::Delete:
      return "Delete";
    // Char ends up here too, but chord_name deals with characters before it calls this.
    default:
      return "";
  }
}

}  // namespace

bool Chord::matches(const tui::KeyEvent& key) const {
  if (key.code.kind != code.kind) return false;
  if (code.kind == KeyCode::Kind::Char) {
    if (key.code.value != code.value) return false;
    if (any_modifiers) return true;
    if (modifiers != KeyModifiers::None) return key.modifiers == modifiers;
    // Shift is part of the character itself ('S', '?').
    const auto held = static_cast<KeyModifiers>(static_cast<std::uint8_t>(key.modifiers) &
                                                 ~static_cast<std::uint8_t>(KeyModifiers::Shift));
    // The chord has no modifiers at this point, so Shift+'?' matches '?', while Alt+'j' does not
    // match 'j'.
    return held == modifiers;
  }
  // BackTab already implies Shift, so it matches whatever modifiers are reported with it.
  if (code.kind == KeyCode::Kind::BackTab) return true;
  // The moving keys move whatever is held with them (terminals report Shift+Down and the like).
  using Kind = KeyCode::Kind;
  if (modifiers == KeyModifiers::None &&
      (code.kind == Kind::Up || code.kind == Kind::Down || code.kind == Kind::PageUp || code.kind == Kind::PageDown ||
       code.kind == Kind::Home || code.kind == Kind::End)) {
    return true;
  }
  // Other keys, such as Enter, Esc and Tab, need exactly the chord's modifiers.
  return key.modifiers == modifiers;
}

// The table has static storage, so a Match pointing into it stays valid.
std::span<const Binding> global_bindings() {
  return globals;
}

std::span<const Binding> fleet_bindings() {
  return fleet_keys;
}

// The first match in table order wins. The Match borrows its binding, so the table behind the span
// must outlive it.
std::optional<Match> find_binding(std::span<const Binding> bindings, const tui::KeyEvent& key) {
  for (const Binding& b : bindings) {
    if (b.range) {
      const Chord& first = b.chords[0];
      const Chord& last = b.chords[1];
      if (key.code.kind == KeyCode::Kind::Char && key.modifiers == KeyModifiers::None &&
          key.code.value >= first.code.value && key.code.value <= last.code.value) {
        // The index is the offset from the first key: with 1..9, '3' gives 2.
        return Match{&b, static_cast<std::size_t>(key.code.value - first.code.value)};
      }
      // A range must not reach the chord loop: there Shift+'9' would match the second chord and
      // give index 1 instead of 8.
      continue;
    }
    for (std::size_t i = 0; i < b.count; ++i) {
      if (b.chords[i].matches(key)) return Match{&b, i};
    }
  }
  return std::nullopt;
}

std::string chord_name(const Chord& chord) {
  std::string name;
  if (tui::contains(chord.modifiers, KeyModifiers::Control)) name += "Ctrl+";
  if (tui::contains(chord.modifiers, KeyModifiers::Alt)) name += "Alt+";
  if (tui::contains(chord.modifiers, KeyModifiers::Shift)) name += "Shift+";
  if (chord.code.kind == KeyCode::Kind::Char) {
    // A bare space would be invisible in the help.
    if (chord.code.value == U' ') return name + "Space";
    char32_t c = chord.code.value;
    // Ctrl+C is named with the capital letter, as terminals and manuals name it.
    if (!name.empty() && c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (c < 0x80) name.push_back(static_cast<char>(c));
    return name;
  }
  return name + std::string(code_name(chord.code));
}

// For Quit this gives "q, Ctrl+C"; for the range of GoToTab, "1..9".
std::string keys_text(const Binding& binding) {
  if (binding.range) return chord_name(binding.chords[0]) + ".." + chord_name(binding.chords[1]);
  std::string text;
  for (const Chord& c : binding.keys()) {
    if (!text.empty()) text += ", ";
    text += chord_name(c);
  }
  return text;
}

}  // namespace mirntop
