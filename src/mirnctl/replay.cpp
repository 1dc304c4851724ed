/*
 * Turns the text of a TIME into a moment of a recording and prints the answer that was current
 * then. parse_time only sorts the text into one of the ReplayTime forms; resolve_time also needs
 * the earliest and latest stamp to make Unix milliseconds of it, so run calls it after reading the
 * frames. The take functions cut what they accept off the front of a string_view, and anything
 * left over at the end makes the text invalid.
 */
#include "mirnctl/replay.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "mirn/fd.hpp"
#include "mirn/recording.hpp"
#include "mirn/visible_text.hpp"
#include "mirnctl/query.hpp"
#include "mirnctl/record.hpp"

namespace mirnctl::replay {
namespace {

// Reads exactly `digits` decimal digits from the front of `text`.
std::optional<int> take_digits(std::string_view& text, std::size_t digits) {
  // The view is shortened only after all the digits passed, so a failed call leaves the text as it
  // was.
  if (text.size() < digits) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(digits);
  return value;
}

// Leaves the text alone when another character stands there, so calls can be chained with || to
// accept one of several separators.
bool take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// HH:MM[:SS[.mmm]] at the front of the text.
std::optional<ClockTime> take_clock(std::string_view& text) {
  ClockTime t;
  const auto hour = take_digits(text, 2);
  if (!hour || !take(text, ':')) return std::nullopt;
  const auto minute = take_digits(text, 2);
  if (!minute) return std::nullopt;
  t.hour = *hour;
  t.minute = *minute;
  if (take(text, ':')) {
    const auto second = take_digits(text, 2);
    if (!second) return std::nullopt;
    t.second = *second;
    if (take(text, '.')) {
      std::size_t n = 0;
      int ms = 0;
      while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        // Digits after the third are passed over without counting: ".1239" gives 123.
        if (n < 3) ms = ms * 10 + (text[n] - '0');
        ++n;
      }
      if (n == 0) return std::nullopt;
      // Fewer than three digits are scaled up: ".5" gives 5, then 50, then 500 ms.
      for (std::size_t i = n; i < 3; ++i) ms *= 10;
      t.ms = ms;
      text.remove_prefix(n);
    }
  }
  // A second of 60 is let through for leap seconds; mktime and timegm carry it into the next
  // minute.
  if (t.hour > 23 || t.minute > 59 || t.second > 60) return std::nullopt;
  return t;
}

std::int64_t local_to_unix_seconds(std::tm tm) {
  // -1 makes mktime work out whether summer time applies on that date. The parameter is a copy
  // because mktime rewrites the fields it is given.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(::mktime(&tm));
}

}  // namespace

std::expected<ReplayTime, std::string> parse_time(std::string_view text) {
  const auto invalid = [&] {
    return std::unexpected(fmt::format(
        "invalid time '{}' (start, end, +DURATION, HH:MM[:SS] or YYYY-MM-DDTHH:MM[:SS][Z|+HH:MM])",
        mirn::visible_text::show(text)));
  };
  if (text == "start") return Edge{.end = false};
  if (text == "end") return Edge{.end = true};
  if (text.starts_with("+")) {
    const auto seconds = record::parse_seconds(text.substr(1));
    if (!seconds) return invalid();
    return Relative{.ms = static_cast<std::int64_t>(std::llround(*seconds * 1000))};
  }
  // `rest` is eaten piece by piece while `text` stays whole for the error message.
  std::string_view rest = text;
  // A colon in third place means a clock time; in a date that place holds a digit of the year.
  if (rest.size() > 2 && rest[2] == ':') {
    const auto clock = take_clock(rest);
    if (!clock || !rest.empty()) return invalid();
    return *clock;
  }
  DateTime dt;
  const auto year = take_digits(rest, 4);
  if (!year || !take(rest, '-')) return invalid();
  const auto month = take_digits(rest, 2);
  if (!month || !take(rest, '-')) return invalid();
  const auto day = take_digits(rest, 2);
  if (!day || !(take(rest, 'T') || take(rest, ' ') || take(rest, 't'))) return invalid();
  const auto clock = take_clock(rest);
  if (!clock || *month < 1 || *month > 12 || *day < 1 || *day > 31) return invalid();
  dt.year = *year;
  dt.month = *month;
  dt.day = *day;
  dt.time = *clock;
  if (take(rest, 'Z') || take(rest, 'z')) {
    dt.utc_offset_minutes = 0;
  } else if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    // The sign covers hours and minutes together: "-05:30" gives -(5 * 60 + 30) = -330.
    const int sign = rest.front() == '-' ? -1 : 1;
    rest.remove_prefix(1);
    const auto hours = take_digits(rest, 2);
    (void)take(rest, ':');
    const auto minutes = take_digits(rest, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return invalid();
    dt.utc_offset_minutes = sign * (*hours * 60 + *minutes);
  }
  if (!rest.empty()) return invalid();
  return dt;
}

// The result is not held to the recording's range: run itself turns away a time before the start.
std::int64_t resolve_time(const ReplayTime& when, std::int64_t first_ms, std::int64_t last_ms) {
  if (const auto* edge = std::get_if<Edge>(&when)) return edge->end ? last_ms : first_ms;
  if (const auto* relative = std::get_if<Relative>(&when)) return first_ms + relative->ms;
  if (const auto* clock = std::get_if<ClockTime>(&when)) {
    // Rounds down for stamps before 1970 too: -1 ms gives (-1 - 999) / 1000 = -1, where plain
    // division would give 0.
    const auto first_seconds =
        static_cast<std::time_t>(first_ms >= 0 ? first_ms / 1000 : (first_ms - 999) / 1000);
    std::tm day{};
    (void)::localtime_r(&first_seconds, &day);
    day.tm_hour = clock->hour;
    day.tm_min = clock->minute;
    day.tm_sec = clock->second;
    std::int64_t at = local_to_unix_seconds(day) * 1000 + clock->ms;
    if (at < first_ms) {
      // In a recording from 23:50 to 00:20, "00:10" first lands almost a day too early and is
      // moved to the next day. Raising the calendar day instead of adding 86400 seconds keeps the
      // clock time when summer time changes, and mktime carries a day 32 into the next month.
      day.tm_mday += 1;
      const std::int64_t next = local_to_unix_seconds(day) * 1000 + clock->ms;
      if (next <= last_ms) at = next;
    }
    return at;
  }
  const auto& dt = std::get<DateTime>(when);
  std::tm tm{};
  tm.tm_year = dt.year - 1900;
  tm.tm_mon = dt.month - 1;
  tm.tm_mday = dt.day;
  tm.tm_hour = dt.time.hour;
  tm.tm_min = dt.time.minute;
  tm.tm_sec = dt.time.second;
  if (!dt.utc_offset_minutes) return local_to_unix_seconds(tm) * 1000 + dt.time.ms;
  // timegm reads the fields as UTC, so the offset is taken off: 12:00+02:00 loses 7200 seconds and
  // becomes 10:00 UTC.
  return (static_cast<std::int64_t>(::timegm(&tm)) - std::int64_t{*dt.utc_offset_minutes} * 60) * 1000 +
         dt.time.ms;
}

int run(const Replay& command) {
  const auto when = parse_time(command.at);
  if (!when) return fail(when.error());
  const auto reader = mirn::recording::Reader::open_rotated(command.file);
  if (!reader) return fail(reader.error().message());
  for (const auto& damage : reader->damage()) warn(damage.message());
  const auto& frames = reader->frames();
  if (frames.empty()) {
    return fail(
        fmt::format("recording '{}' holds no answers", mirn::visible_text::show(command.file.string())));
  }
  // The range comes from all frames, not from the front and back ones, so it holds even where the
  // wall clock was set back during recording.
  std::int64_t first = frames.front().stamp.wall_ms;
  std::int64_t last = first;
  for (const auto& frame : frames) {
    first = std::min(first, frame.stamp.wall_ms);
    last = std::max(last, frame.stamp.wall_ms);
  }
  const std::int64_t at = resolve_time(*when, first, last);
  if (at < first) {
    return fail(fmt::format("time {} is before the recording starts at {}",
                            mirn::recording::format_wall_ms(at), mirn::recording::format_wall_ms(first)));
  }
  const auto found = reader->find(command.view.command, at);
  if (!found) {
    return fail(fmt::format("the recording holds no {} answer at or before {}", command.view.command,
                            mirn::recording::format_wall_ms(at)));
  }
  auto line = reader->answer(frames[*found]);
  if (!line) return fail(line.error().message());
  // Room for the SIMD parser to read in place, as for a fetched answer.
  line->reserve(line->size() + 64);
  return print_answer(
      *line, command.compact ? mirn::response_text::Layout::Compact : mirn::response_text::Layout::Pretty);
}

}  // namespace mirnctl::replay
