#pragma once

#include <string>

namespace mirn::version {

// "0.3.0-dev (rev 0123456789)": release, source revision and its suffix, fixed at build time.
const std::string& short_version();

// The short version, a line feed, and "target: " with the platform triple of the build.
const std::string& long_version();

}  // namespace mirn::version
