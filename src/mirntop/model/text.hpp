#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mirn/json/document.hpp"

// The texts the monitor shows for the daemon's values, numbers and times: pure functions that never
// fail. A member that is missing or of another type reads as nothing, and its text is "-". The views
// draw them and the table filters search them, so a row is found by what it shows.
namespace mirntop::text {

using mirn::json::Value;

// --- Field texts ---

// The string member unchanged (borrowed from `v`), otherwise "-".
std::string_view str_field(Value v, std::string_view key);
// The same, copied.
std::string text_or_dash(Value v, std::string_view key);
// The member as a non-negative integer in decimal, otherwise "-".
std::string u64_field(Value v, std::string_view key);
std::string nested_u64(Value v, std::string_view outer, std::string_view inner);
// The nested member read as a float with exactly `decimals` digits after the point, otherwise "-".
std::string nested_f64(Value v, std::string_view outer, std::string_view inner, std::uint16_t decimals);
// Like nested_f64 with `first` when the outer member has that key at all (whatever its type), else
// with `second`.
std::string nested_f64_prefer(Value v, std::string_view outer, std::string_view first,
                              std::string_view second, std::uint16_t decimals);
// format_throughput of the nested member read as a float, otherwise "-".
std::string nested_throughput(Value v, std::string_view outer, std::string_view inner);
// The nested string member copied, otherwise "-".
std::string nested_text(Value v, std::string_view outer, std::string_view inner);
// format_elapsed_ms of the member (0, so "-", when it is missing or no non-negative integer).
std::string elapsed_field(Value v, std::string_view key);

// --- Counters that count as 0 when missing or mistyped ---

std::uint64_t u64_or_zero(Value v, std::string_view key);
std::uint64_t nested_u64_or_zero(Value v, std::string_view outer, std::string_view inner);

// --- Numbers and times ---

// 512B, 1.5KB, 3.0MB, 1.50GB (powers of 1024).
std::string format_bytes(std::uint64_t bytes);
// 250ms, 1.5s, 1.5m, 1.5h.
std::string format_duration_ms(std::uint64_t ms);
// The age of a Unix time in milliseconds, as format_duration_ms; "-" for 0 or a time after now.
std::string format_elapsed_ms(std::uint64_t unix_ms);
std::string format_elapsed_ms(std::uint64_t unix_ms, std::uint64_t now_unix_ms);
// The wall clock as Unix milliseconds (0 before the epoch).
std::uint64_t now_unix_ms();
// A count of seconds as "1d 2h 3m 4s", "2h 3m 4s", "3m 4s" or "4s": from the largest unit reached down.
std::string format_uptime(std::uint64_t seconds);
// 0.00 B/s, 123 B/s, 1.50 KB/s, 25.0 KB/s (powers of 1000; decimals by the size of the scaled value).
std::string format_throughput(double bytes_per_second);
// The text itself when it has at most `max` bytes, else its first max - 3 bytes and "...". The cut
// never splits a UTF-8 character, so the result may then be a little shorter.
std::string truncate_hex(std::string_view text, std::size_t max);

// The text left-aligned in `width` columns, followed by at least one space, so that a long value never
// runs into the label after it.
std::string column(std::string_view text, std::size_t width);

}  // namespace mirntop::text
