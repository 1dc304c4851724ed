#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What the user set for a table: a filter, and the column its rows are sorted by.
namespace mirntop {

struct TableView {
  // Rows must show this text (case aside) in one of their cells.
  std::string filter;
  // The filter line is open: typed characters go into the filter.
  bool editing = false;
  // The filter line was full: typed or pasted characters were dropped.
  bool cut = false;
  // 0 is the table's own order; n the n-th column with a sort key.
  std::size_t sort = 0;
  bool reversed = false;

  // The rows are the store's, in the store's order.
  bool plain() const { return filter.empty() && sort == 0 && !reversed; }
};

// Whether `needle` occurs in `text`, letters of either case matching each other (ASCII ones; other
// characters match themselves).
bool contains_folded(std::string_view text, std::string_view needle);

}  // namespace mirntop
