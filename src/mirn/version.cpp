/*
 * Builds both version texts from the build constants, each once on first use, so the returned
 * references stay valid and later calls format nothing.
 */
#include "mirn/version.hpp"

#include <fmt/format.h>

#include "mirn/build_info.hpp"

namespace mirn::version {

const std::string& short_version() {
  static const std::string text =
      fmt::format("{} (rev {}{})", build_info::release, build_info::revision, build_info::revision_suffix);
  return text;
}

const std::string& long_version() {
  static const std::string text = fmt::format("{}\ntarget: {}", short_version(), build_info::target_triple);
  return text;
}

}  // namespace mirn::version
