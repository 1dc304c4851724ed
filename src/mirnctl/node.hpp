#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/control.hpp"
#include "mirn/remote/dial_protocol.hpp"
#include "mirn/remote/ssh_command.hpp"
#include "mirn/remote/ssh_link.hpp"
#include "mirnctl/cli.hpp"

namespace mirnctl {

// Where the requests of one run go: the sockets on this machine, or a remote node through one ssh
// child that lives for the whole run.
class Node {
 public:
  static Node local(std::filesystem::path daemon_socket, std::filesystem::path gateway_socket);
  // The daemon socket is the URL's path, the gateway's `gateway_socket`; either, when absent, is the
  // remote end's default.
  static Node over_ssh(const mirn::remote::HostUrl& url, const mirn::remote::SshSettings& settings,
                       std::optional<std::filesystem::path> gateway_socket);

  // One request to the daemon or the gateway, and its answer line (as control::exchange gives it). With
  // `answer_limit` the answer must arrive within that time, else within the usual deadline.
  std::expected<std::string, mirn::control::QueryError> exchange(
      mirn::remote::Service service, std::string_view request,
      std::optional<std::chrono::milliseconds> answer_limit = std::nullopt);
  // Over ssh, a link whose child has failed is replaced, so that the next exchange starts a new ssh:
  // a long run (record) outlives a dropped connection. Anything else is left as it is.
  void restart_failed_link();

 private:
  Node() = default;
  std::filesystem::path daemon_socket_;
  std::filesystem::path gateway_socket_;
  std::vector<std::string> ssh_argv_;
  mirn::remote::LinkFailureText failure_text_;
  std::unique_ptr<mirn::remote::SshLink> link_;
};

// An answer over ssh may take the remote end's whole deadline and still arrive: the link waits this
// much longer, so that the remote's own time-out is what the user sees.
inline constexpr std::chrono::milliseconds remote_answer_limit =
    mirn::control::answer_deadline + mirn::control::io_timeout;

// The node a command talks to: -H, else -s, else MIRN_HOST (`mirn_host`, null when unset), else the
// discovered local sockets. `gateway_socket` is the gateway socket named on the command line. The error
// is the text after "error: " (MIRN_HOST holds no valid URL).
std::expected<Node, std::string> node_for(const Cli& cli, const char* mirn_host,
                                          const std::optional<std::filesystem::path>& gateway_socket);

}  // namespace mirnctl
