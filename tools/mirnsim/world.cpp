/*
 * Simulates a mesh node in virtual time: its transports, links, peers, sessions, tree position,
 * gateway mappings and counters. The constructor draws a history of several hours from a seeded
 * generator, and step moves everything on by a given time. Traffic flows upwards in a step: peers
 * and pending connections add theirs to their links and to a sum per transport, which
 * step_transports then books and clears. Random draws share one generator, so the order of calls
 * shapes the results; traffic rates are hashed from the seed and a key instead.
 */
#include "mirnsim/world.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace mirnsim {
namespace {

constexpr double pi = 3.14159265358979323846;

// The swinging peer goes from good to bad and back once in this time: round-trip time and loss follow
// a raised cosine between these ends.
constexpr double swing_period_ms = 120'000;
// Both the start values of the swinging peer and the curve in World::swing use the low end, so the
// first step continues from where the constructor left it.
constexpr double swing_rtt_low_ms = 30, swing_rtt_high_ms = 120;
constexpr double swing_loss_high = 0.08;

// Keepalives and measurement reports every link sends and receives, whatever the peer's traffic.
constexpr std::uint64_t keepalive_bytes = 96;
// A handshake message of a link still connecting.
constexpr std::uint64_t handshake_bytes = 180;

// splitmix64: a well-mixed 64-bit value from any other.
std::uint64_t mix(std::uint64_t z) {
  // The addition comes first because zero would pass through the shifts and multiplications
  // unchanged. Unsigned overflow wraps, and the mixing counts on that.
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

void add(Traffic& to, const Traffic& t) {
  to.packets_sent += t.packets_sent;
  to.packets_recv += t.packets_recv;
  to.bytes_sent += t.bytes_sent;
  to.bytes_recv += t.bytes_recv;
}

constexpr std::array<std::string_view, 24> base_names = {
    "alice", "bob",  "carol",   "dave",   "erin",   "frank", "grace",  "heidi",
    "ivan",  "judy", "mallory", "niaj",   "olivia", "peggy", "rupert", "sybil",
    "trent", "uma",  "victor",  "walter", "xena",   "yusuf", "zoe",    "quinn"};

// A counter's name and the most it grows in a step; the draw is even from zero to that, so the
// mean is half of it. Zero marks a rare counter, which World::growth moves by one in about one
// step of fifty. The keys are views of literals, so maps keyed by them need no copies.
struct Rate {
  std::string_view key;
  std::uint64_t max_increment;
};

// The lookups this node answered, forwarded or dropped, and the answers it received. A total's own rate is
// not used: it grows by what its outcomes grow (CounterGroup below).
constexpr std::array<Rate, 18> discovery_rates = {{{"req_received", 0},
                                                   {"req_forwarded", 2},
                                                   {"req_initiated", 0},
                                                   {"req_deduplicated", 1},
                                                   {"req_target_is_us", 1},
                                                   {"req_duplicate", 1},
                                                   {"req_bloom_miss", 1},
                                                   {"req_backoff_suppressed", 0},
                                                   {"req_forward_rate_limited", 0},
                                                   {"req_ttl_exhausted", 0},
                                                   {"req_decode_error", 0},
                                                   {"resp_received", 0},
                                                   {"resp_accepted", 2},
                                                   {"resp_forwarded", 1},
                                                   {"resp_timed_out", 1},
                                                   {"resp_identity_miss", 0},
                                                   {"resp_proof_failed", 0},
                                                   {"resp_decode_error", 0}}};

constexpr std::array<Rate, 3> error_signal_rates = {
    {{"coords_required", 1}, {"path_broken", 1}, {"mtu_exceeded", 0}}};

constexpr std::array<Rate, 4> congestion_rates = {
    {{"ce_forwarded", 3}, {"ce_received", 2}, {"congestion_detected", 1}, {"kernel_drop_events", 0}}};

// The order of a table is the order of its draws from the generator, so moving or adding a row
// changes the numbers a given seed produces.
constexpr std::array<Rate, 16> tree_rates = {{{"received", 4},
                                              {"accepted", 3},
                                              {"decode_error", 0},
                                              {"unknown_peer", 0},
                                              {"addr_mismatch", 0},
                                              {"sig_failed", 0},
                                              {"stale", 1},
                                              {"parent_switched", 0},
                                              {"loop_detected", 0},
                                              {"ancestry_changed", 1},
                                              {"sent", 3},
                                              {"rate_limited", 1},
                                              {"send_failed", 0},
                                              {"parent_switches", 0},
                                              {"parent_losses", 0},
                                              {"flap_dampened", 0}}};

constexpr std::array<Rate, 10> bloom_rates = {{{"received", 3},
                                               {"accepted", 3},
                                               {"decode_error", 0},
                                               {"invalid", 0},
                                               {"non_v1", 0},
                                               {"unknown_peer", 0},
                                               {"stale", 1},
                                               {"sent", 2},
                                               {"debounce_suppressed", 1},
                                               {"send_failed", 0}}};

// How the counters of a group hang together. Each step's growth is drawn per counter and then made to
// agree (at the start, the history likewise), so the totals agree as well: a part grows no faster than
// the counter it is a kind of, and a total grows by exactly what its outcomes grow, since everything it
// counts ends as one of them.
struct Within {
  // The growth of `part` is cut down to that of `whole` when it was drawn larger. `whole` may be a
  // counter of another group, whose growth the caller then has to supply.
  std::string_view part, whole;
};
// The total is overwritten with the sum of its parts. A part may belong to two totals, but a part
// that is itself a total has to be listed as a total earlier, or its sum is read while still zero.
struct Outcomes {
  std::string_view total;
  std::vector<std::string_view> parts;
};
// Both lists are worked through in order, so a limit that is itself limited must have been settled
// by an earlier entry.
struct CounterGroup {
  std::vector<Within> within;  // applied before the outcomes
  std::vector<Outcomes> outcomes;
};

const CounterGroup& discovery_group() {
  // Accepted answers count in two totals, which ties the two together: with 2 accepted, 1
  // forwarded and 1 timed out, resp_received grows by 3 and req_initiated by 3.
  static const CounterGroup group{
      .within = {},
      .outcomes = {
          {"req_received",
           {"req_forwarded", "req_deduplicated", "req_target_is_us", "req_duplicate", "req_bloom_miss",
            "req_backoff_suppressed", "req_forward_rate_limited", "req_ttl_exhausted", "req_decode_error"}},
          {"resp_received",
           {"resp_accepted", "resp_forwarded", "resp_identity_miss", "resp_proof_failed",
            "resp_decode_error"}},
          // A lookup of our own is answered or times out.
          {"req_initiated", {"resp_accepted", "resp_timed_out"}}}};
  return group;
}

const CounterGroup& tree_group() {
  // The three limits use draws of this same group. None of the limited counters is an outcome of
  // received, so cutting them leaves that sum alone.
  static const CounterGroup group{.within = {{"ancestry_changed", "accepted"},
                                             {"parent_switched", "accepted"},
                                             {"parent_losses", "parent_switches"}},
                                  .outcomes = {{"received",
                                                {"accepted", "decode_error", "unknown_peer", "addr_mismatch",
                                                 "sig_failed", "stale", "loop_detected"}}}};
  return group;
}

const CounterGroup& bloom_group() {
  static const CounterGroup group{
      .within = {},
      .outcomes = {{"received", {"accepted", "decode_error", "invalid", "non_v1", "unknown_peer", "stale"}}}};
  return group;
}

// Marks from congestion come with packets the node forwarded or received, and a congestion it detected
// with a mark it received.
const CounterGroup& congestion_group() {
  // The first two limits are forwarding counters and reach agreeing_growth through `outside`.
  // ce_received stands before congestion_detected, so the latter is held to the value already cut:
  // with no packets received both end at zero, whatever was drawn.
  static const CounterGroup group{.within = {{"ce_forwarded", "forwarded_packets"},
                                             {"ce_received", "received_packets"},
                                             {"congestion_detected", "ce_received"}},
                                  .outcomes = {}};
  return group;
}

// An error signal answers a packet the node dropped for that reason.
const CounterGroup& error_signal_group() {
  // Both limits are forwarding counters from `outside`. coords_required has no matching drop
  // counter here and grows by its own draw.
  static const CounterGroup group{
      .within = {{"mtu_exceeded", "drop_mtu_exceeded_packets"}, {"path_broken", "drop_no_route_packets"}},
      .outcomes = {}};
  return group;
}

using Growth = std::unordered_map<std::string_view, std::uint64_t>;

// The growth of each counter of a group, made to agree with the group's relations: `draw(rate)` gives a
// counter's own growth, `outside` that of counters of other groups that a relation names.
template <class Rates, class Draw>
Growth agreeing_growth(const Rates& rates, const CounterGroup& group, Draw draw, const Growth& outside = {}) {
  // Works in three passes: draw, limit, sum. The sums come last because a part cut down afterwards
  // would leave its total too high. If accepted is drawn as 1 and ancestry_changed as 2, the
  // second becomes 1, and received then counts the 1 accepted plus its other outcomes.
  Growth growth;
  for (const auto& rate : rates) {
    const bool total = std::any_of(group.outcomes.begin(), group.outcomes.end(),
                                   [&](const Outcomes& o) { return o.total == rate.key; });
    // A total starts at zero without calling `draw`, so it uses up no random number.
    growth[rate.key] = total ? 0 : draw(rate.max_increment);
  }
  for (const auto& [part, whole] : group.within) {
    const auto inside = growth.find(whole);
    // A limit is looked for in this group first. If neither map has it, at() throws, so a group
    // that names foreign counters cannot be used with the default empty `outside`.
    const std::uint64_t limit = inside != growth.end() ? inside->second : outside.at(whole);
    growth[part] = std::min(growth[part], limit);
  }
  for (const auto& o : group.outcomes) {
    std::uint64_t total = 0;
    // at() throws for a part that has no row in the rate table, so the group and its table must
    // use the same spellings.
    for (const auto part : o.parts) total += growth.at(part);
    growth[o.total] = total;
  }
  return growth;
}

void add(Counters& counters, const Growth& growth) {
  // A counter not yet in the map starts from zero here. The unordered walk does no harm, since
  // every key is added to on its own and no random number is drawn.
  for (const auto& [key, value] : growth) counters[std::string(key)] += value;
}

// Forwarding counters come in packet/byte pairs: "<name>_packets" and "<name>_bytes". What the node
// received was delivered to it, forwarded, or dropped for one reason (the total's own rate is not used).
struct FlowRate {
  // max_packets sets both the size of the history and the mean rate of the smooth flow made in the
  // constructor. Zero means that no such flow exists and that a packet of packet_bytes turns up
  // now and then instead.
  std::string_view name;
  std::uint64_t max_packets;
  std::uint64_t packet_bytes;
};
constexpr std::array<FlowRate, 9> flow_rates = {{{"received", 0, 900},
                                                 {"delivered", 20, 1100},
                                                 {"forwarded", 15, 800},
                                                 {"originated", 18, 1000},
                                                 {"decode_error", 0, 200},
                                                 {"ttl_exhausted", 1, 300},
                                                 {"drop_no_route", 1, 600},
                                                 {"drop_mtu_exceeded", 0, 1400},
                                                 {"drop_send_error", 0, 700}}};

// originated is left out because those packets start at this node and were never received.
// add_counters computes the total from this list, so a new reason for dropping a packet needs an
// entry here as well as in flow_rates.
const Outcomes& received_outcomes() {
  static const Outcomes outcomes{"received",
                                 {"delivered", "forwarded", "decode_error", "ttl_exhausted", "drop_no_route",
                                  "drop_mtu_exceeded", "drop_send_error"}};
  return outcomes;
}

// Counters that a transport of each type keeps, with their growth per step.
std::vector<Rate> transport_rates(std::string_view type) {
  // The byte, packet and frame rates serve only for the history drawn in the constructor.
  // step_transports passes over those keys and books the traffic really carried.
  std::vector<Rate> rates = {
      {"bytes_sent", 40000}, {"bytes_recv", 50000}, {"send_errors", 0}, {"recv_errors", 0}};
  // Ethernet counts frames where the others count packets, so it returns before the packet keys
  // are added.
  if (type == "ethernet") {
    rates.insert(rates.end(), {{"frames_sent", 40},
                               {"frames_recv", 50},
                               {"beacons_sent", 1},
                               {"beacons_recv", 2},
                               {"frames_too_short", 0},
                               {"frames_too_long", 0}});
    return rates;
  }
  rates.insert(rates.end(), {{"packets_sent", 40}, {"packets_recv", 50}, {"mtu_exceeded", 0}});
  if (type == "udp") rates.push_back({"kernel_drops", 0});
  if (type == "tcp" || type == "tor") {
    rates.insert(rates.end(), {{"connections_established", 0},
                               {"connections_accepted", 0},
                               {"connections_rejected", 0},
                               {"connect_timeouts", 0},
                               {"connect_refused", 0}});
  }
  if (type == "tor") rates.insert(rates.end(), {{"socks5_errors", 0}, {"control_errors", 0}});
  return rates;
}

std::string trend(double before, double after) {
  // A change of up to 3 percent either way counts as stable: from 100, 104 is rising, 102 is
  // stable and 96 is falling. From zero, any positive value is rising, which is why callers lift
  // loss by a small constant first.
  if (after > before * 1.03) return "rising";
  if (after < before * 0.97) return "falling";
  return "stable";
}

double clamp(double value, double lo, double hi) {
  return std::min(hi, std::max(lo, value));
}

std::string ipv4(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

}  // namespace

World::World(std::uint64_t seed, WorldSize size) : rng_(seed), seed_(seed), size_(size) {
  // Starts 3 to just under 23 hours into virtual time, in whole seconds, which leaves a past for
  // the ages and counters drawn below.
  now_ms_ = 3 * 3600 * 1000 + below(20 * 3600) * 1000;
  first_ms_ = now_ms_;
  // Falls within the first hour, and so before now_ms_; the subtraction for the mappings' ages
  // further down relies on this.
  gateway_started_ms_ = below(3600) * 1000;
  pid_ = 1000 + below(60000);
  self_ = make_node_id(rng_);

  // The pool has to be sized before the first add_mapping, which takes both the base address and
  // the wrap from it. A margin of 16 is kept over the wanted number: 300 sessions want 302
  // mappings, and 318 is more than 254, so the pool becomes 65534.
  const std::size_t wanted_mappings = size_.sessions + 2;
  if (wanted_mappings + 16 > 65534) {
    pool_total_ = 1048574;
  } else if (wanted_mappings + 16 > 254) {
    pool_total_ = 65534;
  }

  // Ids are the position in the list plus one. The lookups by `id - 1` in this constructor and in
  // carried_by depend on that, so transports must not be removed or reordered.
  auto add_transport = [&](std::string type, std::string name, std::string local_addr, std::uint64_t mtu) {
    Transport t;
    t.id = transports_.size() + 1;
    t.type = std::move(type);
    t.name = std::move(name);
    t.local_addr = std::move(local_addr);
    t.state = "up";
    t.mtu = mtu;
    for (const auto& rate : transport_rates(t.type))
      t.stats[std::string(rate.key)] = history(rate.max_increment);
    t.overhead = flows_for("transport/" + std::to_string(t.id), 0.5, 4, 60, 240);
    transports_.push_back(std::move(t));
    return &transports_.back();
  };
  add_transport("udp", "", "0.0.0.0:2121", 1472);
  add_transport("tcp", "wan", "0.0.0.0:2122", 1400);
  // The pointer is finished with before the next add_transport call, since adding to the list may
  // move what it points to.
  Transport* tor = add_transport("tor", "", "", 1400);
  tor->tor_mode = "socks5";
  static constexpr std::string_view base32 = "abcdefghijklmnopqrstuvwxyz234567";
  for (int i = 0; i < 56; ++i) tor->onion_address += base32[below(base32.size())];
  tor->onion_address += ".onion";
  // step_transports adds at most 5 per step, so the tor transport needs at least four steps to
  // reach 100 and come up.
  tor->tor_bootstrap = 80;
  tor->state = "starting";
  tor->tor_traffic["traffic_read"] = below(1 << 20);
  tor->tor_traffic["traffic_written"] = below(1 << 20);
  add_transport("ethernet", "eth0", "02:00:5e:10:00:01", 1500);

  // Zero to two nodes above the parent. With none, the parent itself is the root of the tree.
  const std::uint64_t ancestors = below(3);
  for (std::uint64_t i = 0; i < ancestors; ++i) ancestors_.push_back(make_node_id(rng_).node_addr);

  for (std::size_t i = 0; i < size_.peers; ++i) {
    // The first few cover every kind of transport; the rest are mostly UDP.
    static constexpr const char* first_types[] = {"udp", "ethernet", "tcp", "tor"};
    // The dereference holds because a transport of each named type was added above. pick_transport
    // draws from the generator only from the fifth peer on.
    const Transport& transport =
        i < std::size(first_types) ? *transport_of_type(first_types[i]) : pick_transport();
    const bool outbound = chance(0.6);
    const std::string direction = outbound ? "Outbound" : "Inbound";
    Link link;
    // Ids only grow and links are appended, which keeps links_ sorted for the binary searches in
    // link_of and find_link.
    link.id = next_link_id_++;
    link.transport_id = transport.id;
    link.direction = direction;
    link.state = "connected";
    link.remote_addr = remote_addr_for(transport);
    link.created_ms = ago(now_ms_);
    links_.push_back(link);
    add_peer(make_node_id(rng_), next_name(), transport, outbound ? "outbound" : "inbound");
    peers_.back().link_id = link.id;
    // Authentication follows the link by 200 to 2199 ms, but a link made just now must not yield a
    // time in the future.
    peers_.back().authenticated_ms = std::min(now_ms_, link.created_ms + 200 + below(2000));
    peers_.back().last_seen_ms = ago(3000);
    // The peer's traffic and a keepalive each way every second since the link came up.
    Traffic& t = links_.back().traffic;
    t = peers_.back().traffic;
    const std::uint64_t keepalives = (now_ms_ - link.created_ms) / 1000;
    // A link that has been up for 60 s gets 60 keepalives each way, 5760 bytes in each direction.
    add(t, Traffic{keepalives, keepalives, keepalives * keepalive_bytes, keepalives * keepalive_bytes});
    // The transport carried it all, on top of its own traffic.
    Counters& stats = transports_[transport.id - 1].stats;
    const bool frames = transport.type == "ethernet";
    stats["bytes_sent"] += t.bytes_sent;
    stats["bytes_recv"] += t.bytes_recv;
    stats[frames ? "frames_sent" : "packets_sent"] += t.packets_sent;
    stats[frames ? "frames_recv" : "packets_recv"] += t.packets_recv;
  }
  // Runs after the loop over the peers, because only then do the tor transport's byte counters
  // include the traffic of its links.
  for (auto& t : transports_) {
    if (t.type != "tor") continue;
    t.tor_traffic["traffic_read"] += t.stats["bytes_recv"];
    t.tor_traffic["traffic_written"] += t.stats["bytes_sent"];
  }
  // The first peer gets the values that the swing curve has at its start: 30 ms and no loss, so
  // etx is 1 and quality 1.3. The peer count may be zero, in which case nothing swings.
  if (!peers_.empty()) {
    Peer& swinging = peers_.front();
    swinging.swings = true;
    swinging.mmp.base_rtt_ms = swinging.mmp.srtt_ms = swing_rtt_low_ms;
    swinging.mmp.loss = 0;
    swinging.mmp.etx = 1;
    swinging.mmp.quality = swinging.mmp.etx + swinging.mmp.srtt_ms / 100.0;
    swinging.mmp.delivery_forward = swinging.mmp.delivery_reverse = 1;
  }
  rebuild_tree();

  for (std::size_t i = 0; i < size_.sessions; ++i) add_session();
  // Puts two sessions in the middle of a handshake, so that all three states are there from the
  // first answer on.
  if (sessions_.size() >= 3) {
    sessions_[1].state = "initiating";
    sessions_[2].state = "awaiting_msg3";
  }
  for (auto& session : sessions_) session.last_activity_ms = ago(20000);
  // Every session gets a mapping under its own name, and two more belong to no session. That makes
  // size_.sessions + 2, the number step_mappings refills to.
  for (const auto& session : sessions_) add_mapping(session.remote, session.name);
  for (int i = 0; i < 2; ++i) add_mapping(make_node_id(rng_), next_name());
  for (auto& mapping : mappings_) {
    // The span reaches back just short of the gateway's start, so no mapping is older than the
    // gateway, and the last use is held to be no earlier than the creation.
    mapping.created_ms = ago(now_ms_ - gateway_started_ms_);
    mapping.last_ref_ms = std::max(mapping.created_ms, ago(90000));
  }
  if (mappings_.size() >= 3) mappings_.back().state = "Draining", mappings_.back().sessions = 0;

  // The counters as they stand after the hours since the daemon's start, agreeing as each step's growth does.
  std::map<std::string, std::uint64_t> forwarded;
  // The value drawn for received is only a placeholder: add_counters replaces it with the sum of
  // the outcomes.
  for (const auto& flow : flow_rates) {
    const std::uint64_t packets = history(flow.max_packets);
    forwarded[std::string(flow.name) + "_packets"] = packets;
    forwarded[std::string(flow.name) + "_bytes"] = packets * flow.packet_bytes;
  }
  add_counters(history_draw(), forwarded);
  for (const auto& flow : flow_rates) {
    // Flows with a rate of zero get no entry, and step_counters takes the missing entry as the
    // sign to use rare single packets. Only the sent half of the pair is kept, as these counters
    // have one direction.
    if (flow.max_packets > 0) {
      // A mean of max_packets per second, as the counter's history assumed.
      const auto rate = static_cast<double>(flow.max_packets);
      const auto size = static_cast<double>(flow.packet_bytes);
      forwarding_flows_.emplace(flow.name, flows_for("forwarding/" + std::string(flow.name), rate * 0.6,
                                                     rate * 1.4, size * 0.9, size * 1.1)
                                               .sent);
    }
  }
  bloom_sequence_ = 1 + below(50);
  leaf_dependents_ = below(4);
  cache_entries_ = 100 + below(300);
  cache_expired_ = below(2000);
  cache_avg_age_ms_ = 30000 + below(120000);
  identity_cache_entries_ = peers_.size() * 4 + below(50);
  mesh_size_ = peers_.size() * 12 + 30 + below(20);
}

double World::uniform(double lo, double hi) {
  // The range includes lo but not hi. How the generator's bits become a double is up to the
  // standard library, so the same seed may give other values with another one.
  return std::uniform_real_distribution<double>(lo, hi)(rng_);
}
bool World::chance(double p) {
  // Uses one draw whatever the outcome, and is never true for 0. Where it stands behind && the
  // draw is skipped when the left side is false, so reordering such conditions changes later
  // numbers.
  return uniform(0.0, 1.0) < p;
}
std::uint64_t World::below(std::uint64_t n) {
  // Gives 0 to n - 1. Zero is answered apart, without a draw, as the remainder by zero is
  // undefined.
  return n == 0 ? 0 : rng_() % n;
}
std::uint64_t World::ago(std::uint64_t span_ms) {
  // The span is cut to the time passed so far, so the subtraction cannot wrap below zero. The
  // result is later than now_ms_ - span_ms and may be now_ms_ itself.
  return now_ms_ - below(std::min(span_ms, now_ms_));
}

std::uint64_t World::history(std::uint64_t max_increment) {
  // As if the counter had grown by its rate on every step since the start.
  const std::uint64_t steps = now_ms_ / World::request_ms;
  // The result lies within a tenth of the mean: 10000 steps at a rate of 4 have a mean of 20000
  // and give 18000 to 22000. A rate of zero counts one event per hundred steps.
  const std::uint64_t mean = max_increment == 0 ? steps / 100 : steps * max_increment / 2;
  return mean - mean / 10 + below(mean / 5 + 1);
}

std::string World::next_name() {
  // The number of names used only goes up, so names of departed peers do not return. After the 24
  // base names a suffix starts at 2: the 25th name is alice-2.
  const std::size_t i = names_used_++;
  std::string name(base_names[i % base_names.size()]);
  if (i >= base_names.size()) name += "-" + std::to_string(i / base_names.size() + 1);
  return name;
}

const Transport& World::pick_transport() {
  const double r = uniform(0.0, 1.0);
  // Half of the peers use udp, a fifth tcp, and tor and ethernet 15 percent each. The constructor
  // adds all four types, so the lookup finds one.
  const char* type = r < 0.5 ? "udp" : r < 0.7 ? "tcp" : r < 0.85 ? "tor" : "ethernet";
  return *transport_of_type(type);
}

const Transport* World::transport_of_type(const std::string& type) const {
  for (const auto& t : transports_) {
    if (t.type == type) return &t;
  }
  return nullptr;
}

std::string World::remote_addr_for(const Transport& transport) {
  // The IPv4 addresses come from ranges reserved for documentation and reach no real host. A type
  // not named here falls through to a MAC address starting with 02, the mark of a locally
  // administered one.
  if (transport.type == "udp") return "192.0.2." + std::to_string(1 + below(254)) + ":2121";
  if (transport.type == "tcp") return "198.51.100." + std::to_string(1 + below(254)) + ":2122";
  if (transport.type == "tor") {
    static constexpr std::string_view base32 = "abcdefghijklmnopqrstuvwxyz234567";
    std::string onion;
    for (int i = 0; i < 56; ++i) onion += base32[below(base32.size())];
    return onion + ".onion:2121";
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string mac = "02";
  for (int i = 0; i < 5; ++i) {
    const auto byte = below(256);
    mac += ':';
    mac += hex[byte >> 4];
    mac += hex[byte & 0x0f];
  }
  return mac;
}

Mmp World::initial_mmp(double base_rtt) {
  Mmp m;
  // The base values stay as the centre that drift moves around, while the current values start at
  // or near them. Round-trip time picks the class of path: above 100 ms means more loss and little
  // goodput, below 5 ms means LAN speeds.
  m.base_rtt_ms = base_rtt;
  m.base_loss = uniform(0.0, base_rtt > 100 ? 0.05 : 0.015);
  m.base_goodput_bps = base_rtt > 100 ? uniform(5e3, 6e4)
                       : base_rtt < 5 ? uniform(5e6, 4e7)
                                      : uniform(5e4, 2e6);
  m.wave_period_ms = uniform(180'000, 900'000);
  m.wave_phase = uniform(0, 2 * pi);
  m.srtt_ms = base_rtt * uniform(0.9, 1.1);
  m.loss = m.base_loss;
  // The expected number of transmissions is one over the chance that both directions succeed: a
  // loss of 0.05 gives 1 / 0.9025, about 1.108. The floor of 0.05 caps it at 20. At 200 ms the
  // quality is then about 3.108, so lower is better.
  m.etx = 1.0 / std::max(0.05, (1.0 - m.loss) * (1.0 - m.loss));
  m.quality = m.etx + m.srtt_ms / 100.0;
  m.goodput_bps = m.base_goodput_bps;
  m.delivery_forward = 1.0 - m.loss / 2;
  m.delivery_reverse = 1.0 - m.loss / 2;
  m.jitter_ms = m.srtt_ms * uniform(0.02, 0.1);
  return m;
}

void World::drift(Mmp& m, double rtt_floor) {
  // The old values are kept for the trends at the end, which compare the estimates before and
  // after this step.
  const double old_rtt = m.srtt_ms, old_loss = m.loss, old_goodput = m.goodput_bps, old_jitter = m.jitter_ms;
  const double t = static_cast<double>(now_ms_);
  // Since the share depends on the step's length, many short steps smooth as much as one long one:
  // one second against a time constant of 8 s moves about 12 percent of the way. A step of zero
  // length moves nothing.
  const double dt = static_cast<double>(elapsed_ms_);
  // A smoothed estimate takes this share of the way to a new sample, by its time constant.
  const auto share = [dt](double tau_ms) { return 1 - std::exp(-dt / tau_ms); };
  const double wave = std::sin(2 * pi * t / m.wave_period_ms + m.wave_phase);
  const double path_rtt = m.base_rtt_ms * (1 + 0.25 * wave);
  const double path_loss = m.base_loss * (1 + 0.6 * wave);

  // Round-trip samples scatter by a tenth; SRTT and its mean deviation are smoothed over seconds.
  const double rtt_sample = std::max(rtt_floor, path_rtt * uniform(0.9, 1.1));
  // Jitter is updated before srtt_ms, because the deviation is measured from the estimate the
  // sample met, not from one that already includes it.
  m.jitter_ms =
      std::max(0.01, m.jitter_ms + (std::abs(rtt_sample - m.srtt_ms) - m.jitter_ms) * share(16'000));
  m.srtt_ms = std::max(rtt_floor, m.srtt_ms + (rtt_sample - m.srtt_ms) * share(8'000));
  // Loss is counted over many packets: its samples scatter by half, the estimate moves over half a minute,
  // and each direction takes its part of it.
  const double loss_sample = clamp(path_loss * uniform(0.5, 1.5), 0.0, 0.3);
  // Splits one loss sample between the directions: a sample of 0.1 with a part of 0.4 aims forward
  // delivery at 0.96 and reverse delivery at 0.94.
  const double forward_part = uniform(0.3, 0.7);
  m.loss = clamp(m.loss + (loss_sample - m.loss) * share(30'000), 0.0, 0.3);
  m.delivery_forward = clamp(
      m.delivery_forward + (1 - loss_sample * forward_part - m.delivery_forward) * share(30'000), 0.0, 1.0);
  m.delivery_reverse =
      clamp(m.delivery_reverse + (1 - loss_sample * (1 - forward_part) - m.delivery_reverse) * share(30'000),
            0.0, 1.0);
  m.etx = 1.0 / std::max(0.05, (1.0 - m.loss) * (1.0 - m.loss));
  m.quality = m.etx + m.srtt_ms / 100.0;
  // A cosine with 1.7 times the period keeps goodput from moving in step with round-trip time and
  // loss.
  const double goodput_wave = std::cos(2 * pi * t / (1.7 * m.wave_period_ms) + m.wave_phase);
  const double goodput_sample = m.base_goodput_bps * (1 + 0.3 * goodput_wave) * uniform(0.8, 1.2);
  m.goodput_bps = std::max(100.0, m.goodput_bps + (goodput_sample - m.goodput_bps) * share(10'000));
  m.rtt_trend = trend(old_rtt, m.srtt_ms);
  // The added 0.001 damps trends near zero: a loss going from 0 to 0.00002 compares as 0.001 to
  // 0.00102 and stays stable.
  m.loss_trend = trend(old_loss + 1e-3, m.loss + 1e-3);
  m.goodput_trend = trend(old_goodput, m.goodput_bps);
  m.jitter_trend = trend(old_jitter, m.jitter_ms);
}

void World::add_peer(NodeId id, std::string name, const Transport& transport, std::string direction) {
  // Makes the peer but no link: the caller sets link_id afterwards, and clears the traffic if the
  // peer is new rather than part of the drawn history.
  Peer p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.direction = std::move(direction);
  p.connectivity = transport.type == "tor" ? "onion" : "direct";
  p.has_tree_position = !chance(0.1);
  // A child must have a place in the tree and is one hop away; other peers are 2 to 5 away until
  // one of them becomes the parent.
  p.is_child = p.has_tree_position && chance(0.25);
  p.distance = p.is_child ? 1 : 2 + below(4);
  p.same_root = !chance(0.12);
  p.has_bloom_filter = !chance(0.12);
  p.filter_sequence = 1 + below(40);
  p.fill_ratio = uniform(0.02, 0.3);
  p.estimated_count = uniform(10, 500);
  p.authenticated_ms = now_ms_;
  p.last_seen_ms = now_ms_;
  p.mmp_mode = chance(0.8) ? "active" : "passive";
  // These ranges steer initial_mmp: tor is always above its 100 ms line and ethernet always below
  // its 5 ms line, while tcp and udp fall between.
  const double base_rtt = transport.type == "tor"        ? uniform(200, 600)
                          : transport.type == "ethernet" ? uniform(0.4, 2)
                          : transport.type == "tcp"      ? uniform(20, 80)
                                                         : uniform(12, 60);
  p.mmp = initial_mmp(base_rtt);
  // Slow links carry little; a LAN peer a lot.
  const double low = transport.type == "tor" ? 0.5 : transport.type == "ethernet" ? 20 : 3;
  const double high = transport.type == "tor" ? 12 : transport.type == "ethernet" ? 400 : 120;
  // Keyed by the npub, so a peer that leaves and returns over the same type of transport gets the
  // same rates again.
  p.flows = flows_for("peer/" + p.id.npub, low, high, 180, 1200);
  p.traffic.packets_sent = below(50000);
  p.traffic.packets_recv = below(50000);
  p.traffic.bytes_sent = p.traffic.packets_sent * (400 + below(800));
  p.traffic.bytes_recv = p.traffic.packets_recv * (400 + below(800));
  peers_.push_back(std::move(p));
}

void World::remove_peer(std::size_t index) {
  // Copied because the erase destroys the element, while its link and parent mark are still
  // needed.
  const Peer peer = peers_[index];
  peers_.erase(peers_.begin() + static_cast<std::ptrdiff_t>(index));
  std::erase_if(links_, [&](const Link& l) { return l.id == peer.link_id; });
  // Both counters move together, which keeps parent_losses within parent_switches as tree_group
  // requires.
  if (peer.is_parent) {
    ++tree_.stats["parent_losses"];
    ++tree_.stats["parent_switches"];
  }
  // Has to follow the erase, so that the new parent is chosen from the peers that remain.
  rebuild_tree();
}

void World::add_session() {
  Session s;
  s.remote = make_node_id(rng_);
  s.name = next_name();
  // The default for sessions of the drawn history; step_sessions sets a new one back to
  // initiating.
  s.state = "established";
  s.is_initiator = chance(0.5);
  s.last_activity_ms = now_ms_;
  s.path_mtu = 1280 + below(173);
  s.mmp = initial_mmp(uniform(20, 150));
  s.flows = flows_for("session/" + s.remote.npub, 1, 40, 200, 1100);
  s.traffic.packets_sent = below(20000);
  s.traffic.packets_recv = below(20000);
  s.traffic.bytes_sent = s.traffic.packets_sent * (300 + below(900));
  s.traffic.bytes_recv = s.traffic.packets_recv * (300 + below(900));
  sessions_.push_back(std::move(s));
}

void World::add_mapping(const NodeId& remote, const std::string& name) {
  Mapping m;
  const std::uint32_t base = pool_total_ > 65534 ? 0x0a600000u : 0x0a630000u;  // 10.96.0.0 or 10.99.0.0
  // Must come before the search for a free index, which ends only if one exists. A full pool adds
  // nothing and tells the caller nothing.
  if (ips_in_use_.size() >= pool_total_) return;                               // the pool is full
  while (ips_in_use_.contains(next_ip_)) next_ip_ = next_ip_ % pool_total_ + 1;
  m.ip_index = next_ip_;
  ips_in_use_.insert(next_ip_);
  // The index is added to the base of the pool: index 300 is 1 * 256 + 44, so the last two bytes
  // become 1 and 44.
  m.virtual_ip = ipv4(base + static_cast<std::uint32_t>(next_ip_));
  // Wraps from the last index to 1, so index 0, the network address, is not reached. Going on from
  // here rather than from the lowest free index delays the reuse of a released address.
  next_ip_ = next_ip_ % pool_total_ + 1;
  m.dns_name = name + ".mirn";
  m.mesh_addr = remote.ipv6_addr;
  m.state = "Active";
  m.sessions = 1 + below(3);
  m.created_ms = now_ms_;
  m.last_ref_ms = now_ms_;
  mappings_.push_back(std::move(m));
}

std::string World::pool_cidr() const {
  // The limits must match those in the constructor and the choice of base in add_mapping, or
  // mappings would lie outside the range shown.
  if (pool_total_ > 65534) return "10.96.0.0/12";
  if (pool_total_ > 254) return "10.99.0.0/16";
  return "10.99.0.0/24";
}

void World::rebuild_tree() {
  // Keeps a parent that is still there and looks for another only when none is marked. It draws no
  // random numbers, so calling it again leaves the tree unchanged.
  Peer* parent = nullptr;
  for (auto& p : peers_) {
    if (p.is_parent) parent = &p;
  }
  if (parent == nullptr) {
    for (auto& p : peers_) {
      // A child hangs below this node, so taking it as parent would close a loop.
      if (p.has_tree_position && !p.is_child) {
        parent = &p;
        break;
      }
    }
    if (parent != nullptr) {
      parent->is_parent = true;
      // The sequence goes up only when a new parent is taken, since that changes what the node
      // declares about its place.
      ++tree_.declaration_sequence;
    }
  }
  tree_.coords.clear();
  // Without a parent the node is its own root: coords stay empty, children are at depth 1 and
  // other peers at one more than their distance.
  if (parent == nullptr) {
    tree_.is_root = true;
    tree_.root = self_.node_addr;
    tree_.parent_name.clear();
    for (auto& p : peers_) p.tree_depth = p.is_child ? 1 : 1 + p.distance;
    return;
  }
  tree_.is_root = false;
  tree_.parent_name = parent->name;
  // The path runs from the parent up to the root, so its last entry is the root and its length is
  // this node's own depth. With two ancestors that depth is 3, the parent is at 2 and children are
  // at 4.
  tree_.coords.push_back(parent->id.node_addr);
  tree_.coords.insert(tree_.coords.end(), ancestors_.begin(), ancestors_.end());
  tree_.root = tree_.coords.back();
  const std::uint64_t depth = tree_.coords.size();
  parent->distance = 1;
  for (auto& p : peers_) {
    if (&p == parent) {
      p.tree_depth = depth - 1;
    } else if (p.is_child) {
      p.tree_depth = depth + 1;
    } else {
      // Spreads the other peers over depths 1 to depth + 3 in a fixed way: at depth 3 a distance
      // of 5 gives 8 % 6 + 1 = 3.
      p.tree_depth = (p.distance + depth) % (depth + 3) + 1;
    }
  }
}

void World::grow(Counters& counters, const std::string& key, std::uint64_t max_increment) {
  counters[key] += growth(max_increment);
}

void World::step_transports() {
  for (auto& t : transports_) {
    // Bytes and packets are what its links carried plus its own; the rest grows on its own.
    Traffic traffic = carried_by(t.id);
    // `traffic` is a copy of the links' sum, and advance adds the transport's own overhead to it,
    // so the lines below book both at once.
    advance(t.overhead, traffic);
    const bool frames = t.type == "ethernet";
    t.stats["bytes_sent"] += traffic.bytes_sent;
    t.stats["bytes_recv"] += traffic.bytes_recv;
    t.stats[frames ? "frames_sent" : "packets_sent"] += traffic.packets_sent;
    t.stats[frames ? "frames_recv" : "packets_recv"] += traffic.packets_recv;
    for (const auto& rate : transport_rates(t.type)) {
      static constexpr std::string_view carried[] = {"bytes_sent",   "bytes_recv",  "packets_sent",
                                                     "packets_recv", "frames_sent", "frames_recv"};
      // These keys were booked from real traffic above; growing them at random too would break
      // their agreement with the links.
      if (std::find(std::begin(carried), std::end(carried), rate.key) != std::end(carried)) continue;
      grow(t.stats, std::string(rate.key), rate.max_increment);
    }
    if (t.type == "tor") {
      if (t.tor_bootstrap < 100) t.tor_bootstrap = std::min<std::uint64_t>(100, t.tor_bootstrap + below(6));
      t.state = t.tor_bootstrap < 100 ? "starting" : "up";
      // Tor carries the transport's bytes and its own cells besides.
      t.tor_traffic["traffic_read"] += traffic.bytes_recv + below(4000);
      t.tor_traffic["traffic_written"] += traffic.bytes_sent + below(3000);
    }
  }
  // The sums belong to one step. Left standing, they would be booked again in the next.
  std::fill(transport_traffic_.begin(), transport_traffic_.end(), Traffic{});
}

void World::step_peers() {
  for (auto& p : peers_) {
    // advance has already added the delta to the peer's traffic. The link and the transport need
    // the same amount, plus the keepalives that the peer's own count leaves out.
    const Traffic delta = advance(p.flows, p.traffic);
    if (Link* link = link_of(p.link_id)) {
      Traffic on_link = delta;
      // One keepalive each way per second.
      const std::uint64_t keepalive = now_ms_ / 1000 - (now_ms_ - elapsed_ms_) / 1000;
      // Counting the whole seconds crossed makes the total independent of the step length: at
      // 10400 ms a step of 700 ms crosses one second mark and a step of 300 ms none.
      add(on_link, Traffic{keepalive, keepalive, keepalive * keepalive_bytes, keepalive * keepalive_bytes});
      add(link->traffic, on_link);
      add(carried_by(link->transport_id), on_link);
    }
    // Taken before drift, because swing replaces drift's round-trip time and loss and must measure
    // its trends over the whole step.
    const Mmp before = p.mmp;
    drift(p.mmp, 0.1);
    if (p.swings) swing(p.mmp, before);
    if (chance(0.7)) p.last_seen_ms = now_ms_;
    if (chance(0.05)) ++p.filter_sequence;
    p.fill_ratio = clamp(p.fill_ratio + uniform(-0.005, 0.006), 0.001, 0.95);
    p.estimated_count = std::max(1.0, p.estimated_count * uniform(0.98, 1.03));
  }
  // Arrivals and departures keep the number near the configured one: with 10 wanted, chance alone
  // moves it between 8 and 12. Connect and disconnect requests are not bound by this.
  if (chance(0.02) && peers_.size() < size_.peers + 2) {
    const Transport& transport = pick_transport();
    Link link;
    link.id = next_link_id_++;
    link.transport_id = transport.id;
    link.direction = "Inbound";
    link.state = "connected";
    link.remote_addr = remote_addr_for(transport);
    link.created_ms = now_ms_;
    links_.push_back(link);
    add_peer(make_node_id(rng_), next_name(), transport, "inbound");
    peers_.back().link_id = link.id;
    peers_.back().traffic = Traffic{};  // a new peer has sent nothing yet
    rebuild_tree();
  } else if (chance(0.02) && peers_.size() > 1 && peers_.size() + 2 > size_.peers) {
    const std::size_t index = below(peers_.size());
    const Peer& p = peers_[index];
    // The parent, the swinging peer and peers made by a connect request stay, so a draw that hits
    // one removes nobody this step. `p` refers into the list and must not be used after
    // remove_peer.
    if (!p.is_parent && !p.from_connect && !p.swings) remove_peer(index);
  }
}

void World::step_sessions() {
  for (auto& s : sessions_) {
    ++s.state_steps;
    // The limit is drawn afresh at each step, so a session stays in this state for 5 to 10 steps,
    // and in the next one for 4 to 8.
    if (s.state == "initiating" && s.state_steps > 4 + below(6)) {
      s.state = "awaiting_msg3", s.state_steps = 0;
    } else if (s.state == "awaiting_msg3" && s.state_steps > 3 + below(5)) {
      s.state = "established", s.state_steps = 0;
    } else if (s.state == "established" && chance(0.02)) {
      s.state = "initiating", s.state_steps = 0;
    }
    // Only established sessions carry traffic and drift; one that has just left the state above is
    // frozen from this step on.
    if (s.state != "established") continue;
    const Traffic delta = advance(s.flows, s.traffic);
    if (delta.packets_sent + delta.packets_recv > 0 && chance(0.3)) s.last_activity_ms = now_ms_;
    drift(s.mmp, 1.0);
  }
  if (chance(0.02) && sessions_.size() < size_.sessions + 2) {
    add_session();
    sessions_.back().state = "initiating";
  } else if (chance(0.015) && sessions_.size() > 1 && sessions_.size() + 2 > size_.sessions) {
    sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(below(sessions_.size())));
  }
}

void World::step_pending() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    // A handshake message each way per step.
    if (Link* link = link_of(it->link_id)) {
      // There is no peer yet to count for, so the handshake goes straight to the link and the
      // transport's sum.
      const Traffic handshake{1, 1, handshake_bytes, handshake_bytes};
      add(link->traffic, handshake);
      add(carried_by(link->transport_id), handshake);
    }
    // Unfinished entries advance the iterator here; finished ones are erased at the end, which
    // yields the next iterator.
    if (--it->steps_left > 0) {
      ++it;
      continue;
    }
    const Transport* transport = transport_of_type(it->transport);
    auto link =
        std::find_if(links_.begin(), links_.end(), [&](const Link& l) { return l.id == it->link_id; });
    // If the link is gone the entry is dropped without making a peer. Peers were stepped before
    // this, so a new one sends its first traffic in the next step.
    if (transport != nullptr && link != links_.end()) {
      link->state = "connected";
      // Skips the five characters of the npub1 prefix, which all keys share, and names the peer by
      // the six after them.
      add_peer(it->id, "peer-" + it->id.npub.substr(5, 6), *transport, "outbound");
      peers_.back().link_id = it->link_id;
      peers_.back().traffic = Traffic{};
      peers_.back().from_connect = true;
      rebuild_tree();
    }
    it = pending_.erase(it);
  }
}

void World::step_mappings() {
  for (auto& m : mappings_) {
    if (m.state == "Active") {
      if (chance(0.3)) m.last_ref_ms = now_ms_;
      // Between 6 and 13 steps of draining, counted from the next step on.
      if (chance(0.03)) m.state = "Draining", m.sessions = 0, m.drain_steps = 6 + static_cast<int>(below(8));
    } else {
      --m.drain_steps;
    }
  }
  // The predicate also releases the address, which works because erase_if asks it once per
  // element. An address left in ips_in_use_ would be lost to the pool.
  std::erase_if(mappings_, [&](const Mapping& m) {
    const bool gone = m.state == "Draining" && m.drain_steps <= 0;
    if (gone) ips_in_use_.erase(m.ip_index);
    return gone;
  });
  if (mappings_.size() < size_.sessions + 2 && chance(0.1)) add_mapping(make_node_id(rng_), next_name());
}

void World::add_counters(const std::function<std::uint64_t(std::uint64_t)>& draw,
                         std::map<std::string, std::uint64_t>& forwarded) {
  // What the node received ended as one of its outcomes, in packets and in bytes.
  for (const char* unit : {"_packets", "_bytes"}) {
    // Sums packets and bytes apart, replacing whatever the caller put under received: 12
    // delivered, 9 forwarded and 1 expired make 22 packets. `forwarded` must hold both units of
    // every outcome, or at() throws.
    std::uint64_t total = 0;
    for (const auto part : received_outcomes().parts) total += forwarded.at(std::string(part) + unit);
    forwarded[std::string(received_outcomes().total) + unit] = total;
  }
  // The keys are views into the strings of `forwarded`, so that map must stay alive and unchanged
  // until the last group has been worked out.
  Growth outside;
  for (const auto& [key, value] : forwarded) {
    forwarding_[key] += value;
    outside[key] = value;
  }
  add(discovery_, agreeing_growth(discovery_rates, discovery_group(), draw));
  add(tree_.stats, agreeing_growth(tree_rates, tree_group(), draw));
  add(bloom_stats_, agreeing_growth(bloom_rates, bloom_group(), draw));
  const Growth congestion = agreeing_growth(congestion_rates, congestion_group(), draw, outside);
  add(congestion_, congestion);
  add(error_signals_, agreeing_growth(error_signal_rates, error_signal_group(), draw, outside));
}

std::function<std::uint64_t(std::uint64_t)> World::history_draw() {
  return [this](std::uint64_t max_increment) { return history(max_increment); };
}

// The draw goes by the step, not by its length, so these counters also grow in a step of zero
// milliseconds.
std::uint64_t World::growth(std::uint64_t max_increment) {
  // Rare counters (rate 0) still move now and then.
  return max_increment == 0 ? (chance(0.02) ? 1 : 0) : below(max_increment + 1);
}

void World::step_counters() {
  std::map<std::string, std::uint64_t> forwarded;
  for (const auto& flow : flow_rates) {
    // add_counters works out the total from the other flows, so drawing it here would be wasted.
    if (flow.name == received_outcomes().total) continue;
    const auto smooth = forwarding_flows_.find(flow.name);
    std::uint64_t packets = 0, bytes = 0;
    if (smooth != forwarding_flows_.end()) {
      std::tie(packets, bytes) = advance(smooth->second);
    } else {
      packets = chance(0.02) ? 1 : 0;
      bytes = packets * flow.packet_bytes;
    }
    forwarded[std::string(flow.name) + "_packets"] = packets;
    forwarded[std::string(flow.name) + "_bytes"] = bytes;
  }
  add_counters([this](std::uint64_t max_increment) { return growth(max_increment); }, forwarded);
  if (chance(0.05)) ++bloom_sequence_;
  if (chance(0.02)) ++tree_.declaration_sequence;
  cache_entries_ = std::min(cache_max_, cache_entries_ + below(5));
  if (cache_entries_ > 0 && chance(0.3)) {
    // Limited to the entries present, as the unsigned subtraction would otherwise wrap.
    const std::uint64_t gone = std::min(cache_entries_, below(6));
    cache_entries_ -= gone;
    cache_expired_ += gone;
  }
  // Adds before subtracting: the average is at least 1000, so taking off 900 cannot wrap. The
  // change is -900 to +1099 per step.
  cache_avg_age_ms_ = std::max<std::uint64_t>(1000, cache_avg_age_ms_ + below(2000) - 900);
  identity_cache_entries_ = peers_.size() * 4 + below(50);
  pending_lookups_ = below(4);
  recent_requests_ = below(20);
  mesh_size_ = std::max<std::uint64_t>(peers_.size() + 1, mesh_size_ + below(3) - 1);
}

void World::step(std::uint64_t elapsed_ms) {
  // Stored because drift, advance and the keepalives read the step's length from the field. Time
  // moves on before the parts do, so what they stamp carries the end of the step.
  elapsed_ms_ = elapsed_ms;
  now_ms_ += elapsed_ms;
  ++steps_;
  // Comes before the parts are stepped, so counters set to zero already show this step's growth. A
  // value of 10 restarts at steps 10, 20 and so on; zero turns it off.
  if (restart_every_ > 0 && steps_ % restart_every_ == 0) restart();
  step_peers();
  step_sessions();
  step_pending();
  // After the links, whose traffic it carries.
  step_transports();
  step_mappings();
  step_counters();
}

void World::restart() {
  started_ms_ = now_ms_;
  pid_ = 1000 + below(60000);
  // Sets values to zero but keeps the keys, so the same counters stay listed after a restart.
  const auto zero = [](Counters& c) {
    for (auto& [key, value] : c) value = 0;
  };
  for (auto& t : transports_) {
    zero(t.stats);
    zero(t.tor_traffic);
  }
  // Links and peers survive with new start times and empty traffic, and sessions begin their
  // handshake again. The gateway's start time and mappings are left alone.
  for (auto& l : links_) l.traffic = Traffic{}, l.created_ms = now_ms_;
  for (auto& p : peers_) p.traffic = Traffic{}, p.authenticated_ms = now_ms_;
  for (auto& s : sessions_) {
    s.traffic = Traffic{};
    s.state = "initiating";
    s.state_steps = 0;
  }
  for (Counters* c : {&forwarding_, &discovery_, &error_signals_, &congestion_, &tree_.stats, &bloom_stats_})
    zero(*c);
  cache_expired_ = 0;
}

Flows World::flows_for(std::string_view key, double min_packets_per_sec, double max_packets_per_sec,
                       double min_bytes, double max_bytes) const {
  // Hashes the seed and then the key byte by byte, without touching rng_, so asking for flows does
  // not shift any other random result. The cast to unsigned char gives the same hash whether or
  // not char is signed.
  std::uint64_t h = mix(seed_);
  for (const char c : key) h = mix(h ^ static_cast<unsigned char>(c));
  std::uint64_t draw = h;
  const auto unit = [&] {
    draw = mix(draw);
    // The shift leaves 53 bits, as many as a double holds exactly, and the divisor is 2 to the
    // 53rd.
    return static_cast<double>(draw >> 11) / 9007199254740992.0;  // [0, 1)
  };
  Flows f;
  f.sent.packets_per_sec = min_packets_per_sec + (max_packets_per_sec - min_packets_per_sec) * unit();
  // Receiving runs at 0.6 to 1.4 times the sending rate, so the two directions differ but stay of
  // one order.
  f.recv.packets_per_sec = f.sent.packets_per_sec * (0.6 + 0.8 * unit());
  for (Flow* flow : {&f.sent, &f.recv}) {
    flow->bytes_per_packet = min_bytes + (max_bytes - min_bytes) * unit();
    flow->period_ms = 90'000 + 210'000 * unit();
    flow->phase = 2 * pi * unit();
    // At most 0.5, so the wave in advance stays above zero and a packet count cannot go negative
    // before its cast to unsigned.
    flow->swing = 0.2 + 0.3 * unit();
  }
  return f;
}

std::pair<std::uint64_t, std::uint64_t> World::advance(Flow& flow) {
  const double wave =
      1 + flow.swing * std::sin(2 * pi * static_cast<double>(now_ms_) / flow.period_ms + flow.phase);
  // The fraction of a packet left over is carried on: at 0.4 packets a step the results are 0, 0
  // and 1, with 0.2 carried. Without it, slow flows in short steps would never send.
  const double packets =
      flow.packets_per_sec * wave * (static_cast<double>(elapsed_ms_) / 1000.0) + flow.carry;
  const double whole = std::floor(packets);
  flow.carry = packets - whole;
  return {static_cast<std::uint64_t>(whole),
          static_cast<std::uint64_t>(std::llround(whole * flow.bytes_per_packet))};
}

Traffic World::advance(Flows& flows, Traffic& t) {
  Traffic delta;
  std::tie(delta.packets_sent, delta.bytes_sent) = advance(flows.sent);
  std::tie(delta.packets_recv, delta.bytes_recv) = advance(flows.recv);
  // Adds to the running total and also returns the step's share, which callers pass on to links
  // and transports.
  add(t, delta);
  return delta;
}

void World::swing(Mmp& m, const Mmp& before) {
  // The level goes from 0 at the start to 1 after 60 s and back to 0 at 120 s. At 30 s it is 0.5,
  // which means about 75 ms and a loss of about 0.04.
  const double level =
      (1 - std::cos(2 * pi * static_cast<double>(now_ms_ - first_ms_) / swing_period_ms)) / 2;
  m.base_rtt_ms = swing_rtt_low_ms + (swing_rtt_high_ms - swing_rtt_low_ms) * level;
  m.srtt_ms = m.base_rtt_ms * uniform(0.98, 1.02);
  m.loss = std::max(0.0, swing_loss_high * level + uniform(-0.002, 0.002));
  m.etx = 1.0 / std::max(0.05, (1.0 - m.loss) * (1.0 - m.loss));
  m.quality = m.etx + m.srtt_ms / 100.0;
  m.delivery_forward = clamp(1.0 - m.loss * uniform(0.5, 1.0), 0.0, 1.0);
  m.delivery_reverse = clamp(1.0 - m.loss * uniform(0.5, 1.0), 0.0, 1.0);
  // Only these two trends are replaced; goodput and jitter, with their trends, stay as drift left
  // them.
  m.rtt_trend = trend(before.srtt_ms, m.srtt_ms);
  m.loss_trend = trend(before.loss + 1e-3, m.loss + 1e-3);
}

std::expected<PendingConnection, std::string> World::connect(const std::string& npub,
                                                             const std::string& transport,
                                                             const std::string& address) {
  // All checks come before the first change, so a refused request leaves links, ids and pending
  // connections as they were.
  auto id = node_id_of(npub);
  if (!id) return std::unexpected("invalid npub '" + npub + "': " + id.error());
  const Transport* t = transport_of_type(transport);
  if (t == nullptr)
    return std::unexpected("unknown transport '" + transport + "': expected udp, tcp, tor or ethernet");
  if (address.empty()) return std::unexpected(std::string("empty address"));
  for (const auto& p : peers_) {
    if (p.id.npub == npub) return std::unexpected("already connected to '" + npub + "'");
  }
  for (const auto& c : pending_) {
    if (c.id.npub == npub) return std::unexpected("connection to '" + npub + "' already in progress");
  }
  // The link is listed as connecting at once, while the peer is made by step_pending when the
  // count of 3 steps runs out.
  Link link;
  link.id = next_link_id_++;
  link.transport_id = t->id;
  link.direction = "Outbound";
  link.state = "connecting";
  link.remote_addr = address;
  link.created_ms = now_ms_;
  links_.push_back(link);
  PendingConnection c{*id, transport, address, link.id, now_ms_, 3};
  pending_.push_back(c);
  return c;
}

std::expected<std::string, std::string> World::disconnect(const std::string& npub) {
  for (std::size_t i = 0; i < peers_.size(); ++i) {
    if (peers_[i].id.npub == npub) {
      // The name is copied before remove_peer destroys its owner.
      std::string name = peers_[i].name;
      remove_peer(i);
      return name;
    }
  }
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->id.npub == npub) {
      // Taken before the erase, which ends the entry that holds it. A pending connection has no
      // place in the tree, so nothing is rebuilt, and success is told by an empty name.
      const std::uint64_t link_id = it->link_id;
      pending_.erase(it);
      std::erase_if(links_, [&](const Link& l) { return l.id == link_id; });
      return std::string();
    }
  }
  return std::unexpected("unknown peer '" + npub + "'");
}

Traffic& World::carried_by(std::uint64_t transport_id) {
  // Transports are numbered from 1 in the order they were made.
  if (transport_traffic_.size() < transport_id) transport_traffic_.resize(transport_id);
  // Ids must start at 1, as 0 would wrap to a huge index. The reference may go stale when a higher
  // id makes the list grow.
  return transport_traffic_[transport_id - 1];
}

Link* World::link_of(std::uint64_t id) {
  // The search needs links_ sorted by id. Null means the link was removed, and the pointer should
  // not be kept across an insertion or removal.
  const auto it = std::lower_bound(links_.begin(), links_.end(), id,
                                   [](const Link& l, std::uint64_t v) { return l.id < v; });
  return it != links_.end() && it->id == id ? &*it : nullptr;
}

const Link* World::find_link(std::uint64_t id) const {
  // Links are only ever appended with growing ids, so the list stays sorted by id.
  const auto it = std::lower_bound(links_.begin(), links_.end(), id,
                                   [](const Link& l, std::uint64_t v) { return l.id < v; });
  return it != links_.end() && it->id == id ? &*it : nullptr;
}

const Transport* World::find_transport(std::uint64_t id) const {
  for (const auto& t : transports_) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

}  // namespace mirnsim
