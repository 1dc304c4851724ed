#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Reading and writing JSON text in the one form both programs use: object members in ascending byte
// order of their keys, integers exact and other numbers in the shortest form that reads back as the
// same double. Strings carry the escapes JSON requires and also escape what a terminal would act on.
namespace mirn::json_text {

// Deeper nesting than this is refused while parsing, so that nothing that walks a parsed value
// (writing, copying, comparing) can run out of stack, whatever a peer sends.
inline constexpr std::size_t max_depth = 512;

// Parses exactly one JSON value (white space around it allowed). The error is the reader's
// description, naming line and column, with control characters shown as <U+XXXX>. A number beyond the
// largest double (1e400, -1e999) reads as an infinity of its sign, as Python reads it; one below the
// smallest reads as zero.
std::expected<nlohmann::json, std::string> parse(std::string_view text);

// For a JSON number text (the grammar exactly) too large for a double: the infinity of its sign. Nothing
// for any other text.
std::optional<double> infinite_number(std::string_view token);

// No white space at all.
void write_compact(std::string& out, const nlohmann::json& value);
std::string compact(const nlohmann::json& value);

// One member or element per line, two blanks of indent per level, "key": value, empty containers as
// {} and [], no final line feed.
void write_pretty(std::string& out, const nlohmann::json& value);
std::string pretty(const nlohmann::json& value);

// A JSON string literal with its quotes. Besides the quote, the backslash and the C0 controls, DEL, the
// C1 controls and the bidirectional controls are written as \uXXXX: the same value, and safe to show.
void write_string(std::string& out, std::string_view text);

// A float as ECMAScript's Number::toString writes it (shortest round-trip digits; plain notation for
// 1e-6 <= |x| < 1e21, otherwise d.ddde+N or d.ddde-N), with ".0" after a text that would read back as
// an integer, and the sign of -0.0 kept. JSON carries no infinity: one is written as the largest double
// of its sign (-1.7976931348623157e+308), as jq writes it. NaN is null.
void write_number(std::string& out, double value);

}  // namespace mirn::json_text
