#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text of a table's filter line, kept short: whatever is typed or pasted past the bound is dropped,
// so a long paste costs no more than the characters kept, and every edit touches the end of the line only.
namespace mirntop::filter_line {

// The most characters (code points) a filter holds.
inline constexpr std::size_t max_characters = 256;

// What an edit did to the line.
struct Edit {
  bool changed = false;
  // Something was left out because the line was full.
  bool cut = false;
};

// Appends the characters of `text` that a filter can hold (valid UTF-8 that is not a control or
// format character; the rest is skipped) while the line has room.
Edit append(std::string& line, std::string_view text);
// Takes the last character back.
Edit erase_last(std::string& line);
// The characters in a line (its code points; the line is valid UTF-8).
std::size_t characters(std::string_view line);

}  // namespace mirntop::filter_line
