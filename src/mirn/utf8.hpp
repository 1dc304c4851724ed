#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace mirn::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// The code point that starts at `pos` and its length in bytes, or nothing when the bytes there are not
// well-formed UTF-8.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};
std::optional<Decoded> decode(std::string_view bytes, std::size_t pos);

}  // namespace mirn::utf8
