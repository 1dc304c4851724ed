#include <variant>

#include "mirn/control.hpp"
#include "mirnctl/cli.hpp"
#include "mirnctl/hosts_check.hpp"
#include "mirnctl/keygen.hpp"
#include "mirnctl/metrics.hpp"
#include "mirnctl/peer.hpp"
#include "mirnctl/query.hpp"
#include "mirnctl/record.hpp"
#include "mirnctl/replay.hpp"

int main(int argc, char** argv) {
  const auto parsed = mirnctl::parse_command_line(argc, argv);
  if (!parsed.cli) return parsed.exit_status;
  const mirnctl::Cli& cli = *parsed.cli;

  if (const auto* keygen = std::get_if<mirnctl::Keygen>(&cli.command)) return mirnctl::run_keygen(*keygen);
  if (const auto* check = std::get_if<mirnctl::HostsCheck>(&cli.command))
    return mirnctl::run_hosts_check(*check);

  if (const auto* replay = std::get_if<mirnctl::Replay>(&cli.command)) return mirnctl::replay::run(*replay);

  const auto socket = mirn::control::control_socket_path(cli.socket);
  if (const auto* record = std::get_if<mirnctl::Record>(&cli.command)) return mirnctl::record::run(*record, socket);
  if (const auto* metrics = std::get_if<mirnctl::Metrics>(&cli.command)) {
    return mirnctl::metrics::run(*metrics, socket);
  }
  if (const auto* show = std::get_if<mirnctl::Show>(&cli.command)) {
    return mirnctl::query_and_print(socket, mirn::control::bare_request(show->command->daemon_name),
                                    show->compact ? mirn::response_text::Layout::Compact
                                                  : mirn::response_text::Layout::Pretty);
  }
  if (const auto* connect = std::get_if<mirnctl::Connect>(&cli.command))
    return mirnctl::run_connect(socket, *connect);
  return mirnctl::run_disconnect(socket, std::get<mirnctl::Disconnect>(cli.command));
}
