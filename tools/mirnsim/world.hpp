#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mirnsim/node_id.hpp"

// The simulated node: its transports, links, peers, sessions, tree and filter state, routing
// counters and the gateway's NAT mappings. Everything changes only through step() (once per
// request), connect() and disconnect(), and every random choice comes from one generator seeded
// at start, so the same seed and the same sequence of requests (and of step lengths) give the same
// answers.
//
// It moves as a daemon's estimates do: SRTT, loss, delivery ratios and goodput are smoothed averages
// (time constants of seconds to half a minute) of noisy samples of a path that itself changes over
// minutes, and counters grow by their rate over the step's time.
//
// Times are kept on a virtual clock in milliseconds that step() advances; the answers turn them
// into Unix times relative to the moment of answering, so ages read naturally in a monitor.
namespace mirnsim {

using Counters = std::map<std::string, std::uint64_t>;

// Link or session quality as the daemon measures it.
struct Mmp {
  double srtt_ms = 0;
  double loss = 0;
  double etx = 1;
  double quality = 1;  // LQI for a link, SQI for a session
  double goodput_bps = 0;
  double delivery_forward = 1;
  double delivery_reverse = 1;
  double jitter_ms = 0;
  // The path under the estimates above: its round-trip time and loss swell and ebb together on a slow
  // sine of their own (a congested path is slower and lossier), its goodput on another.
  double base_rtt_ms = 0;
  double base_loss = 0;
  double base_goodput_bps = 0;
  double wave_period_ms = 1;
  double wave_phase = 0;
  std::string rtt_trend = "stable";
  std::string loss_trend = "stable";
  std::string goodput_trend = "stable";
  std::string jitter_trend = "stable";
};

struct Traffic {
  std::uint64_t packets_sent = 0;
  std::uint64_t packets_recv = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_recv = 0;
};

// How fast one direction of an item's traffic goes: a mean rate that swells and ebbs on a slow sine
// of its own, so a monitor sees rates that differ from item to item and change smoothly.
struct Flow {
  double packets_per_sec = 0;
  double bytes_per_packet = 0;
  double period_ms = 1;
  double phase = 0;
  double swing = 0;  // amplitude of the sine, relative to the mean
  double carry = 0;  // the part of a packet left over from the last step
};

// Both directions of an item's traffic.
struct Flows {
  Flow sent;
  Flow recv;
};

struct Transport {
  std::uint64_t id = 0;
  std::string type;  // "udp", "tcp", "tor" or "ethernet"
  std::string name;  // may be empty
  std::string local_addr;
  std::string state;
  std::uint64_t mtu = 0;
  Counters stats;
  // Discovery, beacons and other traffic of the transport itself, on top of its links'.
  Flows overhead;
  // Tor only
  std::string tor_mode;
  std::string onion_address;
  std::uint64_t tor_bootstrap = 0;
  Counters tor_traffic;
};

struct Link {
  std::uint64_t id = 0;
  std::uint64_t transport_id = 0;
  std::string direction;  // "Inbound" or "Outbound"
  std::string state;
  std::string remote_addr;
  std::uint64_t created_ms = 0;
  // The peer's traffic on it and the link's own keepalives and handshakes.
  Traffic traffic;
};

struct Peer {
  NodeId id;
  std::string name;
  bool from_connect = false;  // asked for by the operator: never leaves on its own
  // The peer whose round-trip time and loss swing slowly between good and bad (the first peer of the
  // node); it never leaves on its own.
  bool swings = false;
  std::uint64_t link_id = 0;
  std::string direction;  // "inbound" or "outbound"
  std::string connectivity;
  bool is_parent = false;
  bool is_child = false;
  bool has_tree_position = true;
  std::uint64_t tree_depth = 0;
  std::uint64_t distance = 1;
  bool same_root = true;
  bool has_bloom_filter = true;
  std::uint64_t filter_sequence = 0;
  double fill_ratio = 0;
  double estimated_count = 0;
  std::uint64_t authenticated_ms = 0;
  std::uint64_t last_seen_ms = 0;
  Traffic traffic;
  std::string mmp_mode;
  Mmp mmp;
  Flows flows;
};

struct Session {
  NodeId remote;
  std::string name;
  std::string state;
  bool is_initiator = false;
  std::uint64_t state_steps = 0;  // steps spent in the current state
  std::uint64_t last_activity_ms = 0;
  Traffic traffic;
  std::uint64_t path_mtu = 1280;
  Mmp mmp;
  Flows flows;
};

// A connection asked for with connect, still in its handshake.
struct PendingConnection {
  NodeId id;
  std::string transport;
  std::string address;
  std::uint64_t link_id = 0;
  std::uint64_t started_ms = 0;
  int steps_left = 0;
};

struct Mapping {
  std::uint64_t ip_index = 0;  // position of the address in the pool
  std::string virtual_ip;
  std::string dns_name;
  std::string mesh_addr;
  std::string state;  // "Active" or "Draining"
  std::uint64_t sessions = 0;
  std::uint64_t created_ms = 0;
  std::uint64_t last_ref_ms = 0;
  int drain_steps = 0;
};

struct Tree {
  bool is_root = false;
  std::string root;
  std::string parent_name;
  std::vector<std::string> coords;  // parent first, root last
  std::uint64_t declaration_sequence = 1;
  Counters stats;
};

struct WorldSize {
  std::size_t peers = 8;
  std::size_t sessions = 6;
};

class World {
 public:
  World(std::uint64_t seed, WorldSize size);

  // The node's time a request takes unless told otherwise.
  static constexpr std::uint64_t request_ms = 500;

  // One request's worth of time (`elapsed_ms` of the node's clock): counters grow, metrics drift, now
  // and then something appears, leaves or changes state.
  void step(std::uint64_t elapsed_ms = request_ms);
  // After every `steps` steps (0: never) the node restarts: a new pid, the uptime and every counter
  // back to zero, sessions handshaking again. Peers, links and the gateway stay.
  void restart_every(std::uint64_t steps) { restart_every_ = steps; }
  void restart();

  // Starts a handshake with a new peer; it shows as a pending connection and a link in the
  // "connecting" state, and a few steps later as a peer. The error is the daemon's message.
  std::expected<PendingConnection, std::string> connect(const std::string& npub, const std::string& transport,
                                                        const std::string& address);
  // Drops a peer (with its link) or a pending connection.
  std::expected<std::string, std::string> disconnect(const std::string& npub);

  // The virtual clock starts at the daemon's start, some hours before the first request.
  std::uint64_t now_ms() const { return now_ms_; }
  std::uint64_t uptime_secs() const { return (now_ms_ - started_ms_) / 1000; }
  std::uint64_t gateway_uptime_secs() const { return (now_ms_ - gateway_started_ms_) / 1000; }

  const NodeId& self() const { return self_; }
  std::uint64_t pid() const { return pid_; }
  const std::vector<Transport>& transports() const { return transports_; }
  const std::vector<Link>& links() const { return links_; }
  const std::vector<Peer>& peers() const { return peers_; }
  const std::vector<Session>& sessions() const { return sessions_; }
  const std::vector<PendingConnection>& pending() const { return pending_; }
  const std::vector<Mapping>& mappings() const { return mappings_; }
  const Tree& tree() const { return tree_; }
  const Counters& forwarding() const { return forwarding_; }
  const Counters& discovery() const { return discovery_; }
  const Counters& error_signals() const { return error_signals_; }
  const Counters& congestion() const { return congestion_; }
  const Counters& bloom_stats() const { return bloom_stats_; }
  std::uint64_t bloom_sequence() const { return bloom_sequence_; }
  std::uint64_t leaf_dependents() const { return leaf_dependents_; }
  std::uint64_t cache_entries() const { return cache_entries_; }
  std::uint64_t cache_max_entries() const { return cache_max_; }
  std::uint64_t cache_expired() const { return cache_expired_; }
  std::uint64_t cache_avg_age_ms() const { return cache_avg_age_ms_; }
  std::uint64_t identity_cache_entries() const { return identity_cache_entries_; }
  std::uint64_t pending_lookups() const { return pending_lookups_; }
  std::uint64_t recent_requests() const { return recent_requests_; }
  std::uint64_t estimated_mesh_size() const { return mesh_size_; }
  std::uint64_t pool_total() const { return pool_total_; }
  std::string pool_cidr() const;

  const Link* find_link(std::uint64_t id) const;
  const Transport* find_transport(std::uint64_t id) const;

 private:
  Link* link_of(std::uint64_t id);
  Traffic& carried_by(std::uint64_t transport_id);
  double uniform(double lo, double hi);
  bool chance(double p);
  std::uint64_t below(std::uint64_t n);  // 0 .. n-1
  std::string next_name();
  std::uint64_t ago(std::uint64_t span_ms);            // a time within the last span_ms, not before the start
  std::uint64_t history(std::uint64_t max_increment);  // a counter's value at the first request
  std::string remote_addr_for(const Transport& transport);
  const Transport& pick_transport();
  const Transport* transport_of_type(const std::string& type) const;
  Mmp initial_mmp(double base_rtt);
  // The estimates' motion over the step's time.
  void drift(Mmp& mmp, double rtt_floor);
  void add_peer(NodeId id, std::string name, const Transport& transport, std::string direction);
  void remove_peer(std::size_t index);
  void add_session();
  void add_mapping(const NodeId& remote, const std::string& name);
  void rebuild_tree();
  void step_transports();
  void step_peers();
  void step_sessions();
  void step_pending();
  void step_mappings();
  void step_counters();
  void grow(Counters& counters, const std::string& key, std::uint64_t max_increment);
  std::uint64_t growth(std::uint64_t max_increment);  // a counter's own growth in one step
  std::function<std::uint64_t(std::uint64_t)> history_draw();
  // Adds the forwarding counters' growth (packets and bytes of each outcome, the received total made
  // from them) and the other node counters' growth, `draw(rate)` giving a counter's own growth.
  void add_counters(const std::function<std::uint64_t(std::uint64_t)>& draw,
                    std::map<std::string, std::uint64_t>& forwarded);
  // A flow's rate and sizes, drawn from the item's key (not from the generator, so an item's traffic
  // does not depend on what else happened).
  Flows flows_for(std::string_view key, double min_packets_per_sec, double max_packets_per_sec,
                  double min_bytes, double max_bytes) const;
  // Packets and bytes one flow carries in this step.
  std::pair<std::uint64_t, std::uint64_t> advance(Flow& flow);
  // The traffic of both flows in this step, added to `t`; returns what was added.
  Traffic advance(Flows& flows, Traffic& t);
  void swing(Mmp& m, const Mmp& before);

  std::mt19937_64 rng_;
  std::uint64_t seed_;
  WorldSize size_;
  std::uint64_t now_ms_ = 0;
  std::uint64_t started_ms_ = 0;  // the daemon's start on the virtual clock
  std::uint64_t first_ms_ = 0;    // the clock at the first request, where the swing begins
  std::uint64_t steps_ = 0;
  std::uint64_t elapsed_ms_ = request_ms;  // the length of the current step
  std::uint64_t restart_every_ = 0;
  std::vector<Traffic> transport_traffic_;  // this step's traffic of each transport's links, by id - 1
  std::map<std::string, Flow, std::less<>> forwarding_flows_;
  std::uint64_t gateway_started_ms_ = 0;
  std::uint64_t pid_ = 0;
  NodeId self_;
  std::size_t names_used_ = 0;
  std::uint64_t next_link_id_ = 1;
  std::uint64_t next_ip_ = 1;  // the next address of the pool to hand out, counted from 1
  std::unordered_set<std::uint64_t> ips_in_use_;
  std::vector<Transport> transports_;
  std::vector<Link> links_;
  std::vector<Peer> peers_;
  std::vector<Session> sessions_;
  std::vector<PendingConnection> pending_;
  std::vector<Mapping> mappings_;
  std::vector<std::string> ancestors_;  // addresses above the parent, the root last
  Tree tree_;
  Counters forwarding_, discovery_, error_signals_, congestion_, bloom_stats_;
  std::uint64_t bloom_sequence_ = 1;
  std::uint64_t leaf_dependents_ = 0;
  std::uint64_t cache_entries_ = 0, cache_max_ = 1000, cache_expired_ = 0, cache_avg_age_ms_ = 0;
  std::uint64_t identity_cache_entries_ = 0, pending_lookups_ = 0, recent_requests_ = 0;
  std::uint64_t mesh_size_ = 0;
  std::uint64_t pool_total_ = 254;
};

}  // namespace mirnsim
