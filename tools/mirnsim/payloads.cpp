/*
 * Turns the simulated World into the JSON text of the daemon's and gateway's answers, appended to
 * a string the caller passes in. Answers without lists are built as one json value and written in
 * one go. Answers with lists go through write_object, which merges a few json members with lists
 * whose elements are written one after another straight into the string. Those elements use
 * ObjectText, except transports, which are built as json values. Keys come out in ascending order
 * on both routes: json stores them sorted, and ObjectText aborts when a caller breaks the order.
 * While a list grows, write_list offers the text to the context's spill callback, so a long answer
 * can leave in pieces.
 */
#include "mirnsim/payloads.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mirn/json_text.hpp"

namespace mirnsim::payloads {
namespace {

using nlohmann::json;

// 65,536 bytes: the length of pending text from which write_list calls the spill callback.
constexpr std::size_t spill_bytes = 1 << 16;

// Writes one JSON object member by member. Members must come in ascending byte order of their
// keys, as in every answer; a key out of order is a bug in this file and ends the program.
class ObjectText {
 public:
  // Construction writes the opening brace and destruction the closing one, so the object's
  // lifetime marks its extent in the text. A temporary closes at the end of its statement, a named
  // object at the end of its scope.
  explicit ObjectText(std::string& out) : out_(out) { out_ += '{'; }
  // A copy would write a second closing brace when destroyed.
  ObjectText(const ObjectText&) = delete;
  ObjectText& operator=(const ObjectText&) = delete;
  ~ObjectText() { out_ += '}'; }

  // The parameter hides the method of the same name, hence this->key here and in the other
  // writers.
  ObjectText& str(std::string_view key, std::string_view value) {
    mirn::json_text::write_string(this->key(key), value);
    return *this;
  }
  ObjectText& u64(std::string_view key, std::uint64_t value) {
    std::string& out = this->key(key);
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its
    // error code needs no check.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
    return *this;
  }
  ObjectText& number(std::string_view key, double value) {
    // Goes through a json value so that doubles take the same form here as in the answers built as
    // json.
    mirn::json_text::write_compact(this->key(key), json(value));
    return *this;
  }
  ObjectText& boolean(std::string_view key, bool value) {
    this->key(key) += value ? "true" : "false";
    return *this;
  }
  // Writes a nested object into the same string. Its brace closes when inner is destroyed on
  // return, so the next chained member lands after it. The inner object keeps its own last key, so
  // ordering starts afresh: "bytes_recv" may come first inside "stats".
  template <class Fill>
  ObjectText& object(std::string_view key, Fill fill) {
    ObjectText inner(this->key(key));
    fill(inner);
    return *this;
  }

 private:
  // Starts a member: checks the order, writes the comma if needed, the key and the colon, and
  // returns the string for the value to be appended. The caller must append exactly one value
  // before the next key.
  std::string& key(std::string_view key) {
    // Equality counts as out of order too, so a repeated key also aborts. An empty last_ means
    // that no member has been written yet, which is also why the first one gets no comma.
    if (!last_.empty() && key <= last_) {
      std::fprintf(stderr, "mirnsim: answer members out of order: '%.*s' after '%.*s'\n",
                   static_cast<int>(key.size()), key.data(), static_cast<int>(last_.size()), last_.data());
      std::abort();
    }
    if (!last_.empty()) out_ += ',';
    // Only the view is kept, so the key's characters must outlive this object.
    last_ = key;
    mirn::json_text::write_string(out_, key);
    out_ += ':';
    return out_;
  }

  // Shared with the enclosing writer and with nested objects; it must outlive this one.
  std::string& out_;
  std::string_view last_;  // keys are literals
};

// A list member: `count` elements, each written by `element(out, i)`.
struct List {
  std::string_view key;
  std::size_t count;
  // Must append one complete JSON value for index i; the commas between elements come from
  // write_list.
  std::function<void(std::string&, std::size_t)> element;
};

// Writes the key and the whole array, but no comma before the key: that is left to write_object. A
// count of 0 gives an empty array, not a missing member.
void write_list(std::string& out, const List& list, const Context& c) {
  mirn::json_text::write_string(out, list.key);
  out += ":[";
  for (std::size_t i = 0; i < list.count; ++i) {
    if (i > 0) out += ',';
    list.element(out, i);
    // Tested only after a complete element, so the text may pass the limit by as much as one
    // element. Without a callback the whole answer stays in the string.
    if (out.size() >= spill_bytes && c.spill) c.spill(out);
  }
  out += ']';
}

// Writes the members of `rest` and the lists as one object, all keys in ascending byte order.
// `lists` must already be in key order.
void write_object(std::string& out, const json& rest, std::initializer_list<List> lists, const Context& c) {
  // Merges two sorted sequences: rest, which json iterates in key order, and the lists. In
  // show_tree, "peers" sorts after "parent_display_name" and before "root", so the list is written
  // between those two.
  out += '{';
  bool first = true;
  auto separate = [&] {
    if (!first) out += ',';
    first = false;
  };
  auto next_list = lists.begin();
  for (const auto& [key, value] : rest.items()) {
    // Lists whose key sorts before the current member go first; there may be several in a row.
    while (next_list != lists.end() && next_list->key < key) {
      separate();
      write_list(out, *next_list++, c);
    }
    separate();
    mirn::json_text::write_string(out, key);
    out += ':';
    mirn::json_text::write_compact(out, value);
  }
  // Lists that sort after the last member of rest. When rest is empty, all of them are written
  // here.
  for (; next_list != lists.end(); ++next_list) {
    separate();
    write_list(out, *next_list, c);
  }
  out += '}';
}

// Measurements read better with a few decimals than with seventeen.
double rounded(double value, int decimals) {
  // Scales, rounds halves away from zero and scales back: 12.3456 with 2 decimals becomes 1234.56,
  // then 1235, then 12.35.
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

json counters(const Counters& c) {
  // Starts as an object rather than the default null, so an empty set of counters is written as
  // {}.
  json out = json::object();
  for (const auto& [key, value] : c) out[key] = value;
  return out;
}

// Adds the four members to an object the caller has opened; the caller's own keys must sort around
// them.
void traffic(ObjectText& o, const Traffic& t) {
  o.u64("bytes_recv", t.bytes_recv)
      .u64("bytes_sent", t.bytes_sent)
      .u64("packets_recv", t.packets_recv)
      .u64("packets_sent", t.packets_sent);
}

// Converts a time on the simulation's clock to Unix time by subtracting its age from the wall time
// in the context. With the world at 5,000 ms, an event at 2,000 ms is 3,000 ms old and is reported
// as wall_ms - 3000. An age that reaches or exceeds wall_ms gives 1, so the result is never 0 and
// never wraps.
std::uint64_t unix_ms(const Context& c, std::uint64_t virtual_ms) {
  const std::uint64_t age = c.world.now_ms() - virtual_ms;
  return age < c.wall_ms ? c.wall_ms - age : 1;
}

std::uint64_t age_secs(const Context& c, std::uint64_t virtual_ms) {
  // Whole seconds, cut off rather than rounded: 2,999 ms is 2. The time must not lie ahead of the
  // world's clock, because the difference is unsigned.
  return (c.world.now_ms() - virtual_ms) / 1000;
}

// The loss and ETX members as both links and sessions report them: smoothed and raw.
double raw_loss(const Mmp& m) {
  // The raw figure is derived from the single stored one, 5% higher: a loss of 0.02 is reported as
  // 0.021 beside a smoothed 0.02.
  return rounded(m.loss * 1.05, 4);
}
double raw_etx(const Mmp& m) {
  // Likewise 2% above the stored value: 1.5 becomes 1.53.
  return rounded(m.etx * 1.02, 3);
}

}  // namespace

// Members can be listed in any order here because json sorts them. The counts are the sizes of the
// same world lists that the other answers write out, so they agree while the world is unchanged.
void show_status(std::string& out, const Context& c) {
  const World& w = c.world;
  const Counters& f = w.forwarding();
  json forwarding = json::object();
  // Only these six counters are reported here; show_routing gives the whole set.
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

// Writes one object per peer, joined with its link and, through the link, its transport. The
// lambda refers to locals by reference, which holds because write_object finishes with it before
// returning.
void show_peers(std::string& out, const Context& c) {
  const World& w = c.world;
  auto peer = [&](std::string& text, std::size_t i) {
    const Peer& p = w.peers()[i];
    const Link* link = w.find_link(p.link_id);
    // Without a link there is no transport id to look up, so both stay null and their members are
    // left out below.
    const Transport* transport = link != nullptr ? w.find_transport(link->transport_id) : nullptr;
    ObjectText o(text);
    o.u64("authenticated_at_ms", unix_ms(c, p.authenticated_ms))
        .str("connectivity", p.connectivity)
        .str("direction", p.direction)
        .str("display_name", p.name)
        .u64("filter_sequence", p.filter_sequence)
        .boolean("has_bloom_filter", p.has_bloom_filter)
        .boolean("has_tree_position", p.has_tree_position)
        .str("ipv6_addr", p.id.ipv6_addr)
        .boolean("is_child", p.is_child)
        .boolean("is_parent", p.is_parent)
        .u64("last_seen_ms", unix_ms(c, p.last_seen_ms))
        .u64("link_id", p.link_id)
        .object("mmp",
                [&](ObjectText& m) {
                  m.number("delivery_ratio_forward", rounded(p.mmp.delivery_forward, 4))
                      .number("delivery_ratio_reverse", rounded(p.mmp.delivery_reverse, 4))
                      .number("etx", raw_etx(p.mmp))
                      .number("goodput_bps", rounded(p.mmp.goodput_bps, 1))
                      .number("loss_rate", raw_loss(p.mmp))
                      .number("lqi", rounded(p.mmp.quality, 3))
                      .str("mode", p.mmp_mode)
                      .number("smoothed_etx", rounded(p.mmp.etx, 3))
                      .number("smoothed_loss", rounded(p.mmp.loss, 4))
                      .number("srtt_ms", rounded(p.mmp.srtt_ms, 2));
                })
        .str("node_addr", p.id.node_addr)
        .str("npub", p.id.npub)
        .object("stats", [&](ObjectText& s) { traffic(s, p.traffic); });
    // The optional members can simply follow the chain because their keys sort after "stats", and
    // "transport_type" sorts before "tree_depth".
    if (link != nullptr) o.str("transport_addr", link->remote_addr);
    if (transport != nullptr) o.str("transport_type", transport->type);
    if (p.has_tree_position) o.u64("tree_depth", p.tree_depth);
  };
  write_object(out, json::object(), {{"peers", w.peers().size(), peer}}, c);
}

void show_links(std::string& out, const Context& c) {
  const World& w = c.world;
  auto link = [&](std::string& text, std::size_t i) {
    const Link& l = w.links()[i];
    // The temporary writes its closing brace at the end of this statement, before write_list adds
    // a comma or spills.
    ObjectText(text)
        .u64("created_at_ms", unix_ms(c, l.created_ms))
        .str("direction", l.direction)
        .u64("link_id", l.id)
        .str("remote_addr", l.remote_addr)
        .str("state", l.state)
        .object("stats", [&](ObjectText& s) { traffic(s, l.traffic); })
        .u64("transport_id", l.transport_id);
  };
  write_object(out, json::object(), {{"links", w.links().size(), link}}, c);
}

// Combines the node's own place in the tree with a short entry per peer. The depth is the number
// of coordinates, so it always matches my_coords.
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
  // A root has no parent, so the member is absent rather than empty.
  if (!t.is_root) rest["parent_display_name"] = t.parent_name;
  auto peer = [&](std::string& text, std::size_t i) {
    const Peer& p = w.peers()[i];
    ObjectText o(text);
    if (p.has_tree_position) o.u64("depth", p.tree_depth);
    o.str("display_name", p.name);
    // The same condition is tested twice because "display_name" sorts between "depth" and
    // "distance_to_us". A peer without a tree position is reported by name alone.
    if (p.has_tree_position) {
      // A peer that follows another root sees its own tree.
      o.u64("distance_to_us", p.distance).str("root", p.same_root ? t.root : p.id.node_addr);
    }
  };
  write_object(out, rest, {{"peers", w.peers().size(), peer}}, c);
}

void show_sessions(std::string& out, const Context& c) {
  const World& w = c.world;
  auto session = [&](std::string& text, std::size_t i) {
    const Session& s = w.sessions()[i];
    ObjectText o(text);
    o.str("display_name", s.name)
        .boolean("is_initiator", s.is_initiator)
        .u64("last_activity_ms", unix_ms(c, s.last_activity_ms));
    // A session still in its first handshake has nothing measured yet.
    if (s.state != "initiating") {
      // The key sorts between "last_activity_ms" and "npub", so this optional member has to be
      // written at this point and not at the end.
      o.object("mmp", [&](ObjectText& m) {
        m.number("delivery_ratio_forward", rounded(s.mmp.delivery_forward, 4))
            .number("delivery_ratio_reverse", rounded(s.mmp.delivery_reverse, 4))
            .number("etx", raw_etx(s.mmp))
            .number("goodput_bps", rounded(s.mmp.goodput_bps, 1))
            .number("loss_rate", raw_loss(s.mmp))
            .str("mode", "active")
            .u64("path_mtu", s.path_mtu)
            .number("smoothed_etx", rounded(s.mmp.etx, 3))
            .number("smoothed_loss", rounded(s.mmp.loss, 4))
            .number("sqi", rounded(s.mmp.quality, 3))
            .number("srtt_ms", rounded(s.mmp.srtt_ms, 2));
      });
    }
    // Here remote_addr carries the remote node's address in the mesh, whereas in show_links it is
    // the link's own remote address.
    o.str("npub", s.remote.npub)
        .str("remote_addr", s.remote.node_addr)
        .str("state", s.state)
        .object("stats", [&](ObjectText& t) { traffic(t, s.traffic); });
  };
  write_object(out, json::object(), {{"sessions", w.sessions().size(), session}}, c);
}

// Merges the node's own filter state with one entry per peer; "peer_filters" falls between
// "own_node_addr" and "sequence".
void show_bloom(std::string& out, const Context& c) {
  const World& w = c.world;
  const json rest = {{"own_node_addr", w.self().node_addr},
                     {"is_leaf_only", false},
                     {"sequence", w.bloom_sequence()},
                     {"leaf_dependent_count", w.leaf_dependents()},
                     {"stats", counters(w.bloom_stats())}};
  auto filter = [&](std::string& text, std::size_t i) {
    const Peer& p = w.peers()[i];
    ObjectText o(text);
    o.str("display_name", p.name);
    // Estimates are left out when the peer has no filter, while filter_sequence and has_filter are
    // still written, so a client can tell the two cases apart.
    if (p.has_bloom_filter) o.number("estimated_count", rounded(p.estimated_count, 1));
    if (p.has_bloom_filter) o.number("fill_ratio", rounded(p.fill_ratio, 4));
    o.u64("filter_sequence", p.filter_sequence).boolean("has_filter", p.has_bloom_filter);
  };
  write_object(out, rest, {{"peer_filters", w.peers().size(), filter}}, c);
}

// Reports the measurements of peers and sessions side by side. Figures shared with show_peers and
// show_sessions use the same helpers and decimals, so the answers agree for the same state; the
// trends of a peer appear only here.
void show_mmp(std::string& out, const Context& c) {
  const World& w = c.world;
  auto peer = [&](std::string& text, std::size_t i) {
    const Peer& p = w.peers()[i];
    ObjectText(text).str("display_name", p.name).object("link_layer", [&](ObjectText& l) {
      l.number("etx", raw_etx(p.mmp))
          .number("goodput_bps", rounded(p.mmp.goodput_bps, 1))
          .str("goodput_trend", p.mmp.goodput_trend)
          .str("jitter_trend", p.mmp.jitter_trend)
          .number("loss_rate", raw_loss(p.mmp))
          .str("loss_trend", p.mmp.loss_trend)
          .number("lqi", rounded(p.mmp.quality, 3))
          .str("rtt_trend", p.mmp.rtt_trend)
          .number("smoothed_etx", rounded(p.mmp.etx, 3))
          .number("smoothed_loss", rounded(p.mmp.loss, 4))
          .number("srtt_ms", rounded(p.mmp.srtt_ms, 2));
    });
  };
  auto session = [&](std::string& text, std::size_t i) {
    const Session& s = w.sessions()[i];
    ObjectText o(text);
    o.str("display_name", s.name);
    // As in show_sessions, a session still initiating has no measurements; here it is listed with
    // its name alone.
    if (s.state != "initiating") {
      o.object("session_layer", [&](ObjectText& l) {
        l.number("etx", raw_etx(s.mmp))
            .number("loss_rate", raw_loss(s.mmp))
            .u64("path_mtu", s.path_mtu)
            .number("smoothed_etx", rounded(s.mmp.etx, 3))
            .number("smoothed_loss", rounded(s.mmp.loss, 4))
            .number("sqi", rounded(s.mmp.quality, 3))
            .number("srtt_ms", rounded(s.mmp.srtt_ms, 2));
      });
    }
  };
  // The two lists must stay in this order, since write_object relies on it and does not sort them.
  write_object(out, json::object(),
               {{"peers", w.peers().size(), peer}, {"sessions", w.sessions().size(), session}}, c);
}

void show_cache(std::string& out, const Context& c) {
  const World& w = c.world;
  // A capacity of 0 gives a ratio of 0, because 0/0 would be NaN, for which JSON has no number.
  // With 150 of 1,000 entries the ratio is 0.15.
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

// Lists the connections still being set up, which is why the state is the same fixed word for
// each. Their number is the connection_count of show_status.
void show_connections(std::string& out, const Context& c) {
  const World& w = c.world;
  auto connection = [&](std::string& text, std::size_t i) {
    const PendingConnection& p = w.pending()[i];
    ObjectText(text)
        .str("address", p.address)
        .u64("link_id", p.link_id)
        .str("npub", p.id.npub)
        .u64("started_at_ms", unix_ms(c, p.started_ms))
        .str("state", "handshake")
        .str("transport", p.transport);
  };
  write_object(out, json::object(), {{"connections", w.pending().size(), connection}}, c);
}

void show_transports(std::string& out, const Context& c) {
  const World& w = c.world;
  auto transport = [&](std::string& text, std::size_t i) {
    const Transport& t = w.transports()[i];
    // Built as a json value, unlike other list elements, so the optional members below can be
    // added in any order and still come out sorted.
    json value = {{"transport_id", t.id},
                  {"type", t.type},
                  {"state", t.state},
                  {"mtu", t.mtu},
                  {"stats", counters(t.stats)}};
    // Empty texts are treated as not set and the member is omitted.
    if (!t.name.empty()) value["name"] = t.name;
    if (!t.local_addr.empty()) value["local_addr"] = t.local_addr;
    // Only this type has the extra members. Circuit and liveness both follow from the bootstrap
    // figure: at 100 they read true and "up", at 99 still false and "down".
    if (t.type == "tor") {
      value["tor_mode"] = t.tor_mode;
      value["onion_address"] = t.onion_address;
      value["tor_monitoring"] = {{"bootstrap", t.tor_bootstrap},
                                 {"circuit_established", t.tor_bootstrap == 100},
                                 {"version", "0.4.8.10"},
                                 {"network_liveness", t.tor_bootstrap == 100 ? "up" : "down"},
                                 {"dormant", false},
                                 {"traffic_read", t.tor_traffic.at("traffic_read")},
                                 {"traffic_written", t.tor_traffic.at("traffic_written")}};
    }
    mirn::json_text::write_compact(text, value);
  };
  write_object(out, json::object(), {{"transports", w.transports().size(), transport}}, c);
}

// Gathers the cache sizes, the lookups and four complete sets of counters. The coord_cache_entries
// value is the same number that show_cache reports as entries.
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
  // Any state other than "Active" counts as draining, so the two always add up to the allocated
  // total: three mappings with two active give 2 and 1.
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

// Times are given as ages in seconds on the simulation's clock, not as Unix times like those of
// peers and links, so the wall time plays no part here.
void show_mappings(std::string& out, const Context& c) {
  const World& w = c.world;
  auto mapping = [&](std::string& text, std::size_t i) {
    const Mapping& m = w.mappings()[i];
    ObjectText(text)
        .u64("age_secs", age_secs(c, m.created_ms))
        .str("dns_name", m.dns_name)
        .u64("last_ref_secs", age_secs(c, m.last_ref_ms))
        .str("mesh_addr", m.mesh_addr)
        .u64("sessions", m.sessions)
        .str("state", m.state)
        .str("virtual_ip", m.virtual_ip);
  };
  write_object(out, json::object(), {{"mappings", w.mappings().size(), mapping}}, c);
}

}  // namespace mirnsim::payloads
