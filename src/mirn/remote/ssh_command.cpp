#include "mirn/remote/ssh_command.hpp"

#include <cstdlib>

namespace mirn::remote {

SshSettings ssh_settings(const char* program, const char* options, const char* remote_mirnctl) {
  SshSettings settings;
  if (program != nullptr && *program != '\0') settings.program = program;
  if (remote_mirnctl != nullptr && *remote_mirnctl != '\0') settings.remote_mirnctl = remote_mirnctl;
  if (options != nullptr) {
    std::string_view rest = options;
    constexpr std::string_view blanks = " \t\n";
    while (!rest.empty()) {
      const auto start = rest.find_first_not_of(blanks);
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const auto end = rest.find_first_of(blanks);
      settings.options.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
  }
  return settings;
}

SshSettings ssh_settings_from_environment() {
  return ssh_settings(std::getenv("MIRN_SSH"), std::getenv("MIRN_SSH_OPTIONS"),
                      std::getenv("MIRN_REMOTE_MIRNCTL"));
}

std::string shell_quote(std::string_view word) {
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::vector<std::string> ssh_argv(const HostUrl& url, const SshSettings& settings,
                                  const RemoteSockets& sockets) {
  std::vector<std::string> argv{settings.program};
  argv.insert(argv.end(), settings.options.begin(), settings.options.end());
  // No terminal, never a prompt (a password or an unknown host key fails instead of waiting), and a
  // host that does not answer is given up on. Host keys are checked as the user's configuration says.
  argv.insert(argv.end(), {"-T", "-o", "BatchMode=yes", "-o", "ConnectTimeout=10"});
  if (url.port) argv.insert(argv.end(), {"-p", std::to_string(*url.port)});
  if (url.user) argv.insert(argv.end(), {"-l", *url.user});
  argv.push_back(url.host);
  argv.push_back("--");
  // ssh joins the words after `--` with blanks into one command for the remote shell: each is quoted.
  std::string command = shell_quote(settings.remote_mirnctl) + " " + shell_quote("dial-stdio");
  if (sockets.daemon) command += " " + shell_quote("--socket=" + sockets.daemon->native());
  if (sockets.gateway) command += " " + shell_quote("--gateway-socket=" + sockets.gateway->native());
  argv.push_back(std::move(command));
  return argv;
}

}  // namespace mirn::remote
