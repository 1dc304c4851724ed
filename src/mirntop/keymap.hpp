#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tui/input.hpp"

// The monitor's keys: one table that the key handling and the help both read.
namespace mirntop {

enum class Action : std::uint8_t {
  Quit,
  Suspend,
  Help,
  NextTab,
  PrevTab,
  GoToTab,
  Down,
  Up,
  PageDown,
  PageUp,
  First,
  Last,
  Open,
  Close,
  Filter,
  Sort,
  Reverse,
  Toggle,
  Collapse,
  ExpandAll,
  CollapseAll,
  Pause,
  Refresh,
  SaveSettings,
  ReplayPlay,
  ReplayStep,
  ReplayJump,
  ReplayEnds,
  ReplaySpeed,
  WiderChart,
  NarrowerChart,
  // With more than one node.
  FleetTab,
  NextNode,
  PrevNode,
  ShowNode,
};

// A key and the modifiers held with it. A plain character matches with or without Shift (terminals
// differ in reporting it); one with Control or Alt matches exactly.
struct Chord {
  tui::KeyCode code;
  tui::KeyModifiers modifiers = tui::KeyModifiers::None;
  // Whatever is held with the key.
  bool any_modifiers = false;
  bool matches(const tui::KeyEvent& key) const;
};

// What a set of keys does, as the help says it. A range binding ("1..9") names its first and last keys.
struct Binding {
  Action action;
  std::array<Chord, 4> chords{};
  std::uint8_t count = 0;
  std::string_view what;
  bool range = false;
  std::span<const Chord> keys() const { return {chords.data(), count}; }
};

// The keys every tab has, in the order the help lists them.
std::span<const Binding> global_bindings();

// The keys that are there while more than one node is watched.
std::span<const Binding> fleet_bindings();

// The binding of a key among `bindings`, and which of its keys it was.
struct Match {
  const Binding* binding = nullptr;
  std::size_t index = 0;
};
std::optional<Match> find_binding(std::span<const Binding> bindings, const tui::KeyEvent& key);

// A key's name as the help shows it: "Ctrl+C", "Shift+Tab", "PgDn", "j".
std::string chord_name(const Chord& chord);
// The keys of a binding: "Down, Up" or "1..9".
std::string keys_text(const Binding& binding);

}  // namespace mirntop
