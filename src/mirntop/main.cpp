#include <malloc.h>

#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <expected>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>
#include <asio/io_context.hpp>

#include "mirn/control.hpp"
#include "mirn/remote/channel.hpp"
#include "mirn/remote/host_url.hpp"
#include "mirn/remote/ssh_command.hpp"
#include "mirn/version.hpp"
#include "mirntop/app.hpp"
#include "mirntop/client.hpp"
#include "mirntop/event.hpp"
#include "mirntop/fleet.hpp"
#include "mirntop/monitor.hpp"
#include "mirntop/preferences.hpp"
#include "mirntop/recorder.hpp"
#include "mirntop/replay.hpp"
#include "mirntop/replay_loop.hpp"
#include "mirntop/settings.hpp"
#include "mirntop/ui/ui.hpp"
#include "tui/capabilities.hpp"
#include "tui/event_source.hpp"
#include "tui/screen.hpp"
#include "tui/symbols.hpp"

namespace {

// Whole seconds and tenths of a second ("2", "0.5"). Digits only: the number parser would take "-1" as
// the largest value, and "1e3" or " 1" are no numbers of seconds here.
struct Refresh {
  std::uint64_t seconds = 0;
  unsigned tenths = 0;
};

std::optional<Refresh> parse_refresh(std::string_view text) {
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  Refresh refresh;
  if (point != std::string_view::npos) {
    const std::string_view fraction = text.substr(point + 1);
    if (fraction.size() != 1 || fraction[0] < '0' || fraction[0] > '9') return std::nullopt;
    refresh.tenths = static_cast<unsigned>(fraction[0] - '0');
  }
  const char* end = whole.data() + whole.size();
  const auto [ptr, ec] = std::from_chars(whole.data(), end, refresh.seconds);
  if (whole.empty() || whole.front() < '0' || whole.front() > '9' || ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return refresh;
}

struct Options {
  // The nodes' URLs, as given.
  std::vector<std::string> hosts;
  std::optional<std::filesystem::path> socket;
  std::optional<std::filesystem::path> gateway_socket;
  Refresh refresh{2, 0};
  bool no_color = false;
  bool ascii = false;
  bool no_mouse = false;
  bool refresh_given = false;
  std::optional<std::filesystem::path> config;
  bool no_config = false;
  std::optional<std::filesystem::path> record;
  std::optional<std::filesystem::path> replay;
  std::uint64_t record_max = 0;
};

// A size in bytes with an optional K, M or G (powers of 1024): "512M". Empty when it is not one.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty() && (text.back() == 'K' || text.back() == 'M' || text.back() == 'G')) {
    unit = text.back() == 'K' ? 1ULL << 10 : (text.back() == 'M' ? 1ULL << 20 : 1ULL << 30);
    text.remove_suffix(1);
  }
  std::uint64_t n = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || n > UINT64_MAX / unit) {
    return std::nullopt;
  }
  return n * unit;
}

// Empty when `text` is a refresh interval the monitor accepts, else why not. Anything shorter than a
// tenth of a second would only load the daemon without showing anything new.
std::string check_refresh(const std::string& text) {
  const auto refresh = parse_refresh(text);
  if (!refresh) return "'" + text + "' is not a number of seconds with at most one decimal, such as 2 or 0.5";
  if (refresh->seconds == 0 && refresh->tenths == 0) {
    return "'" + text + "' is too short: the refresh interval is at least 0.1 seconds";
  }
  return {};
}

// The options, or the exit status once help, a version (0) or a usage error (2) has been printed.
std::variant<Options, int> parse_command_line(int argc, char** argv) {
  CLI::App cli{"Monitor a running MIRN daemon", "mirntop"};
  cli.formatter(std::make_shared<CLI::Formatter>());
  cli.get_formatter()->column_width(36);

  Options options;
  std::string socket;
  std::string gateway_socket;
  std::vector<std::string> hosts;
  cli.add_option(
         "-H,--host", hosts,
         "The node: unix:///path/control.sock or ssh://[user@]host[:port][/socket]; again for more nodes")
      ->type_name("URL")
      ->allow_extra_args(false);
  cli.add_option("-s,--socket", socket, "Control socket path override")->type_name("SOCKET");
  cli.add_option("--gateway-socket", gateway_socket, "Gateway control socket path override")
      ->type_name("GATEWAY_SOCKET");
  std::string refresh = "2";
  cli.add_option("-r,--refresh", refresh, "Refresh interval in seconds")
      ->type_name("REFRESH")
      ->capture_default_str()
      ->check(CLI::Validator(check_refresh, ""));
  cli.add_flag("--no-color", options.no_color, "Draw without colours (as when NO_COLOR is set)");
  cli.add_flag("--ascii", options.ascii, "Draw with ASCII characters only");
  cli.add_flag("--no-mouse", options.no_mouse, "Leave the mouse to the terminal (no clicks or wheel)");
  std::string config;
  cli.add_option("--config", config, "Settings file (default: $XDG_CONFIG_HOME/mirn/mirntop.toml)")
      ->type_name("PATH");
  cli.add_flag("--no-config", options.no_config, "Ignore the settings file");
  std::string record;
  std::string record_max = "0";
  cli.add_option("--record", record, "Append every fetched answer to this recording")->type_name("FILE");
  std::string replay;
  cli.add_option("--replay", replay, "Show a recording instead of a node")->type_name("FILE");
  cli.add_option("--record-max", record_max, "Start FILE anew (the old one as FILE.1) past this size, e.g. 512M")
      ->type_name("SIZE")
      ->check(CLI::Validator(
          [](const std::string& t) { return parse_size(t) ? std::string() : "'" + t + "' is no size such as 512M"; },
          ""));
  bool short_version = false;
  bool long_version = false;
  cli.add_flag("-V", short_version, "Print version");
  cli.add_flag("--version", long_version, "Print version and target");

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = cli.exit(e, std::cout, std::cerr);
    return status == 0 ? 0 : 2;
  }
  if (short_version || long_version) {
    std::cout << "mirntop " << (long_version ? mirn::version::long_version() : mirn::version::short_version())
              << '\n'
              << std::flush;
    return 0;
  }
  options.refresh = parse_refresh(refresh).value_or(Refresh{2, 0});
  options.refresh_given = cli.count("--refresh") > 0;
  if (cli.count("--config") > 0) options.config = std::filesystem::path(config);
  if (cli.count("--record") > 0) options.record = std::filesystem::path(record);
  if (cli.count("--replay") > 0) options.replay = std::filesystem::path(replay);
  options.record_max = parse_size(record_max).value_or(0);
  if (cli.count("--socket") > 0) options.socket = std::filesystem::path(socket);
  options.hosts = std::move(hosts);
  if (!options.hosts.empty() && options.socket) {
    std::cerr << "mirntop: '--host' and '--socket' both name the node: give one of them\n" << std::flush;
    return 2;
  }
  if (cli.count("--gateway-socket") > 0) options.gateway_socket = std::filesystem::path(gateway_socket);
  if (options.hosts.size() > 1 && (options.record || options.replay)) {
    std::cerr << "mirntop: '--record' and '--replay' are for one node: give one '--host'\n" << std::flush;
    return 2;
  }
  return options;
}

// A node to watch: its name, where it is (nothing: the local sockets), and that as given.
struct WatchedNode {
  std::string name;
  std::optional<mirn::remote::HostUrl> url;
  std::string given;
};

// A node's name when the settings file gives none: the URL's host, or the path of a local socket.
std::string default_name(const mirn::remote::HostUrl& url) {
  if (url.scheme == mirn::remote::HostUrl::Scheme::Ssh) return url.host;
  return url.socket ? url.socket->string() : std::string();
}

// Where a node of the settings file is: a URL, or the path of a local control socket.
std::expected<mirn::remote::HostUrl, mirn::remote::HostUrlError> settings_node_url(const std::string& host) {
  if (host.starts_with('/')) {
    return mirn::remote::HostUrl{.scheme = mirn::remote::HostUrl::Scheme::Unix,
                                 .socket = std::filesystem::path(host)};
  }
  return mirn::remote::parse_host_url(host);
}

void restore_terminal() {
  if (auto restored = tui::restore(); !restored) {
    std::cerr << "Failed to restore terminal: " << restored.error().message() << '\n' << std::flush;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Every refresh allocates and frees blocks of megabytes (answers and their parsed documents). glibc
  // would raise its threshold for mapping a block to the size of the first one freed and serve the
  // next ones from the heap, which then keeps what it once held; with the threshold fixed at its
  // default, large blocks stay mapped and go back to the system when freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // The character set of the user's locale decides whether UTF-8 can be drawn; numbers and messages
  // stay in the C locale.
  std::setlocale(LC_CTYPE, "");
  auto parsed = parse_command_line(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  Options& options = std::get<Options>(parsed);

  // The settings file: what it says counts where the command line says nothing. A bad line is a
  // warning (and its default), never a reason not to start.
  std::optional<std::filesystem::path> settings_path;
  mirntop::settings::Loaded loaded;
  if (!options.no_config) {
    settings_path = options.config ? options.config
                                   : mirntop::settings::default_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (settings_path) loaded = mirntop::settings::load(*settings_path);
  }
  const mirntop::settings::Settings& file = loaded.settings;
  if (!options.refresh_given && file.refresh_tenths) {
    options.refresh = Refresh{*file.refresh_tenths / 10, *file.refresh_tenths % 10};
  }
  if (file.color == false) options.no_color = true;
  if (file.ascii == true) options.ascii = true;
  if (file.mouse == false) options.no_mouse = true;

  // Where the nodes are: the -H options, else MIRN_HOST, else the nodes of the settings file (unless -s
  // names a socket), else the local sockets (-s or the usual places).
  if (options.hosts.empty() && !options.socket) {
    if (const char* env = std::getenv("MIRN_HOST"); env != nullptr && *env != '\0')
      options.hosts.emplace_back(env);
  }
  std::vector<WatchedNode> nodes;
  for (const std::string& host : options.hosts) {
    auto parsed = mirn::remote::parse_host_url(host);
    if (!parsed) {
      std::cerr << "mirntop: " << parsed.error().message() << '\n' << std::flush;
      return 2;
    }
    nodes.push_back(WatchedNode{.name = default_name(*parsed), .url = std::move(*parsed), .given = host});
  }
  if (nodes.empty() && !options.socket && !options.replay) {
    for (const mirntop::settings::Node& node : file.nodes) {
      auto parsed = settings_node_url(node.host);
      if (!parsed) {
        // A node that cannot be reached is said, like any bad line of the file; the others are watched.
        loaded.warnings.push_back(settings_path->filename().string() +
                                  ": nodes: " + parsed.error().message());
        continue;
      }
      std::string name = node.name.empty() ? default_name(*parsed) : node.name;
      nodes.push_back(WatchedNode{.name = std::move(name), .url = std::move(*parsed), .given = node.host});
    }
  }
  if (nodes.empty()) nodes.push_back(WatchedNode{});
  // Nodes that would share a name (two sockets on one host) are named by their URLs instead.
  {
    std::map<std::string, std::size_t> named;
    for (const WatchedNode& node : nodes) ++named[node.name];
    for (WatchedNode& node : nodes) {
      if (named[node.name] > 1 && !node.given.empty()) node.name = node.given;
    }
  }
  if (nodes.size() > 1 && options.record) {
    std::cerr << "mirntop: '--record' is for one node: the settings file names " << nodes.size() << '\n'
              << std::flush;
    return 2;
  }
  const auto gateway_path = mirn::control::gateway_socket_path(options.gateway_socket);

  // A fatal error puts the terminal back before its message is printed.
  {
    auto previous = std::make_shared<tui::FatalHook>();
    *previous = tui::set_fatal_hook([previous](std::string_view message) {
      (void)tui::restore();
      if (*previous) (*previous)(message);
    });
  }

  std::optional<asio::io_context> runtime;
  try {
    runtime.emplace(1);
  } catch (const std::exception& e) {
    tui::fatal(std::string("failed to create the async runtime: ") + e.what());
  }

  // Per node its own clients. Over ssh, one channel (one ssh process) carries both services of a node
  // for the monitor's whole life.
  const double refresh_seconds =
      static_cast<double>(options.refresh.seconds) + static_cast<double>(options.refresh.tenths) / 10;
  mirntop::Fleet fleet;
  std::vector<std::unique_ptr<mirntop::ControlClient>> clients;
  std::vector<mirntop::Monitor::NodeClients> node_clients;
  const auto ssh_settings = mirn::remote::ssh_settings_from_environment();
  for (const WatchedNode& node : nodes) {
    const bool over_ssh = node.url && node.url->scheme == mirn::remote::HostUrl::Scheme::Ssh;
    mirntop::App& app = fleet.add(node.name, mirntop::App::Interval(refresh_seconds));
    if (over_ssh) {
      const mirn::remote::HostUrl& url = *node.url;
      auto channel = std::make_shared<mirn::remote::Channel>(
          runtime->get_executor(),
          mirn::remote::Channel::Options{
              .argv = mirn::remote::ssh_argv(url, ssh_settings,
                                             {.daemon = url.socket, .gateway = options.gateway_socket}),
              .failure_text = {.host = url.host, .remote_mirnctl = ssh_settings.remote_mirnctl}});
      clients.push_back(std::make_unique<mirntop::ControlClient>(channel, mirn::remote::Service::Daemon));
      clients.push_back(std::make_unique<mirntop::ControlClient>(channel, mirn::remote::Service::Gateway));
      app.control_socket = node.given;
    } else {
      const auto control_path =
          mirn::control::control_socket_path(node.url ? node.url->socket : options.socket);
      clients.push_back(std::make_unique<mirntop::ControlClient>(control_path));
      clients.push_back(std::make_unique<mirntop::ControlClient>(gateway_path));
      app.control_socket = control_path.string();
      if (!node.url) app.node_name = control_path.string();
    }
    node_clients.push_back({clients[clients.size() - 2].get(), clients.back().get()});
  }
  mirntop::ControlClient& control = *clients[0];
  mirntop::ControlClient& gateway = *clients[1];
  // A recording to replay, read before the screen: a bad one is one line and status 1.
  std::optional<mirntop::Replay> replay;
  if (options.replay) {
    auto opened = mirntop::Replay::open(*options.replay);
    if (!opened) {
      std::cerr << "mirntop: " << opened.error() << '\n' << std::flush;
      return 1;
    }
    replay.emplace(std::move(*opened));
    for (const std::string& w : replay->warnings()) std::cerr << "mirntop: warning: " << w << '\n' << std::flush;
  }
  // The recording is opened before the screen, so that a refusal reads as one line on the terminal.
  std::optional<mirntop::Recorder> recorder;
  if (options.record) {
    auto opened = mirntop::Recorder::open(*options.record, options.record_max);
    if (!opened) {
      std::cerr << "mirntop: " << opened.error() << '\n' << std::flush;
      return 1;
    }
    recorder.emplace(std::move(*opened));
    // A file size limit (ulimit -f) is a failed write to report, not a signal that ends the monitor.
    std::signal(SIGXFSZ, SIG_IGN);
    const auto tap = [&recorder](std::string_view command, std::string_view line) { recorder->answer(command, line); };
    control.set_tap(tap);
    gateway.set_tap(tap);
  }

  // A terminal that cannot move the cursor cannot show a full screen.
  const auto terminal_info = tui::probe_terminal(std::getenv("TERM"));
  if (!terminal_info) {
    std::cerr << "mirntop: " << terminal_info.error().message << '\n' << std::flush;
    return 1;
  }
  auto terminal = tui::init(tui::ScreenOptions{.alternate_screen = terminal_info->alternate_screen,
                                                      .mouse = !options.no_mouse,
                                                      .bracketed_paste = true});
  if (!terminal) {
    std::cerr << "mirntop: failed to initialize terminal: " << terminal.error().message() << '\n'
              << std::flush;
    return 1;
  }
  terminal->set_color_mode(options.no_color || tui::no_color_requested()
                               ? tui::ColorMode::None
                               : tui::color_mode_for(*terminal_info));
  terminal->set_symbol_set(options.ascii ? tui::SymbolSet::Ascii : tui::symbol_set_for_locale());
  auto source_opened = tui::EventSource::open(0);
  if (!source_opened) {
    (void)tui::restore();
    std::cerr << "mirntop: failed to initialize terminal: " << source_opened.error().message() << '\n'
              << std::flush;
    return 1;
  }

  mirntop::App& app = fleet.shown();
  std::vector<std::string> warnings = loaded.warnings;
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    mirntop::App& node = fleet.node(i);
    node.thresholds = mirntop::thresholds::with_overrides(file.thresholds);
    node.mark_bad_in_text = terminal->color_mode() == tui::ColorMode::None;
    if (file.chart_window_minutes) node.chart_window_minutes = *file.chart_window_minutes;
    // Every node's tables start sorted and filtered as the file says; its problems are said once.
    auto applied = mirntop::preferences::apply(file, node);
    if (i > 0) continue;
    for (std::string& w : applied) warnings.push_back(settings_path->filename().string() + ": " + w);
  }
  {
    for (const std::string& w : warnings) std::cerr << "mirntop: " << w << '\n';
    if (!warnings.empty()) {
      app.notice = warnings.size() == 1 ? warnings.front()
                                        : warnings.front() + " (and " + std::to_string(warnings.size() - 1) + " more)";
    }
  }
  {
    const auto draw = [&terminal, &recorder](mirntop::App& state) {
      // A recording that cannot be written (a full disk) is said; the monitor goes on.
      if (recorder && recorder->last_error()) state.notice = "recording: " + *recorder->last_error();
      // The keys and the mouse ask what the frame just drawn put where.
      const auto drawn =
          terminal->draw([&state](tui::Frame& frame) { mirntop::ui::draw(frame.buffer(), frame.area(), state); });
      if (!drawn) tui::fatal("failed to draw frame");
    };
    const auto suspend = [&terminal] {
      tui::suspend();
      terminal->invalidate();
    };
    auto source = std::make_shared<tui::EventSource>(std::move(*source_opened));
    const auto poll = [source](std::chrono::milliseconds timeout) { return source->poll(timeout); };
    std::optional<mirntop::Monitor> monitor;
    std::optional<mirntop::ReplayLoop> replaying;
    std::function<void(std::span<const tui::Event>)> handle;
    std::function<void()> closed;
    if (replay) {
      if (auto warnings = replay->warnings(); !warnings.empty()) app.notice = warnings.front();
      replaying.emplace(*runtime, *replay, app, draw);
      replaying->on_suspend(suspend);
      handle = [&replaying](std::span<const tui::Event> e) { replaying->handle(e); };
      closed = [&replaying] { replaying->input_closed(); };
    } else {
      monitor.emplace(*runtime, fleet, node_clients, draw);
      monitor->on_suspend(suspend);
      handle = [&monitor](std::span<const tui::Event> e) { monitor->handle(e); };
      closed = [&monitor] { monitor->input_closed(); };
    }
    const mirntop::InputThread input(
        runtime->get_executor(), poll,
        [&handle, &terminal](std::span<const tui::Event> events) {
          // Back from the shell, the screen is drawn whole again.
          for (const tui::Event& event : events) {
            if (std::holds_alternative<tui::ResumeEvent>(event)) terminal->invalidate();
          }
          handle(events);
        },
        [&closed] { closed(); });
    if (replaying) {
      replaying->start();
    } else {
      monitor->start();
    }
    runtime->run();
    restore_terminal();
  }
  // Written back on a clean quit only, when asked for (the key, or `save = true`).
  if (settings_path && (fleet.shown().save_settings || file.save == true)) {
    if (auto saved =
            mirntop::settings::save(*settings_path, mirntop::preferences::chosen(fleet.shown(), file));
        !saved) {
      std::cerr << "mirntop: " << saved.error() << '\n' << std::flush;
      return 1;
    }
  }
  return 0;
}
