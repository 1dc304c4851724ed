#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "mirn/remote/dial_protocol.hpp"
#include "mirn/remote/host_url.hpp"

namespace mirnctl {

struct ShowCommand {
  const char* name;         // subcommand under show
  const char* help;         // its help text
  const char* daemon_name;  // the command it sends, to the daemon or (for the gateway's views) the gateway
  mirn::remote::Service service = mirn::remote::Service::Daemon;
};

inline constexpr std::array<ShowCommand, 11> show_commands{{
    {"status", "Node status overview", "show_status"},
    {"peers", "Authenticated peers", "show_peers"},
    {"links", "Active links", "show_links"},
    {"tree", "Spanning tree state", "show_tree"},
    {"sessions", "End-to-end sessions", "show_sessions"},
    {"bloom", "Bloom filter state", "show_bloom"},
    {"mmp", "MMP metrics summary", "show_mmp"},
    {"cache", "Coordinate cache stats", "show_cache"},
    {"connections", "Pending handshake connections", "show_connections"},
    {"transports", "Transport instances", "show_transports"},
    {"routing", "Routing table summary", "show_routing"},
}};

// The gateway service's views: asked on its own socket (--gateway-socket, or found as the daemon's is).
inline constexpr std::array<ShowCommand, 2> gateway_show_commands{{
    {"gateway", "Gateway pool, LAN interface and DNS settings", "show_gateway",
     mirn::remote::Service::Gateway},
    {"mappings", "Gateway NAT mappings of mesh nodes", "show_mappings", mirn::remote::Service::Gateway},
}};

struct Show {
  const ShowCommand* command;
  bool compact = false;  // the answer on one line instead of indented
  std::optional<std::filesystem::path> gateway_socket;  // named for the gateway's views
};

struct Keygen {
  std::filesystem::path dir = "/etc/mirn";
  bool force = false;
  bool stdout = false;
};

struct Connect {
  std::string peer;
  std::string address;
  std::string transport;
};

struct Disconnect {
  std::string peer;
};

// `hosts check [FILE]`: reports the lines of a hosts file that the loader skips.
struct HostsCheck {
  std::filesystem::path file = "/etc/mirn/hosts";
};

// `metrics`: the node's state as Prometheus metrics, on standard output or into a file.
struct Metrics {
  std::optional<std::filesystem::path> textfile;
  std::optional<std::filesystem::path> gateway_socket;
  bool no_per_peer = false;
  double timeout_seconds = 10.0;  // for the whole scrape
};

// `dial-stdio`: the remote end of `-H ssh://...`, answering request lines on standard input.
struct DialStdio {
  std::optional<std::filesystem::path> gateway_socket;
};

// `record FILE`: the node's answers appended to a recording every interval (mirnctl/record.hpp).
struct Record {
  std::filesystem::path file;
  double interval_seconds = 1.0;
  std::optional<double> duration_seconds;  // none: until SIGINT or SIGTERM
  std::uint64_t max_bytes = 0;             // zero: no bound
  std::optional<std::filesystem::path> gateway_socket;
};

// A view that replay can print: the show subcommands and the gateway's two.
struct ReplayView {
  const char* name;
  const char* command;  // the recorded command
};

// `replay FILE --at TIME show VIEW`: one recorded answer printed as `show` prints it (mirnctl/replay.hpp).
struct Replay {
  std::filesystem::path file;
  std::string at;
  ReplayView view;
  bool compact = false;
};

using Commands =
    std::variant<Show, Keygen, Connect, Disconnect, HostsCheck, Metrics, Record, Replay, DialStdio>;

struct Cli {
  std::optional<std::filesystem::path> socket;
  std::optional<mirn::remote::HostUrl> host;  // -H, --host (never together with --socket)
  Commands command;
};

// Either the parsed command line, or the exit status after the parser has printed help, a version
// (standard output, 0; 1 when it cannot be written) or a usage error (standard error, 2). Usage errors
// read "error: WHAT", maybe "did you mean 'NAME'?", and "Try 'COMMAND --help'.".
struct ParseResult {
  std::optional<Cli> cli;
  int exit_status = 0;
};

ParseResult parse_command_line(int argc, const char* const* argv);

}  // namespace mirnctl
