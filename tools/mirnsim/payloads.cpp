#include "mirnsim/payloads.hpp"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mirn/json_text.hpp"

namespace mirnsim::payloads {
namespace {

using nlohmann::json;

// A list member written element by element.
struct List {
  std::string_view key;
  std::size_t count;
  std::function<json(std::size_t)> element;
};

void write_list(std::string& out, const List& list) {
  mirn::json_text::write_string(out, list.key);
  out += ":[";
  for (std::size_t i = 0; i < list.count; ++i) {
    if (i > 0) out += ',';
    mirn::json_text::write_compact(out, list.element(i));
  }
  out += ']';
}

// Writes the members of `rest` and the lists as one object, all keys in ascending byte order.
// `lists` must already be in key order.
void write_object(std::string& out, const json& rest, std::initializer_list<List> lists) {
  out += '{';
  bool first = true;
  auto separate = [&] {
    if (!first) out += ',';
    first = false;
  };
  auto next_list = lists.begin();
  for (const auto& [key, value] : rest.items()) {
    while (next_list != lists.end() && next_list->key < key) {
      separate();
      write_list(out, *next_list++);
    }
    separate();
    mirn::json_text::write_string(out, key);
    out += ':';
    mirn::json_text::write_compact(out, value);
  }
  for (; next_list != lists.end(); ++next_list) {
    separate();
    write_list(out, *next_list);
  }
  out += '}';
}

// Measurements read better with a few decimals than with seventeen.
double rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

json counters(const Counters& c) {
  json out = json::object();
  for (const auto& [key, value] : c) out[key] = value;
  return out;
}

json traffic(const Traffic& t) {
  return {{"bytes_recv", t.bytes_recv},
          {"bytes_sent", t.bytes_sent},
          {"packets_recv", t.packets_recv},
          {"packets_sent", t.packets_sent}};
}

// The metrics common to links and sessions.
json mmp_common(const Mmp& m) {
  return {{"srtt_ms", rounded(m.srtt_ms, 2)},
          {"smoothed_loss", rounded(m.loss, 4)},
          {"loss_rate", rounded(m.loss * 1.05, 4)},
          {"smoothed_etx", rounded(m.etx, 3)},
          {"etx", rounded(m.etx * 1.02, 3)}};
}

std::uint64_t unix_ms(const Context& c, std::uint64_t virtual_ms) {
  const std::uint64_t age = c.world.now_ms() - virtual_ms;
  return age < c.wall_ms ? c.wall_ms - age : 1;
}

std::uint64_t age_secs(const Context& c, std::uint64_t virtual_ms) {
  return (c.world.now_ms() - virtual_ms) / 1000;
}

}  // namespace

void show_status(std::string& out, const Context& c) {
  const World& w = c.world;
  const Counters& f = w.forwarding();
  json forwarding = json::object();
  for (const char* key : {"delivered_packets", "delivered_bytes", "originated_packets", "originated_bytes",
                          "forwarded_packets", "forwarded_bytes"}) {
    forwarding[key] = f.at(key);
  }
  const json status = {{"version", "0.3.0-dev"},
                       {"pid", w.pid()},
                       {"uptime_secs", w.uptime_secs()},
                       {"exe_path", "/usr/local/bin/mirnd"},
                       {"control_socket", c.control_socket},
                       {"tun_name", "mirn0"},
                       {"npub", w.self().npub},
                       {"node_addr", w.self().node_addr},
                       {"ipv6_addr", w.self().ipv6_addr},
                       {"state", "running"},
                       {"tun_state", "up"},
                       {"effective_ipv6_mtu", 1280},
                       {"is_leaf_only", false},
                       {"peer_count", w.peers().size()},
                       {"session_count", w.sessions().size()},
                       {"link_count", w.links().size()},
                       {"transport_count", w.transports().size()},
                       {"connection_count", w.pending().size()},
                       {"estimated_mesh_size", w.estimated_mesh_size()},
                       {"forwarding", forwarding}};
  mirn::json_text::write_compact(out, status);
}

void show_peers(std::string& out, const Context& c) {
  const World& w = c.world;
  write_object(out, json::object(), {{"peers", w.peers().size(), [&](std::size_t i) {
                                        const Peer& p = w.peers()[i];
                                        json mmp = mmp_common(p.mmp);
                                        mmp["mode"] = p.mmp_mode;
                                        mmp["lqi"] = rounded(p.mmp.quality, 3);
                                        mmp["goodput_bps"] = rounded(p.mmp.goodput_bps, 1);
                                        mmp["delivery_ratio_forward"] = rounded(p.mmp.delivery_forward, 4);
                                        mmp["delivery_ratio_reverse"] = rounded(p.mmp.delivery_reverse, 4);
                                        json peer = {{"display_name", p.name},
                                                     {"npub", p.id.npub},
                                                     {"node_addr", p.id.node_addr},
                                                     {"ipv6_addr", p.id.ipv6_addr},
                                                     {"is_parent", p.is_parent},
                                                     {"is_child", p.is_child},
                                                     {"direction", p.direction},
                                                     {"connectivity", p.connectivity},
                                                     {"link_id", p.link_id},
                                                     {"authenticated_at_ms", unix_ms(c, p.authenticated_ms)},
                                                     {"last_seen_ms", unix_ms(c, p.last_seen_ms)},
                                                     {"has_tree_position", p.has_tree_position},
                                                     {"has_bloom_filter", p.has_bloom_filter},
                                                     {"filter_sequence", p.filter_sequence},
                                                     {"stats", traffic(p.traffic)},
                                                     {"mmp", mmp}};
                                        if (p.has_tree_position) peer["tree_depth"] = p.tree_depth;
                                        if (const Link* link = w.find_link(p.link_id)) {
                                          peer["transport_addr"] = link->remote_addr;
                                          if (const Transport* t = w.find_transport(link->transport_id)) {
                                            peer["transport_type"] = t->type;
                                          }
                                        }
                                        return peer;
                                      }}});
}

void show_links(std::string& out, const Context& c) {
  const World& w = c.world;
  write_object(out, json::object(), {{"links", w.links().size(), [&](std::size_t i) {
                                        const Link& l = w.links()[i];
                                        return json{{"link_id", l.id},
                                                    {"transport_id", l.transport_id},
                                                    {"direction", l.direction},
                                                    {"state", l.state},
                                                    {"remote_addr", l.remote_addr},
                                                    {"created_at_ms", unix_ms(c, l.created_ms)}};
                                      }}});
}

void show_tree(std::string& out, const Context& c) {
  const World& w = c.world;
  const Tree& t = w.tree();
  json rest = {{"root", t.root},
               {"is_root", t.is_root},
               {"depth", t.coords.size()},
               {"declaration_sequence", t.declaration_sequence},
               {"declaration_signed", true},
               {"my_coords", t.coords},
               {"stats", counters(t.stats)}};
  if (!t.is_root) rest["parent_display_name"] = t.parent_name;
  write_object(out, rest, {{"peers", w.peers().size(), [&](std::size_t i) {
                              const Peer& p = w.peers()[i];
                              json peer = {{"display_name", p.name}};
                              if (p.has_tree_position) {
                                peer["depth"] = p.tree_depth;
                                peer["distance_to_us"] = p.distance;
                                // A peer that follows another root sees its own tree.
                                peer["root"] = p.same_root ? t.root : p.id.node_addr;
                              }
                              return peer;
                            }}});
}

void show_sessions(std::string& out, const Context& c) {
  const World& w = c.world;
  write_object(out, json::object(), {{"sessions", w.sessions().size(), [&](std::size_t i) {
                                        const Session& s = w.sessions()[i];
                                        json session = {{"display_name", s.name},
                                                        {"npub", s.remote.npub},
                                                        {"remote_addr", s.remote.node_addr},
                                                        {"state", s.state},
                                                        {"is_initiator", s.is_initiator},
                                                        {"last_activity_ms", unix_ms(c, s.last_activity_ms)},
                                                        {"stats", traffic(s.traffic)}};
                                        // A session still in its first handshake has nothing measured.
                                        if (s.state != "initiating") {
                                          json mmp = mmp_common(s.mmp);
                                          mmp["mode"] = "active";
                                          mmp["sqi"] = rounded(s.mmp.quality, 3);
                                          mmp["goodput_bps"] = rounded(s.mmp.goodput_bps, 1);
                                          mmp["delivery_ratio_forward"] = rounded(s.mmp.delivery_forward, 4);
                                          mmp["delivery_ratio_reverse"] = rounded(s.mmp.delivery_reverse, 4);
                                          mmp["path_mtu"] = s.path_mtu;
                                          session["mmp"] = mmp;
                                        }
                                        return session;
                                      }}});
}

void show_bloom(std::string& out, const Context& c) {
  const World& w = c.world;
  const json rest = {{"own_node_addr", w.self().node_addr},
                     {"is_leaf_only", false},
                     {"sequence", w.bloom_sequence()},
                     {"leaf_dependent_count", w.leaf_dependents()},
                     {"stats", counters(w.bloom_stats())}};
  write_object(out, rest, {{"peer_filters", w.peers().size(), [&](std::size_t i) {
                              const Peer& p = w.peers()[i];
                              json filter = {{"display_name", p.name},
                                             {"filter_sequence", p.filter_sequence},
                                             {"has_filter", p.has_bloom_filter}};
                              if (p.has_bloom_filter) {
                                filter["fill_ratio"] = rounded(p.fill_ratio, 4);
                                filter["estimated_count"] = rounded(p.estimated_count, 1);
                              }
                              return filter;
                            }}});
}

void show_mmp(std::string& out, const Context& c) {
  const World& w = c.world;
  write_object(out, json::object(),
               {{"peers", w.peers().size(),
                 [&](std::size_t i) {
                   const Peer& p = w.peers()[i];
                   json link = mmp_common(p.mmp);
                   link["lqi"] = rounded(p.mmp.quality, 3);
                   link["goodput_bps"] = rounded(p.mmp.goodput_bps, 1);
                   link["rtt_trend"] = p.mmp.rtt_trend;
                   link["loss_trend"] = p.mmp.loss_trend;
                   link["goodput_trend"] = p.mmp.goodput_trend;
                   link["jitter_trend"] = p.mmp.jitter_trend;
                   return json{{"display_name", p.name}, {"link_layer", link}};
                 }},
                {"sessions", w.sessions().size(), [&](std::size_t i) {
                   const Session& s = w.sessions()[i];
                   json session = {{"display_name", s.name}};
                   if (s.state != "initiating") {
                     json layer = mmp_common(s.mmp);
                     layer["sqi"] = rounded(s.mmp.quality, 3);
                     layer["path_mtu"] = s.path_mtu;
                     session["session_layer"] = layer;
                   }
                   return session;
                 }}});
}

void show_cache(std::string& out, const Context& c) {
  const World& w = c.world;
  const double fill = w.cache_max_entries() == 0 ? 0.0
                                                 : static_cast<double>(w.cache_entries()) /
                                                       static_cast<double>(w.cache_max_entries());
  mirn::json_text::write_compact(out, json{{"entries", w.cache_entries()},
                                           {"max_entries", w.cache_max_entries()},
                                           {"fill_ratio", rounded(fill, 4)},
                                           {"default_ttl_ms", 300000},
                                           {"expired", w.cache_expired()},
                                           {"avg_age_ms", w.cache_avg_age_ms()}});
}

void show_connections(std::string& out, const Context& c) {
  const World& w = c.world;
  write_object(out, json::object(),
               {{"connections", w.pending().size(), [&](std::size_t i) {
                   const PendingConnection& p = w.pending()[i];
                   return json{{"npub", p.npub},       {"transport", p.transport},
                               {"address", p.address}, {"link_id", p.link_id},
                               {"state", "handshake"}, {"started_at_ms", unix_ms(c, p.started_ms)}};
                 }}});
}

void show_transports(std::string& out, const Context& c) {
  const World& w = c.world;
  write_object(out, json::object(), {{"transports", w.transports().size(), [&](std::size_t i) {
                                        const Transport& t = w.transports()[i];
                                        json transport = {{"transport_id", t.id},
                                                          {"type", t.type},
                                                          {"state", t.state},
                                                          {"mtu", t.mtu},
                                                          {"stats", counters(t.stats)}};
                                        if (!t.name.empty()) transport["name"] = t.name;
                                        if (!t.local_addr.empty()) transport["local_addr"] = t.local_addr;
                                        if (t.type == "tor") {
                                          transport["tor_mode"] = t.tor_mode;
                                          transport["onion_address"] = t.onion_address;
                                          transport["tor_monitoring"] = {
                                              {"bootstrap", t.tor_bootstrap},
                                              {"circuit_established", t.tor_bootstrap == 100},
                                              {"version", "0.4.8.10"},
                                              {"network_liveness", t.tor_bootstrap == 100 ? "up" : "down"},
                                              {"dormant", false},
                                              {"traffic_read", t.tor_traffic.at("traffic_read")},
                                              {"traffic_written", t.tor_traffic.at("traffic_written")}};
                                        }
                                        return transport;
                                      }}});
}

void show_routing(std::string& out, const Context& c) {
  const World& w = c.world;
  mirn::json_text::write_compact(out, json{{"coord_cache_entries", w.cache_entries()},
                                           {"identity_cache_entries", w.identity_cache_entries()},
                                           {"pending_lookups", w.pending_lookups()},
                                           {"recent_requests", w.recent_requests()},
                                           {"forwarding", counters(w.forwarding())},
                                           {"discovery", counters(w.discovery())},
                                           {"error_signals", counters(w.error_signals())},
                                           {"congestion", counters(w.congestion())}});
}

void show_gateway(std::string& out, const Context& c) {
  const World& w = c.world;
  std::uint64_t active = 0, draining = 0;
  for (const auto& m : w.mappings()) (m.state == "Active" ? active : draining) += 1;
  const std::uint64_t allocated = w.mappings().size();
  mirn::json_text::write_compact(
      out, json{{"pool_cidr", w.pool_cidr()},
                {"lan_interface", "eth0"},
                {"dns_listen", "127.0.0.1:5353"},
                {"dns_upstream", "127.0.0.53:53"},
                {"dns_ttl", 60},
                {"pool_grace_period", 300},
                {"pool_total", w.pool_total()},
                {"pool_allocated", allocated},
                {"pool_active", active},
                {"pool_draining", draining},
                {"pool_free", allocated < w.pool_total() ? w.pool_total() - allocated : 0},
                {"nat_mappings", allocated},
                {"uptime_secs", w.gateway_uptime_secs()}});
}

void show_mappings(std::string& out, const Context& c) {
  const World& w = c.world;
  write_object(out, json::object(), {{"mappings", w.mappings().size(), [&](std::size_t i) {
                                        const Mapping& m = w.mappings()[i];
                                        return json{{"virtual_ip", m.virtual_ip},
                                                    {"dns_name", m.dns_name},
                                                    {"mesh_addr", m.mesh_addr},
                                                    {"state", m.state},
                                                    {"sessions", m.sessions},
                                                    {"age_secs", age_secs(c, m.created_ms)},
                                                    {"last_ref_secs", age_secs(c, m.last_ref_ms)}};
                                      }}});
}

}  // namespace mirnsim::payloads
