/*
 * Turns a PEER argument into an npub and sends the daemon a connect or disconnect request carrying
 * it. The hosts file is read on the machine running the command, even when the node is reached
 * over ssh. A name that cannot be resolved ends the command with status 1 before anything is sent.
 */
#include "mirnctl/peer.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mirn/control.hpp"
#include "mirn/upper/hosts.hpp"
#include "mirn/visible_text.hpp"
#include "mirnctl/query.hpp"

namespace mirnctl {

std::expected<std::string, std::string> resolve_peer(std::string_view peer,
                                                     const std::filesystem::path& hosts_path) {
  // Only the prefix is tested, so a hosts file entry whose name starts with "npub1" is never
  // looked up.
  if (peer.starts_with("npub1")) return std::string(peer);
  const auto hosts = mirn::upper::hosts::HostMap::load_hosts_file(hosts_path);
  if (auto npub = hosts.lookup_npub(peer)) return std::move(*npub);
  // `fail` splits the text at the line feed, so "error: " stands before the first line only.
  return std::unexpected(
      fmt::format("unknown host '{}'\nNot found in {} and not an npub.", mirn::visible_text::show(peer),
                  mirn::visible_text::show(hosts_path.native())));
}

int run_connect(Node& node, const Connect& command,
                const std::filesystem::path& hosts_path) {
  auto npub = resolve_peer(command.peer, hosts_path);
  if (!npub) return fail(npub.error());
  const nlohmann::json params = {
      {"address", command.address}, {"npub", std::move(*npub)}, {"transport", command.transport}};
  return query_and_print(node, mirn::control::build_command("connect", params));
}

int run_disconnect(Node& node, const Disconnect& command,
                   const std::filesystem::path& hosts_path) {
  auto npub = resolve_peer(command.peer, hosts_path);
  if (!npub) return fail(npub.error());
  const nlohmann::json params = {{"npub", std::move(*npub)}};
  return query_and_print(node, mirn::control::build_command("disconnect", params));
}

}  // namespace mirnctl
