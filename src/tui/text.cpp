/*
 * Measures spans, lines and whole texts in layout columns, each level building on the one below,
 * and splits a string into lines.
 */
#include "tui/text.hpp"

#include <algorithm>

#include "tui/unicode.hpp"

namespace tui {

std::size_t Span::width() const {
  return unicode::measured_width(content);
}

std::size_t Line::width() const {
  std::size_t w = 0;
  for (const Span& s : spans) w += s.width();
  return w;
}

// An empty string gives no lines, and a final '\n' adds none: "a\n\nb\n" becomes "a", "" and "b".
Text::Text(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (last) break;
    start = end + 1;
  }
}

std::size_t Text::width() const {
  std::size_t w = 0;
  for (const Line& l : lines) w = std::max(w, l.width());
  return w;
}

}  // namespace tui
