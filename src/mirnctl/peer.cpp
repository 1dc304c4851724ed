#include "mirnctl/peer.hpp"

#include "mirnctl/query.hpp"

namespace mirnctl {

int run_connect(const std::filesystem::path&, const Connect&) {
  return fail("connect is not available in this build");
}
int run_disconnect(const std::filesystem::path&, const Disconnect&) {
  return fail("disconnect is not available in this build");
}

}  // namespace mirnctl
