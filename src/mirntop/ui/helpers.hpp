#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirntop/model/value.hpp"

#include "tui/buffer.hpp"
#include "tui/text.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/table.hpp"

// Small pure functions that turn the daemon's JSON answers into display text. None of them fails:
// a member that is missing or of another type reads as nothing, and its text is "-".
namespace mirntop::ui::helpers {

// --- Reading the answers (defined with the value model; here for the views' convenience) ---

using model::array_size;
using model::as_array;
using model::as_bool;
using model::as_f64;
using model::as_str;
using model::as_u64;
using model::member;
using model::nested;
using model::Value;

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

// --- Styled lines ---

// Two spaces and the title, cyan and bold.
tui::Line section_header(std::string_view title);
// Four spaces, the label, ": " in dark gray; then the value in the default style.
tui::Line kv_line(std::string_view label, std::string value);
// kv_line of the label and "{packets} pkts ({bytes})", both counters read from the `forwarding` object
// of `v` (a missing or mistyped one counts as 0) and the bytes written by format_bytes.
tui::Line forwarding_line(Value v, std::string_view label, std::string_view packets_key,
                          std::string_view bytes_key);
// "  Waiting for data..." in dark gray: what a view shows until its data arrive.
tui::Line waiting_line();

// A counter line's label and the key of its value.
struct Counter {
  std::string_view label;
  std::string_view key;
};
// One kv_line per counter, valued with nested_u64(v, outer, key).
void add_counter_lines(std::vector<tui::Line>& lines, Value v, std::string_view outer,
                       std::span<const Counter> counters);

// Counter lines under a heading: the counters are members of `v`'s member `outer`.
struct CounterSection {
  std::string_view title;
  std::string_view outer;
  std::span<const Counter> counters;
};
// Each section as its section_header and its counter lines, a blank line between two sections.
std::vector<tui::Line> counter_section_lines(Value v, std::span<const CounterSection> sections);

// The lines of a list block: one made by `make_line` for each element of `items` that fits in
// `height` rows (lines below the block's edge would be cut off, so they are not built), or `empty` in
// dark gray when there are none.
template <typename MakeLine>
std::vector<tui::Line> list_lines(Value items, std::size_t height, std::string_view empty,
                                  MakeLine make_line) {
  std::vector<tui::Line> lines;
  if (items.size() == 0) {
    lines.emplace_back(tui::Span(std::string(empty), tui::Style().fg(tui::Color::DarkGray)));
    return lines;
  }
  for (const Value item : items.elements()) {
    if (lines.size() >= height) break;
    lines.push_back(make_line(item));
  }
  return lines;
}

// --- Blocks ---

// A bordered block titled with the text as given (titles carry their own blanks: " Peers (3) ").
tui::Block titled_block(std::string title);
// The lines in a titled_block over the whole area.
void draw_text_block(tui::Buffer& buf, tui::Rect area, std::string title, std::vector<tui::Line> lines);
// The text alone, in dark gray, in a titled_block over the whole area: a pane or tab with nothing to show.
void draw_notice(tui::Buffer& buf, tui::Rect area, std::string title, std::string text);
// waiting_line at the top of the area, without a block.
void draw_waiting(tui::Buffer& buf, tui::Rect area);

// The vertical scrollbar of a table with `rows` rows at the right edge of `area`: the symbol set's track
// and thumb ("║" and "█", or "|" and "#"), no arrows, the thumb at the selection. Nothing is drawn for an
// empty table.
void draw_table_scrollbar(tui::Buffer& buf, tui::Rect area, std::size_t rows, const tui::TableState& state);

}  // namespace mirntop::ui::helpers
