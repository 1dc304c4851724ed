/*
 * Parses the command line and runs the one command it holds, whose return value becomes the exit
 * status. Key generation, the hosts check, replay and stdio dialling need no node and are tried
 * first. After them a node is chosen once, for metrics, record, show, connect and disconnect, so a
 * branch that uses it has to stay below node_for().
 */
#include <cstdlib>
#include <variant>

#include "mirn/control.hpp"
#include "mirnctl/cli.hpp"
#include "mirnctl/dial_stdio.hpp"
#include "mirnctl/hosts_check.hpp"
#include "mirnctl/keygen.hpp"
#include "mirnctl/metrics.hpp"
#include "mirnctl/node.hpp"
#include "mirnctl/peer.hpp"
#include "mirnctl/query.hpp"
#include "mirnctl/record.hpp"
#include "mirnctl/replay.hpp"

int main(int argc, char** argv) {
  const auto parsed = mirnctl::parse_command_line(argc, argv);
  // Without a Cli there is nothing to run, and the parser's own exit status is passed on.
  if (!parsed.cli) return parsed.exit_status;
  const mirnctl::Cli& cli = *parsed.cli;

  if (const auto* keygen = std::get_if<mirnctl::Keygen>(&cli.command)) return mirnctl::run_keygen(*keygen);
  if (const auto* check = std::get_if<mirnctl::HostsCheck>(&cli.command))
    return mirnctl::run_hosts_check(*check);
  if (const auto* replay = std::get_if<mirnctl::Replay>(&cli.command)) return mirnctl::replay::run(*replay);
  // The remote end always serves the sockets of its own machine: MIRN_HOST does not apply.
  if (const auto* dial = std::get_if<mirnctl::DialStdio>(&cli.command)) {
    return mirnctl::run_dial_stdio(mirn::control::control_socket_path(cli.socket),
                                   mirn::control::gateway_socket_path(dial->gateway_socket));
  }

  const auto* metrics = std::get_if<mirnctl::Metrics>(&cli.command);
  const auto* record = std::get_if<mirnctl::Record>(&cli.command);
  const auto* show = std::get_if<mirnctl::Show>(&cli.command);
  // The variant holds one command, so at most one of the three pointers is set. For connect and
  // disconnect the socket stays nullopt.
  const auto gateway_socket = metrics != nullptr  ? metrics->gateway_socket
                              : record != nullptr ? record->gateway_socket
                              : show != nullptr   ? show->gateway_socket
                                                  : std::nullopt;
  auto node = mirnctl::node_for(cli, std::getenv("MIRN_HOST"), gateway_socket);
  if (!node) {
    (void)mirnctl::fail(node.error());
    // The result of fail() is dropped in favour of status 2.
    return 2;
  }
  if (metrics != nullptr) return mirnctl::metrics::run(*metrics, *node);
  if (record != nullptr) return mirnctl::record::run(*record, *node);
  if (show != nullptr) {
    return mirnctl::query_and_print(
        *node, mirn::control::bare_request(show->command->daemon_name),
        show->compact ? mirn::response_text::Layout::Compact : mirn::response_text::Layout::Pretty,
        show->command->service);
  }
  if (const auto* connect = std::get_if<mirnctl::Connect>(&cli.command))
    return mirnctl::run_connect(*node, *connect);
  // The alternative left over: std::get throws std::bad_variant_access if a command type without a
  // branch above gets here.
  return mirnctl::run_disconnect(*node, std::get<mirnctl::Disconnect>(cli.command));
}
