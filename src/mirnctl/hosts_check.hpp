#pragma once

#include "mirnctl/cli.hpp"

namespace mirnctl {

// `mirnctl hosts check [FILE]`: loads the file with the library's loader and prints every line it
// skipped (as the loader reports them, while it reads) and a summary of the names loaded on standard
// output; status 0 when no line was skipped, 1 otherwise or when the file cannot be read. Text from the
// file is shown with its control and bidirectional formatting characters escaped.
int run_hosts_check(const HostsCheck& command);

}  // namespace mirnctl
