#include "mirnctl/metrics.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "mirn/fd.hpp"
#include "mirn/json_text.hpp"
#include "mirn/prometheus_text.hpp"
#include "mirnctl/query.hpp"
#include "mirnctl/textfile.hpp"

namespace mirnctl::metrics {
namespace {

using mirn::prometheus_text::Family;
using mirn::prometheus_text::Identities;
using mirn::prometheus_text::LabelSet;
using mirn::prometheus_text::Label;
using mirn::prometheus_text::Type;
using simdjson::dom::element;
using simdjson::dom::element_type;

// Read-only view of a JSON object. Members are looked up by name; a name that occurs twice gives its
// last value, as everywhere else in the tools. Anything that is not an object reads as an empty one,
// and a member of another type than asked for reads as missing.
class Object {
 public:
  Object() = default;
  explicit Object(std::optional<element> value) {
    if (!value || value->type() != element_type::OBJECT) return;
    const simdjson::dom::object object = value->get_object().value_unsafe();
    for (auto field : object) {
      if (size_ < inline_.size()) {
        inline_[size_++] = {field.key, field.value};
      } else {
        more_.emplace_back(field.key, field.value);
      }
    }
  }

  std::optional<element> get(std::string_view key) const {
    for (auto it = more_.rbegin(); it != more_.rend(); ++it) {
      if (it->first == key) return it->second;
    }
    for (std::size_t i = size_; i-- > 0;) {
      if (inline_[i].first == key) return inline_[i].second;
    }
    return std::nullopt;
  }
  std::optional<std::uint64_t> u64(std::string_view key) const {
    const auto v = get(key);
    if (!v) return std::nullopt;
    if (v->type() == element_type::UINT64) return v->get_uint64().value_unsafe();
    if (v->type() == element_type::INT64 && v->get_int64().value_unsafe() >= 0) {
      return static_cast<std::uint64_t>(v->get_int64().value_unsafe());
    }
    return std::nullopt;
  }
  std::optional<double> number(std::string_view key) const {
    const auto v = get(key);
    if (!v) return std::nullopt;
    switch (v->type()) {
      case element_type::UINT64: return static_cast<double>(v->get_uint64().value_unsafe());
      case element_type::INT64: return static_cast<double>(v->get_int64().value_unsafe());
      case element_type::DOUBLE: return v->get_double().value_unsafe();
      default: return std::nullopt;
    }
  }
  std::optional<std::string_view> string(std::string_view key) const {
    const auto v = get(key);
    if (!v || v->type() != element_type::STRING) return std::nullopt;
    return v->get_string().value_unsafe();
  }
  std::optional<bool> boolean(std::string_view key) const {
    const auto v = get(key);
    if (!v || v->type() != element_type::BOOL) return std::nullopt;
    return v->get_bool().value_unsafe();
  }
  Object object(std::string_view key) const { return Object(get(key)); }

  // The elements of an array member (none when it is missing or not an array).
  template <class F>
  void each_element(std::string_view key, F f) const {
    const auto v = get(key);
    if (!v || v->type() != element_type::ARRAY) return;
    const simdjson::dom::array array = v->get_array().value_unsafe();
    for (element e : array) f(Object(e));
  }
  // Every member holding a non-negative integer, each name once with its last value.
  template <class F>
  void each_counter(F f) const {
    const std::size_t n = size_ + more_.size();
    for (std::size_t i = 0; i < n; ++i) {
      bool repeated = false;
      for (std::size_t j = i + 1; j < n && !repeated; ++j) repeated = field(j).first == field(i).first;
      if (repeated) continue;
      if (const auto value = u64(field(i).first)) f(field(i).first, *value);
    }
  }

  // The number of elements of an array member (0 when it is missing or not an array).
  std::size_t count(std::string_view key) const {
    const auto v = get(key);
    if (!v || v->type() != element_type::ARRAY) return 0;
    return v->get_array().value_unsafe().size();
  }

 private:
  using Field = std::pair<std::string_view, element>;
  const Field& field(std::size_t i) const { return i < size_ ? inline_[i] : more_[i - size_]; }

  // Answers' objects have a few dozen members at most: those live here, without an allocation.
  std::array<Field, 24> inline_;
  std::size_t size_ = 0;
  std::vector<Field> more_;
};

double from_milliseconds(double ms) {
  return ms / 1000.0;
}

std::string decimal(std::uint64_t value) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The payload of one answer line, parsed, or the failure text.
class Payload {
 public:
  // Answers go through the SIMD parser. What it refuses but the tools' JSON reader accepts (integers
  // beyond 64 bits, for instance) is rewritten by that reader, where such numbers become floats, and
  // parsed again; what neither accepts is an invalid answer.
  std::expected<element, std::string> parse(const std::string& line) {
    element root;
    if (!room_for(line.size())) return std::unexpected(std::string("invalid response JSON: out of memory"));
    const bool padded = line.capacity() - line.size() >= simdjson::SIMDJSON_PADDING;
    if (line.find('\0') != std::string::npos ||
        parser_.parse(line.data(), line.size(), !padded).get(root) != simdjson::SUCCESS) {
      auto tree = mirn::json_text::parse(line);
      if (!tree) return std::unexpected(fmt::format("invalid response JSON: {}", tree.error()));
      rewritten_ = mirn::json_text::compact(*tree);
      if (!room_for(rewritten_.size()) || parser_.parse(rewritten_).get(root) != simdjson::SUCCESS) {
        return std::unexpected(std::string("invalid response JSON: not readable"));
      }
    }
    if (root.type() != element_type::OBJECT) return root;
    const Object envelope(root);
    if (envelope.string("status") == "error") {
      const auto message = envelope.string("message");
      return std::unexpected(message ? std::string(*message) : std::string("unknown error"));
    }
    if (const auto data = envelope.get("data")) return *data;
    return root;
  }

 private:
  // The parser grows to the largest answer, keeping the depth bound of the tools' JSON reader.
  bool room_for(std::size_t bytes) {
    if (parser_.capacity() >= bytes && parser_.max_depth() == mirn::json_text::max_depth) return true;
    return parser_.allocate(std::max(bytes, parser_.capacity()), mirn::json_text::max_depth) == simdjson::SUCCESS;
  }

  simdjson::dom::parser parser_;
  std::string rewritten_;
};

}  // namespace

struct Collector::State {
  explicit State(Options o) : options(o) {}

  Options options;
  Payload payload;
  bool daemon_up = false;
  std::string daemon_error;
  bool gateway_up = false;

  std::vector<std::unique_ptr<Family>> families;
  Family& family(std::string_view name, std::string_view help, Type type = Type::Gauge) {
    return *families.emplace_back(std::make_unique<Family>(name, help, type));
  }

  // Written first, whatever else is missing.
  Family up{"mirn_up", "1 when the daemon answered show_status, else 0.", Type::Gauge};
  Family gateway_up_family{"mirn_gateway_up", "1 when the gateway service answered show_gateway, else 0.",
                           Type::Gauge};

  // Families in the order they are written.
  Family& command_success =
      family("mirn_command_success", "1 when the command was answered without an error in this scrape, else 0.");

  // show_status
  Family& node_info = family("mirn_node_info", "The node's identity and state; always 1.");
  Family& uptime = family("mirn_uptime_seconds", "Time since the daemon started.");
  Family& ipv6_mtu = family("mirn_ipv6_mtu_bytes", "Effective IPv6 MTU of the node's tunnel.");
  Family& leaf_only = family("mirn_leaf_only", "1 when the node is a leaf-only node, else 0.");
  Family& peers = family("mirn_peers", "Authenticated peers.");
  Family& sessions = family("mirn_sessions", "End-to-end sessions.");
  Family& links = family("mirn_links", "Links.");
  Family& transports = family("mirn_transports", "Transport instances.");
  Family& pending_connections = family("mirn_pending_connections", "Pending handshake connections.");
  Family& mesh_nodes = family("mirn_estimated_mesh_nodes", "The daemon's estimate of the number of nodes in the mesh.");

  // show_peers
  Family& peers_by_transport = family("mirn_peers_by_transport", "Authenticated peers by transport type.");
  Family& has_parent = family("mirn_tree_has_parent", "1 when one of the peers is the node's spanning-tree parent, else 0.");
  Family& peer_info = family("mirn_peer_info", "A peer's addresses, link and transport; always 1.");
  Family& peer_srtt = family("mirn_peer_srtt_seconds", "Smoothed round-trip time of the link to the peer.");
  Family& peer_loss = family("mirn_peer_loss_ratio", "Smoothed loss rate of the link to the peer (0 to 1).");
  Family& peer_etx = family("mirn_peer_etx", "Smoothed expected transmission count of the link to the peer.");
  Family& peer_quality = family("mirn_peer_link_quality", "Link quality index of the link to the peer.");
  Family& peer_goodput =
      family("mirn_peer_goodput_bytes_per_second", "Goodput of the link to the peer.");
  Family& peer_delivery = family("mirn_peer_delivery_ratio", "Delivery ratio of the link to the peer, by direction.");
  Family& peer_rx_bytes = family("mirn_peer_receive_bytes_total", "Bytes received from the peer.", Type::Counter);
  Family& peer_tx_bytes = family("mirn_peer_transmit_bytes_total", "Bytes sent to the peer.", Type::Counter);
  Family& peer_rx_packets = family("mirn_peer_receive_packets_total", "Packets received from the peer.", Type::Counter);
  Family& peer_tx_packets = family("mirn_peer_transmit_packets_total", "Packets sent to the peer.", Type::Counter);
  Family& peer_last_seen =
      family("mirn_peer_last_seen_timestamp_seconds", "Unix time at which the peer was last heard from.");
  Family& peer_tree_depth = family("mirn_peer_tree_depth", "The peer's depth in the spanning tree.");
  Family& peer_parent = family("mirn_peer_tree_parent", "1 when the peer is the node's spanning-tree parent, else 0.");
  Family& peer_child = family("mirn_peer_tree_child", "1 when the peer is a spanning-tree child of the node, else 0.");

  // show_links
  Family& links_by_state = family("mirn_links_by_state", "Links by state.");
  Family& link_info = family("mirn_link_info", "A link's transport, state, direction and remote address; always 1.");

  // show_sessions
  Family& sessions_by_state = family("mirn_sessions_by_state", "End-to-end sessions by state.");
  Family& session_info = family("mirn_session_info", "A session's remote address and role; always 1.");
  Family& session_srtt = family("mirn_session_srtt_seconds", "Smoothed round-trip time of the session.");
  Family& session_loss = family("mirn_session_loss_ratio", "Smoothed loss rate of the session (0 to 1).");
  Family& session_etx = family("mirn_session_etx", "Smoothed expected transmission count of the session.");
  Family& session_quality = family("mirn_session_quality", "Session quality index.");
  Family& session_goodput = family("mirn_session_goodput_bytes_per_second", "Goodput of the session.");
  Family& session_delivery = family("mirn_session_delivery_ratio", "Delivery ratio of the session, by direction.");
  Family& session_mtu = family("mirn_session_path_mtu_bytes", "Path MTU of the session.");
  Family& session_rx_bytes = family("mirn_session_receive_bytes_total", "Bytes received in the session.", Type::Counter);
  Family& session_tx_bytes = family("mirn_session_transmit_bytes_total", "Bytes sent in the session.", Type::Counter);
  Family& session_rx_packets =
      family("mirn_session_receive_packets_total", "Packets received in the session.", Type::Counter);
  Family& session_tx_packets = family("mirn_session_transmit_packets_total", "Packets sent in the session.", Type::Counter);
  Family& session_last_activity =
      family("mirn_session_last_activity_timestamp_seconds", "Unix time of the session's last activity.");

  // show_transports
  Family& transport_info = family("mirn_transport_info", "A transport's name and local address; always 1.");
  Family& transport_up = family("mirn_transport_up", "1 when the transport's state is up, else 0.");
  Family& transport_mtu = family("mirn_transport_mtu_bytes", "MTU of the transport.");
  Family& transport_rx_bytes = family("mirn_transport_receive_bytes_total", "Bytes received on the transport.", Type::Counter);
  Family& transport_tx_bytes = family("mirn_transport_transmit_bytes_total", "Bytes sent on the transport.", Type::Counter);
  Family& transport_rx_packets =
      family("mirn_transport_receive_packets_total", "Packets received on the transport.", Type::Counter);
  Family& transport_tx_packets =
      family("mirn_transport_transmit_packets_total", "Packets sent on the transport.", Type::Counter);
  Family& transport_rx_frames =
      family("mirn_transport_receive_frames_total", "Frames received on the transport.", Type::Counter);
  Family& transport_tx_frames = family("mirn_transport_transmit_frames_total", "Frames sent on the transport.", Type::Counter);
  Family& transport_events =
      family("mirn_transport_events_total", "Other counters of the transport, by the daemon's name for them.", Type::Counter);
  Family& tor_bootstrap = family("mirn_transport_tor_bootstrap_ratio", "Tor bootstrap progress (0 to 1).");
  Family& tor_circuit = family("mirn_transport_tor_circuit_established", "1 when Tor has a circuit, else 0.");
  Family& tor_read = family("mirn_transport_tor_read_bytes_total", "Bytes Tor has read.", Type::Counter);
  Family& tor_written = family("mirn_transport_tor_written_bytes_total", "Bytes Tor has written.", Type::Counter);

  // show_tree
  Family& tree_info = family("mirn_tree_info", "The spanning tree's root and the node's parent; always 1.");
  Family& tree_is_root = family("mirn_tree_is_root", "1 when the node is the root of its spanning tree, else 0.");
  Family& tree_depth = family("mirn_tree_depth", "The node's depth in the spanning tree.");
  Family& tree_sequence = family("mirn_tree_declaration_sequence", "Sequence number of the node's tree declaration.");
  Family& tree_events =
      family("mirn_tree_events_total", "Tree announcement counters, by the daemon's name for them.", Type::Counter);

  // show_bloom
  Family& bloom_sequence = family("mirn_bloom_sequence", "Sequence number of the node's bloom filter.");
  Family& bloom_leaf_dependents = family("mirn_bloom_leaf_dependents", "Leaf-only nodes that depend on this node.");
  Family& bloom_peer_filters = family("mirn_bloom_peer_filters", "Peers from which the node holds a bloom filter.");
  Family& bloom_events =
      family("mirn_bloom_events_total", "Bloom filter message counters, by the daemon's name for them.", Type::Counter);

  // show_cache
  Family& cache_entries = family("mirn_coord_cache_entries", "Entries in the coordinate cache.");
  Family& cache_max_entries = family("mirn_coord_cache_max_entries", "Capacity of the coordinate cache.");
  Family& cache_fill = family("mirn_coord_cache_fill_ratio", "Fill ratio of the coordinate cache (0 to 1).");
  Family& cache_ttl = family("mirn_coord_cache_default_ttl_seconds", "Default lifetime of a coordinate cache entry.");
  Family& cache_expired = family("mirn_coord_cache_expired_total", "Coordinate cache entries expired.", Type::Counter);
  Family& cache_age = family("mirn_coord_cache_average_age_seconds", "Average age of the coordinate cache entries.");

  // show_routing
  Family& identity_cache = family("mirn_identity_cache_entries", "Entries in the identity cache.");
  Family& pending_lookups = family("mirn_pending_lookups", "Pending node lookups.");
  Family& recent_requests = family("mirn_recent_requests", "Recent lookup requests.");
  Family& routing_packets = family("mirn_routing_packets_total", "Packets by forwarding outcome.", Type::Counter);
  Family& routing_bytes = family("mirn_routing_bytes_total", "Bytes by forwarding outcome.", Type::Counter);
  Family& routing_events =
      family("mirn_routing_events_total", "Other forwarding counters, by the daemon's name for them.", Type::Counter);
  Family& discovery = family("mirn_discovery_messages_total", "Discovery request and response counters.", Type::Counter);
  Family& error_signals = family("mirn_error_signals_total", "Routing error signals.", Type::Counter);
  Family& congestion = family("mirn_congestion_events_total", "Congestion signals and drops.", Type::Counter);

  // show_gateway, show_mappings
  Family& gateway_info = family("mirn_gateway_info", "The gateway's pool, interface and DNS settings; always 1.");
  Family& gateway_uptime = family("mirn_gateway_uptime_seconds", "Time since the gateway service started.");
  Family& pool_addresses = family("mirn_gateway_pool_addresses", "Addresses in the gateway's pool.");
  Family& pool_allocated = family("mirn_gateway_pool_allocated_addresses", "Pool addresses allocated to mesh nodes.");
  Family& pool_by_state =
      family("mirn_gateway_pool_addresses_by_state", "Pool addresses by state (active, draining, free).");
  Family& nat_mappings = family("mirn_gateway_nat_mappings", "Current NAT mappings.");
  Family& dns_ttl = family("mirn_gateway_dns_ttl_seconds", "TTL of the gateway's DNS answers.");
  Family& grace_period = family("mirn_gateway_pool_grace_period_seconds", "Grace period of a released pool address.");
  Family& mapping_sessions = family("mirn_gateway_mapping_sessions", "Sessions through a mapping.");
  Family& mapping_age = family("mirn_gateway_mapping_age_seconds", "Age of a mapping.");
  Family& mapping_idle = family("mirn_gateway_mapping_idle_seconds", "Time since a mapping was last used.");

  void status(const Object& s);
  void peer_list(const Object& data);
  void link_list(const Object& data);
  void session_list(const Object& data);
  void transport_list(const Object& data);
  void tree(const Object& data);
  void bloom(const Object& data);
  void cache(const Object& data);
  void routing(const Object& data);
  void gateway(const Object& data);
  void mappings(const Object& data);
};

namespace {

void set(Family& family, std::initializer_list<Label> labels, std::optional<std::uint64_t> value) {
  if (value) family.add(labels, *value);
}
void set(Family& family, std::initializer_list<Label> labels, std::optional<double> value) {
  if (value) family.add(labels, *value);
}
void set(Family& family, std::initializer_list<Label> labels, std::optional<bool> value) {
  if (value) family.add(labels, std::uint64_t{*value ? 1u : 0u});
}
void set(Family& family, const LabelSet& item, std::optional<std::uint64_t> value) {
  if (value) family.add(item, *value);
}
void set(Family& family, const LabelSet& item, std::optional<double> value) {
  if (value) family.add(item, *value);
}
void set(Family& family, const LabelSet& item, std::optional<bool> value) {
  if (value) family.add(item, std::uint64_t{*value ? 1u : 0u});
}
void set(Family& family, const LabelSet& item, Label extra, std::optional<double> value) {
  if (value) family.add(item, {extra}, *value);
}
std::optional<double> seconds(std::optional<double> ms) {
  if (!ms) return std::nullopt;
  return from_milliseconds(*ms);
}
std::optional<double> prefer(std::optional<double> first, std::optional<double> second) {
  return first ? first : second;
}
std::string_view text_or_empty(std::optional<std::string_view> text) {
  return text.value_or(std::string_view());
}

// Counts of items by one of their text members, in the order the texts first appear.
class Tally {
 public:
  // Items without the text are not counted: an empty label value would mean no label.
  void add(std::string_view key) {
    if (key.empty()) return;
    for (auto& [k, n] : counts_) {
      if (k == key) {
        ++n;
        return;
      }
    }
    counts_.emplace_back(key, 1);
  }
  void write(Family& family, std::string_view label) const {
    for (const auto& [k, n] : counts_) family.add({{label, k}}, n);
  }

 private:
  std::vector<std::pair<std::string_view, std::uint64_t>> counts_;
};

// The four traffic counters of a peer or a session.
void traffic(const Object& stats, const LabelSet& labels, Family& rx_bytes, Family& tx_bytes,
             Family& rx_packets, Family& tx_packets) {
  set(rx_bytes, labels, stats.u64("bytes_recv"));
  set(tx_bytes, labels, stats.u64("bytes_sent"));
  set(rx_packets, labels, stats.u64("packets_recv"));
  set(tx_packets, labels, stats.u64("packets_sent"));
}

}  // namespace

void Collector::State::status(const Object& s) {
  node_info.add({{"version", text_or_empty(s.string("version"))},
                 {"npub", text_or_empty(s.string("npub"))},
                 {"node_addr", text_or_empty(s.string("node_addr"))},
                 {"ipv6_addr", text_or_empty(s.string("ipv6_addr"))},
                 {"state", text_or_empty(s.string("state"))},
                 {"tun_name", text_or_empty(s.string("tun_name"))},
                 {"tun_state", text_or_empty(s.string("tun_state"))}},
                std::uint64_t{1});
  set(uptime, {}, s.u64("uptime_secs"));
  set(ipv6_mtu, {}, s.u64("effective_ipv6_mtu"));
  set(leaf_only, {}, s.boolean("is_leaf_only"));
  set(peers, {}, s.u64("peer_count"));
  set(sessions, {}, s.u64("session_count"));
  set(links, {}, s.u64("link_count"));
  set(transports, {}, s.u64("transport_count"));
  set(pending_connections, {}, s.u64("connection_count"));
  set(mesh_nodes, {}, s.u64("estimated_mesh_size"));
}

void Collector::State::peer_list(const Object& data) {
  Tally by_transport;
  bool parent = false;
  Identities ids;
  data.each_element("peers", [&](const Object& p) {
    if (p.boolean("is_parent") == true) parent = true;
    by_transport.add(text_or_empty(p.string("transport_type")));
    const auto npub = p.string("npub");
    if (!options.per_peer || !npub || npub->empty()) return;
    const std::string_view name = text_or_empty(p.string("display_name"));
    const auto id = ids.admit({{"npub", *npub}, {"name", name}});
    if (!id) return;  // the same peer again
    const auto link_id = p.u64("link_id");
    const std::string link = link_id ? decimal(*link_id) : std::string();
    peer_info.add(*id,
                  {{"node_addr", text_or_empty(p.string("node_addr"))},
                   {"ipv6_addr", text_or_empty(p.string("ipv6_addr"))},
                   {"link_id", link},
                   {"transport_type", text_or_empty(p.string("transport_type"))},
                   {"transport_addr", text_or_empty(p.string("transport_addr"))},
                   {"direction", text_or_empty(p.string("direction"))},
                   {"connectivity", text_or_empty(p.string("connectivity"))}},
                  std::uint64_t{1});
    const Object mmp = p.object("mmp");
    set(peer_srtt, *id, seconds(mmp.number("srtt_ms")));
    set(peer_loss, *id, prefer(mmp.number("smoothed_loss"), mmp.number("loss_rate")));
    set(peer_etx, *id, prefer(mmp.number("smoothed_etx"), mmp.number("etx")));
    set(peer_quality, *id, mmp.number("lqi"));
    set(peer_goodput, *id, mmp.number("goodput_bps"));
    set(peer_delivery, *id, {"direction", "forward"}, mmp.number("delivery_ratio_forward"));
    set(peer_delivery, *id, {"direction", "reverse"}, mmp.number("delivery_ratio_reverse"));
    traffic(p.object("stats"), *id, peer_rx_bytes, peer_tx_bytes, peer_rx_packets, peer_tx_packets);
    set(peer_last_seen, *id, seconds(p.number("last_seen_ms")));
    set(peer_tree_depth, *id, p.u64("tree_depth"));
    set(peer_parent, *id, p.boolean("is_parent"));
    set(peer_child, *id, p.boolean("is_child"));
  });
  by_transport.write(peers_by_transport, "type");
  if (data.get("peers") && data.get("peers")->type() == element_type::ARRAY) {
    has_parent.add({}, std::uint64_t{parent ? 1u : 0u});
  }
}

void Collector::State::link_list(const Object& data) {
  Tally by_state;
  Identities ids;
  data.each_element("links", [&](const Object& l) {
    by_state.add(text_or_empty(l.string("state")));
    const auto link_id = l.u64("link_id");
    if (!options.per_peer || !link_id) return;
    const auto id = ids.admit({{"link_id", decimal(*link_id)}});
    if (!id) return;
    const auto transport_id = l.u64("transport_id");
    link_info.add(*id,
                  {{"transport_id", transport_id ? decimal(*transport_id) : std::string()},
                   {"state", text_or_empty(l.string("state"))},
                   {"direction", text_or_empty(l.string("direction"))},
                   {"remote_addr", text_or_empty(l.string("remote_addr"))}},
                  std::uint64_t{1});
  });
  by_state.write(links_by_state, "state");
}

void Collector::State::session_list(const Object& data) {
  Tally by_state;
  Identities ids;
  data.each_element("sessions", [&](const Object& s) {
    by_state.add(text_or_empty(s.string("state")));
    const auto npub = s.string("npub");
    if (!options.per_peer || !npub || npub->empty()) return;
    const std::string_view name = text_or_empty(s.string("display_name"));
    const auto id = ids.admit({{"npub", *npub}, {"name", name}});
    if (!id) return;
    const auto initiator = s.boolean("is_initiator");
    session_info.add(*id,
                     {{"remote_addr", text_or_empty(s.string("remote_addr"))},
                      {"initiator", initiator ? (*initiator ? "true" : "false") : ""}},
                     std::uint64_t{1});
    const Object mmp = s.object("mmp");
    set(session_srtt, *id, seconds(mmp.number("srtt_ms")));
    set(session_loss, *id, prefer(mmp.number("smoothed_loss"), mmp.number("loss_rate")));
    set(session_etx, *id, prefer(mmp.number("smoothed_etx"), mmp.number("etx")));
    set(session_quality, *id, mmp.number("sqi"));
    set(session_goodput, *id, mmp.number("goodput_bps"));
    set(session_delivery, *id, {"direction", "forward"}, mmp.number("delivery_ratio_forward"));
    set(session_delivery, *id, {"direction", "reverse"}, mmp.number("delivery_ratio_reverse"));
    set(session_mtu, *id, mmp.u64("path_mtu"));
    traffic(s.object("stats"), *id, session_rx_bytes, session_tx_bytes, session_rx_packets, session_tx_packets);
    set(session_last_activity, *id, seconds(s.number("last_activity_ms")));
  });
  by_state.write(sessions_by_state, "state");
}

void Collector::State::transport_list(const Object& data) {
  data.each_element("transports", [&](const Object& t) {
    const auto transport_id = t.u64("transport_id");
    if (!transport_id) return;
    const std::string id_text = decimal(*transport_id);
    const std::string_view type = text_or_empty(t.string("type"));
    const std::initializer_list<Label> id = {{"transport_id", id_text}, {"type", type}};
    transport_info.add({{"transport_id", id_text},
                        {"type", type},
                        {"name", text_or_empty(t.string("name"))},
                        {"local_addr", text_or_empty(t.string("local_addr"))},
                        {"onion_address", text_or_empty(t.string("onion_address"))}},
                       std::uint64_t{1});
    if (const auto state = t.string("state")) transport_up.add(id, std::uint64_t{*state == "up" ? 1u : 0u});
    set(transport_mtu, id, t.u64("mtu"));
    t.object("stats").each_counter([&](std::string_view key, std::uint64_t value) {
      Family* known = key == "bytes_recv"     ? &transport_rx_bytes
                      : key == "bytes_sent"   ? &transport_tx_bytes
                      : key == "packets_recv" ? &transport_rx_packets
                      : key == "packets_sent" ? &transport_tx_packets
                      : key == "frames_recv"  ? &transport_rx_frames
                      : key == "frames_sent"  ? &transport_tx_frames
                                              : nullptr;
      if (known != nullptr) {
        known->add(id, value);
      } else {
        transport_events.add({{"transport_id", id_text}, {"type", type}, {"event", key}}, value);
      }
    });
    const Object tor = t.object("tor_monitoring");
    if (const auto bootstrap = tor.number("bootstrap")) tor_bootstrap.add(id, *bootstrap / 100.0);
    set(tor_circuit, id, tor.boolean("circuit_established"));
    set(tor_read, id, tor.u64("traffic_read"));
    set(tor_written, id, tor.u64("traffic_written"));
  });
}

void Collector::State::tree(const Object& data) {
  const auto is_root = data.boolean("is_root");
  tree_info.add({{"root", text_or_empty(data.string("root"))},
                 {"parent", is_root == true ? "" : text_or_empty(data.string("parent_display_name"))}},
                std::uint64_t{1});
  set(tree_is_root, {}, is_root);
  set(tree_depth, {}, data.u64("depth"));
  set(tree_sequence, {}, data.u64("declaration_sequence"));
  data.object("stats").each_counter(
      [&](std::string_view key, std::uint64_t value) { tree_events.add({{"event", key}}, value); });
}

void Collector::State::bloom(const Object& data) {
  set(bloom_sequence, {}, data.u64("sequence"));
  set(bloom_leaf_dependents, {}, data.u64("leaf_dependent_count"));
  if (data.get("peer_filters") && data.get("peer_filters")->type() == element_type::ARRAY) {
    std::uint64_t with_filter = 0;
    data.each_element("peer_filters", [&](const Object& f) { with_filter += f.boolean("has_filter") == true; });
    bloom_peer_filters.add({}, with_filter);
  }
  data.object("stats").each_counter(
      [&](std::string_view key, std::uint64_t value) { bloom_events.add({{"event", key}}, value); });
}

void Collector::State::cache(const Object& data) {
  set(cache_entries, {}, data.u64("entries"));
  set(cache_max_entries, {}, data.u64("max_entries"));
  set(cache_fill, {}, data.number("fill_ratio"));
  set(cache_ttl, {}, seconds(data.number("default_ttl_ms")));
  set(cache_expired, {}, data.u64("expired"));
  set(cache_age, {}, seconds(data.number("avg_age_ms")));
}

void Collector::State::routing(const Object& data) {
  set(identity_cache, {}, data.u64("identity_cache_entries"));
  set(pending_lookups, {}, data.u64("pending_lookups"));
  set(recent_requests, {}, data.u64("recent_requests"));
  data.object("forwarding").each_counter([&](std::string_view key, std::uint64_t value) {
    // "delivered_packets", "delivered_bytes": the outcome, then what is counted.
    for (auto [suffix, family] : {std::pair{std::string_view("_packets"), &routing_packets},
                                  std::pair{std::string_view("_bytes"), &routing_bytes}}) {
      if (key.size() > suffix.size() && key.ends_with(suffix)) {
        family->add({{"flow", key.substr(0, key.size() - suffix.size())}}, value);
        return;
      }
    }
    routing_events.add({{"event", key}}, value);
  });
  data.object("discovery").each_counter(
      [&](std::string_view key, std::uint64_t value) { discovery.add({{"event", key}}, value); });
  data.object("error_signals").each_counter(
      [&](std::string_view key, std::uint64_t value) { error_signals.add({{"signal", key}}, value); });
  data.object("congestion").each_counter(
      [&](std::string_view key, std::uint64_t value) { congestion.add({{"event", key}}, value); });
}

void Collector::State::gateway(const Object& data) {
  gateway_info.add({{"pool_cidr", text_or_empty(data.string("pool_cidr"))},
                    {"lan_interface", text_or_empty(data.string("lan_interface"))},
                    {"dns_listen", text_or_empty(data.string("dns_listen"))},
                    {"dns_upstream", text_or_empty(data.string("dns_upstream"))}},
                   std::uint64_t{1});
  set(gateway_uptime, {}, data.u64("uptime_secs"));
  set(pool_addresses, {}, data.u64("pool_total"));
  set(pool_allocated, {}, data.u64("pool_allocated"));
  set(pool_by_state, {{"state", "active"}}, data.u64("pool_active"));
  set(pool_by_state, {{"state", "draining"}}, data.u64("pool_draining"));
  set(pool_by_state, {{"state", "free"}}, data.u64("pool_free"));
  set(nat_mappings, {}, data.u64("nat_mappings"));
  set(dns_ttl, {}, data.u64("dns_ttl"));
  set(grace_period, {}, data.u64("pool_grace_period"));
}

void Collector::State::mappings(const Object& data) {
  if (!options.per_peer) return;
  Identities ids;
  data.each_element("mappings", [&](const Object& m) {
    const auto virtual_ip = m.string("virtual_ip");
    if (!virtual_ip || virtual_ip->empty()) return;
    const auto id = ids.admit({{"virtual_ip", *virtual_ip},
                               {"mesh_addr", text_or_empty(m.string("mesh_addr"))},
                               {"dns_name", text_or_empty(m.string("dns_name"))}});
    if (!id) return;
    set(mapping_sessions, *id, m.u64("sessions"));
    set(mapping_age, *id, m.u64("age_secs"));
    set(mapping_idle, *id, m.u64("last_ref_secs"));
  });
}

Collector::Collector(Options options) : state_(std::make_unique<State>(options)) {}
Collector::Collector(Collector&&) noexcept = default;
Collector::~Collector() = default;

void Collector::feed(std::string_view command, const std::expected<std::string, mirn::control::QueryError>& answer) {
  State& s = *state_;
  std::expected<element, std::string> payload = std::unexpected(std::string());
  if (answer) {
    payload = s.payload.parse(*answer);
  } else {
    payload = std::unexpected(answer.error().message);
  }
  const bool ok = payload.has_value();
  s.command_success.add({{"command", command}}, std::uint64_t{ok ? 1u : 0u});
  if (command == "show_status") {
    s.daemon_up = ok;
    s.daemon_error = ok ? std::string() : payload.error();
    s.up.add({}, std::uint64_t{ok ? 1u : 0u});
  }
  if (command == "show_gateway") {
    s.gateway_up = ok;
    s.gateway_up_family.add({}, std::uint64_t{ok ? 1u : 0u});
  }
  if (!ok) return;

  const Object data(*payload);
  if (command == "show_status") s.status(data);
  else if (command == "show_peers") s.peer_list(data);
  else if (command == "show_links") s.link_list(data);
  else if (command == "show_sessions") s.session_list(data);
  else if (command == "show_transports") s.transport_list(data);
  else if (command == "show_tree") s.tree(data);
  else if (command == "show_bloom") s.bloom(data);
  else if (command == "show_cache") s.cache(data);
  else if (command == "show_routing") s.routing(data);
  else if (command == "show_gateway") s.gateway(data);
  else if (command == "show_mappings") s.mappings(data);
}

bool Collector::daemon_up() const {
  return state_->daemon_up;
}

bool Collector::gateway_up() const {
  return state_->gateway_up;
}

const std::string& Collector::daemon_error() const {
  return state_->daemon_error;
}

std::vector<std::string_view> Collector::exposition() {
  State& s = *state_;
  if (s.up.size() == 0) s.up.add({}, std::uint64_t{0});
  if (s.gateway_up_family.size() == 0) s.gateway_up_family.add({}, std::uint64_t{0});
  std::vector<std::string_view> pieces;
  for (const Family* family : {&s.up, &s.gateway_up_family}) {
    pieces.push_back(family->header());
    pieces.push_back(family->lines());
  }
  for (const auto& family : s.families) {
    if (family->size() == 0) continue;
    pieces.push_back(family->header());
    pieces.push_back(family->lines());
  }
  return pieces;
}

Collector scrape(Node& node, Options options) {
  Collector collector(options);
  for (const std::string_view command : daemon_commands) {
    collector.feed(command, node.exchange(mirn::remote::Service::Daemon, mirn::control::bare_request(command)));
    if (!collector.daemon_up()) break;
  }
  for (const std::string_view command : gateway_commands) {
    collector.feed(command, node.exchange(mirn::remote::Service::Gateway, mirn::control::bare_request(command)));
    if (!collector.gateway_up()) break;
  }
  return collector;
}

int run(const Metrics& command, Node& node) {
  Collector collector = scrape(node, Options{.per_peer = !command.no_per_peer});
  // The reason stays visible (in the journal, for the timer's runs) even when the status is 0.
  if (!collector.daemon_up()) (void)fail(collector.daemon_error());
  const auto pieces = collector.exposition();
  if (command.textfile) {
    if (auto written = replace_file(*command.textfile, pieces); !written) return fail(written.error());
    return 0;
  }
  for (const std::string_view piece : pieces) {
    if (auto written = mirn::write_all(STDOUT_FILENO, piece); !written) return output_failure(written.error());
  }
  return collector.daemon_up() ? 0 : 1;
}

}  // namespace mirnctl::metrics
