/*
 * Writes text and newline in one unbuffered call, then aborts without running destructors.
 */
#include "mirn/invariant.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace mirn {

void invariant_failure(std::string_view text) {
  std::string line(text);
  line += '\n';
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

}  // namespace mirn
