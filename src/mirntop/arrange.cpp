/*
 * Substring search that folds both sides one character at a time while comparing, so neither text
 * is copied.
 */
#include "mirntop/arrange.hpp"

#include <algorithm>

namespace mirntop {

bool contains_folded(std::string_view text, std::string_view needle) {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // An empty needle matches at text.begin(), so it is found in any text except an empty one, where
  // begin equals end.
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return fold(a) == fold(b); }) != text.end();
}

}  // namespace mirntop
