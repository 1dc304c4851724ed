#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "mirn/control.hpp"
#include "mirn/prometheus_text.hpp"
#include "mirnctl/cli.hpp"
#include "mirnctl/node.hpp"

// `mirnctl metrics`: one pass over the node's show commands, written as Prometheus metrics.
namespace mirnctl::metrics {

// The daemon's commands in the order one scrape sends them (after a failed show_status none of the
// others), then the gateway's (show_mappings only after show_gateway answered).
inline constexpr std::array<std::string_view, 9> daemon_commands{
    "show_status", "show_peers", "show_links", "show_sessions", "show_transports",
    "show_tree",   "show_bloom", "show_cache", "show_routing"};
inline constexpr std::array<std::string_view, 2> gateway_commands{"show_gateway", "show_mappings"};

struct Options {
  bool per_peer = true;  // per-peer, per-link, per-session and per-mapping series
};

// Turns the answers of one scrape into metric families, written to the sink as each answer is fed
// (only one answer is held at a time). Feed every command's result in the order above, then `finish`.
// mirn_up comes first; mirn_gateway_up just before the gateway's families; mirn_command_success,
// which needs every command, last. The two up series are always there (0 when their command was not
// fed).
class Collector {
 public:
  Collector(Options options, mirn::prometheus_text::Writer::Sink sink);
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  ~Collector();

  // The result of one command: its answer line as `control::exchange` returns it, or the failure.
  void feed(std::string_view command, std::expected<std::string, mirn::control::QueryError> answer);
  // Writes what is still due; false when the sink refused some of the text.
  bool finish();

  // Whether show_status was answered, and why not.
  bool daemon_up() const;
  const std::string& daemon_error() const;
  // Whether show_gateway was answered.
  bool gateway_up() const;
  // False once the sink has refused some of the text: the rest of the scrape is of no use.
  bool writing() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Sends the commands to the node's daemon and gateway, one exchange each, and feeds the answers to
// the collector (not `finish`). Every answer must arrive before `deadline`: a command the deadline
// cuts short is fed as the time-out it is, and those not yet asked then are fed as failed without being
// sent. Returns false when the deadline cut the scrape short.
bool scrape(Node& node, Collector& collector, std::chrono::steady_clock::time_point deadline);

// `mirnctl metrics`: the scrape on standard output, or into the textfile. The status is 0 when the daemon
// answered; when it did not, the text (with mirn_up 0) is still written and the status is 0 with a
// textfile (a scrape of a node that is down is a valid scrape) and 1 without. Failing to write the file
// is status 1; a reader of standard output that goes away ends the run quietly (status 1).
int run(const Metrics& command, Node& node);

}  // namespace mirnctl::metrics
