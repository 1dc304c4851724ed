#pragma once

#include <string_view>

namespace mirn {

// Ends the program with a fixed text on standard error, for failures that no input can cause.
[[noreturn]] void invariant_failure(std::string_view text);

}  // namespace mirn
