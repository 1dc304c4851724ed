#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mirntop/ui/facts.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/text.hpp"

// The content of a tab without a table: bordered sections one under the other, scrolled as one body.
namespace mirntop::ui {

// A bordered block of lines. Its lines are flowed to its width (nothing is cut); a list's items are one
// row each, made only when they show, and cut with "…" when too wide. A second column of lines, when
// given, takes the right half. A section may instead draw itself into a fixed number of rows.
struct Section {
  std::string title;
  // At least this many rows inside the border, so that blocks keep their place as values come and go.
  std::size_t min_rows = 0;
  std::vector<tui::Line> lines;
  std::vector<tui::Line> right;
  std::size_t list_count = 0;
  std::function<tui::Line(std::size_t)> list_line;
  std::uint16_t custom_height = 0;
  std::function<void(tui::Buffer&, tui::Rect)> custom;
};

// Rows of a pane that draw themselves (a chart), below its lines.
struct Drawing {
  std::uint16_t height = 0;
  std::function<void(tui::Buffer&, tui::Rect)> draw;
};

// The rows the sections take in an area `width` wide.
std::size_t body_height(const std::vector<Section>& sections, std::uint16_t width);

// The width a section's lines get in an area of that width.
std::uint16_t section_width(tui::Rect area);

// Draws the sections into `area` from row `scroll` of the body on (kept within the body), with a
// scrollbar when not all of it shows, and records the body in `facts`. A section cut at the top or the
// bottom of the area keeps its border there; when all of them fit, the last one reaches the bottom.
void draw_body(tui::Buffer& buf, tui::Rect area, std::vector<Section> sections, std::size_t scroll,
               Facts::Scrolled& facts);

// One bordered, titled pane of lines flowed to its width, then the drawings under them, scrolled by
// `scroll` rows, with a scrollbar when not all of it shows; records it in `facts`. A drawing cut at the
// top or the bottom shows the part of it that is in view.
void draw_pane(tui::Buffer& buf, tui::Rect area, std::string title, const std::vector<tui::Line>& lines,
               std::size_t scroll, Facts::Scrolled& facts, const std::vector<Drawing>& drawings = {});

}  // namespace mirntop::ui
