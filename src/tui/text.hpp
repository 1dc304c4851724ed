#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/style.hpp"

namespace tui {

enum class Alignment : std::uint8_t { Left, Center, Right };

// What happens to text wider than its room: cut off silently, or cut one column earlier and marked with an
// ellipsis where the cut is (at the end, or at the start when columns are dropped there).
enum class Overflow : std::uint8_t { Clip, Ellipsis };

// A run of text in one style.
struct Span {
  std::string content;
  Style style;

  Span() = default;
  Span(std::string text) : content(std::move(text)) {}  // NOLINT: implicit on purpose
  Span(std::string_view text) : content(text) {}        // NOLINT
  Span(const char* text) : content(text) {}             // NOLINT
  Span(std::string text, Style s) : content(std::move(text)), style(s) {}

  // Measured width in columns. Every control character counts one column, as the layout of spans
  // on a line relies on that measure (the control character itself is never drawn).
  std::size_t width() const;
};

// One line of spans, with a style under all of them and an optional alignment.
struct Line {
  std::vector<Span> spans;
  Style style;
  std::optional<Alignment> alignment;

  Line() = default;
  Line(std::string text) { spans.emplace_back(std::move(text)); }  // NOLINT
  Line(std::string_view text) { spans.emplace_back(text); }        // NOLINT
  Line(const char* text) { spans.emplace_back(text); }             // NOLINT
  Line(Span span) { spans.push_back(std::move(span)); }            // NOLINT
  Line(std::vector<Span> s) : spans(std::move(s)) {}               // NOLINT
  Line(std::vector<Span> s, Style st) : spans(std::move(s)), style(st) {}

  Line& styled(Style s) & {
    style = s;
    return *this;
  }
  Line&& styled(Style s) && {
    style = s;
    return std::move(*this);
  }
  Line& aligned(Alignment a) & {
    alignment = a;
    return *this;
  }
  Line&& aligned(Alignment a) && {
    alignment = a;
    return std::move(*this);
  }
  Line& centered() & { return aligned(Alignment::Center); }
  Line&& centered() && { return std::move(*this).aligned(Alignment::Center); }
  Line& right_aligned() & { return aligned(Alignment::Right); }
  Line&& right_aligned() && { return std::move(*this).aligned(Alignment::Right); }

  // Sum of the spans' measured widths.
  std::size_t width() const;
};

// Several lines. Built from a string, the text is split at '\n' (a '\r' before it is dropped).
struct Text {
  std::vector<Line> lines;
  Style style;
  std::optional<Alignment> alignment;

  Text() = default;
  Text(std::string_view text);                                     // NOLINT
  Text(const std::string& text) : Text(std::string_view(text)) {}  // NOLINT
  Text(const char* text) : Text(std::string_view(text)) {}         // NOLINT
  Text(Span span) { lines.emplace_back(std::move(span)); }         // NOLINT
  Text(Line line) { lines.push_back(std::move(line)); }            // NOLINT
  Text(std::vector<Line> l) : lines(std::move(l)) {}               // NOLINT
  Text(std::vector<Line> l, Style s) : lines(std::move(l)), style(s) {}

  Text& styled(Style s) & {
    style = s;
    return *this;
  }
  Text&& styled(Style s) && {
    style = s;
    return std::move(*this);
  }

  // Width of the widest line, and the number of lines.
  std::size_t width() const;
  std::size_t height() const { return lines.size(); }
};

}  // namespace tui
