/*
 * Turns the arguments of `mirnctl` into one command for the caller to run, or into finished output
 * and an exit code. `parse_command_line` describes the commands and options to CLI11, lets it
 * parse, then converts the text it collected into the fields of the chosen command. Help, version
 * and errors are printed here and come back as a result without a command. The helpers before it
 * word the errors: `parsed_levels` finds how deep the parser went, `unexpected_argument` and
 * `run_help` pick the word at fault, `near_miss` looks for a suggestion, and `usage_error` writes
 * the message. They read state that CLI11 leaves in the `App` objects, so they give useful answers
 * only after `parse` has run, even if it threw.
 */
#include "mirnctl/cli.hpp"

#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "mirn/fd.hpp"
#include "mirn/utf8.hpp"
#include "mirn/version.hpp"
#include "mirn/visible_text.hpp"
#include "mirnctl/query.hpp"
#include "mirnctl/record.hpp"
#include "mirnctl/replay.hpp"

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

// The smallest number of single-character insertions, deletions and substitutions from a to b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the edit table is kept instead of the whole of it. After round i, row[j] is the
  // distance from the first i characters of a to the first j of b. Swapped neighbours cost 2, as
  // "shwo" to "show" does, because there is no operation for a swap.
  std::vector<std::size_t> row(b.size() + 1);
  // The row for an empty a: j insertions make the first j characters of b.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the value the previous row had at j - 1. It has to be saved because row[j - 1] is
    // overwritten before row[j] is computed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // In order: drop a[i - 1], insert b[j - 1], or pair the two, which is free when they are
      // equal. At this point row[j] is still the previous row's value, while row[j - 1] is already
      // this row's.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The candidate closest to what was typed, when it is close enough to be a slip of the keyboard.
std::optional<std::string> near_miss(std::string_view typed, const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  // One more than the distance allowed, since the test below is strict. A word of one character
  // allows 0 edits, two or three characters allow 1, and four or more allow 2; without the
  // scaling, a word of two letters would match any other of that length.
  std::size_t best_distance = std::min<std::size_t>(2, typed.size() / 2) + 1;
  for (const auto& candidate : candidates) {
    const std::size_t distance = edit_distance(typed, candidate);
    // Strictly closer, so that among equally close candidates the first in the list is kept.
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

std::vector<std::string> subcommand_names(CLI::App& level) {
  std::vector<std::string> names;
  // The overload with a filter goes through the subcommands that are defined; the one without
  // arguments gives those that were parsed. The filter that accepts all is therefore needed to get
  // the full list.
  for (const CLI::App* sub : level.get_subcommands([](CLI::App*) { return true; })) names.push_back(sub->get_name());
  return names;
}

// Every command-line error reads the same: what was wrong, a near miss if there is one, and where the
// help is. The texts quote the user's words, so they are shown through visible_text.
int usage_error(std::string_view what, const std::optional<std::string>& suggestion, std::string_view command) {
  // For `mirnctl shwo` the text is "error: unrecognized subcommand 'shwo'", "did you mean 'show'?"
  // and "Try 'mirnctl --help'.", a line each. It is put together first and handed over in one
  // call.
  std::string text = fmt::format("error: {}\n", what);
  if (suggestion) text += fmt::format("did you mean '{}'?\n", *suggestion);
  text += fmt::format("Try '{} --help'.\n", command);
  (void)mirn::write_all(STDERR_FILENO, text);
  // The exit code for wrong usage, the same as in `missing_subcommand`. Callers return it beside
  // an empty command, so nothing is run.
  return 2;
}

// A level that wants a subcommand and got none: its help on standard error, after the error line.
int missing_subcommand(const CLI::App& level, const std::string& full_name) {
  (void)mirn::write_all(STDERR_FILENO, "error: a subcommand is required\n\n" + help_text(level, full_name));
  return 2;
}

// The levels the parser went into, from the top, each with its full command path.
std::vector<std::pair<CLI::App*, std::string>> parsed_levels(CLI::App& app) {
  // `mirnctl show status` gives three entries: "mirnctl", "mirnctl show" and "mirnctl show
  // status". The app itself is put in first, so the list is never empty and callers may use back()
  // without a check.
  std::vector<std::pair<CLI::App*, std::string>> levels{{&app, app.get_name()}};
  for (;;) {
    // Without a filter this lists the subcommands parsed at the level. When there are several, the
    // last one is followed.
    const auto subs = levels.back().first->get_subcommands();
    if (subs.empty()) return levels;
    levels.emplace_back(subs.back(), levels.back().second + " " + subs.back()->get_name());
  }
}

// An argument the parser had no place for, named as what it looks like at the level where it stands.
int unexpected_argument(CLI::App& app) {
  const auto levels = parsed_levels(app);
  // From the deepest level up, so the message names the most specific command that has a word left
  // over.
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    auto& [level, path] = *it;
    const auto left = level->remaining();
    if (left.empty()) continue;
    const std::string& word = left.front();
    const std::string shown = mirn::visible_text::show(word);
    // The raw word is used for the test and for the near miss, and the escaped one only for
    // display; escapes would otherwise count as typed characters.
    if (word.starts_with("-")) {
      std::vector<std::string> names;
      // Options of the levels above are candidates too, so a misspelt global option is recognised
      // after a subcommand. CLI11 keeps long names without their dashes; they are put back because
      // `word` still has its own and the distance is taken over both.
      for (auto up = it; up != levels.rend(); ++up) {
        for (const CLI::Option* option : up->first->get_options()) {
          for (const auto& name : option->get_lnames()) names.push_back("--" + name);
        }
      }
      return usage_error(fmt::format("unrecognized option '{}'", shown), near_miss(word, names), path);
    }
    // Where subcommands exist, a stray word is taken for a misspelt one. A level without them,
    // such as `connect`, reports a surplus argument and has nothing to suggest.
    auto names = subcommand_names(*level);
    if (!names.empty()) {
      return usage_error(fmt::format("unrecognized subcommand '{}'", shown), near_miss(word, names), path);
    }
    return usage_error(fmt::format("unexpected argument '{}'", shown), std::nullopt, path);
  }
  return usage_error("unexpected argument", std::nullopt, app.get_name());
}

// Prints the help of the level named by the words after `help`. The parser takes those words as the
// subcommands they name, so the target is the deepest subcommand parsed below `level`; a word that
// names no subcommand is left over and is a usage error.
int run_help(CLI::App& level, std::string full_name, const CLI::App& help) {
  CLI::App* target = &level;
  for (;;) {
    CLI::App* next = nullptr;
    for (CLI::App* sub : target->get_subcommands()) {
      // The help commands are passed over, since they are among the parsed subcommands as well and
      // following one would end in the help of `help` itself.
      if (sub != &help && sub->get_name() != "help") next = sub;
    }
    if (next == nullptr) break;
    full_name += " " + next->get_name();
    target = next;
  }
  // Unknown words can be left in two places: with the help command, as in `help bogus`, or with
  // the target, as in `help show bogus`. When the target is still `level`, the recursive call
  // finds the help command's words a second time; that does no harm, as only the first word is
  // reported.
  std::vector<std::string> left = help.remaining();
  for (const auto& word : target->remaining(true)) left.push_back(word);
  if (!left.empty()) {
    return usage_error(fmt::format("unrecognized subcommand '{}'", mirn::visible_text::show(left.front())),
                       near_miss(left.front(), subcommand_names(*target)), full_name);
  }
  return print(help_text(*target, full_name));
}

// Texts that go to the daemon as JSON strings must be UTF-8; they are checked before anything is sent.
std::optional<int> refuse_non_utf8(std::string_view command, std::initializer_list<std::pair<const char*, const std::string*>> arguments) {
  for (const auto& [name, value] : arguments) {
    // The first argument that fails is reported and ends the check. The value returned is then the
    // exit code, with the message already printed; an empty result means the caller may go on.
    if (!mirn::utf8::is_valid(*value)) {
      return usage_error(fmt::format("{} is not valid UTF-8: '{}'", name, mirn::visible_text::show(*value)),
                         std::nullopt, command);
    }
  }
  return std::nullopt;
}

// CLI11 says "--dir: 1 required DIR missing" for an option without its value.
std::string parse_error_text(const CLI::ParseError& e) {
  const std::string what = mirn::visible_text::show(e.what());
  // The leading "-" limits this to options; a missing positional such as PEER keeps CLI11's
  // wording.
  if (const auto colon = what.find(": "); colon != std::string::npos && what.ends_with(" missing") &&
                                          what.starts_with("-")) {
    // " missing" has 8 characters. For the text above, of 29 characters, the first 21 are kept,
    // the last space before their end is at 17, and what follows it is "DIR". The result reads
    // "option '--dir' needs a value (DIR)".
    const auto type = what.substr(0, what.size() - 8).substr(what.rfind(' ', what.size() - 9) + 1);
    return fmt::format("option '{}' needs a value ({})", what.substr(0, colon), type);
  }
  return what;
}

}  // namespace

// Returns a command with code 0, or no command and the exit code of what has been printed. CLI11
// keeps references to the variables given to add_option and add_flag, so these locals must stay
// alive and in place until `parse` is done. Values that need more than CLI11's own checks are read
// as plain strings and converted afterwards, which lets their errors go through `usage_error`.
ParseResult parse_command_line(int argc, const char* const* argv) {
  CLI::App app{"Control a running MIRN daemon", "mirnctl"};
  app.formatter(std::make_shared<CLI::Formatter>());
  app.get_formatter()->column_width(36);

  // The null Show only fills the field. Each return that hands out `cli` assigns a real command
  // first.
  Cli cli{.socket = std::nullopt, .command = Show{nullptr}};
  std::string socket;
  // The socket is a global option; it is also taken after the commands that talk to the daemon.
  std::vector<CLI::Option*> socket_options;
  const auto add_socket_option = [&](CLI::App& level) {
    // An option of the app is not accepted after a subcommand by default, so each level gets an
    // option of its own. They all write to the same string; the list is kept because every option
    // counts only its own uses.
    socket_options.push_back(
        level.add_option("-s,--socket", socket, "Control socket path override")->type_name("SOCKET"));
  };
  std::string host;
  std::vector<CLI::Option*> host_options;
  const auto add_host_option = [&](CLI::App& level) {
    host_options.push_back(level.add_option("-H,--host", host,
                                            "Node to talk to: unix:///PATH or ssh://[USER@]HOST[:PORT][/PATH]")
                               ->type_name("URL"));
  };
  // The commands that talk to a node take both.
  const auto add_node_options = [&](CLI::App& level) {
    add_socket_option(level);
    add_host_option(level);
  };
  add_node_options(app);
  // Shared by `show` and its subcommands, so `show -c status` and `show status -c` mean the same.
  bool compact = false;
  bool short_version = false;
  bool long_version = false;
  app.add_flag("-V", short_version, "Print version");
  app.add_flag("--version", long_version, "Print version and target");

  CLI::App* show = app.add_subcommand("show", "Show node information");
  const auto add_show_options = [&](CLI::App& level) {
    add_node_options(level);
    level.add_flag("-c,--compact", compact, "Print the answer on one line");
  };
  add_show_options(*show);
  // Pairs each subcommand with its table entry. The pointer goes into the resulting Show, so the
  // tables have to outlive the command.
  std::vector<std::pair<CLI::App*, const ShowCommand*>> show_subcommands;
  for (const auto& command : show_commands) {
    CLI::App* sub = show->add_subcommand(command.name, command.help);
    add_show_options(*sub);
    show_subcommands.emplace_back(sub, &command);
  }
  std::string show_gateway_socket;
  // One option per gateway view, all writing to one string. The other views lack the option, so
  // giving it there is a usage error.
  std::vector<CLI::Option*> show_gateway_socket_options;
  for (const auto& command : gateway_show_commands) {
    CLI::App* sub = show->add_subcommand(command.name, command.help);
    add_show_options(*sub);
    show_gateway_socket_options.push_back(
        sub->add_option("--gateway-socket", show_gateway_socket, "Gateway control socket path override")
            ->type_name("SOCKET"));
    show_subcommands.emplace_back(sub, &command);
  }
  CLI::App* show_help = add_help_command(*show);

  Keygen keygen;
  CLI::App* keygen_cmd = app.add_subcommand("keygen", "Generate a new MIRN identity keypair");
  // Starts as the default of Keygen, because capture_default_str copies the variable's present
  // value into the help. It also stays as the result when -d is not given.
  std::string dir = keygen.dir;
  keygen_cmd->add_option("-d,--dir", dir, "Output directory for mirn.key and mirn.pub")
      ->type_name("DIR")
      ->capture_default_str();
  keygen_cmd->add_flag("-f,--force", keygen.force, "Overwrite existing key files");
  // Here -s means --stdout, while before the subcommand it means --socket. For that reason
  // `keygen` cannot take the node options: CLI11 refuses a second option of the same name on one
  // level.
  keygen_cmd->add_flag("-s,--stdout", keygen.stdout,
                       "Print nsec and npub to stdout instead of writing files");

  Connect connect;
  CLI::App* connect_cmd = app.add_subcommand("connect", "Connect to a peer");
  // The empty type name keeps CLI11 from printing "TEXT" beside the argument in the help.
  connect_cmd->add_option("PEER", connect.peer, peer_help)->required()->type_name("");
  connect_cmd->add_option("ADDRESS", connect.address, "Transport address (e.g., \"192.168.1.1:2121\")")
      ->required()
      ->type_name("");
  connect_cmd->add_option("TRANSPORT", connect.transport, "Transport type: udp, tcp, tor, ethernet")
      ->required()
      ->type_name("");
  add_node_options(*connect_cmd);

  Disconnect disconnect;
  CLI::App* disconnect_cmd = app.add_subcommand("disconnect", "Disconnect a peer");
  disconnect_cmd->add_option("PEER", disconnect.peer, peer_help)->required()->type_name("");
  add_node_options(*disconnect_cmd);

  HostsCheck hosts_check;
  CLI::App* hosts_cmd = app.add_subcommand("hosts", "Inspect the hosts file");
  CLI::App* hosts_check_cmd = hosts_cmd->add_subcommand(
      "check", "Report the lines of a hosts file that are skipped, and the names loaded");
  std::string hosts_file = hosts_check.file;
  hosts_check_cmd->add_option("FILE", hosts_file, "Hosts file to check")
      ->type_name("")
      ->capture_default_str();
  CLI::App* hosts_help = add_help_command(*hosts_cmd);

  Metrics metrics;
  std::string textfile;
  std::string metrics_gateway_socket;
  // Kept as text so that forms such as "2.5" and "30s" reach `record::parse_seconds`. The default
  // takes the same path as a value from the user.
  std::string metrics_timeout = "10";
  CLI::App* metrics_cmd = app.add_subcommand("metrics", "Print the node's state as Prometheus metrics");
  metrics_cmd->add_option("--textfile", textfile, "Write the metrics to this file atomically instead")
      ->type_name("PATH");
  metrics_cmd->add_flag("--no-per-peer", metrics.no_per_peer,
                        "Only node-level series: none per peer, link, session or mapping");
  metrics_cmd->add_option("--gateway-socket", metrics_gateway_socket, "Gateway control socket path override")
      ->type_name("SOCKET");
  metrics_cmd->add_option("--timeout", metrics_timeout, "Seconds the whole scrape may take (e.g. 10, 2.5, 30s)")
      ->type_name("SECONDS")
      ->capture_default_str();
  add_node_options(*metrics_cmd);

  DialStdio dial_stdio;
  std::string dial_gateway_socket;
  CLI::App* dial_cmd = app.add_subcommand(
      "dial-stdio", "Relay request lines on stdin to the local sockets (the remote end of -H ssh://)");
  // Only the socket is offered here, not --host: this command is itself the remote end of such a
  // connection.
  add_socket_option(*dial_cmd);
  dial_cmd->add_option("--gateway-socket", dial_gateway_socket, "Gateway control socket path override")
      ->type_name("SOCKET");

  // record and replay: a recording of the node's answers, and one moment of it shown again.
  Record record;
  std::string record_file;
  // Of the optional values of `record`, only the interval has a default to show. The others stay
  // empty, and count() tells later whether they were given.
  std::string record_interval = "1";
  std::string record_duration;
  std::string record_max;
  std::string record_gateway_socket;
  CLI::App* record_cmd = app.add_subcommand("record", "Record the node's answers to a file every interval");
  record_cmd->add_option("FILE", record_file, "Recording to append to (created with mode 0600)")
      ->required()
      ->type_name("");
  record_cmd->add_option("-i,--interval", record_interval, "Seconds between two refreshes (e.g. 1, 0.5, 10s)")
      ->type_name("S")
      ->capture_default_str();
  record_cmd->add_option("--duration", record_duration,
                         "Stop after this long (e.g. 90s, 15m, 24h); default: until SIGINT or SIGTERM")
      ->type_name("D");
  record_cmd->add_option("--record-max", record_max,
                         "Move the file to FILE.1 when it would grow past SIZE (e.g. 500M)")
      ->type_name("SIZE");
  record_cmd->add_option("--gateway-socket", record_gateway_socket, "Gateway control socket path override")
      ->type_name("SOCKET");
  add_node_options(*record_cmd);

  Replay replay;
  std::string replay_file;
  CLI::App* replay_cmd = app.add_subcommand("replay", "Show one recorded moment as the show commands did");
  replay_cmd->add_option("FILE", replay_file, "Recording to read (FILE.1 first, when there is one)")
      ->required()
      ->type_name("");
  replay_cmd->add_option("--at", replay.at,
                         "The moment: start, end, +90s, HH:MM[:SS] or YYYY-MM-DDTHH:MM:SS[Z|+HH:MM]")
      ->required()
      ->type_name("TIME");
  // A third level: `replay FILE --at TIME show VIEW`. The file and the time belong to `replay`,
  // the layout and the view to this one.
  CLI::App* replay_show = replay_cmd->add_subcommand("show", "Show one view as it was recorded");
  replay_show->add_flag("-c,--compact", replay.compact, "Print the answer on one line");
  std::vector<std::pair<CLI::App*, const ReplayView*>> replay_views;
  for (const auto& view : replay::views) {
    replay_views.emplace_back(replay_show->add_subcommand(view.name, fmt::format("The recorded {}", view.command)),
                              &view);
  }

  CLI::App* top_help = add_help_command(app);

  try {
    // Throws on wrong usage, but also for --help, which CLI11 reports as a ParseError whose exit
    // code is Success. No level is told to require a subcommand, so a missing one does not throw
    // and is handled further down.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // `help connect` names a subcommand whose required arguments are missing: that is no error.
    if (top_help->parsed()) return {std::nullopt, run_help(app, "mirnctl", *top_help)};
    // The help commands are tested before the kind of error, since a missing argument of the
    // command being asked about would otherwise be reported instead of its help.
    if (show_help->parsed()) return {std::nullopt, run_help(*show, "mirnctl show", *show_help)};
    if (hosts_help->parsed()) return {std::nullopt, run_help(*hosts_cmd, "mirnctl hosts", *hosts_help)};
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      // -h or --help: CLI11 writes the help of the level it was given on.
      std::ostringstream out;
      // CLI11's exit() takes two streams; the help lands in the first, and `print` then writes it
      // out.
      std::ostringstream err;
      (void)app.exit(e, out, err);
      return {std::nullopt, print(out.str())};
    }
    // Leftover words get a message of their own, with a suggestion, in place of CLI11's list of
    // them. Other errors keep their text and point to the help of the deepest level reached.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) return {std::nullopt, unexpected_argument(app)};
    return {std::nullopt, usage_error(parse_error_text(e), std::nullopt, parsed_levels(app).back().second)};
  }

  // Comes before the test for a subcommand, so `mirnctl -V` is complete by itself. If both flags
  // are given, the long form wins.
  if (short_version || long_version) {
    const std::string text = fmt::format(
        "mirnctl {}\n", long_version ? mirn::version::long_version() : mirn::version::short_version());
    return {std::nullopt, print(text)};
  }
  // Asks the options of all levels, since the shared string cannot tell at which level it was set,
  // or whether it was set at all.
  const bool socket_named =
      std::any_of(socket_options.begin(), socket_options.end(), [](const CLI::Option* o) { return o->count() > 0; });
  if (socket_named) cli.socket = std::filesystem::path(socket);
  const bool host_named =
      std::any_of(host_options.begin(), host_options.end(), [](const CLI::Option* o) { return o->count() > 0; });
  if (host_named) {
    // Found across levels too, as in `mirnctl -s PATH show -H URL`, because both tests cover every
    // place where the options are defined.
    if (socket_named) {
      return {std::nullopt, usage_error("'--host' and '--socket' both name the node: give one of them",
                                        std::nullopt, parsed_levels(app).back().second)};
    }
    auto url = mirn::remote::parse_host_url(host);
    if (!url) return {std::nullopt, usage_error(url.error().message(), std::nullopt, parsed_levels(app).back().second)};
    cli.host = std::move(*url);
  }

  // Must come before the commands: `mirnctl help show` marks `show` as parsed as well, and the
  // branch below would complain of a missing subcommand. The same test in the handler above serves
  // the lines that failed to parse.
  if (top_help->parsed()) return {std::nullopt, run_help(app, "mirnctl", *top_help)};
  if (show->parsed()) {
    // Before the loop for the same reason: `show help status` also marks `status` as parsed, and
    // the loop would return it as a command to run.
    if (show_help->parsed()) return {std::nullopt, run_help(*show, "mirnctl show", *show_help)};
    for (const auto& [sub, command] : show_subcommands) {
      if (sub->parsed()) {
        Show chosen{command, compact};
        // The field is set only when the option was given; otherwise it keeps the value Show
        // starts with.
        if (std::any_of(show_gateway_socket_options.begin(), show_gateway_socket_options.end(),
                        [](const CLI::Option* o) { return o->count() > 0; })) {
          chosen.gateway_socket = std::filesystem::path(show_gateway_socket);
        }
        cli.command = std::move(chosen);
        return {std::move(cli), 0};
      }
    }
    // `show` alone is no command: its help goes to standard error with exit code 2, unlike help
    // that was asked for.
    return {std::nullopt, missing_subcommand(*show, "mirnctl show")};
  }
  if (keygen_cmd->parsed()) {
    keygen.dir = dir;
    cli.command = keygen;
    return {std::move(cli), 0};
  }
  if (connect_cmd->parsed()) {
    // The checks run while the strings are still in `connect`; the move into `cli` comes after
    // them.
    if (const auto refused = refuse_non_utf8("mirnctl connect", {{"PEER", &connect.peer},
                                                                 {"ADDRESS", &connect.address},
                                                                 {"TRANSPORT", &connect.transport}})) {
      return {std::nullopt, *refused};
    }
    cli.command = std::move(connect);
    return {std::move(cli), 0};
  }
  if (disconnect_cmd->parsed()) {
    if (const auto refused = refuse_non_utf8("mirnctl disconnect", {{"PEER", &disconnect.peer}})) {
      return {std::nullopt, *refused};
    }
    cli.command = std::move(disconnect);
    return {std::move(cli), 0};
  }
  if (hosts_cmd->parsed()) {
    // As with `show`: `hosts help check` marks `check` as parsed too, so help has to be tested
    // first.
    if (hosts_help->parsed()) return {std::nullopt, run_help(*hosts_cmd, "mirnctl hosts", *hosts_help)};
    if (hosts_check_cmd->parsed()) {
      hosts_check.file = hosts_file;
      cli.command = std::move(hosts_check);
      return {std::move(cli), 0};
    }
    return {std::nullopt, missing_subcommand(*hosts_cmd, "mirnctl hosts")};
  }
  if (metrics_cmd->parsed()) {
    // Whether an option was given is decided by its count and not by its text, so that fields of
    // options left out keep their initial value.
    if (metrics_cmd->count("--textfile") > 0) metrics.textfile = std::filesystem::path(textfile);
    if (metrics_cmd->count("--gateway-socket") > 0) {
      metrics.gateway_socket = std::filesystem::path(metrics_gateway_socket);
    }
    const auto timeout = record::parse_seconds(metrics_timeout);
    if (!timeout) return {std::nullopt, usage_error(timeout.error(), std::nullopt, "mirnctl metrics")};
    // A second rule on top of the syntax: "0" may be well formed, but a scrape with no time at all
    // is refused.
    if (*timeout <= 0) {
      return {std::nullopt, usage_error("the time-out must be more than 0 seconds", std::nullopt, "mirnctl metrics")};
    }
    metrics.timeout_seconds = *timeout;
    cli.command = std::move(metrics);
    return {std::move(cli), 0};
  }
  if (dial_cmd->parsed()) {
    if (dial_cmd->count("--gateway-socket") > 0) {
      dial_stdio.gateway_socket = std::filesystem::path(dial_gateway_socket);
    }
    cli.command = std::move(dial_stdio);
    return {std::move(cli), 0};
  }
  if (record_cmd->parsed()) {
    record.file = record_file;
    const auto interval = record::parse_seconds(record_interval);
    if (!interval) return {std::nullopt, usage_error(interval.error(), std::nullopt, "mirnctl record")};
    // A lower bound on the refresh rate, about ten rounds a second: 0.05 is refused with this
    // message.
    if (*interval < 0.1) {
      return {std::nullopt, usage_error("the interval must be at least 0.1 seconds", std::nullopt, "mirnctl record")};
    }
    record.interval_seconds = *interval;
    // Duration and size are parsed only when given; their strings are empty otherwise, and an
    // empty text should not be reported as a bad value.
    if (record_cmd->count("--duration") > 0) {
      const auto duration = record::parse_seconds(record_duration);
      if (!duration) return {std::nullopt, usage_error(duration.error(), std::nullopt, "mirnctl record")};
      record.duration_seconds = *duration;
    }
    if (record_cmd->count("--record-max") > 0) {
      const auto size = record::parse_size(record_max);
      if (!size) return {std::nullopt, usage_error(size.error(), std::nullopt, "mirnctl record")};
      record.max_bytes = *size;
    }
    if (record_cmd->count("--gateway-socket") > 0) {
      record.gateway_socket = std::filesystem::path(record_gateway_socket);
    }
    cli.command = std::move(record);
    return {std::move(cli), 0};
  }
  if (replay_cmd->parsed()) {
    // Only checks the form, and the parsed time is dropped: the command carries the text in
    // `replay.at`. The check comes before the search for a view, so a bad time is reported first
    // even if the view is missing as well.
    if (const auto when = replay::parse_time(replay.at); !when) {
      return {std::nullopt, usage_error(when.error(), std::nullopt, "mirnctl replay")};
    }
    replay.file = replay_file;
    for (const auto& [sub, view] : replay_views) {
      if (sub->parsed()) {
        replay.view = *view;
        cli.command = std::move(replay);
        return {std::move(cli), 0};
      }
    }
    // Tells apart how far the user got: without `show` the help of `replay` lists it, and with
    // `show` but no view the help of that level lists the views.
    if (!replay_show->parsed()) return {std::nullopt, missing_subcommand(*replay_cmd, "mirnctl replay")};
    return {std::nullopt, missing_subcommand(*replay_show, "mirnctl replay show")};
  }
  // Reached when no subcommand was parsed, as with a bare `mirnctl` or with global options alone.
  return {std::nullopt, missing_subcommand(app, "mirnctl")};
}

}  // namespace mirnctl
