/*
 * Reads test vector files into rows that map each column name of the header line to that row's
 * text, and converts between hex text and bytes. Cells stay plain strings, so a test converts them
 * itself, with hex for byte columns.
 */
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Reading the tab-separated test vectors under MIRN_VECTORS_DIR (one header line, no quoting).
namespace vectors {

using Row = std::map<std::string, std::string>;

inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, '\t')) cells.push_back(cell);
  // getline reports no empty cell after a final tab: "a\t" would give one cell, and this adds the
  // second.
  if (!line.empty() && line.back() == '\t') cells.emplace_back();
  return cells;
}

inline std::vector<Row> load(const std::string& name) {
  std::ifstream in(std::string(MIRN_VECTORS_DIR) + "/" + name);
  if (!in) throw std::runtime_error("missing vector file " + name);
  std::string line;
  std::getline(in, line);
  const auto header = split_tabs(line);
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto cells = split_tabs(line);
    Row row;
    // A short row gets "" for its missing cells, and cells beyond the header are dropped.
    for (std::size_t i = 0; i < header.size(); ++i) row[header[i]] = i < cells.size() ? cells[i] : "";
    rows.push_back(std::move(row));
  }
  return rows;
}

inline std::vector<std::uint8_t> hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  // An odd last digit is ignored. A pair that does not start as a hex number makes stoi throw.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string hex_text(const std::uint8_t* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

template <typename Bytes>
std::string hex_text(const Bytes& bytes) {
  return hex_text(bytes.data(), bytes.size());
}

}  // namespace vectors
