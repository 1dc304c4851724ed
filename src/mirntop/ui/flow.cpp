/*
 * Breaks a styled line that is too wide into rows. flow groups the spans into fields, each a label
 * with what follows it, and hands them in order to Rows, which counts the columns used on its last
 * row. That count decides whether a span is put whole, moved to a new row or split between
 * characters. flow_all does the same for a list of lines and joins the rows.
 */
#include "mirntop/ui/flow.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "tui/style.hpp"
#include "tui/unicode.hpp"

namespace mirntop::ui {
namespace {

// The colour alone decides, so a value drawn in dark gray starts a field of its own too.
bool is_label(const tui::Span& span) {
  return span.style.foreground == tui::Color::DarkGray;
}

std::size_t leading_spaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? text.size() : first;
}

// Appends spans to rows of `width` columns, starting new rows indented by `indent`.
class Rows {
 public:
  Rows(std::size_t width, std::size_t indent, tui::Style style) : width_(width), indent_(indent), style_(style) {
    rows_.emplace_back();
    rows_.back().style = style_;
  }

  std::size_t used() const { return used_; }
  std::size_t room() const { return width_ > used_ ? width_ - used_ : 0; }
  // True on a continued row that holds nothing but its indent. The first row does not count, as
  // its leading blanks are the line's own.
  bool fresh() const { return used_ <= indent_ && rows_.size() > 1; }

  void new_row() {
    rows_.emplace_back();
    rows_.back().style = style_;
    used_ = 0;
    if (indent_ > 0) put(tui::Span(std::string(indent_, ' ')));
  }

  void put(tui::Span span) {
    used_ += span.width();
    rows_.back().spans.push_back(std::move(span));
  }

  // The span's text over as many rows as it takes, broken between characters.
  void put_broken(const tui::Span& span) {
    std::string piece;
    std::size_t piece_width = 0;
    tui::unicode::GraphemeIterator it(span.content);
    tui::unicode::Grapheme g;
    while (it.next(g)) {
      const auto w = static_cast<std::size_t>(g.measure);
      // The second half of the test keeps a character wider than a whole row from leaving an empty
      // row in front of it.
      if (piece_width + w > room() && (piece_width > 0 || used_ > indent_)) {
        if (!piece.empty()) put(tui::Span(std::move(piece), span.style));
        piece.clear();
        piece_width = 0;
        new_row();
      }
      piece.append(g.text);
      piece_width += w;
    }
    if (!piece.empty()) put(tui::Span(std::move(piece), span.style));
  }

  std::vector<tui::Line> take() && { return std::move(rows_); }

 private:
  std::size_t width_;
  std::size_t indent_;
  tui::Style style_;
  std::size_t used_ = 0;
  std::vector<tui::Line> rows_;
};

}  // namespace

std::vector<tui::Line> flow(const tui::Line& line, std::size_t width) {
  if (line.width() <= width || width == 0 || line.spans.empty()) return {line};
  // Half the width is the cap, so continued rows keep room for text and width - indent below
  // cannot wrap. One leading blank gives 3, but 2 at width 4.
  const std::size_t indent = std::min(leading_spaces(line.spans.front().content) + 2, width / 2);

  // Fields: a label and the values after it, kept together where they fit.
  std::vector<std::pair<std::size_t, std::size_t>> fields;
  for (std::size_t i = 0; i < line.spans.size(); ++i) {
    // The first span opens a field even when it is no label. Label, value, label, value gives the
    // index ranges [0,2) and [2,4).
    if (fields.empty() || is_label(line.spans[i])) {
      fields.emplace_back(i, i + 1);
    } else {
      fields.back().second = i + 1;
    }
  }

  Rows rows(width, indent, line.style);
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const auto [begin, end] = fields[f];
    std::size_t field_width = 0;
    for (std::size_t i = begin; i < end; ++i) field_width += line.spans[i].width();
    // The first field stays on the first row however wide it is, or that row would be empty.
    if (f > 0 && field_width > rows.room()) rows.new_row();
    for (std::size_t i = begin; i < end; ++i) {
      tui::Span span = line.spans[i];
      // A field that starts a continued row loses the blanks that kept it apart from the one before.
      if (i == begin && rows.fresh()) span.content.erase(0, leading_spaces(span.content));
      if (span.width() <= rows.room()) {
        rows.put(std::move(span));
      } else if (i > begin && span.width() <= width - indent) {
        // The value goes below its label, whole.
        rows.new_row();
        rows.put(std::move(span));
      } else {
        // Either a label too wide for the room left, or a value wider than a continued row; it
        // starts in the room left on this row.
        rows.put_broken(span);
      }
    }
  }
  return std::move(rows).take();
}

std::vector<tui::Line> flow_all(const std::vector<tui::Line>& lines, std::size_t width) {
  std::vector<tui::Line> out;
  out.reserve(lines.size());
  for (const tui::Line& line : lines) {
    for (tui::Line& row : flow(line, width)) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace mirntop::ui
