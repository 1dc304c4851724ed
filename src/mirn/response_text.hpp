#pragma once

#include <expected>
#include <string>
#include <string_view>

// What the control client prints for an answer line: the payload ("data", or the whole answer when it
// has none) as pretty JSON, or the text of the failure.
namespace mirn::response_text {

// The answer line as read by `control::exchange`. The error is "invalid response JSON: ..." or the
// daemon's message ("unknown error" when it gave none).
//
// Large answers take a SIMD parser's fast path; anything that path does not take as it is (numbers
// beyond 64 bits, errors, deep nesting) goes through `reference_pretty_payload`, which defines the
// result. Both give the same text for every answer.
// Pass a string with at least 64 bytes of spare capacity (as `exchange` returns) to save a copy.
std::expected<std::string, std::string> pretty_payload(const std::string& line);

// The same through the JSON value model: parse, `control::response_payload`, pretty writer.
std::expected<std::string, std::string> reference_pretty_payload(std::string_view line);

}  // namespace mirn::response_text
