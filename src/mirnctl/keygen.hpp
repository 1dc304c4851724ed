#pragma once

#include "mirnctl/cli.hpp"

namespace mirnctl {

// `mirnctl keygen`: makes a new identity and writes the key files, or prints the keys. Returns the exit
// status.
int run_keygen(const Keygen& options);

}  // namespace mirnctl
