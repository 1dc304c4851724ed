#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "mirntop/history/kinds.hpp"

// Where each answer keeps what the history samples: which array lists the items, which member names an
// item, and which members are gauges and which are counters. Described once here; the history walks it.
namespace mirntop::history {

// A member of an item, or of one of its member objects (`outer`). When `fallback` is set it is read
// instead, but only when the item (or its outer object) has no member `key` at all, whatever its type.
struct Path {
  std::string_view outer;
  std::string_view key;
  std::string_view fallback = {};
};

// A series read as a number (gauge) or derived as the rate of a non-negative integer counter.
struct Reading {
  Series series;
  Path path;
};

inline constexpr std::size_t max_series = 11;
inline constexpr std::size_t max_counters = 6;

struct ItemReadings {
  ItemKind kind;
  // The array member of the answer listing the items; empty when the answer is the one item.
  std::string_view array;
  // The member naming an item (empty for the one item): a string, or with `integer_key` a non-negative
  // integer, which is named by its decimal text.
  std::string_view key;
  bool integer_key;
  std::span<const Reading> gauges;
  std::span<const Reading> counters;

  std::size_t series_count() const { return gauges.size() + counters.size(); }
};

// The item kinds an answer lists (show_mmp lists two).
std::span<const ItemReadings> readings_of(Answer answer);
const ItemReadings& readings_of(ItemKind kind);
// The position of a series among an item kind's series (gauges first, then counters), or nothing when
// that kind has no such series.
std::optional<std::size_t> series_index(ItemKind kind, Series series);

}  // namespace mirntop::history
