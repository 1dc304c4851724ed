/*
 * Builds display strings in two stages. The field functions look a member up, read it through a
 * typed accessor and let an empty result become "-" or 0, so callers need no test for absence. The
 * formatters compare the raw number with fixed limits to choose a unit, then scale it for fmt. The
 * system clock is read in now_unix_ms(), while the two-argument format_elapsed_ms is handed the
 * time and so depends on its arguments alone.
 */
#include "mirntop/model/text.hpp"

#include <chrono>

#include <fmt/format.h>

namespace mirntop::text {

using mirn::json::as_f64;
using mirn::json::as_str;
using mirn::json::as_u64;
using mirn::json::member;
using mirn::json::nested;

std::string_view str_field(Value v, std::string_view key) {
  // The fallback is a string literal, which lives as long as the program, so it can be returned as
  // a view just like the borrowed text.
  return as_str(member(v, key)).value_or("-");
}

std::string text_or_dash(Value v, std::string_view key) {
  return std::string(str_field(v, key));
}

namespace {

std::string u64_text(Value v) {
  const auto n = as_u64(v);
  return n ? fmt::format("{}", *n) : std::string("-");
}

std::string f64_text(Value v, std::uint16_t decimals) {
  const auto x = as_f64(v);
  return x ? fmt::format("{:.{}f}", *x, decimals) : std::string("-");
}

}  // namespace

std::string u64_field(Value v, std::string_view key) {
  return u64_text(member(v, key));
}

std::string nested_u64(Value v, std::string_view outer, std::string_view inner) {
  return u64_text(nested(v, outer, inner));
}

std::string nested_f64(Value v, std::string_view outer, std::string_view inner, std::uint16_t decimals) {
  return f64_text(nested(v, outer, inner), decimals);
}

std::string nested_f64_prefer(Value v, std::string_view outer, std::string_view first,
                              std::string_view second, std::uint16_t decimals) {
  const Value o = member(v, outer);
  if (!o) return "-";
  // With first "a" and second "b", {"a":"x","b":2} gives "-": the string is chosen because it is
  // present, and it has no float reading.
  Value chosen = member(o, first);
  if (!chosen) chosen = member(o, second);
  return f64_text(chosen, decimals);
}

std::string nested_throughput(Value v, std::string_view outer, std::string_view inner) {
  const auto x = as_f64(nested(v, outer, inner));
  return x ? format_throughput(*x) : std::string("-");
}

std::string nested_text(Value v, std::string_view outer, std::string_view inner) {
  return std::string(as_str(nested(v, outer, inner)).value_or("-"));
}

std::string elapsed_field(Value v, std::string_view key) {
  return format_elapsed_ms(u64_or_zero(v, key));
}

std::uint64_t u64_or_zero(Value v, std::string_view key) {
  return as_u64(member(v, key)).value_or(0);
}

std::uint64_t nested_u64_or_zero(Value v, std::string_view outer, std::string_view inner) {
  return as_u64(nested(v, outer, inner)).value_or(0);
}

std::string format_bytes(std::uint64_t bytes) {
  constexpr std::uint64_t kib = 1024;
  constexpr std::uint64_t mib = kib * 1024;
  constexpr std::uint64_t gib = mib * 1024;
  const auto n = static_cast<double>(bytes);
  // The unit is chosen from the exact byte count, before rounding, so 1048575 bytes is still below
  // mib and prints as 1024.0KB.
  if (bytes < kib) return fmt::format("{}B", bytes);
  if (bytes < mib) return fmt::format("{:.1f}KB", n / static_cast<double>(kib));
  if (bytes < gib) return fmt::format("{:.1f}MB", n / static_cast<double>(mib));
  return fmt::format("{:.2f}GB", n / static_cast<double>(gib));
}

std::string format_duration_ms(std::uint64_t ms) {
  const auto d = static_cast<double>(ms);
  // Limits apply before rounding here too: 59999 prints as 60.0s. Hours are the largest unit, so
  // two days print as 48.0h.
  if (ms < 1000) return fmt::format("{}ms", ms);
  if (ms < 60'000) return fmt::format("{:.1f}s", d / 1000.0);
  if (ms < 3'600'000) return fmt::format("{:.1f}m", d / 60'000.0);
  return fmt::format("{:.1f}h", d / 3'600'000.0);
}

std::uint64_t now_unix_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A negative count cast to unsigned would become a huge time, so it is caught before the casts
  // below.
  if (since_epoch.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  // What is left after the whole seconds is under one second; dividing its nanoseconds drops the
  // fraction, so 1.2345678 s gives 1000 + 234 = 1234.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000 +
         static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

std::string format_elapsed_ms(std::uint64_t unix_ms, std::uint64_t now) {
  // 0 wraps to the largest value, so "never" and times after now are both refused here.
  if (unix_ms - 1 >= now) return "-";
  // The check above leaves unix_ms <= now, so this cannot wrap; equal times give "0ms".
  return format_duration_ms(now - unix_ms);
}

std::string format_elapsed_ms(std::uint64_t unix_ms) {
  return format_elapsed_ms(unix_ms, now_unix_ms());
}

std::string format_uptime(std::uint64_t s) {
  const std::uint64_t d = s / 86400;
  const std::uint64_t hours = (s % 86400) / 3600;
  const std::uint64_t m = (s % 3600) / 60;
  const std::uint64_t r = s % 60;
  // Units below the largest one are printed even when zero, so 86400 gives "1d 0h 0m 0s".
  if (s >= 86400) return fmt::format("{}d {}h {}m {}s", d, hours, m, r);
  if (s >= 3600) return fmt::format("{}h {}m {}s", hours, m, r);
  if (s >= 60) return fmt::format("{}m {}s", m, r);
  return fmt::format("{}s", r);
}

std::string format_throughput(double r) {
  if (r < 0.0) return "0 B/s";
  const char* unit = "GB/s";
  double x = r / 1e9;
  if (r < 1e3) {
    unit = "B/s";
    x = r;
  } else if (r < 1e6) {
    unit = "KB/s";
    x = r / 1e3;
  } else if (r < 1e9) {
    unit = "MB/s";
    x = r / 1e6;
  }
  // The decimals follow the scaled value before rounding: 99.999 KB/s prints as 100.0 KB/s.
  const int decimals = x >= 100.0 ? 0 : (x >= 10.0 ? 1 : 2);
  // Three significant digits or so remain: 2.5e6 prints as 2.50 MB/s, 25e6 as 25.0 MB/s and 250e6
  // as 250 MB/s.
  return fmt::format("{:.{}f} {}", x, decimals, unit);
}

std::string truncate_hex(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // The guard stops max - 3 from wrapping below zero. keep is also less than text.size(), so
  // text[keep], the first byte to be dropped, can be read in the loop.
  std::size_t keep = max >= 3 ? max - 3 : 0;
  // Back off over UTF-8 continuation bytes so that no character is cut in two.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  std::string out(text.substr(0, keep));
  out += "...";
  return out;
}

std::string column(std::string_view text, std::size_t width) {
  std::string out = fmt::format("{:<{}}", text, width);
  // Padding already serves as the separator: "ab" at width 5 stays 5 wide, while "abcde" grows to
  // 6. The empty test must come first, as back() needs a character.
  if (out.empty() || out.back() != ' ') out += ' ';
  return out;
}

}  // namespace mirntop::text
