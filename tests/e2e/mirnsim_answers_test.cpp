// mirnsim's answers, as the monitor's views read them: every member each view looks up is there
// with the type it expects, the data move between requests, and the same seed gives the same node.
#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirn/control.hpp"
#include "mirn/identity/local.hpp"
#include "support/sim.hpp"

namespace {

using nlohmann::json;

// Checks the JSON that mirnsim returns through support::Sim, first for shape and then for content.
// The shapes() table gives each command a list of slash-separated paths with a Kind; expect_member
// walks a path through the answer and has_kind judges the value at its end. The other tests mostly
// unwrap answers with data_of and compare values between commands, between repeated requests and
// between seeds. Each test builds its own Sim. Within a test the order of requests matters,
// because answers change from one request to the next.
enum class Kind { String, Uint, Number, Bool, Object, Array };

// Gives the wording for failure messages. The switch has no default, so a compiler with switch
// warnings on can point out a new enumerator that has no name yet; the "?" after it is reached
// only by a value outside the enumerators.
const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::String:
      return "string";
    case Kind::Uint:
      return "non-negative integer";
    case Kind::Number:
      return "number";
    case Kind::Bool:
      return "bool";
    case Kind::Object:
      return "object";
    case Kind::Array:
      return "array";
  }
  return "?";
}

// Uint is strict: the parser stores 5 as unsigned, but -5 as signed and 5.0 as floating point, so
// those two fail. Number takes integers and fractions alike, so a rate that happens to be written
// as 0 still passes. A null value has none of these kinds.
bool has_kind(const json& v, Kind kind) {
  switch (kind) {
    case Kind::String:
      return v.is_string();
    case Kind::Uint:
      return v.is_number_unsigned();
    case Kind::Number:
      return v.is_number();
    case Kind::Bool:
      return v.is_boolean();
    case Kind::Object:
      return v.is_object();
    case Kind::Array:
      return v.is_array();
  }
  return false;
}

// The path starts at the answer's data object. The kind applies only to the value at the last
// segment; the steps before it are checked as arrays or objects by expect_member on the way down.
struct Member {
  std::string path;  // "peers/*/mmp/lqi": "*" is every element (at least one), "name?" may be absent
  Kind kind;
};

// Checks one path below `v`; `where` names the place for the failure message.
void expect_member(const json& v, std::string_view path, Kind kind, const std::string& where) {
  const auto slash = path.find('/');
  std::string head(path.substr(0, slash));
  const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  if (head == "*") {
    // A failed ASSERT returns from this call only. The walk below this point is abandoned, while
    // the callers go on with the sibling elements and the next paths.
    ASSERT_TRUE(v.is_array()) << where << " is not an array";
    // Without this an empty list would pass with none of its members looked at.
    ASSERT_FALSE(v.empty()) << where << " is empty";
    for (std::size_t i = 0; i < v.size(); ++i) {
      // The index goes into the place name, so a failure reads like "show_peers/peers/3/mmp/lqi"
      // and names the row at fault.
      const std::string here = where + "/" + std::to_string(i);
      if (rest.empty()) {
        EXPECT_TRUE(has_kind(v[i], kind)) << here << " is not a " << kind_name(kind) << ": " << v[i].dump();
      } else {
        expect_member(v[i], rest, kind, here);
      }
    }
    return;
  }
  // The mark is stripped before the lookup and covers its own segment only. For
  // "tor_monitoring?/bootstrap" a transport without tor_monitoring passes and the walk ends there,
  // but once tor_monitoring is present, bootstrap is required. An optional member that is present
  // as null still fails, because find() returns it and null matches no kind.
  const bool optional = head.ends_with('?');
  if (optional) head.pop_back();
  ASSERT_TRUE(v.is_object()) << where << " is not an object";
  const auto it = v.find(head);
  if (it == v.end()) {
    EXPECT_TRUE(optional) << where << "/" << head << " is missing";
    return;
  }
  if (rest.empty()) {
    EXPECT_TRUE(has_kind(*it, kind)) << where << "/" << head << " is not a " << kind_name(kind) << ": "
                                     << it->dump();
  } else {
    expect_member(*it, rest, kind, where + "/" + head);
  }
}

// Builds Uint members that share a parent. The prefix is put in front of each key as it stands, so
// it must bring its own trailing slash: "forwarding/" and "delivered_bytes" give
// "forwarding/delivered_bytes".
std::vector<Member> counters(const std::string& prefix, std::initializer_list<const char*> keys) {
  std::vector<Member> out;
  for (const char* key : keys) out.push_back({prefix + key, Kind::Uint});
  return out;
}

// One command and what its data must hold. The command name is sent as the request and also begins
// the place names in failure messages; gateway picks the socket it is sent to, since each socket
// knows only its own commands.
struct Shape {
  const char* command;
  bool gateway;
  std::vector<Member> members;
};

// Flattens several lists into one, in order, so that a table entry can mix members spelled out one
// by one with groups made by counters(). The elements are copied, because an initializer_list
// gives only const access to them.
std::vector<Member> join(std::initializer_list<std::vector<Member>> parts) {
  std::vector<Member> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The table is a function-local static: it is built on the first call and handed out by reference
// afterwards, so loops over it copy nothing.
const std::vector<Shape>& shapes() {
  using enum Kind;
  // The first test sends its requests in this order. The paths say what must be there and not what
  // may be there, so an additional member in an answer goes unnoticed. When a view starts to read
  // another member, its path has to be added here to be covered.
  static const std::vector<Shape> all = {
      {"show_status", false,
       join({{{"version", String},
              {"pid", Uint},
              {"uptime_secs", Uint},
              {"exe_path", String},
              {"control_socket", String},
              {"tun_name", String},
              {"npub", String},
              {"node_addr", String},
              {"ipv6_addr", String},
              {"state", String},
              {"tun_state", String},
              {"effective_ipv6_mtu", Uint},
              {"is_leaf_only", Bool},
              {"peer_count", Uint},
              {"session_count", Uint},
              {"link_count", Uint},
              {"transport_count", Uint},
              {"connection_count", Uint},
              {"estimated_mesh_size", Uint}},
             counters("forwarding/", {"delivered_packets", "delivered_bytes", "originated_packets",
                                      "originated_bytes", "forwarded_packets", "forwarded_bytes"})})},
      {"show_peers", false,
       join({{{"peers/*/display_name", String},
              {"peers/*/npub", String},
              {"peers/*/node_addr", String},
              {"peers/*/ipv6_addr", String},
              {"peers/*/is_parent", Bool},
              {"peers/*/is_child", Bool},
              {"peers/*/transport_type", String},
              {"peers/*/transport_addr", String},
              {"peers/*/direction", String},
              {"peers/*/connectivity", String},
              {"peers/*/link_id", Uint},
              {"peers/*/authenticated_at_ms", Uint},
              {"peers/*/last_seen_ms", Uint},
              {"peers/*/has_tree_position", Bool},
              {"peers/*/tree_depth?", Uint},
              {"peers/*/has_bloom_filter", Bool},
              {"peers/*/filter_sequence", Uint},
              {"peers/*/mmp/mode", String},
              {"peers/*/mmp/srtt_ms", Number},
              {"peers/*/mmp/smoothed_loss", Number},
              {"peers/*/mmp/loss_rate", Number},
              {"peers/*/mmp/smoothed_etx", Number},
              {"peers/*/mmp/etx", Number},
              {"peers/*/mmp/lqi", Number},
              {"peers/*/mmp/goodput_bps", Number},
              {"peers/*/mmp/delivery_ratio_forward", Number},
              {"peers/*/mmp/delivery_ratio_reverse", Number}},
             counters("peers/*/stats/", {"packets_sent", "packets_recv", "bytes_sent", "bytes_recv"})})},
      {"show_links",
       false,
       {{"links/*/link_id", Uint},
        {"links/*/transport_id", Uint},
        {"links/*/direction", String},
        {"links/*/state", String},
        {"links/*/remote_addr", String},
        {"links/*/created_at_ms", Uint}}},
      {"show_transports", false,
       join({{{"transports/*/transport_id", Uint},
              {"transports/*/type", String},
              {"transports/*/name?", String},
              {"transports/*/local_addr?", String},
              {"transports/*/tor_mode?", String},
              {"transports/*/onion_address?", String},
              {"transports/*/state", String},
              {"transports/*/mtu", Uint},
              {"transports/*/tor_monitoring?/bootstrap", Uint},
              {"transports/*/tor_monitoring?/circuit_established", Bool},
              {"transports/*/tor_monitoring?/version", String},
              {"transports/*/tor_monitoring?/network_liveness", String},
              {"transports/*/tor_monitoring?/dormant", Bool},
              {"transports/*/tor_monitoring?/traffic_read", Uint},
              {"transports/*/tor_monitoring?/traffic_written", Uint}},
             counters("transports/*/stats/", {"bytes_sent", "bytes_recv", "send_errors", "recv_errors"})})},
      {"show_sessions", false,
       join({{{"sessions/*/display_name", String},
              {"sessions/*/npub", String},
              {"sessions/*/remote_addr", String},
              {"sessions/*/state", String},
              {"sessions/*/is_initiator", Bool},
              {"sessions/*/last_activity_ms", Uint},
              {"sessions/*/mmp?/mode", String},
              {"sessions/*/mmp?/srtt_ms", Number},
              {"sessions/*/mmp?/smoothed_loss", Number},
              {"sessions/*/mmp?/loss_rate", Number},
              {"sessions/*/mmp?/smoothed_etx", Number},
              {"sessions/*/mmp?/etx", Number},
              {"sessions/*/mmp?/sqi", Number},
              {"sessions/*/mmp?/goodput_bps", Number},
              {"sessions/*/mmp?/delivery_ratio_forward", Number},
              {"sessions/*/mmp?/delivery_ratio_reverse", Number},
              {"sessions/*/mmp?/path_mtu", Uint}},
             counters("sessions/*/stats/", {"packets_sent", "packets_recv", "bytes_sent", "bytes_recv"})})},
      {"show_tree", false,
       join({{{"root", String},
              {"is_root", Bool},
              {"depth", Uint},
              {"parent_display_name", String},
              {"declaration_sequence", Uint},
              {"declaration_signed", Bool},
              {"my_coords/*", String},
              {"peers/*/display_name", String},
              {"peers/*/depth?", Uint},
              {"peers/*/distance_to_us?", Uint},
              {"peers/*/root?", String}},
             counters("stats/", {"received", "accepted", "decode_error", "unknown_peer", "addr_mismatch",
                                 "sig_failed", "stale", "parent_switched", "loop_detected",
                                 "ancestry_changed", "sent", "rate_limited", "send_failed", "parent_switches",
                                 "parent_losses", "flap_dampened"})})},
      {"show_bloom", false,
       join({{{"own_node_addr", String},
              {"is_leaf_only", Bool},
              {"sequence", Uint},
              {"leaf_dependent_count", Uint},
              {"peer_filters/*/display_name", String},
              {"peer_filters/*/filter_sequence", Uint},
              {"peer_filters/*/has_filter", Bool},
              {"peer_filters/*/fill_ratio?", Number},
              {"peer_filters/*/estimated_count?", Number}},
             counters("stats/", {"received", "accepted", "decode_error", "invalid", "non_v1", "unknown_peer",
                                 "stale", "sent", "debounce_suppressed", "send_failed"})})},
      {"show_mmp",
       false,
       {{"peers/*/display_name", String},
        {"peers/*/link_layer/srtt_ms", Number},
        {"peers/*/link_layer/smoothed_loss", Number},
        {"peers/*/link_layer/loss_rate", Number},
        {"peers/*/link_layer/smoothed_etx", Number},
        {"peers/*/link_layer/etx", Number},
        {"peers/*/link_layer/lqi", Number},
        {"peers/*/link_layer/goodput_bps", Number},
        {"peers/*/link_layer/rtt_trend", String},
        {"peers/*/link_layer/loss_trend", String},
        {"peers/*/link_layer/goodput_trend", String},
        {"peers/*/link_layer/jitter_trend", String},
        {"sessions/*/display_name", String},
        {"sessions/*/session_layer?/srtt_ms", Number},
        {"sessions/*/session_layer?/smoothed_loss", Number},
        {"sessions/*/session_layer?/smoothed_etx", Number},
        {"sessions/*/session_layer?/sqi", Number},
        {"sessions/*/session_layer?/path_mtu", Uint}}},
      {"show_cache",
       false,
       {{"entries", Uint},
        {"max_entries", Uint},
        {"fill_ratio", Number},
        {"default_ttl_ms", Uint},
        {"expired", Uint},
        {"avg_age_ms", Uint}}},
      {"show_routing", false,
       join({{{"coord_cache_entries", Uint},
              {"identity_cache_entries", Uint},
              {"pending_lookups", Uint},
              {"recent_requests", Uint}},
             counters("forwarding/",
                      {"received_packets", "received_bytes", "delivered_packets", "delivered_bytes",
                       "forwarded_packets", "forwarded_bytes", "originated_packets", "originated_bytes",
                       "decode_error_packets", "decode_error_bytes", "ttl_exhausted_packets",
                       "ttl_exhausted_bytes", "drop_no_route_packets", "drop_no_route_bytes",
                       "drop_mtu_exceeded_packets", "drop_mtu_exceeded_bytes", "drop_send_error_packets",
                       "drop_send_error_bytes"}),
             counters(
                 "discovery/",
                 {"req_received", "req_forwarded", "req_initiated", "req_deduplicated", "req_target_is_us",
                  "req_duplicate", "req_bloom_miss", "req_backoff_suppressed", "req_forward_rate_limited",
                  "req_ttl_exhausted", "req_decode_error", "resp_received", "resp_accepted", "resp_forwarded",
                  "resp_timed_out", "resp_identity_miss", "resp_proof_failed", "resp_decode_error"}),
             counters("error_signals/", {"coords_required", "path_broken", "mtu_exceeded"}),
             counters("congestion/",
                      {"ce_forwarded", "ce_received", "congestion_detected", "kernel_drop_events"})})},
      {"show_connections", false, {{"connections", Array}}},
      {"show_gateway",
       true,
       {{"pool_cidr", String},
        {"lan_interface", String},
        {"dns_listen", String},
        {"dns_upstream", String},
        {"dns_ttl", Uint},
        {"pool_grace_period", Uint},
        {"pool_total", Uint},
        {"pool_allocated", Uint},
        {"pool_active", Uint},
        {"pool_draining", Uint},
        {"pool_free", Uint},
        {"nat_mappings", Uint},
        {"uptime_secs", Uint}}},
      {"show_mappings",
       true,
       {{"mappings/*/virtual_ip", String},
        {"mappings/*/dns_name", String},
        {"mappings/*/mesh_addr", String},
        {"mappings/*/state", String},
        {"mappings/*/sessions", Uint},
        {"mappings/*/age_secs", Uint},
        {"mappings/*/last_ref_secs", Uint}}},
  };
  return all;
}

// Unwraps an answer. A status other than "ok" is recorded as a failure with the whole answer, but
// does not stop the test; without a data member the caller gets null. The contains() check is
// needed because operator[] on a const json must not be used with a key that is absent. The result
// is returned by value, so it does not depend on the lifetime of the answer.
json data_of(const json& answer) {
  EXPECT_EQ(answer.value("status", ""), "ok") << answer.dump();
  return answer.contains("data") ? answer["data"] : json();
}

// Uses the system clock, not the steady one, because the result is compared with Unix times that
// come from another program.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Sends every command in the table to a single Sim, so each answer is also checked after the
// requests before it have been served.
TEST(MirnsimAnswers, EveryCommandAnswersWithTheMembersTheViewsRead) {
  support::Sim sim(MIRNSIM_PATH);
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.command);
    const json data = data_of(shape.gateway ? sim.query_gateway(shape.command) : sim.query(shape.command));
    // This stands in the test body, so a failure ends the whole test and the remaining commands
    // are not tried. A failure inside expect_member costs only the path it happened on.
    ASSERT_TRUE(data.is_object());
    for (const Member& m : shape.members) expect_member(data, m.path, m.kind, shape.command);
  }
}

// Checks that ids agree between lists. The loops below depend on their order: transports fill
// transport_ids, links are checked against it and fill link_ids, and peers are checked against
// that.
TEST(MirnsimAnswers, ListsJoinUpAndShowEveryKindOfRow) {
  support::Sim sim(MIRNSIM_PATH, {"--peers", "12", "--sessions", "8"});
  const json transports = data_of(sim.query("show_transports"))["transports"];
  const json links = data_of(sim.query("show_links"))["links"];
  const json peers = data_of(sim.query("show_peers"))["peers"];
  const json sessions = data_of(sim.query("show_sessions"))["sessions"];
  const json mappings = data_of(sim.query_gateway("show_mappings"))["mappings"];

  std::set<std::string> types;
  std::set<std::uint64_t> transport_ids, link_ids;
  for (const auto& t : transports) {
    types.insert(t["type"].get<std::string>());
    transport_ids.insert(t["transport_id"].get<std::uint64_t>());
  }
  // Comparing sets demands each of the four types at least once and rejects a fifth, while several
  // transports of the same type are fine.
  EXPECT_EQ(types, (std::set<std::string>{"udp", "tcp", "tor", "ethernet"}));
  for (const auto& t : transports) {
    // Ethernet counts frames, the others packets.
    const bool ethernet = t["type"] == "ethernet";
    // Comparing two bools tests both directions: an Ethernet transport must have frames_sent, and
    // another type must not have it. The two lines after it work the same way.
    EXPECT_EQ(t["stats"].contains("frames_sent"), ethernet) << t.dump();
    EXPECT_EQ(t["stats"].contains("packets_sent"), !ethernet) << t.dump();
    EXPECT_EQ(t.contains("tor_monitoring"), t["type"] == "tor") << t.dump();
  }
  for (const auto& l : links) {
    // The json value is converted implicitly to the set's integer type for the lookup, so no get()
    // is needed.
    EXPECT_TRUE(transport_ids.contains(l["transport_id"])) << l.dump();
    EXPECT_TRUE(l["direction"] == "Inbound" || l["direction"] == "Outbound") << l.dump();
    link_ids.insert(l["link_id"].get<std::uint64_t>());
  }
  // The sizes asked for, give or take the peers and sessions that come and go.
  EXPECT_NEAR(static_cast<double>(peers.size()), 12, 2);
  std::size_t parents = 0;
  // Read after the lists were fetched, so a time that mirnsim took from the same clock for its
  // answer cannot lie ahead of it. Reading it earlier could make the upper bound below fail.
  const std::uint64_t now = now_ms();
  for (const auto& p : peers) {
    EXPECT_TRUE(link_ids.contains(p["link_id"])) << p.dump();
    EXPECT_EQ(p["npub"].get<std::string>().substr(0, 5), "npub1");
    // A 32-byte key takes 52 bech32 characters of five bits each; with the five of "npub1" and six
    // of checksum that makes 63.
    EXPECT_EQ(p["npub"].get<std::string>().size(), 63u);
    EXPECT_EQ(p["node_addr"].get<std::string>().size(), 32u);
    // The locally assigned half of the IPv6 unique local range begins with this byte.
    EXPECT_EQ(p["ipv6_addr"].get<std::string>().substr(0, 2), "fd");
    // Times are in the recent past, so the monitor shows ages rather than "-".
    for (const char* key : {"authenticated_at_ms", "last_seen_ms"}) {
      EXPECT_LE(p[key].get<std::uint64_t>(), now) << key;
      // The lower bound is 172,800,000 ms, two days before now. The product is computed as int and
      // still fits.
      EXPECT_GT(p[key].get<std::uint64_t>(), now - 2 * 86400 * 1000) << key;
    }
    parents += p["is_parent"].get<bool>() ? 1 : 0;
  }
  // Exactly one row may carry the flag: none and two are both failures.
  EXPECT_EQ(parents, 1u);

  // The bound is inclusive, so 6 to 10 sessions pass.
  EXPECT_NEAR(static_cast<double>(sessions.size()), 8, 2);
  std::set<std::string> states;
  for (const auto& s : sessions) states.insert(s["state"].get<std::string>());
  EXPECT_TRUE(states.contains("established"));
  // A single snapshot need only catch one of the two unfinished states. The test that runs for
  // many rounds asks for both.
  EXPECT_TRUE(states.contains("initiating") || states.contains("awaiting_msg3"));

  std::set<std::string> mapping_states;
  for (const auto& m : mappings) mapping_states.insert(m["state"].get<std::string>());
  EXPECT_EQ(mapping_states, (std::set<std::string>{"Active", "Draining"}));

  const json gateway = data_of(sim.query_gateway("show_gateway"));
  // All the pool figures come from one answer, so no request can change them between the
  // comparisons. With 4 active and 2 draining, pool_allocated and nat_mappings must be 6, and a
  // pool_total of 256 then leaves 250 free.
  EXPECT_EQ(gateway["pool_allocated"], gateway["nat_mappings"]);
  EXPECT_EQ(gateway["pool_active"].get<std::uint64_t>() + gateway["pool_draining"].get<std::uint64_t>(),
            gateway["pool_allocated"].get<std::uint64_t>());
  EXPECT_EQ(gateway["pool_allocated"].get<std::uint64_t>() + gateway["pool_free"].get<std::uint64_t>(),
            gateway["pool_total"].get<std::uint64_t>());

  const json tree = data_of(sim.query("show_tree"));
  EXPECT_EQ(tree["depth"].get<std::size_t>(), tree["my_coords"].size());
  EXPECT_EQ(tree["my_coords"].back(), tree["root"]);
}

TEST(MirnsimAnswers, DataEvolveFromRequestToRequest) {
  support::Sim sim(MIRNSIM_PATH);
  const json status_before = data_of(sim.query("show_status"));
  const json routing_before = data_of(sim.query("show_routing"));
  const json peers_before = data_of(sim.query("show_peers"));
  // Each round overwrites these, so only the last answers are compared with the first ones, about
  // sixty requests later.
  json status_after, routing_after, peers_after;
  for (int i = 0; i < 20; ++i) {
    status_after = data_of(sim.query("show_status"));
    routing_after = data_of(sim.query("show_routing"));
    peers_after = data_of(sim.query("show_peers"));
  }
  // Uptime is in whole seconds and the comparison is strict, so it has to advance by at least one
  // second over the loop.
  EXPECT_GT(status_after["uptime_secs"].get<std::uint64_t>(),
            status_before["uptime_secs"].get<std::uint64_t>());
  for (const char* key : {"received_packets", "delivered_bytes"}) {
    EXPECT_GT(routing_after["forwarding"][key].get<std::uint64_t>(),
              routing_before["forwarding"][key].get<std::uint64_t>())
        << key;
  }
  // The parent never leaves on its own: its counters grow, its metrics drift.
  json first_before, first_after;
  // The parent is picked by its flag in the first answer and found again by npub in the last one,
  // because its position in the list may have changed as other peers came and went.
  for (const auto& p : peers_before["peers"]) {
    if (p["is_parent"] == true) first_before = p;
  }
  for (const auto& p : peers_after["peers"]) {
    if (p["npub"] == first_before["npub"]) first_after = p;
  }
  // If the npub was not found, first_after is still null; stopping here keeps the lines below from
  // reading members of it.
  ASSERT_TRUE(first_after.is_object()) << "the parent is gone";
  EXPECT_GT(first_after["stats"]["packets_sent"].get<std::uint64_t>(),
            first_before["stats"]["packets_sent"].get<std::uint64_t>());
  // Metrics can move either way, so these only ask for a difference, whereas the counter above
  // must have grown.
  EXPECT_NE(first_after["mmp"]["srtt_ms"], first_before["mmp"]["srtt_ms"]);
  EXPECT_NE(first_after["mmp"]["goodput_bps"], first_before["mmp"]["goodput_bps"]);
}

TEST(MirnsimAnswers, PeersSessionsAndMappingsComeAndGoOverTime) {
  support::Sim sim(MIRNSIM_PATH, {"--seed", "7"});
  std::set<std::string> peer_names, session_states, mapping_ips_seen, mapping_ips_now;
  std::set<std::size_t> peer_counts;
  bool some_mapping_left = false;
  // The rounds are what moves the node: each one sends three requests, 450 in all, and the sets
  // gather what was seen on the way.
  for (int i = 0; i < 150; ++i) {
    // The list is copied into a named value before the loop. operator[] returns a reference into
    // the temporary from data_of, and before C++23 a range-for would not keep that temporary
    // alive.
    const json peers = data_of(sim.query("show_peers"))["peers"];
    peer_counts.insert(peers.size());
    for (const auto& p : peers) peer_names.insert(p["display_name"].get<std::string>());
    const json sessions = data_of(sim.query("show_sessions"))["sessions"];
    for (const auto& s : sessions) session_states.insert(s["state"].get<std::string>());
    const json mappings = data_of(sim.query_gateway("show_mappings"))["mappings"];
    std::set<std::string> ips;
    for (const auto& m : mappings) ips.insert(m["virtual_ip"].get<std::string>());
    // A set drops duplicates, so three mappings with two equal addresses would give a size of 2
    // against 3.
    EXPECT_EQ(ips.size(), mappings.size()) << "two mappings share an address";
    // At this point mapping_ips_now still holds the previous round. It must be replaced only after
    // the comparison, or each round would be compared with itself and no departure would show. In
    // the first round it is empty and the loop does nothing.
    for (const auto& ip : mapping_ips_now) some_mapping_left |= !ips.contains(ip);
    mapping_ips_now = ips;
  }
  EXPECT_GT(peer_counts.size(), 1u) << "the number of peers never changed";
  // Names pile up over all rounds, so at least nine different peers must have been seen, though
  // not at the same time.
  EXPECT_GT(peer_names.size(), 8u) << "no peer ever appeared";
  EXPECT_TRUE(session_states.contains("established"));
  EXPECT_TRUE(session_states.contains("initiating"));
  EXPECT_TRUE(session_states.contains("awaiting_msg3"));
  EXPECT_TRUE(some_mapping_left) << "no mapping ever drained away";
}

// The answers that hold no Unix times depend only on the seed and the order of the requests.
TEST(MirnsimAnswers, TheSameSeedGivesTheSameNode) {
  // show_status stands at both ends of the list, so each round also records it after the other
  // requests. Commands such as show_peers and show_links are absent because their rows carry Unix
  // times, which differ from run to run.
  const std::vector<std::string> commands = {"show_status",  "show_tree",  "show_bloom", "show_mmp",
                                             "show_routing", "show_cache", "show_status"};
  // Starts a new Sim for the seed and returns its 35 answers, seven commands in five rounds, in
  // the order asked. The vectors then compare position by position, so both runs must agree at
  // every step and not only at the end.
  auto run = [&](const char* seed) {
    support::Sim sim(MIRNSIM_PATH, {"--seed", seed});
    std::vector<json> answers;
    for (int round = 0; round < 5; ++round) {
      for (const auto& c : commands) {
        json data = data_of(sim.query(c));
        // Only control_socket is left out of the comparison. The rest of show_status stays in, so
        // pid and uptime_secs must also be equal for equal seeds.
        if (c == "show_status") data.erase("control_socket");
        answers.push_back(data);
      }
    }
    return answers;
  };
  const auto first = run("42");
  EXPECT_EQ(first, run("42"));
  // One differing answer out of the 35 is enough here.
  EXPECT_NE(first, run("43"));
}

TEST(MirnsimAnswers, BadRequestsAndUnknownCommandsGetErrorAnswers) {
  support::Sim sim(MIRNSIM_PATH);
  // message_start is matched as a prefix, so a case can pin the fixed part of a message, such as
  // "invalid request: ", and leave open what follows it.
  struct Case {
    bool gateway;
    std::string request;
    std::string message_start;
  };
  // The cases go from a known form to worse ones: names unknown to the socket, including commands
  // that belong to the other socket, then text that is not JSON, JSON without a string command,
  // and finally commands with missing or wrongly typed parameters.
  const std::vector<Case> cases = {
      {false, "{\"command\":\"show_everything\"}\n", "unknown command 'show_everything'"},
      {false, "{\"command\":\"show_gateway\"}\n", "unknown command 'show_gateway'"},
      {true, "{\"command\":\"show_status\"}\n", "unknown command 'show_status'"},
      {false, "{\"command\":\n", "invalid request: "},
      {false, "[1,2]\n", "invalid request: no command"},
      {false, "{\"command\":7}\n", "invalid request: no command"},
      {false, "{\"command\":\"connect\"}\n",
       "connect needs the string parameters address, npub and transport"},
      {false, "{\"command\":\"disconnect\",\"params\":{\"npub\":1}}\n",
       "disconnect needs the string parameter npub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // The text is sent raw, because query() takes a command name and could not express the
    // malformed requests.
    const json answer = support::Sim::request(c.gateway ? sim.gateway_socket() : sim.socket(), c.request);
    EXPECT_EQ(answer.value("status", ""), "error");
    EXPECT_TRUE(answer.value("message", "").starts_with(c.message_start)) << answer.dump();
  }
  // It keeps serving after them.
  EXPECT_EQ(sim.query("show_status").value("status", ""), "ok");
}

}  // namespace

namespace {

TEST(MirnsimAnswers, APendingConnectionCanBeDroppedBeforeItBecomesAPeer) {
  support::Sim sim(MIRNSIM_PATH);
  // A newly generated identity cannot match a peer the node already has, so a later hit on this
  // npub can only come from this connect.
  const std::string npub = mirn::identity::Identity::generate().npub();
  const json started = support::Sim::request(
      sim.socket(),
      mirn::control::build_command(
          "connect", json{{"address", "198.51.100.9:2122"}, {"npub", npub}, {"transport", "tcp"}}));
  // The link_id is read from data next, which makes sense only for an "ok" answer, so a refusal
  // ends the test here.
  ASSERT_EQ(started.value("status", ""), "ok") << started.dump();
  const std::uint64_t link_id = started["data"]["link_id"];
  bool link_connecting = false;
  const json links_before = data_of(sim.query("show_links"))["links"];
  for (const auto& l : links_before) {
    link_connecting |= l["link_id"] == link_id && l["state"] == "connecting";
  }
  EXPECT_TRUE(link_connecting);

  const json dropped =
      support::Sim::request(sim.socket(), mirn::control::build_command("disconnect", json{{"npub", npub}}));
  EXPECT_EQ(dropped.value("status", ""), "ok") << dropped.dump();
  // A connection that was not really dropped might turn into a peer only some requests later, so
  // the list is read six times and not once.
  for (int i = 0; i < 6; ++i) {
    const json peers = data_of(sim.query("show_peers"))["peers"];
    for (const auto& p : peers) EXPECT_NE(p["npub"], npub);
  }
  // Nothing may be pending at all, which is stricter than the absence of this npub. The link made
  // by the connect must be gone as well.
  EXPECT_TRUE(data_of(sim.query("show_connections"))["connections"].empty());
  const json links_after = data_of(sim.query("show_links"))["links"];
  for (const auto& l : links_after) EXPECT_NE(l["link_id"], link_id);
}

}  // namespace
