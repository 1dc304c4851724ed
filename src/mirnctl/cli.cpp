#include "mirnctl/cli.hpp"

#include <cstdio>
#include <iostream>
#include <vector>

#include <CLI/CLI.hpp>

#include "mirn/version.hpp"

namespace mirnctl {
namespace {

constexpr const char* peer_help = "Peer identifier: npub (bech32) or hostname from /etc/mirn/hosts";

// The help of one level, with its full command path in the usage line. (CLI::App::help() would
// describe the subcommand that was parsed instead, which is the help command itself.)
std::string help_text(const CLI::App& level, const std::string& full_name) {
  return level.get_formatter()->make_help(&level, full_name, CLI::AppFormatMode::Normal);
}

// Every level that has subcommands gets `help [COMMAND]...`, as users of such tools expect:
// `mirnctl help show status` prints the help of `mirnctl show status`.
CLI::App* add_help_command(CLI::App& level) {
  CLI::App* help = level.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help->prefix_command();  // words that name no subcommand are kept, not rejected
  return help;
}

// Prints the help of the level named by the words after `help`. The parser takes those words as the
// subcommands they name, so the target is the deepest subcommand parsed below `level`; a word that
// names no subcommand is left over and is a usage error.
int run_help(const CLI::App& level, std::string full_name, const CLI::App& help) {
  if (!help.remaining().empty()) {
    std::cerr << "error: unrecognized subcommand '" << help.remaining().front() << "'\n\n"
              << help_text(level, full_name) << std::flush;
    return 2;
  }
  const CLI::App* target = &level;
  for (;;) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : target->get_subcommands()) {
      if (sub != &help && sub->get_name() != "help") next = sub;
    }
    if (next == nullptr) break;
    full_name += " " + next->get_name();
    target = next;
  }
  std::cout << help_text(*target, full_name) << std::flush;
  return 0;
}

}  // namespace

ParseResult parse_command_line(int argc, const char* const* argv) {
  CLI::App app{"Control a running MIRN daemon", "mirnctl"};
  app.formatter(std::make_shared<CLI::Formatter>());
  app.get_formatter()->column_width(36);

  Cli cli{.socket = std::nullopt, .command = Show{nullptr}};
  std::string socket;
  app.add_option("-s,--socket", socket, "Control socket path override")->type_name("SOCKET");
  bool short_version = false;
  bool long_version = false;
  app.add_flag("-V", short_version, "Print version");
  app.add_flag("--version", long_version, "Print version and target");

  CLI::App* show = app.add_subcommand("show", "Show node information");
  std::vector<std::pair<CLI::App*, const ShowCommand*>> show_subcommands;
  for (const auto& command : show_commands) {
    show_subcommands.emplace_back(show->add_subcommand(command.name, command.help), &command);
  }
  CLI::App* show_help = add_help_command(*show);

  Keygen keygen;
  CLI::App* keygen_cmd = app.add_subcommand("keygen", "Generate a new MIRN identity keypair");
  std::string dir = keygen.dir;
  keygen_cmd->add_option("-d,--dir", dir, "Output directory for mirn.key and mirn.pub")
      ->type_name("DIR")
      ->capture_default_str();
  keygen_cmd->add_flag("-f,--force", keygen.force, "Overwrite existing key files");
  keygen_cmd->add_flag("-s,--stdout", keygen.stdout,
                       "Print nsec and npub to stdout instead of writing files");

  Connect connect;
  CLI::App* connect_cmd = app.add_subcommand("connect", "Connect to a peer");
  connect_cmd->add_option("PEER", connect.peer, peer_help)->required()->type_name("");
  connect_cmd->add_option("ADDRESS", connect.address, "Transport address (e.g., \"192.168.1.1:2121\")")
      ->required()
      ->type_name("");
  connect_cmd->add_option("TRANSPORT", connect.transport, "Transport type: udp, tcp, tor, ethernet")
      ->required()
      ->type_name("");

  Disconnect disconnect;
  CLI::App* disconnect_cmd = app.add_subcommand("disconnect", "Disconnect a peer");
  disconnect_cmd->add_option("PEER", disconnect.peer, peer_help)->required()->type_name("");

  HostsCheck hosts_check;
  CLI::App* hosts_cmd = app.add_subcommand("hosts", "Inspect the hosts file");
  CLI::App* hosts_check_cmd = hosts_cmd->add_subcommand(
      "check", "Report the lines of a hosts file that are skipped, and the names loaded");
  std::string hosts_file = hosts_check.file;
  hosts_check_cmd->add_option("FILE", hosts_file, "Hosts file to check")
      ->type_name("")
      ->capture_default_str();
  CLI::App* hosts_help = add_help_command(*hosts_cmd);

  CLI::App* top_help = add_help_command(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // `help connect` names a subcommand whose required arguments are missing: that is no error.
    if (top_help->parsed()) return {std::nullopt, run_help(app, "mirnctl", *top_help)};
    if (show_help->parsed()) return {std::nullopt, run_help(*show, "mirnctl show", *show_help)};
    if (hosts_help->parsed()) return {std::nullopt, run_help(*hosts_cmd, "mirnctl hosts", *hosts_help)};
    const int status = app.exit(e, std::cout, std::cerr);
    return {std::nullopt, status == 0 ? 0 : 2};
  }

  if (short_version || long_version) {
    std::cout << "mirnctl " << (long_version ? mirn::version::long_version() : mirn::version::short_version())
              << '\n'
              << std::flush;
    return {std::nullopt, 0};
  }
  if (!socket.empty() || app.count("--socket") > 0) cli.socket = std::filesystem::path(socket);

  if (top_help->parsed()) return {std::nullopt, run_help(app, "mirnctl", *top_help)};
  if (show->parsed()) {
    if (show_help->parsed()) return {std::nullopt, run_help(*show, "mirnctl show", *show_help)};
    for (const auto& [sub, command] : show_subcommands) {
      if (sub->parsed()) {
        cli.command = Show{command};
        return {std::move(cli), 0};
      }
    }
    std::cerr << help_text(*show, "mirnctl show") << std::flush;
    return {std::nullopt, 2};
  }
  if (keygen_cmd->parsed()) {
    keygen.dir = dir;
    cli.command = keygen;
    return {std::move(cli), 0};
  }
  if (connect_cmd->parsed()) {
    cli.command = std::move(connect);
    return {std::move(cli), 0};
  }
  if (disconnect_cmd->parsed()) {
    cli.command = std::move(disconnect);
    return {std::move(cli), 0};
  }
  if (hosts_cmd->parsed()) {
    if (hosts_help->parsed()) return {std::nullopt, run_help(*hosts_cmd, "mirnctl hosts", *hosts_help)};
    if (hosts_check_cmd->parsed()) {
      hosts_check.file = hosts_file;
      cli.command = std::move(hosts_check);
      return {std::move(cli), 0};
    }
    std::cerr << help_text(*hosts_cmd, "mirnctl hosts") << std::flush;
    return {std::nullopt, 2};
  }
  std::cerr << help_text(app, "mirnctl") << std::flush;
  return {std::nullopt, 2};
}

}  // namespace mirnctl
