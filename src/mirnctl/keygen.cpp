#include "mirnctl/keygen.hpp"

#include "mirnctl/query.hpp"

namespace mirnctl {

int run_keygen(const Keygen&) { return fail("keygen is not available in this build"); }

}  // namespace mirnctl
