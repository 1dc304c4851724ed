#pragma once

#include <unistd.h>

#include <filesystem>

namespace mirnctl {

// `mirnctl dial-stdio`, the remote end of `-H ssh://...`: each request line read from `in` is sent to
// the daemon's socket (or the gateway's, for a line starting with "@gateway "), one connection each,
// and its answer written to `out` as exactly one line. It ends, with status 0, when `in` closes, and
// with status 1 when `out` can no longer be written.
int run_dial_stdio(const std::filesystem::path& daemon_socket, const std::filesystem::path& gateway_socket,
                   int in = STDIN_FILENO, int out = STDOUT_FILENO);

}  // namespace mirnctl
