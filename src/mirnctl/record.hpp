#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "mirn/recording.hpp"
#include "mirnctl/cli.hpp"
#include "mirnctl/node.hpp"

// `mirnctl record`: a headless recorder. Every interval it fetches what the monitor fetches for all of
// its tabs and appends each answer to a recording (mirn/recording.hpp).
namespace mirnctl::record {

// The daemon's commands in the order of one refresh (none of the others after a failed show_status),
// then the gateway's (show_mappings only after show_gateway answered).
inline constexpr std::array<std::string_view, 10> daemon_commands{
    "show_status", "show_peers", "show_links", "show_transports", "show_sessions",
    "show_tree",   "show_bloom", "show_mmp",   "show_routing",    "show_cache"};
inline constexpr std::array<std::string_view, 2> gateway_commands{"show_gateway", "show_mappings"};

// A number of seconds: "90", "1.5", or with a unit: "90s", "500ms", "15m", "2h", "1d". The error is the
// text for a usage error.
std::expected<double, std::string> parse_seconds(std::string_view text);

// A size in bytes: "1048576", or with a binary unit: "64K", "100M", "2G" (also "KiB", "MB", ...: all
// powers of 1024).
std::expected<std::uint64_t, std::string> parse_size(std::string_view text);

// What one refresh did.
struct RefreshResult {
  bool daemon_up = false;    // show_status was answered
  std::string daemon_error;  // why not
  int recorded = 0;          // frames appended
  std::string write_error;   // the last failed append, if any
};

// Fetches every command once from the node's daemon and gateway (stopping early when `stop_requested`
// says so between two commands) and appends each answer to the writer.
RefreshResult refresh(mirn::recording::Writer& writer, Node& node,
                      const std::function<bool()>& stop_requested);

// `mirnctl record`. Runs until the duration has passed or SIGINT or SIGTERM arrives (between two frames,
// so the file ends whole), then returns 0; 1 when the recording cannot be opened. Failures while running
// (the node down, a full disk) are reported on standard error when they begin, and recording goes on.
int run(const Record& command, Node& node);

}  // namespace mirnctl::record
