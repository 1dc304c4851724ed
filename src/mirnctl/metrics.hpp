#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/control.hpp"
#include "mirnctl/cli.hpp"
#include "mirnctl/node.hpp"

// `mirnctl metrics`: one pass over the node's show commands, written as Prometheus metrics.
namespace mirnctl::metrics {

// The daemon's commands in the order one scrape sends them (after a failed show_status none of the
// others), then the gateway's (show_mappings only after show_gateway answered).
inline constexpr std::array<std::string_view, 9> daemon_commands{
    "show_status", "show_peers",  "show_links", "show_sessions", "show_transports",
    "show_tree",   "show_bloom", "show_cache", "show_routing"};
inline constexpr std::array<std::string_view, 2> gateway_commands{"show_gateway", "show_mappings"};

struct Options {
  bool per_peer = true;  // per-peer, per-link, per-session and per-mapping series
};

// Turns the answers of one scrape into metric families. Feed every command's result in the order
// above; `exposition` then gives the text.
class Collector {
 public:
  explicit Collector(Options options);
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  Collector(Collector&&) noexcept;
  ~Collector();

  // The result of one command: its answer line as `control::exchange` returns it, or the failure.
  void feed(std::string_view command, const std::expected<std::string, mirn::control::QueryError>& answer);

  // Whether show_status was answered, and why not.
  bool daemon_up() const;
  const std::string& daemon_error() const;
  // Whether show_gateway was answered.
  bool gateway_up() const;
  // The exposition text in pieces (to be written one after the other; they live as long as the
  // collector): every family with samples, first mirn_up and mirn_gateway_up, which are always there
  // (0 when their command was not fed).
  std::vector<std::string_view> exposition();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Sends the commands to the node's daemon and gateway, one exchange each, and feeds the answers to a
// collector.
Collector scrape(Node& node, Options options);

// `mirnctl metrics`: the scrape on standard output, or into the textfile. The status is 0 when the daemon
// answered; when it did not, the text (with mirn_up 0) is still written and the status is 0 with a
// textfile (a scrape of a node that is down is a valid scrape) and 1 without. Failing to write the file
// is status 1.
int run(const Metrics& command, Node& node);

}  // namespace mirnctl::metrics
