#include "mirntop/ui/columns.hpp"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

namespace mirntop::ui {
namespace {

// The narrowest a shortened text column gets: a few characters and the mark of the cut.
constexpr std::uint16_t narrowest_text = 5;

std::vector<tui::Constraint> given(std::span<const Column> columns) {
  std::vector<tui::Constraint> out;
  out.reserve(columns.size());
  for (const Column& c : columns) out.push_back(c.width);
  return out;
}

// With the given rules, every column that is not text gets its whole width.
bool fits_as_given(std::span<const Column> columns, std::uint16_t width) {
  const auto segments = tui::split_segments(0, width, 1, given(columns));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].text && segments[i].length < columns[i].width.value) return false;
  }
  return true;
}

}  // namespace

std::vector<tui::Constraint> fit_columns(std::span<const Column> columns, std::uint16_t width) {
  if (fits_as_given(columns, width)) return given(columns);

  for (std::size_t shown = columns.size(); shown >= 1; --shown) {
    const auto part = columns.first(shown);
    std::size_t fixed = shown - 1;  // the gaps
    std::size_t text_min = 0;
    for (const Column& c : part) {
      if (c.text) {
        text_min += narrowest_text;
      } else {
        fixed += c.width.value;
      }
    }
    if (fixed + text_min > width) continue;

    // The room left goes to the text columns that ask for the least first, each up to what it asks
    // for (a name gets its width before a key of 63 characters does); what is left after that goes
    // to the one that asks for the most.
    std::vector<tui::Constraint> out;
    std::vector<std::size_t> texts;
    for (std::size_t i = 0; i < shown; ++i) {
      out.push_back(tui::Constraint::Length(part[i].text ? narrowest_text : part[i].width.value));
      if (part[i].text) texts.push_back(i);
    }
    std::stable_sort(texts.begin(), texts.end(),
                     [&](std::size_t a, std::size_t b) { return part[a].width.value < part[b].width.value; });
    std::size_t room = width - fixed - text_min;
    for (std::size_t i : texts) {
      const std::size_t wanted = std::max<std::size_t>(part[i].width.value, narrowest_text) - narrowest_text;
      const std::size_t extra = std::min(room, wanted);
      room -= extra;
      out[i].value = static_cast<std::uint16_t>(out[i].value + extra);
    }
    if (!texts.empty()) out[texts.back()].value = static_cast<std::uint16_t>(out[texts.back()].value + room);
    return out;
  }
  // Not even one column and its text fit: the first column alone, cut as the table cuts it.
  return {columns.empty() ? tui::Constraint::Length(0) : columns.front().width};
}

std::uint16_t columns_width(tui::Rect area, const tui::TableState& state, std::size_t rows,
                            std::uint16_t symbol_width) {
  const std::uint16_t inner = area.width > 2 ? static_cast<std::uint16_t>(area.width - 2) : 0;
  const bool selected = state.selected() && *state.selected() < rows;
  if (!selected) return inner;
  return inner > symbol_width ? static_cast<std::uint16_t>(inner - symbol_width) : 0;
}

std::string table_title(std::string_view name, const TableView& view, std::size_t shown, std::size_t total) {
  std::string title = view.filter.empty() ? fmt::format(" {} ({}) ", name, total)
                                          : fmt::format(" {} ({} of {}) ", name, shown, total);
  if (!view.filter.empty() || view.editing)
    title += fmt::format("/{}{} ", view.filter, view.editing ? "_" : "");
  return title;
}

std::vector<std::string> sort_marked(std::vector<std::string> header, const TableView& view,
                                     std::span<const std::vector<std::size_t>> marked, bool ascii) {
  if ((view.sort == 0 && !view.reversed) || view.sort >= marked.size()) return header;
  const char* arrow = view.reversed ? (ascii ? " v" : " ▼") : (ascii ? " ^" : " ▲");
  for (std::size_t column : marked[view.sort]) {
    if (column < header.size()) header[column] += arrow;
  }
  return header;
}

}  // namespace mirntop::ui
