#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirntop/model/value.hpp"
#include "mirntop/tab.hpp"

// Narrowing and ordering the rows of the Peers, Sessions, Transports and Gateway tables, as the user
// asks (the Transports rows are narrowed only; a link is searched as `Tab::Links`).
namespace mirntop {

// What the user set for one table: a filter, and the column its rows are sorted by.
struct TableView {
  // Rows must contain this text (case aside) in a shown column or their full npub or address.
  std::string filter;
  // The filter line is open: typed characters go into the filter.
  bool editing = false;
  // Index into sort_columns(tab); 0 is the table's own order.
  std::size_t sort = 0;
  bool reversed = false;

  // The rows are the store's, in the store's order.
  bool plain() const { return filter.empty() && sort == 0 && !reversed; }
};

// The columns `s` cycles through, the table's own order first: for Peers LQI, then Name, SRTT, Loss,
// Goodput and Packets; for Sessions the daemon's order, then each column; for Gateway the daemon's
// order only.
std::span<const std::string_view> sort_columns(Tab tab);

// Whether `needle` occurs in `text`, ASCII letters of either case matching each other.
bool contains_folded(std::string_view text, std::string_view needle);

// Whether `needle` occurs (case aside) in one of the texts a row is found by: every cell the table
// shows of it, and its full npub or address. The texts after the first that holds it are not made.
bool found(Tab tab, model::Value item, std::string_view needle);

// The positions in `items` (the store's rows of the tab) of the rows to show, in the order to show
// them: those the filter finds, sorted stably by the sort column (rows without a value for it last,
// in either direction).
std::vector<std::size_t> arrange(Tab tab, std::span<const model::Value> items, const TableView& view);

}  // namespace mirntop
