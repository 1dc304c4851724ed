#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirntop/model/text.hpp"
#include "mirn/json/document.hpp"

#include "tui/buffer.hpp"
#include "tui/text.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/table.hpp"

// What every view uses to show the daemon's answers: the texts of values (pure functions that never
// fail; a member that is missing or of another type shows as "-"), styled lines and blocks.
namespace mirntop::ui::helpers {

// --- Reading the answers (defined with the value model; here for the views' convenience) ---

using mirn::json::array_size;
using mirn::json::as_array;
using mirn::json::as_bool;
using mirn::json::as_f64;
using mirn::json::as_str;
using mirn::json::as_u64;
using mirn::json::member;
using mirn::json::nested;
using mirn::json::Value;

// --- Texts of values, numbers and times (defined below the views, in mirntop/model/text.hpp) ---

using text::str_field;
using text::text_or_dash;
using text::u64_field;
using text::nested_u64;
using text::nested_f64;
using text::nested_f64_prefer;
using text::nested_throughput;
using text::nested_text;
using text::elapsed_field;
using text::u64_or_zero;
using text::nested_u64_or_zero;
using text::format_bytes;
using text::format_duration_ms;
using text::format_elapsed_ms;
using text::now_unix_ms;
using text::format_uptime;
using text::format_throughput;
using text::truncate_hex;
using text::column;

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

// The vertical scrollbar of a bordered block over `area` whose content has `lines` rows, `height` of them
// shown from row `offset`: on the right border between its corners, the symbol set's track and thumb
// ("║" and "█", or "|" and "#"), no arrows. Nothing is drawn when every row shows.
void draw_scrollbar(tui::Buffer& buf, tui::Rect area, std::size_t lines, std::size_t height, std::size_t offset);

}  // namespace mirntop::ui::helpers
