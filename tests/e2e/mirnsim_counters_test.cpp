// Every counter mirnsim reports, sampled over many steps as a monitor would ask for them: the totals hold
// their parts (accepted and refused within received), bytes are never fewer than packets nor more than a
// packet can carry, nothing goes down except across a simulated restart, and the rates stay within what
// a node can do.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sim.hpp"

namespace {

using nlohmann::json;

// Bytes of one packet at most: no transport's MTU is larger.
constexpr std::uint64_t max_packet_bytes = 1500;
// A node's control messages (tree and filter announcements, lookups, signals) per second, and packets.
constexpr double max_messages_per_sec = 100;
constexpr double max_packets_per_sec = 20000;

json data_of(const json& answer) {
  EXPECT_EQ(answer.value("status", ""), "ok") << answer.dump();
  return answer.contains("data") ? answer["data"] : json::object();
}

std::uint64_t u64(const json& object, const std::string& key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) {
    ADD_FAILURE() << "no counter '" << key << "' in " << object.dump();
    return 0;
  }
  return it->get<std::uint64_t>();
}

// One round of the answers that hold counters, between two show_status answers that tell whether the
// daemon restarted during the round.
struct Round {
  json status_before, status_after;
  json routing, tree, bloom, cache, gateway;
  json peers, links, sessions, transports;
};

Round ask(const support::Sim& sim) {
  Round r;
  r.status_before = data_of(sim.query("show_status"));
  r.routing = data_of(sim.query("show_routing"));
  r.tree = data_of(sim.query("show_tree"));
  r.bloom = data_of(sim.query("show_bloom"));
  r.cache = data_of(sim.query("show_cache"));
  r.peers = data_of(sim.query("show_peers"));
  r.links = data_of(sim.query("show_links"));
  r.sessions = data_of(sim.query("show_sessions"));
  r.transports = data_of(sim.query("show_transports"));
  r.gateway = data_of(sim.query_gateway("show_gateway"));
  r.status_after = data_of(sim.query("show_status"));
  return r;
}

bool same_run(const json& a, const json& b) {
  return u64(a, "pid") == u64(b, "pid") && u64(b, "uptime_secs") >= u64(a, "uptime_secs");
}

// The groups of node counters, by the names the relations below use.
std::map<std::string, json> groups(const Round& r) {
  return {{"forwarding", r.routing["forwarding"]},
          {"discovery", r.routing["discovery"]},
          {"congestion", r.routing["congestion"]},
          {"error_signals", r.routing["error_signals"]},
          {"tree", r.tree["stats"]},
          {"bloom", r.bloom["stats"]}};
}

struct Counter {
  const char* group;
  const char* key;
};

// Each thing a total counts ends as one of its parts, so the parts never add up to more.
struct Holds {
  Counter total;
  std::vector<const char*> parts;  // in the total's group
};
const Holds sums[] = {
    {{"bloom", "received"}, {"accepted", "decode_error", "invalid", "non_v1", "unknown_peer", "stale"}},
    {{"tree", "received"},
     {"accepted", "decode_error", "unknown_peer", "addr_mismatch", "sig_failed", "stale", "loop_detected"}},
    {{"tree", "accepted"}, {"ancestry_changed"}},
    {{"tree", "accepted"}, {"parent_switched"}},
    {{"tree", "parent_switches"}, {"parent_losses"}},
    {{"discovery", "req_received"},
     {"req_forwarded", "req_deduplicated", "req_target_is_us", "req_duplicate", "req_bloom_miss",
      "req_backoff_suppressed", "req_forward_rate_limited", "req_ttl_exhausted", "req_decode_error"}},
    {{"discovery", "resp_received"},
     {"resp_accepted", "resp_forwarded", "resp_identity_miss", "resp_proof_failed", "resp_decode_error"}},
    {{"discovery", "req_initiated"}, {"resp_accepted", "resp_timed_out"}},
    {{"forwarding", "received_packets"},
     {"delivered_packets", "forwarded_packets", "decode_error_packets", "ttl_exhausted_packets",
      "drop_no_route_packets", "drop_mtu_exceeded_packets", "drop_send_error_packets"}},
    {{"forwarding", "received_bytes"},
     {"delivered_bytes", "forwarded_bytes", "decode_error_bytes", "ttl_exhausted_bytes",
      "drop_no_route_bytes", "drop_mtu_exceeded_bytes", "drop_send_error_bytes"}},
    {{"congestion", "ce_received"}, {"congestion_detected"}},
};

// A counter that counts some of what another group's counter counts.
const std::pair<Counter, Counter> within[] = {
    {{"congestion", "ce_forwarded"}, {"forwarding", "forwarded_packets"}},
    {{"congestion", "ce_received"}, {"forwarding", "received_packets"}},
    {{"error_signals", "mtu_exceeded"}, {"forwarding", "drop_mtu_exceeded_packets"}},
    {{"error_signals", "path_broken"}, {"forwarding", "drop_no_route_packets"}},
};

// bytes >= packets >= bytes / max_packet_bytes, for one direction of one item.
void check_sizes(const json& stats, const std::string& bytes_key, const std::string& packets_key,
                 const std::string& what) {
  const std::uint64_t bytes = u64(stats, bytes_key), packets = u64(stats, packets_key);
  EXPECT_GE(bytes, packets) << what << ": " << stats.dump();
  EXPECT_LE(bytes, packets * max_packet_bytes) << what << ": " << stats.dump();
}

void check_relations(const Round& r) {
  auto g = groups(r);
  for (const auto& [total, parts] : sums) {
    std::uint64_t sum = 0;
    for (const char* part : parts) sum += u64(g[total.group], part);
    EXPECT_GE(u64(g[total.group], total.key), sum)
        << total.group << " " << total.key << ": " << g[total.group];
  }
  for (const auto& [part, whole] : within) {
    EXPECT_LE(u64(g[part.group], part.key), u64(g[whole.group], whole.key))
        << part.group << " " << part.key << " within " << whole.group << " " << whole.key;
  }
  for (const auto& [key, value] : r.routing["forwarding"].items()) {
    if (!key.ends_with("_packets")) continue;
    const std::string name = key.substr(0, key.size() - 8);
    check_sizes(r.routing["forwarding"], name + "_bytes", key, "forwarding " + name);
  }
  const auto check_traffic = [](const json& items, const char* list, const char* id) {
    for (const json& item : items[list]) {
      for (const char* direction : {"sent", "recv"}) {
        check_sizes(item["stats"], std::string("bytes_") + direction, std::string("packets_") + direction,
                    std::string(list) + " " + item[id].dump());
      }
    }
  };
  check_traffic(r.peers, "peers", "npub");
  check_traffic(r.links, "links", "link_id");
  check_traffic(r.sessions, "sessions", "npub");
  for (const json& t : r.transports["transports"]) {
    const std::string unit = t["type"] == "ethernet" ? "frames_" : "packets_";
    for (const char* direction : {"sent", "recv"}) {
      check_sizes(t["stats"], std::string("bytes_") + direction, unit + direction,
                  "transport " + t["type"].dump());
    }
    // Tor carries the transport's bytes, and cells of its own besides.
    if (t["type"] == "tor") {
      EXPECT_GE(u64(t["tor_monitoring"], "traffic_read"), u64(t["stats"], "bytes_recv")) << t.dump();
      EXPECT_GE(u64(t["tor_monitoring"], "traffic_written"), u64(t["stats"], "bytes_sent")) << t.dump();
    }
  }
  const json& gw = r.gateway;
  EXPECT_EQ(u64(gw, "pool_active") + u64(gw, "pool_draining"), u64(gw, "pool_allocated")) << gw.dump();
  EXPECT_EQ(u64(gw, "nat_mappings"), u64(gw, "pool_allocated")) << gw.dump();
  EXPECT_EQ(u64(gw, "pool_free") + u64(gw, "pool_allocated"), u64(gw, "pool_total")) << gw.dump();
  EXPECT_LE(u64(r.cache, "entries"), u64(r.cache, "max_entries")) << r.cache.dump();

  // What the counters hold fits the time since the daemon's start (when it did not restart meanwhile).
  if (!same_run(r.status_before, r.status_after)) return;
  const double uptime = static_cast<double>(u64(r.status_after, "uptime_secs") + 1);
  for (const auto& [name, group] : g) {
    const double limit =
        (name == "forwarding" ? max_packets_per_sec * max_packet_bytes : max_messages_per_sec);
    for (const auto& [key, value] : group.items()) {
      EXPECT_LE(value.get<double>(), limit * uptime) << name << " " << key << " after " << uptime << " s";
    }
  }
}

// Every counter of a round by a name of its own ("peer npub1... bytes_sent"), and the rate that bounds it.
std::map<std::string, std::pair<std::uint64_t, double>> counters(const Round& r) {
  std::map<std::string, std::pair<std::uint64_t, double>> out;
  const auto rate_of = [](const std::string& key) {
    if (key.find("bytes") != std::string::npos || key.starts_with("traffic_")) {
      return max_packets_per_sec * max_packet_bytes;
    }
    if (key.find("packets") != std::string::npos || key.find("frames") != std::string::npos) {
      return max_packets_per_sec;
    }
    return max_messages_per_sec;
  };
  const auto add_all = [&](const std::string& prefix, const json& object) {
    for (const auto& [key, value] : object.items()) {
      if (value.is_number_unsigned()) out[prefix + key] = {value.get<std::uint64_t>(), rate_of(key)};
    }
  };
  for (const auto& [name, group] : groups(r)) add_all(name + " ", group);
  add_all("cache ", json{{"expired", r.cache["expired"]}});
  for (const json& p : r.peers["peers"]) add_all("peer " + p["npub"].get<std::string>() + " ", p["stats"]);
  for (const json& l : r.links["links"]) add_all("link " + l["link_id"].dump() + " ", l["stats"]);
  for (const json& s : r.sessions["sessions"])
    add_all("session " + s["npub"].get<std::string>() + " ", s["stats"]);
  for (const json& t : r.transports["transports"]) {
    const std::string prefix = "transport " + t["transport_id"].dump() + " ";
    add_all(prefix, t["stats"]);
    if (t.contains("tor_monitoring")) {
      add_all(prefix, json{{"traffic_read", t["tor_monitoring"]["traffic_read"]},
                           {"traffic_written", t["tor_monitoring"]["traffic_written"]}});
    }
  }
  return out;
}

TEST(MirnsimCounters, EveryRelationHoldsAtEveryStepAndNothingGoesDownButARestart) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int rounds;
  };
  const Case cases[] = {
      {"default node", {}, 120},
      {"restarting every 97 requests", {"--restart-every", "97"}, 120},
      {"busy node", {"--seed", "3", "--peers", "30", "--sessions", "20"}, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::Sim sim(MIRNSIM_PATH, c.args);
    Round last = ask(sim);
    check_relations(last);
    bool restarted = false;
    for (int i = 1; i < c.rounds && !testing::Test::HasFailure(); ++i) {
      Round next = ask(sim);
      check_relations(next);
      // Counters of one daemon run only grow, and no faster than the node can go.
      if (same_run(last.status_before, next.status_after)) {
        const double secs = static_cast<double>(u64(next.status_after, "uptime_secs") -
                                                u64(last.status_before, "uptime_secs") + 1);
        const auto before = counters(last);
        for (const auto& [name, now] : counters(next)) {
          const auto was = before.find(name);
          if (was == before.end()) continue;  // an item that came since
          EXPECT_GE(now.first, was->second.first) << name << " went down";
          EXPECT_LE(static_cast<double>(now.first - std::min(now.first, was->second.first)),
                    now.second * secs)
              << name << " grew too fast";
        }
      } else {
        restarted = true;
      }
      last = std::move(next);
    }
    EXPECT_EQ(restarted, c.args.size() == 2 && c.args[0] == "--restart-every");
  }
}

}  // namespace
