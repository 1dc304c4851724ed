#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What the control client prints for an answer line: the payload ("data", or the whole answer when it
// has none) as pretty or compact JSON, or the text of the failure.
namespace mirn::response_text {

// Pretty: as `json_text::write_pretty`. Compact: as `json_text::write_compact`, all on one line.
enum class Layout { Pretty, Compact };

// The answer line as read by `control::exchange`. The error is "invalid response JSON: ..." or the
// daemon's message, made visible and cut (`visible_text::show`), or "unknown error" when it gave none.
//
// Answers take a fast path that writes straight from the answer's text (`write_payload_fast`); what it
// does not take as it is (errors, nesting deeper than the limit, a byte order mark) goes through
// `reference_payload_text`, which defines the result. Both give the same text for every answer.
// Pass a string with at least 64 bytes of spare capacity (as `exchange` returns) to save a copy.
std::expected<std::string, std::string> payload_text(const std::string& line, Layout layout = Layout::Pretty);

// The same text handed to `sink` in pieces of about a megabyte, so that a large answer is never held
// twice. Writing stops early when the sink returns false; the result is then false.
using Sink = std::function<bool(std::string_view)>;
std::expected<bool, std::string> write_payload(const std::string& line, Layout layout, const Sink& sink);

// The fast path alone: it checks the line as json_text::parse would read it, then writes the payload
// from the text with no tree, in the order of the keys. Nothing when it leaves the line to the reference.
std::optional<std::expected<bool, std::string>> write_payload_fast(const std::string& line, Layout layout,
                                                                  const Sink& sink);

// The same through the JSON value model: parse, `control::response_payload`, the writer of the layout.
std::expected<std::string, std::string> reference_payload_text(std::string_view line,
                                                              Layout layout = Layout::Pretty);

}  // namespace mirn::response_text
