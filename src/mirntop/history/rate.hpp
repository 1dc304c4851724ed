#pragma once

#include <cstdint>
#include <optional>

namespace mirntop::history {

// The per-second rate of a counter between two readings `seconds` apart. Nothing when either reading is
// missing, when the time did not move forward, or when the counter went down (the daemon restarted or the
// counter wrapped): such a step says nothing about the traffic, and a difference across it would be
// negative or huge.
inline std::optional<double> counter_rate(std::optional<std::uint64_t> before,
                                          std::optional<std::uint64_t> after, double seconds) {
  if (!before || !after || !(seconds > 0) || *after < *before) return std::nullopt;
  return static_cast<double>(*after - *before) / seconds;
}

}  // namespace mirntop::history
