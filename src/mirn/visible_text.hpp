#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text from outside (a daemon's answer, a file, an argument) made safe to show on a terminal: nothing in
// it can move the cursor, retitle or recolour the window, or reorder what is drawn around it.
namespace mirn::visible_text {

// C0 controls, DEL, C1 controls and the bidirectional formatting controls (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069).
bool is_unsafe(char32_t code_point);

// Texts longer than this many bytes, counted after escaping, are cut.
inline constexpr std::size_t default_limit = 1024;

// The text with every unsafe code point written as <U+XXXX> and every byte that is not UTF-8 as
// <0xXX>. Longer than `limit` bytes, it is cut at a character boundary and "…" is added.
std::string show(std::string_view text, std::size_t limit = default_limit);

}  // namespace mirn::visible_text
