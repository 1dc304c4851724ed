/*
 * Decides where a run's requests go and carries each one there. `node_for` settles on a target and
 * builds the `Node`, and `exchange` then takes one of two routes: through the ssh link when
 * `link_` is set, otherwise straight to one of the two local sockets. A local node never gets a
 * link, so the socket paths matter only there.
 */
#include "mirnctl/node.hpp"

#include "mirn/remote/host_url.hpp"

namespace mirnctl {

namespace remote = mirn::remote;

Node Node::local(std::filesystem::path daemon_socket, std::filesystem::path gateway_socket) {
  Node node;
  node.daemon_socket_ = std::move(daemon_socket);
  node.gateway_socket_ = std::move(gateway_socket);
  return node;
}

Node Node::over_ssh(const remote::HostUrl& url, const remote::SshSettings& settings,
                    std::optional<std::filesystem::path> gateway_socket) {
  Node node;
  node.ssh_argv_ =
      remote::ssh_argv(url, settings, {.daemon = url.socket, .gateway = std::move(gateway_socket)});
  // The arguments and failure text stay in the node because `restart_failed_link` builds the
  // replacement link from the same two values.
  node.failure_text_ = remote::LinkFailureText{.host = url.host, .remote_mirnctl = settings.remote_mirnctl};
  node.link_ = std::make_unique<remote::SshLink>(node.ssh_argv_, node.failure_text_);
  return node;
}

void Node::restart_failed_link() {
  if (link_ && link_->failed()) link_ = std::make_unique<remote::SshLink>(ssh_argv_, failure_text_);
}

std::expected<std::string, mirn::control::QueryError> Node::exchange(
    remote::Service service, std::string_view request, std::optional<std::chrono::milliseconds> answer_limit) {
  if (link_) return link_->exchange(service, request, answer_limit.value_or(remote_answer_limit));
  const auto limit = answer_limit.value_or(mirn::control::answer_deadline);
  if (service == remote::Service::Daemon) return mirn::control::exchange(daemon_socket_, request, limit);
  auto answer = mirn::control::exchange(gateway_socket_, request, limit);
  // Only a failure is reworded to name the gateway; an answer passes through unchanged.
  if (!answer) return std::unexpected(mirn::control::naming_gateway(std::move(answer.error())));
  return answer;
}

std::expected<Node, std::string> node_for(const Cli& cli, const char* mirn_host,
                                          const std::optional<std::filesystem::path>& gateway_socket) {
  std::optional<remote::HostUrl> url = cli.host;
  // An empty MIRN_HOST counts as unset. With -H or -s given it is not even parsed, so a malformed
  // value cannot fail those runs.
  if (!url && !cli.socket && mirn_host != nullptr && *mirn_host != '\0') {
    auto parsed = remote::parse_host_url(mirn_host);
    if (!parsed) return std::unexpected("MIRN_HOST: " + parsed.error().message());
    url = std::move(*parsed);
  }
  if (url && url->scheme == remote::HostUrl::Scheme::Ssh) {
    return Node::over_ssh(*url, remote::ssh_settings_from_environment(), gateway_socket);
  }
  // A URL that is not ssh still outranks -s, even when it names no socket.
  const auto daemon = url ? url->socket : cli.socket;
  return Node::local(mirn::control::control_socket_path(daemon),
                     mirn::control::gateway_socket_path(gateway_socket));
}

}  // namespace mirnctl
