#pragma once

#include <filesystem>

#include "mirnctl/cli.hpp"

namespace mirnctl {

// `mirnctl connect` and `mirnctl disconnect` against the daemon socket. Returns the exit status.
int run_connect(const std::filesystem::path& socket, const Connect& command);
int run_disconnect(const std::filesystem::path& socket, const Disconnect& command);

}  // namespace mirnctl
