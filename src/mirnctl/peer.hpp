#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "mirnctl/cli.hpp"
#include "mirnctl/node.hpp"

namespace mirnctl {

// The hosts file the program reads.
inline constexpr const char* default_hosts_path = "/etc/mirn/hosts";

// The npub to send for a PEER argument: a text starting with "npub1" as it is (the hosts file is not
// read), otherwise the npub the hosts file gives for that hostname (case-insensitive). When neither,
// the error is the text to print after "error: " (two lines, the hosts file path in the second).
std::expected<std::string, std::string> resolve_peer(std::string_view peer,
                                                     const std::filesystem::path& hosts_path);

// `mirnctl connect` and `mirnctl disconnect` against the node's daemon. Returns the exit status.
int run_connect(Node& node, const Connect& command,
                const std::filesystem::path& hosts_path = default_hosts_path);
int run_disconnect(Node& node, const Disconnect& command,
                   const std::filesystem::path& hosts_path = default_hosts_path);

}  // namespace mirnctl
