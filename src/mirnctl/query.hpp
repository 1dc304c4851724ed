#pragma once

#include <filesystem>
#include <string_view>

namespace mirnctl {

// Sends one request to the daemon and prints its payload as pretty JSON on standard output, or
// "error: ..." on standard error. Returns the exit status (0 or 1).
int query_and_print(const std::filesystem::path& socket, std::string_view request);

// Prints "error: TEXT" and a line feed on standard error; returns 1.
int fail(std::string_view text);

}  // namespace mirnctl
