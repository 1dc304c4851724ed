#pragma once

#include <string>
#include <string_view>

#include "mirn/remote/dial_protocol.hpp"
#include "mirn/response_text.hpp"

namespace mirnctl {

class Node;

// Sends one request to the daemon (or the gateway) and prints its payload as JSON in the given layout
// on standard output, or "error: ..." on standard error. Returns the exit status (0 or 1).
int query_and_print(Node& node, std::string_view request,
                    mirn::response_text::Layout layout = mirn::response_text::Layout::Pretty,
                    mirn::remote::Service service = mirn::remote::Service::Daemon);

// Prints the payload of an answer line (as `control::exchange` returns it, or as recorded) in the given
// layout on standard output, or "error: ..." for an error answer. Returns the exit status (0 or 1).
int print_answer(const std::string& line, mirn::response_text::Layout layout = mirn::response_text::Layout::Pretty);

// Prints "error: TEXT" and a line feed on standard error, each line of TEXT through
// `visible_text::show`; returns 1.
int fail(std::string_view text);
// The same for a warning: "warning: " before it, and the program goes on.
void warn(std::string_view text);

// Writes all of the text to standard output. Returns 0, or 1 after `output_failure`.
int print(std::string_view text);

// For a failed write to standard output: "error: cannot write to standard output: ..." (nothing when
// the reader has closed the pipe). Returns 1.
int output_failure(int error_number);

}  // namespace mirnctl
