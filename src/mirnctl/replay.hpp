#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mirnctl/cli.hpp"

// `mirnctl replay FILE --at TIME show VIEW`: one recorded moment printed as `mirnctl show` printed it.
namespace mirnctl::replay {

// What replay can show: every show subcommand, and the gateway's answers.
inline constexpr std::array<ReplayView, 13> views{{
    {"status", "show_status"},
    {"peers", "show_peers"},
    {"links", "show_links"},
    {"tree", "show_tree"},
    {"sessions", "show_sessions"},
    {"bloom", "show_bloom"},
    {"mmp", "show_mmp"},
    {"cache", "show_cache"},
    {"connections", "show_connections"},
    {"transports", "show_transports"},
    {"routing", "show_routing"},
    {"gateway", "show_gateway"},
    {"mappings", "show_mappings"},
}};

// The forms of TIME:
//   start, end                                  the first or the last frame
//   +DURATION                                   after the first frame: +90, +90s, +15m, +1.5h
//   HH:MM[:SS[.mmm]]                            on the day of the first frame (the next day when that is
//                                               before the first frame and the recording reaches it)
//   YYYY-MM-DD[T| ]HH:MM[:SS[.mmm]][Z|+HH:MM|-HH:MM]
// Clock times without Z or an offset are local time (TZ).
struct Edge {
  bool end = false;
};
struct Relative {
  std::int64_t ms = 0;
};
struct ClockTime {
  int hour = 0, minute = 0, second = 0, ms = 0;
};
struct DateTime {
  int year = 0, month = 0, day = 0;
  ClockTime time;
  std::optional<int> utc_offset_minutes;  // none: local time
};
using ReplayTime = std::variant<Edge, Relative, ClockTime, DateTime>;

// The error is the text for a usage error.
std::expected<ReplayTime, std::string> parse_time(std::string_view text);

// The Unix time in ms that a TIME names in a recording from `first_ms` to `last_ms`.
std::int64_t resolve_time(const ReplayTime& time, std::int64_t first_ms, std::int64_t last_ms);

// `mirnctl replay`: prints the last answer of the view's command at or before TIME. Status 1 with one
// error line for a file that is no recording, a TIME before the first frame or a view never recorded
// by then; a damaged tail is a warning on standard error (with the time where the recording stops).
int run(const Replay& command);

}  // namespace mirnctl::replay
