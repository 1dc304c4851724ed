#pragma once

#include <cstddef>
#include <vector>

#include "tui/text.hpp"

// Lines that fit their width without losing anything: a line too wide is broken into rows, never cut.
namespace mirntop::ui {

// The line as rows of at most `width` columns. It breaks before a label (a span in the label style: dark
// gray) where it can; continued rows are indented two columns past the line's own indentation; a label
// whose value does not fit after it has the value on the rows below; a value wider than a row goes on over
// as many rows as it needs. A line that fits is returned as it is.
std::vector<tui::Line> flow(const tui::Line& line, std::size_t width);
// Every line flowed, in order.
std::vector<tui::Line> flow_all(const std::vector<tui::Line>& lines, std::size_t width);

}  // namespace mirntop::ui
