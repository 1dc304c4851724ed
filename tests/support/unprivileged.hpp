#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace support {

// Runs `body` in a forked child that cannot open `socket`: as root (which passes every permission check)
// the child drops to uid/gid 65534; otherwise it takes all permissions off the socket file. Returns the
// text `body` produced, or nothing when the child could not drop its privileges or died.
std::optional<std::string> run_without_access(const std::filesystem::path& socket,
                                              const std::function<std::string()>& body);

}  // namespace support
