#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/remote/host_url.hpp"

// The command line of the ssh child that reaches a remote node: the system's OpenSSH client, which
// reads ~/.ssh/config, known_hosts and the agent as it always does, running `mirnctl dial-stdio` there.
namespace mirn::remote {

struct SshSettings {
  std::string program = "ssh";             // MIRN_SSH: the client, a path or a name on PATH
  std::vector<std::string> options;        // MIRN_SSH_OPTIONS, split at blanks: before ours, so they win
  std::string remote_mirnctl = "mirnctl";  // MIRN_REMOTE_MIRNCTL: the program run on the remote side
};

// The settings with the three variables applied (each as `getenv` gives it; null when unset).
SshSettings ssh_settings(const char* program, const char* options, const char* remote_mirnctl);
SshSettings ssh_settings_from_environment();

// The sockets the remote end connects to; nothing lets it find its own default.
struct RemoteSockets {
  std::optional<std::filesystem::path> daemon;
  std::optional<std::filesystem::path> gateway;
};

// One word for a POSIX shell: in single quotes, each quote inside written as '\''. Whatever the word
// holds, the remote shell sees exactly it, and runs nothing of it.
std::string shell_quote(std::string_view word);

// `ssh OPTIONS... -T -o BatchMode=yes -o ConnectTimeout=10 [-p PORT] [-l USER] HOST -- 'mirnctl'
// 'dial-stdio' ['--socket=PATH'] ['--gateway-socket=PATH']`. The host never starts with '-'
// (parse_host_url refuses that), and `--` ends ssh's options before the remote command.
std::vector<std::string> ssh_argv(const HostUrl& url, const SshSettings& settings,
                                  const RemoteSockets& sockets);

}  // namespace mirn::remote
