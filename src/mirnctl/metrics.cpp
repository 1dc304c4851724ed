/*
 * Turns the JSON answers of the daemon and the gateway service into Prometheus text. run() sets
 * the deadline and the sink, scrape() asks the commands one after the other, and Collector::feed()
 * parses each answer and passes it to the State method for its command. Those methods write single
 * members directly and send list items through the Column tables and write_columns(). All of them
 * share the one Writer in State, so text goes out while answers are still coming in. finish() has
 * to come last, because it writes the result of each command fed before it.
 */
#include "mirnctl/metrics.hpp"

#include <signal.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "mirn/fd.hpp"
#include "mirn/json/document.hpp"
#include "mirnctl/query.hpp"
#include "mirnctl/textfile.hpp"

namespace mirnctl::metrics {
namespace {

using mirn::json::Document;
using mirn::json::KeyId;
using mirn::json::Value;
using mirn::prometheus_text::Identities;
using mirn::prometheus_text::Label;
using mirn::prometheus_text::LabelSet;
using mirn::prometheus_text::Type;
using mirn::prometheus_text::Writer;

// --- Reading an answer: a member that is missing or of another type reads as nothing ---

std::optional<std::uint64_t> count(Value v) {
  return v.u64();
}
// A number that Prometheus can use: one out of range (read as an infinity) is no value.
std::optional<double> number(Value v) {
  // JSON has no infinity, but a literal such as 1e999 exceeds a double. Letting it through would
  // put a meaningless sample into sums and averages.
  const auto value = v.f64();
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}
// A missing text becomes an empty one. Prometheus treats an empty label value as an absent label,
// so optional members can go straight into a label list.
std::string_view text(Value v) {
  return v.str().value_or(std::string_view());
}

std::string decimal(std::uint64_t value) {
  // The largest value, 18446744073709551615, has 20 digits, so to_chars always has room and its
  // error code needs no check. It writes no terminator; the returned pointer marks the end.
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Every member of an object holding a non-negative integer, each name once with its last value, in
// the order of those last members. One pass from the end with a set of the keys seen.
template <class F>
void each_counter(Value object, F f) {
  // For the members a=1, b=2, a=3 the backward pass collects a=3, b=2 and skips a=1. Walking that
  // list backwards again calls f with b=2, then a=3. A repeated name must not reach f twice, or
  // the same series would be written twice.
  std::vector<Value> last;
  std::unordered_set<std::uint32_t> seen;
  const auto members = object.members();
  std::vector<Value> all(members.begin(), members.end());
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (seen.insert(it->member_key().index).second) last.push_back(*it);
  }
  for (auto it = last.rbegin(); it != last.rend(); ++it) {
    // The type is checked after the duplicates are gone: when the last value of a name is no
    // count, the name is left out, even if an earlier value was one.
    if (const auto value = count(*it)) f(it->member_name(), *value);
  }
}

// Counts of items by one of their text members, in the order the texts first appear. Items without
// the text are not counted: an empty label value would mean no label.
class Tally {
 public:
  void add(std::string_view key) {
    if (key.empty()) return;
    // The map gives each text its position in counts_, which keeps the order. For udp, tcp, udp
    // the map holds udp at 0 and tcp at 1, and the counts end as udp 2, tcp 1. The keys are views,
    // so the text they point to must outlive the tally.
    const auto [at, added] = index_.try_emplace(key, counts_.size());
    if (added) {
      counts_.emplace_back(key, 1);
    } else {
      ++counts_[at->second].second;
    }
  }
  void write(Writer& w, std::string_view label) const {
    for (const auto& [k, n] : counts_) w.add({{label, k}}, n);
  }

 private:
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<std::pair<std::string_view, std::uint64_t>> counts_;
};

// --- Series of the items of a list (peers, sessions, links...), one family after the other ---

// How a member becomes a sample.
enum class Reading {
  Count,         // a non-negative integer
  Number,        // any finite number
  Milliseconds,  // a number of milliseconds, as seconds
  Percent,       // a number of percent, as a ratio
  Flag,          // true or false, as 1 or 0
};

// One series per item: the member `member` of the item, or of its object `object`; `fallback` when
// `member` has no value. Consecutive columns of the same name are one family, their samples told
// apart by `extra`.
struct Column {
  std::string_view name;
  // Taken from the first column of a family; the columns that follow under the same name can leave
  // it empty.
  std::string_view help;
  Type type;
  Reading reading;
  // Empty when the member belongs to the item itself.
  std::string_view object;
  std::string_view member;
  // Read for counts and numbers; a Flag column ignores it.
  std::string_view fallback = {};
  Label extra = {};
};

// A name resolved once in the answer's document, then compared per item as an integer.
struct Key {
  // Belongs to the document that resolved it and must not be used with another. Without an id the
  // lookup gives an empty Value, so a name unknown to the document ends as a missing sample.
  std::optional<KeyId> id;
  Value of(Value v) const { return id ? v.member(*id) : Value(); }
};

// What a column read from one item: nothing, a count, or a number (its bits).
struct Cell {
  enum class Kind : std::uint8_t { None, Count, Number };
  // For Count the integer itself, for Number the bit pattern of a double. Read it according to
  // kind: the double 1.0 taken as an integer would be 4607182418800017408.
  std::uint64_t bits = 0;
  // A fresh cell is None and produces no sample, which is different from a Count of 0.
  Kind kind = Kind::None;
};

// Reads one column from the object that holds its member. What cannot be read comes back as None
// and leaves a gap in the output, since a made-up 0 would look like a measurement.
Cell read_cell(const Column& column, Key member, Key fallback, Value holder) {
  switch (column.reading) {
    case Reading::Count: {
      auto value = count(member.of(holder));
      // A member that is present with the value 0 counts as a value, so the fallback stays unused.
      // The id test saves a second lookup when there is no fallback or the document lacks its
      // name.
      if (!value && fallback.id) value = count(fallback.of(holder));
      return value ? Cell{*value, Cell::Kind::Count} : Cell{};
    }
    case Reading::Number:
    case Reading::Milliseconds:
    case Reading::Percent: {
      auto value = number(member.of(holder));
      if (!value && fallback.id) value = number(fallback.of(holder));
      if (!value) return {};
      // The sample is in base units: srtt_ms 250 becomes 0.25 seconds, and a bootstrap of 45
      // percent becomes the ratio 0.45.
      const double scale = column.reading == Reading::Milliseconds ? 1000.0
                           : column.reading == Reading::Percent    ? 100.0
                                                                   : 1.0;
      return {std::bit_cast<std::uint64_t>(*value / scale), Cell::Kind::Number};
    }
    // A flag is stored as a Count so that it is written as the integer 1 or 0; a missing flag
    // gives no sample.
    case Reading::Flag:
      if (const auto flag = member.of(holder).boolean()) return {*flag ? 1u : 0u, Cell::Kind::Count};
      return {};
  }
  // Each enumerator returns above; this covers a value outside the enumeration.
  return {};
}

// Writes the columns' families for the items; `emit(item, extra, value)` writes one sample. Every item
// is read once, into a table of cells, column by column: the families then go through that table
// instead of through the whole document once per family, which a large answer does not keep in cache.
template <class Item, class Emit>
void write_columns(Writer& w, const Document& doc, std::span<const Column> columns,
                   const std::vector<Item>& items, Emit emit) {
  struct Resolved {
    Key object, member, fallback;
  };
  std::vector<Resolved> keys;
  // Names are resolved once per document, before the loop over the items. The result is parallel
  // to columns: keys[c] belongs to columns[c].
  for (const Column& c : columns) {
    keys.push_back({{c.object.empty() ? std::nullopt : doc.key_id(c.object)},
                    {doc.key_id(c.member)},
                    {c.fallback.empty() ? std::nullopt : doc.key_id(c.fallback)}});
  }
  // One row of cells per column, each as long as the item list: with 3 items, column 2 of item 1
  // sits at 2 * 3 + 1 = 7. Filling and reading below must use the same formula.
  std::vector<Cell> cells(columns.size() * items.size());
  for (std::size_t n = 0; n < items.size(); ++n) {
    const Value item = items[n].value;
    // Consecutive columns mostly read the same object ("mmp", "stats"): looked up once for them.
    std::string_view object_name;
    Value holder = item;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      // The holder is kept while neighbouring columns name the same object. The 15 peer columns
      // thus need two object lookups per item, one for "mmp" and one for "stats". If the object is
      // missing, the holder is empty and its columns read as None.
      if (c == 0 || columns[c].object != object_name) {
        object_name = columns[c].object;
        holder = object_name.empty() ? item : keys[c].object.of(item);
      }
      cells[c * items.size() + n] = read_cell(columns[c], keys[c].member, keys[c].fallback, holder);
    }
  }
  std::size_t first = 0;
  // Prometheus wants all samples of a family in one group, so neighbours with the same name share
  // one header. For the two delivery ratio columns, first and end are two apart, and each item
  // writes its forward sample, then its reverse one.
  while (first < columns.size()) {
    std::size_t end = first + 1;
    while (end < columns.size() && columns[end].name == columns[first].name) ++end;
    w.family(columns[first].name, columns[first].help, columns[first].type);
    for (std::size_t n = 0; n < items.size(); ++n) {
      for (std::size_t c = first; c < end; ++c) {
        const Cell& cell = cells[c * items.size() + n];
        // Counts reach emit as integers, because a double cannot hold each integer above 2^53.
        // emit is therefore called with two value types and has to be generic. A cell of kind None
        // matches neither test and writes nothing.
        if (cell.kind == Cell::Kind::Count) emit(items[n], columns[c].extra, cell.bits);
        if (cell.kind == Cell::Kind::Number)
          emit(items[n], columns[c].extra, std::bit_cast<double>(cell.bits));
      }
    }
    first = end;
  }
}

// An item with its own label set (a peer, a session, a link, a mapping).
struct Named {
  // write_columns() reads this member by name, so any item type passed to it needs a `value`.
  Value value;
  LabelSet labels;
};

// Writes a table for items whose labels were settled beforehand. The same label set is reused for
// each family, so the samples of one item can be joined across families.
void write_named(Writer& w, const Document& doc, std::span<const Column> columns,
                 const std::vector<Named>& items) {
  write_columns(w, doc, columns, items, [&](const Named& item, Label extra, auto value) {
    // A column without an extra label has an empty Label; the item's own set is then already
    // complete.
    if (extra.name.empty()) {
      w.add(item.labels, value);
    } else {
      w.add(item.labels, {extra}, value);
    }
  });
}

// Rows of one family must stay next to each other: write_columns() merges neighbours only, and a
// split family would get a second header. Rows of the same object are also kept together, to save
// lookups. Loss and ETX prefer the smoothed member and use the plain one when it has no value.
constexpr Column peer_columns[] = {
    {"mirn_peer_srtt_seconds", "Smoothed round-trip time of the link to the peer.", Type::Gauge,
     Reading::Milliseconds, "mmp", "srtt_ms"},
    {"mirn_peer_loss_ratio", "Smoothed loss rate of the link to the peer (0 to 1).", Type::Gauge,
     Reading::Number, "mmp", "smoothed_loss", "loss_rate"},
    {"mirn_peer_etx", "Smoothed expected transmission count of the link to the peer.", Type::Gauge,
     Reading::Number, "mmp", "smoothed_etx", "etx"},
    {"mirn_peer_link_quality", "Link quality index of the link to the peer.", Type::Gauge, Reading::Number,
     "mmp", "lqi"},
    {"mirn_peer_goodput_bytes_per_second", "Goodput of the link to the peer.", Type::Gauge, Reading::Number,
     "mmp", "goodput_bps"},
    {"mirn_peer_delivery_ratio",
     "Delivery ratio of the link to the peer, by direction.",
     Type::Gauge,
     Reading::Number,
     "mmp",
     "delivery_ratio_forward",
     {},
     {"direction", "forward"}},
    {"mirn_peer_delivery_ratio",
     "",
     Type::Gauge,
     Reading::Number,
     "mmp",
     "delivery_ratio_reverse",
     {},
     {"direction", "reverse"}},
    {"mirn_peer_receive_bytes_total", "Bytes received from the peer.", Type::Counter, Reading::Count, "stats",
     "bytes_recv"},
    {"mirn_peer_transmit_bytes_total", "Bytes sent to the peer.", Type::Counter, Reading::Count, "stats",
     "bytes_sent"},
    {"mirn_peer_receive_packets_total", "Packets received from the peer.", Type::Counter, Reading::Count,
     "stats", "packets_recv"},
    {"mirn_peer_transmit_packets_total", "Packets sent to the peer.", Type::Counter, Reading::Count, "stats",
     "packets_sent"},
    {"mirn_peer_last_seen_timestamp_seconds",
     "Unix time at which the peer was last heard from.",
     Type::Gauge,
     Reading::Milliseconds,
     {},
     "last_seen_ms"},
    {"mirn_peer_tree_depth",
     "The peer's depth in the spanning tree.",
     Type::Gauge,
     Reading::Count,
     {},
     "tree_depth"},
    {"mirn_peer_tree_parent",
     "1 when the peer is the node's spanning-tree parent, else 0.",
     Type::Gauge,
     Reading::Flag,
     {},
     "is_parent"},
    {"mirn_peer_tree_child",
     "1 when the peer is a spanning-tree child of the node, else 0.",
     Type::Gauge,
     Reading::Flag,
     {},
     "is_child"},
};

// The ordering rules of peer_columns apply here too. Timestamps use the Milliseconds reading like
// durations: last_activity_ms 1700000000500 is written as 1700000000.5 seconds.
constexpr Column session_columns[] = {
    {"mirn_session_srtt_seconds", "Smoothed round-trip time of the session.", Type::Gauge,
     Reading::Milliseconds, "mmp", "srtt_ms"},
    {"mirn_session_loss_ratio", "Smoothed loss rate of the session (0 to 1).", Type::Gauge, Reading::Number,
     "mmp", "smoothed_loss", "loss_rate"},
    {"mirn_session_etx", "Smoothed expected transmission count of the session.", Type::Gauge, Reading::Number,
     "mmp", "smoothed_etx", "etx"},
    {"mirn_session_quality", "Session quality index.", Type::Gauge, Reading::Number, "mmp", "sqi"},
    {"mirn_session_goodput_bytes_per_second", "Goodput of the session.", Type::Gauge, Reading::Number, "mmp",
     "goodput_bps"},
    {"mirn_session_delivery_ratio",
     "Delivery ratio of the session, by direction.",
     Type::Gauge,
     Reading::Number,
     "mmp",
     "delivery_ratio_forward",
     {},
     {"direction", "forward"}},
    {"mirn_session_delivery_ratio",
     "",
     Type::Gauge,
     Reading::Number,
     "mmp",
     "delivery_ratio_reverse",
     {},
     {"direction", "reverse"}},
    {"mirn_session_path_mtu_bytes", "Path MTU of the session.", Type::Gauge, Reading::Count, "mmp",
     "path_mtu"},
    {"mirn_session_receive_bytes_total", "Bytes received in the session.", Type::Counter, Reading::Count,
     "stats", "bytes_recv"},
    {"mirn_session_transmit_bytes_total", "Bytes sent in the session.", Type::Counter, Reading::Count,
     "stats", "bytes_sent"},
    {"mirn_session_receive_packets_total", "Packets received in the session.", Type::Counter, Reading::Count,
     "stats", "packets_recv"},
    {"mirn_session_transmit_packets_total", "Packets sent in the session.", Type::Counter, Reading::Count,
     "stats", "packets_sent"},
    {"mirn_session_last_activity_timestamp_seconds",
     "Unix time of the session's last activity.",
     Type::Gauge,
     Reading::Milliseconds,
     {},
     "last_activity_ms"},
};

// The transports' counters that have families of their own; the others go to mirn_transport_events_total.
constexpr Column transport_columns[] = {
    {"mirn_transport_mtu_bytes", "MTU of the transport.", Type::Gauge, Reading::Count, {}, "mtu"},
    {"mirn_transport_receive_bytes_total", "Bytes received on the transport.", Type::Counter, Reading::Count,
     "stats", "bytes_recv"},
    {"mirn_transport_transmit_bytes_total", "Bytes sent on the transport.", Type::Counter, Reading::Count,
     "stats", "bytes_sent"},
    {"mirn_transport_receive_packets_total", "Packets received on the transport.", Type::Counter,
     Reading::Count, "stats", "packets_recv"},
    {"mirn_transport_transmit_packets_total", "Packets sent on the transport.", Type::Counter, Reading::Count,
     "stats", "packets_sent"},
    {"mirn_transport_receive_frames_total", "Frames received on the transport.", Type::Counter,
     Reading::Count, "stats", "frames_recv"},
    {"mirn_transport_transmit_frames_total", "Frames sent on the transport.", Type::Counter, Reading::Count,
     "stats", "frames_sent"},
};
// transport_list() takes this many rows from the end of the table to know which counters are
// already written. If a seventh counter were added with the 6 kept, bytes_recv would drop out of
// that span and appear a second time among the events.
constexpr std::size_t transport_counter_columns = 6;  // the ones after mtu, all in "stats"

// Kept apart from transport_columns so that the count of trailing rows there stays valid. A
// transport without "tor_monitoring" has no readable cell here and so gets no sample.
constexpr Column tor_columns[] = {
    {"mirn_transport_tor_bootstrap_ratio", "Tor bootstrap progress (0 to 1).", Type::Gauge, Reading::Percent,
     "tor_monitoring", "bootstrap"},
    {"mirn_transport_tor_circuit_established", "1 when Tor has a circuit, else 0.", Type::Gauge,
     Reading::Flag, "tor_monitoring", "circuit_established"},
    {"mirn_transport_tor_read_bytes_total", "Bytes Tor has read.", Type::Counter, Reading::Count,
     "tor_monitoring", "traffic_read"},
    {"mirn_transport_tor_written_bytes_total", "Bytes Tor has written.", Type::Counter, Reading::Count,
     "tor_monitoring", "traffic_written"},
};

// The members sit directly in the mapping, so no object is named. The ages are read as whole
// seconds and need no scaling.
constexpr Column mapping_columns[] = {
    {"mirn_gateway_mapping_sessions",
     "Sessions through a mapping.",
     Type::Gauge,
     Reading::Count,
     {},
     "sessions"},
    {"mirn_gateway_mapping_age_seconds", "Age of a mapping.", Type::Gauge, Reading::Count, {}, "age_secs"},
    {"mirn_gateway_mapping_idle_seconds",
     "Time since a mapping was last used.",
     Type::Gauge,
     Reading::Count,
     {},
     "last_ref_secs"},
};

// --- Single series ---

void single(Writer& w, std::string_view name, std::string_view help, std::optional<std::uint64_t> value,
            Type type = Type::Gauge) {
  // The family is opened whether or not there is a value; a missing member costs just the sample.
  // This overload alone takes a type, so a single counter has to come in as an integer.
  w.family(name, help, type);
  if (value) w.add({}, *value);
}
void single(Writer& w, std::string_view name, std::string_view help, std::optional<double> value) {
  w.family(name, help);
  if (value) w.add({}, *value);
}
// The overloads are told apart by the exact optional type: count() gives an integer, number() and
// seconds() a double, boolean() a bool. A bool passed through another one would be converted
// without notice.
void single(Writer& w, std::string_view name, std::string_view help, std::optional<bool> value) {
  w.family(name, help);
  if (value) w.add({}, std::uint64_t{*value ? 1u : 0u});
}
// An unusable number stays missing here; 300000 ms gives 300.0 seconds.
std::optional<double> seconds(Value milliseconds) {
  const auto ms = number(milliseconds);
  if (!ms) return std::nullopt;
  return *ms / 1000.0;
}

// Counters of an object, one series each labelled `label` with the member's name.
void counters(Writer& w, std::string_view name, std::string_view help, Value object, std::string_view label) {
  // each_counter() leaves one value per name, which keeps the label values within this family
  // unique.
  w.family(name, help, Type::Counter);
  each_counter(object, [&](std::string_view key, std::uint64_t value) { w.add({{label, key}}, value); });
}

// The payload of one answer line, parsed, or the failure text. The line is given back as soon as it
// is parsed, so that one answer is held once.
std::expected<Document, std::string> parse_payload(std::string line) {
  // The parser may be told of readable bytes behind the text only if the string's own allocation
  // has them. With a capacity of 1000 and a size of 990 the spare is 10; if the padding needs more
  // than that, 0 is passed.
  const std::size_t spare = line.capacity() - line.size();
  auto parsed =
      Document::parse(line, spare >= mirn::json::readable_padding ? mirn::json::readable_padding : 0);
  // Swapping with an empty temporary releases the buffer, whereas clear() may keep its capacity.
  // From here on nothing may refer to the text of the line.
  std::string().swap(line);
  if (!parsed) return std::unexpected(fmt::format("invalid response JSON: {}", parsed.error()));
  const Value root = parsed->root();
  // Valid JSON that is not an object is passed on as a payload, so the command counts as answered
  // and the member lookups find nothing.
  if (!root.is_object()) return std::move(*parsed);
  // The error is looked for before "data", so a response that carries both is a failure.
  if (auto error = mirn::json::response_error(root)) return std::unexpected(std::move(*error));
  // With a "data" member the document is narrowed to it, so that root() in the State methods is
  // the payload itself. Without one the whole object serves as the payload.
  if (const Value data = root.member("data")) return std::move(*parsed).narrowed(data);
  return std::move(*parsed);
}

}  // namespace

// What lasts from one fed answer to the next. The parsed documents are not kept: each lives for
// one call of feed(), so nothing stored here may point into one.
struct Collector::State {
  State(Options o, Writer::Sink sink) : options(o), w(std::move(sink)) {}

  Options options;
  Writer w;
  // Set by the answer to show_status alone; a later command that fails does not clear it.
  bool daemon_up = false;
  std::string daemon_error;
  bool gateway_up = false;
  // Keeps mirn_up to one appearance, whether feed() or finish() writes it.
  bool up_written = false;
  bool gateway_up_written = false;
  // Held back until finish(), because the families of the commands are written in between and the
  // samples of mirn_command_success have to stay together. The names are copies, independent of
  // the caller's views.
  std::vector<std::pair<std::string, bool>> successes;

  // Does not look at up_written itself; the callers test it first.
  void write_up(bool value) {
    w.family("mirn_up", "1 when the daemon answered show_status, else 0.");
    w.add({}, std::uint64_t{value ? 1u : 0u});
    up_written = true;
  }
  // feed() calls this for show_gateway without testing the flag, so that command may be fed once
  // per collector; a second time would repeat the family.
  void write_gateway_up(bool value) {
    w.family("mirn_gateway_up", "1 when the gateway service answered show_gateway, else 0.");
    w.add({}, std::uint64_t{value ? 1u : 0u});
    gateway_up_written = true;
  }

  void status(const Document& doc);
  void peer_list(const Document& doc);
  void link_list(const Document& doc);
  void session_list(const Document& doc);
  void transport_list(const Document& doc);
  void tree(const Document& doc);
  void bloom(const Document& doc);
  void cache(const Document& doc);
  void routing(const Document& doc);
  void gateway(const Document& doc);
  void mappings(const Document& doc);
};

// Writes the node's texts as labels of one info series and its numbers as single series. Texts
// that change, such as the state, start a new info series and leave the numeric ones unbroken.
void Collector::State::status(const Document& doc) {
  const Value s = doc.root();
  w.family("mirn_node_info", "The node's identity and state; always 1.");
  w.add({{"version", text(s.member("version"))},
         {"npub", text(s.member("npub"))},
         {"node_addr", text(s.member("node_addr"))},
         {"ipv6_addr", text(s.member("ipv6_addr"))},
         {"state", text(s.member("state"))},
         {"tun_name", text(s.member("tun_name"))},
         {"tun_state", text(s.member("tun_state"))}},
        std::uint64_t{1});
  single(w, "mirn_uptime_seconds", "Time since the daemon started.", count(s.member("uptime_secs")));
  single(w, "mirn_ipv6_mtu_bytes", "Effective IPv6 MTU of the node's tunnel.",
         count(s.member("effective_ipv6_mtu")));
  single(w, "mirn_leaf_only", "1 when the node is a leaf-only node, else 0.",
         s.member("is_leaf_only").boolean());
  single(w, "mirn_peers", "Authenticated peers.", count(s.member("peer_count")));
  single(w, "mirn_sessions", "End-to-end sessions.", count(s.member("session_count")));
  single(w, "mirn_links", "Links.", count(s.member("link_count")));
  single(w, "mirn_transports", "Transport instances.", count(s.member("transport_count")));
  single(w, "mirn_pending_connections", "Pending handshake connections.",
         count(s.member("connection_count")));
  single(w, "mirn_estimated_mesh_nodes", "The daemon's estimate of the number of nodes in the mesh.",
         count(s.member("estimated_mesh_size")));
}

// One pass over the peers gathers the totals and the list of named peers, and the families are
// written afterwards. Writing inside the pass would mix samples of different families.
void Collector::State::peer_list(const Document& doc) {
  const Value list = doc.root().member("peers");
  const Key npub{doc.key_id("npub")}, name{doc.key_id("display_name")},
      transport_type{doc.key_id("transport_type")}, is_parent{doc.key_id("is_parent")};
  Tally by_transport;
  bool parent = false;
  Identities ids;
  std::vector<Named> items;
  ids.reserve(list.size());
  items.reserve(list.size());
  for (const Value p : list.elements()) {
    // Comparing the optional with true makes a missing flag count as false, without a separate
    // test.
    if (is_parent.of(p).boolean() == true) parent = true;
    by_transport.add(text(transport_type.of(p)));
    const std::string_view id = text(npub.of(p));
    // The totals above are taken before this test, so they cover peers without an npub and stay
    // right when per-peer series are switched off. In that case items remains empty and the
    // families below get no samples.
    if (!options.per_peer || id.empty()) continue;
    if (auto labels = ids.admit({{"npub", id}, {"name", text(name.of(p))}})) {
      items.push_back({p, std::move(*labels)});  // else the same peer again
    }
  }
  w.family("mirn_peers_by_transport", "Authenticated peers by transport type.");
  by_transport.write(w, "type");
  w.family("mirn_tree_has_parent", "1 when one of the peers is the node's spanning-tree parent, else 0.");
  // An empty list gives 0, since there really is no parent. Without a list nothing is known, and
  // the sample is left out.
  if (list.is_array()) w.add({}, std::uint64_t{parent ? 1u : 0u});

  w.family("mirn_peer_info", "A peer's addresses, link and transport; always 1.");
  // Addresses, link and direction appear on the info series alone. As labels on the measurements
  // they would break each of a peer's series whenever one of them changed.
  const Key node_addr{doc.key_id("node_addr")}, ipv6_addr{doc.key_id("ipv6_addr")},
      link_id{doc.key_id("link_id")}, transport_addr{doc.key_id("transport_addr")},
      direction{doc.key_id("direction")}, connectivity{doc.key_id("connectivity")};
  for (const Named& item : items) {
    const Value p = item.value;
    const auto link = count(link_id.of(p));
    // The value is a constant 1, so that a query can multiply by this series to attach its labels.
    // A missing link id becomes an empty text and thereby no label.
    w.add(item.labels,
          {{"node_addr", text(node_addr.of(p))},
           {"ipv6_addr", text(ipv6_addr.of(p))},
           {"link_id", link ? decimal(*link) : std::string()},
           {"transport_type", text(transport_type.of(p))},
           {"transport_addr", text(transport_addr.of(p))},
           {"direction", text(direction.of(p))},
           {"connectivity", text(connectivity.of(p))}},
          std::uint64_t{1});
  }
  write_named(w, doc, peer_columns, items);
}

// Works like peer_list(), with the link id as identity. Links have no measurements of their own,
// so there is no column table, just the tally by state and the info series.
void Collector::State::link_list(const Document& doc) {
  const Key link_id{doc.key_id("link_id")}, state{doc.key_id("state")};
  Tally by_state;
  Identities ids;
  std::vector<Named> items;
  const Value list = doc.root().member("links");
  ids.reserve(list.size());
  items.reserve(list.size());
  for (const Value l : list.elements()) {
    by_state.add(text(state.of(l)));
    // The optional is tested for presence, not for its number, so a link with id 0 is kept.
    const auto id = count(link_id.of(l));
    if (!options.per_peer || !id) continue;
    if (auto labels = ids.admit({{"link_id", decimal(*id)}})) items.push_back({l, std::move(*labels)});
  }
  w.family("mirn_links_by_state", "Links by state.");
  by_state.write(w, "state");
  w.family("mirn_link_info", "A link's transport, state, direction and remote address; always 1.");
  const Key transport_id{doc.key_id("transport_id")}, direction{doc.key_id("direction")},
      remote_addr{doc.key_id("remote_addr")};
  for (const Named& item : items) {
    const auto transport = count(transport_id.of(item.value));
    w.add(item.labels,
          {{"transport_id", transport ? decimal(*transport) : std::string()},
           {"state", text(state.of(item.value))},
           {"direction", text(direction.of(item.value))},
           {"remote_addr", text(remote_addr.of(item.value))}},
          std::uint64_t{1});
  }
}

// Follows the same order as peer_list(): tally each session, admit the named ones if per-peer
// series are wanted, then write the families. A session without an npub still counts in its state.
void Collector::State::session_list(const Document& doc) {
  const Key npub{doc.key_id("npub")}, name{doc.key_id("display_name")}, state{doc.key_id("state")};
  Tally by_state;
  Identities ids;
  std::vector<Named> items;
  const Value list = doc.root().member("sessions");
  ids.reserve(list.size());
  items.reserve(list.size());
  for (const Value s : list.elements()) {
    by_state.add(text(state.of(s)));
    const std::string_view id = text(npub.of(s));
    if (!options.per_peer || id.empty()) continue;
    if (auto labels = ids.admit({{"npub", id}, {"name", text(name.of(s))}}))
      items.push_back({s, std::move(*labels)});
  }
  w.family("mirn_sessions_by_state", "End-to-end sessions by state.");
  by_state.write(w, "state");
  w.family("mirn_session_info", "A session's remote address and role; always 1.");
  const Key remote_addr{doc.key_id("remote_addr")}, is_initiator{doc.key_id("is_initiator")};
  for (const Named& item : items) {
    // Three outcomes: "true", "false", or an empty text, which leaves the label out when the
    // daemon does not say.
    const auto initiator = is_initiator.of(item.value).boolean();
    w.add(item.labels,
          {{"remote_addr", text(remote_addr.of(item.value))},
           {"initiator", initiator ? (*initiator ? "true" : "false") : ""}},
          std::uint64_t{1});
  }
  write_named(w, doc, session_columns, items);
}

// Transports are written regardless of the per-peer option. Their families come from two column
// tables, with the events between them; the list is built once and shared by all.
void Collector::State::transport_list(const Document& doc) {
  // Transports are few and have no identities of their own: a repeated one is dropped per family.
  struct Transport {
    Value value;
    // Owns its text because the label is made from a number; the type beside it is a view.
    std::string id;
    std::string_view type;
  };
  const Key transport_id{doc.key_id("transport_id")}, type{doc.key_id("type")}, state{doc.key_id("state")},
      stats{doc.key_id("stats")};
  std::vector<Transport> items;
  for (const Value t : doc.root().member("transports").elements()) {
    // The id tells transports apart, so one without it is left out of all families here.
    if (const auto id = count(transport_id.of(t))) items.push_back({t, decimal(*id), text(type.of(t))});
  }
  // No row of the two transport tables has an extra label, so it is ignored. A row that set one
  // would need it added here, or its samples could not be told apart from its neighbour's.
  const auto emit = [&](const Transport& t, Label extra, auto value) {
    (void)extra;
    w.add({{"transport_id", t.id}, {"type", t.type}}, value);
  };

  w.family("mirn_transport_info", "A transport's name and local address; always 1.");
  const Key name{doc.key_id("name")}, local_addr{doc.key_id("local_addr")},
      onion{doc.key_id("onion_address")};
  for (const Transport& t : items) {
    w.add({{"transport_id", t.id},
           {"type", t.type},
           {"name", text(name.of(t.value))},
           {"local_addr", text(local_addr.of(t.value))},
           {"onion_address", text(onion.of(t.value))}},
          std::uint64_t{1});
  }
  w.family("mirn_transport_up", "1 when the transport's state is up, else 0.");
  for (const Transport& t : items) {
    // Any state other than "up" reads as 0; a transport that reports no state gets no sample.
    if (const auto s = state.of(t.value).str()) emit(t, {}, std::uint64_t{*s == "up" ? 1u : 0u});
  }
  write_columns(w, doc, transport_columns, items, emit);

  w.family("mirn_transport_events_total", "Other counters of the transport, by the daemon's name for them.",
           Type::Counter);
  // Skips the mtu row, which is no member of "stats", and leaves the six counters that were just
  // written.
  const auto known = std::span(transport_columns).last(transport_counter_columns);
  for (const Transport& t : items) {
    // Counters that have a family of their own are passed over, so no count appears twice:
    // bytes_recv is skipped, while a name missing from the table, say send_errors, becomes the
    // event label. New counters of the daemon thus show up without a change here.
    each_counter(stats.of(t.value), [&](std::string_view key, std::uint64_t value) {
      for (const Column& c : known) {
        if (c.member == key) return;
      }
      w.add({{"transport_id", t.id}, {"type", t.type}, {"event", key}}, value);
    });
  }
  write_columns(w, doc, tor_columns, items, emit);
}

// Reads is_root once and uses it twice: to decide the parent label and as a series of its own.
void Collector::State::tree(const Document& doc) {
  const Value t = doc.root();
  const auto is_root = t.member("is_root").boolean();
  w.family("mirn_tree_info", "The spanning tree's root and the node's parent; always 1.");
  w.add({{"root", text(t.member("root"))},
         {"parent", is_root == true ? std::string_view() : text(t.member("parent_display_name"))}},
        std::uint64_t{1});
  single(w, "mirn_tree_is_root", "1 when the node is the root of its spanning tree, else 0.", is_root);
  single(w, "mirn_tree_depth", "The node's depth in the spanning tree.", count(t.member("depth")));
  single(w, "mirn_tree_declaration_sequence", "Sequence number of the node's tree declaration.",
         count(t.member("declaration_sequence")));
  counters(w, "mirn_tree_events_total", "Tree announcement counters, by the daemon's name for them.",
           t.member("stats"), "event");
}

void Collector::State::bloom(const Document& doc) {
  const Value b = doc.root();
  single(w, "mirn_bloom_sequence", "Sequence number of the node's bloom filter.",
         count(b.member("sequence")));
  single(w, "mirn_bloom_leaf_dependents", "Leaf-only nodes that depend on this node.",
         count(b.member("leaf_dependent_count")));
  w.family("mirn_bloom_peer_filters", "Peers from which the node holds a bloom filter.");
  // An empty array is a real count of 0, while anything that is no array leaves the sample out.
  if (const Value filters = b.member("peer_filters"); filters.is_array()) {
    std::uint64_t with_filter = 0;
    // The comparison gives a bool that adds 1 or 0; an entry without the flag adds 0.
    for (const Value f : filters.elements()) with_filter += f.member("has_filter").boolean() == true;
    w.add({}, with_filter);
  }
  counters(w, "mirn_bloom_events_total", "Bloom filter message counters, by the daemon's name for them.",
           b.member("stats"), "event");
}

// Durations arrive in milliseconds and leave in seconds: a default_ttl_ms of 300000 is written as
// 300. The fill ratio is passed on unscaled.
void Collector::State::cache(const Document& doc) {
  const Value c = doc.root();
  single(w, "mirn_coord_cache_entries", "Entries in the coordinate cache.", count(c.member("entries")));
  single(w, "mirn_coord_cache_max_entries", "Capacity of the coordinate cache.",
         count(c.member("max_entries")));
  single(w, "mirn_coord_cache_fill_ratio", "Fill ratio of the coordinate cache (0 to 1).",
         number(c.member("fill_ratio")));
  single(w, "mirn_coord_cache_default_ttl_seconds", "Default lifetime of a coordinate cache entry.",
         seconds(c.member("default_ttl_ms")));
  single(w, "mirn_coord_cache_expired_total", "Coordinate cache entries expired.", count(c.member("expired")),
         Type::Counter);
  single(w, "mirn_coord_cache_average_age_seconds", "Average age of the coordinate cache entries.",
         seconds(c.member("avg_age_ms")));
}

// Sorts the forwarding counters into packets, bytes and events by the ending of their names, so a
// new outcome needs no change here. The object is walked three times because each family has to be
// finished before the next begins.
void Collector::State::routing(const Document& doc) {
  const Value r = doc.root();
  single(w, "mirn_identity_cache_entries", "Entries in the identity cache.",
         count(r.member("identity_cache_entries")));
  single(w, "mirn_pending_lookups", "Pending node lookups.", count(r.member("pending_lookups")));
  single(w, "mirn_recent_requests", "Recent lookup requests.", count(r.member("recent_requests")));

  // "delivered_packets", "delivered_bytes": the outcome, then what is counted; anything else is an event.
  const Value forwarding = r.member("forwarding");
  // Takes the ending off: "delivered_packets" has 17 characters, the suffix 8, and the 9 left are
  // "delivered". The size must be strictly greater, so a key that is just "_packets" yields an
  // empty flow and ends up as an event, not under an empty label.
  const auto flow_of = [](std::string_view key, std::string_view suffix) {
    return key.size() > suffix.size() && key.ends_with(suffix) ? key.substr(0, key.size() - suffix.size())
                                                               : std::string_view();
  };
  w.family("mirn_routing_packets_total", "Packets by forwarding outcome.", Type::Counter);
  each_counter(forwarding, [&](std::string_view key, std::uint64_t value) {
    if (const auto flow = flow_of(key, "_packets"); !flow.empty()) w.add({{"flow", flow}}, value);
  });
  w.family("mirn_routing_bytes_total", "Bytes by forwarding outcome.", Type::Counter);
  each_counter(forwarding, [&](std::string_view key, std::uint64_t value) {
    if (flow_of(key, "_packets").empty()) {
      if (const auto flow = flow_of(key, "_bytes"); !flow.empty()) w.add({{"flow", flow}}, value);
    }
  });
  w.family("mirn_routing_events_total", "Other forwarding counters, by the daemon's name for them.",
           Type::Counter);
  each_counter(forwarding, [&](std::string_view key, std::uint64_t value) {
    // The reverse of the two tests above, so each counter lands in exactly one of the three
    // families. A changed or added suffix has to be entered here as well, or its counters would be
    // written twice.
    if (flow_of(key, "_packets").empty() && flow_of(key, "_bytes").empty()) w.add({{"event", key}}, value);
  });
  counters(w, "mirn_discovery_messages_total", "Discovery request and response counters.",
           r.member("discovery"), "event");
  counters(w, "mirn_error_signals_total", "Routing error signals.", r.member("error_signals"), "signal");
  counters(w, "mirn_congestion_events_total", "Congestion signals and drops.", r.member("congestion"),
           "event");
}

// Writes the gateway's settings as labels of one info series, then its figures. The total and the
// allocated addresses are families apart from the split by state, so a sum over the states does
// not count them again.
void Collector::State::gateway(const Document& doc) {
  const Value g = doc.root();
  w.family("mirn_gateway_info", "The gateway's pool, interface and DNS settings; always 1.");
  w.add({{"pool_cidr", text(g.member("pool_cidr"))},
         {"lan_interface", text(g.member("lan_interface"))},
         {"dns_listen", text(g.member("dns_listen"))},
         {"dns_upstream", text(g.member("dns_upstream"))}},
        std::uint64_t{1});
  single(w, "mirn_gateway_uptime_seconds", "Time since the gateway service started.",
         count(g.member("uptime_secs")));
  single(w, "mirn_gateway_pool_addresses", "Addresses in the gateway's pool.", count(g.member("pool_total")));
  single(w, "mirn_gateway_pool_allocated_addresses", "Pool addresses allocated to mesh nodes.",
         count(g.member("pool_allocated")));
  w.family("mirn_gateway_pool_addresses_by_state", "Pool addresses by state (active, draining, free).");
  for (const auto& [state, member] :
       {std::pair{"active", "pool_active"}, std::pair{"draining", "pool_draining"},
        std::pair{"free", "pool_free"}}) {
    // A state the answer lacks is left out, so it cannot be mistaken for an empty one.
    if (const auto value = count(g.member(member))) w.add({{"state", state}}, *value);
  }
  single(w, "mirn_gateway_nat_mappings", "Current NAT mappings.", count(g.member("nat_mappings")));
  single(w, "mirn_gateway_dns_ttl_seconds", "TTL of the gateway's DNS answers.", count(g.member("dns_ttl")));
  single(w, "mirn_gateway_pool_grace_period_seconds", "Grace period of a released pool address.",
         count(g.member("pool_grace_period")));
}

// A mapping has nothing but per-item series, so with those switched off the method ends before it
// opens a family. Unlike the peer and link lists it has no tally to keep up.
void Collector::State::mappings(const Document& doc) {
  if (!options.per_peer) return;
  const Key virtual_ip{doc.key_id("virtual_ip")}, mesh_addr{doc.key_id("mesh_addr")},
      dns_name{doc.key_id("dns_name")};
  Identities ids;
  std::vector<Named> items;
  for (const Value m : doc.root().member("mappings").elements()) {
    const std::string_view ip = text(virtual_ip.of(m));
    // A mapping without its virtual address could not be told apart from others and is dropped.
    if (ip.empty()) continue;
    auto labels = ids.admit(
        {{"virtual_ip", ip}, {"mesh_addr", text(mesh_addr.of(m))}, {"dns_name", text(dns_name.of(m))}});
    if (labels) items.push_back({m, std::move(*labels)});
  }
  write_named(w, doc, mapping_columns, items);
}

Collector::Collector(Options options, Writer::Sink sink)
    : state_(std::make_unique<State>(options, std::move(sink))) {}
// Defined here, where State is a complete type: std::unique_ptr needs that to delete it, and in
// the header it is only declared.
Collector::~Collector() = default;

// Takes one answer, or the reason there is none, and writes that command's families at once. Both
// kinds of failure, no answer and an answer that cannot be used, become the same error text.
// show_status has to be fed first, as mirn_up is written during the first call.
void Collector::feed(std::string_view command, std::expected<std::string, mirn::control::QueryError> answer) {
  State& s = *state_;
  // Starts as an error because there is no document yet; one of the two branches replaces it.
  std::expected<Document, std::string> payload = std::unexpected(std::string());
  if (answer) {
    payload = parse_payload(std::move(*answer));
  } else {
    payload = std::unexpected(std::move(answer.error().message));
  }
  const bool ok = payload.has_value();
  // Recorded before the early return below, so that a failed command still gets its 0 in finish().
  s.successes.emplace_back(command, ok);
  if (command == "show_status") {
    s.daemon_up = ok;
    s.daemon_error = ok ? std::string() : payload.error();
  }
  // True on the first call, whatever the command. Were that not show_status, mirn_up would be
  // written as 0 and a later good status could not correct it.
  if (!s.up_written) s.write_up(s.daemon_up);
  if (command == "show_gateway") {
    s.gateway_up = ok;
    s.write_gateway_up(ok);
  }
  // A failed command adds no families of its own, so its series are absent instead of stale or
  // zero.
  if (!ok) return;

  const Document& doc = *payload;
  // A command that matches no branch leaves just its entry in successes.
  if (command == "show_status")
    s.status(doc);
  else if (command == "show_peers")
    s.peer_list(doc);
  else if (command == "show_links")
    s.link_list(doc);
  else if (command == "show_sessions")
    s.session_list(doc);
  else if (command == "show_transports")
    s.transport_list(doc);
  else if (command == "show_tree")
    s.tree(doc);
  else if (command == "show_bloom")
    s.bloom(doc);
  else if (command == "show_cache")
    s.cache(doc);
  else if (command == "show_routing")
    s.routing(doc);
  else if (command == "show_gateway")
    s.gateway(doc);
  else if (command == "show_mappings")
    s.mappings(doc);
}

// Completes the text: the up series not written so far, then the results of the commands. To be
// called once, after the last feed(), since it ends the writer. The result is the writer's own and
// tells whether the output succeeded.
bool Collector::finish() {
  State& s = *state_;
  // Covers a scrape in which nothing was fed, so that mirn_up is always there to alert on.
  if (!s.up_written) s.write_up(false);
  // Reached with the flag unset when show_gateway was never fed, for instance because writing had
  // failed before.
  if (!s.gateway_up_written) s.write_gateway_up(false);
  s.w.family("mirn_command_success",
             "1 when the command was answered without an error in this scrape, else 0.");
  // One sample per command that was fed. A command that was not asked at all, after an early stop,
  // has no sample.
  for (const auto& [command, ok] : s.successes) s.w.add({{"command", command}}, std::uint64_t{ok ? 1u : 0u});
  return s.w.finish();
}

bool Collector::daemon_up() const {
  return state_->daemon_up;
}

bool Collector::gateway_up() const {
  return state_->gateway_up;
}

// Lets the scrape stop early: further answers would cost time and could no longer be written.
bool Collector::writing() const {
  return !state_->w.failed();
}

// Empty before show_status has been fed and after it succeeded. The reference is good for as long
// as the collector lives.
const std::string& Collector::daemon_error() const {
  return state_->daemon_error;
}

namespace {

// The failure of a command that the scrape's deadline left no time for.
mirn::control::QueryError out_of_time() {
  return {mirn::control::QueryError::Kind::Timeout, "no time left in the scrape's deadline", 0};
}

}  // namespace

// Asks the commands in order and feeds each result, including the ones refused for lack of time.
// The caller still has to call finish(). Returns false when the deadline cut something off; other
// failures are left to the collector.
bool scrape(Node& node, Collector& collector, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  bool in_time = true;
  // The answer limit of one exchange: what is left of the deadline, at least a millisecond.
  const auto ask = [&](mirn::remote::Service service,
                       std::string_view command) -> std::expected<std::string, mirn::control::QueryError> {
    // Rounding up keeps a short rest usable: 400 microseconds become 1 ms, where truncation would
    // give 0 and end the scrape early. Each exchange may use all the time left, so one slow
    // command can consume the share of those behind it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Once false, in_time stays false and the remaining commands fail at once, without another
    // exchange.
    if (!in_time || left <= std::chrono::milliseconds::zero()) {
      in_time = false;
      return std::unexpected(out_of_time());
    }
    auto answer = node.exchange(service, mirn::control::bare_request(command), left);
    // Only a failure at or after the deadline counts as out of time. An answer that came in late
    // but whole is still used, and the next question then finds no time left.
    if (!answer && Clock::now() >= deadline) in_time = false;
    return answer;
  };
  // Once the text cannot be written any more (a reader that went away), nothing more is asked.
  for (const std::string_view command : daemon_commands) {
    collector.feed(command, ask(mirn::remote::Service::Daemon, command));
    // daemon_up() turns true through show_status alone, so that command has to stand first in the
    // list, or the loop would end after one question. If the daemon does not answer, the other
    // daemon commands are not tried.
    if (!collector.daemon_up() || !collector.writing()) break;
  }
  // The gateway is a service of its own and is asked even when the daemon is down.
  for (const std::string_view command : gateway_commands) {
    if (!collector.writing()) break;
    collector.feed(command, ask(mirn::remote::Service::Gateway, command));
    // As above, show_gateway has to lead the list; without a gateway the scrape spends one
    // exchange on it and stops.
    if (!collector.gateway_up()) break;
  }
  return in_time;
}

namespace {

// The sink of a scrape into one file descriptor; keeps the error of the first failed write.
struct FdSink {
  int fd;
  // Points to a variable of the caller, because the sink is moved into the writer and could not be
  // read afterwards. The variable must outlive the collector.
  int* error;
  bool operator()(std::string_view piece) const {
    if (auto written = mirn::write_all(fd, piece); !written) {
      *error = written.error();
      // False tells the writer that its output has failed, which Collector::writing() then shows
      // to the scrape.
      return false;
    }
    return true;
  }
};

}  // namespace

// Scrapes once, into a file or to standard output. With a file the status is 0 as soon as the file
// is in place, even if the daemon is down, because mirn_up 0 in it says so. On standard output a
// daemon that is down gives status 1.
int run(const Metrics& command, Node& node) {
  // A write beyond the file size limit fails with EFBIG (and the temporary file is removed) instead of
  // killing the process; a reader of standard output that has gone away is EPIPE, a quiet end.
  (void)::signal(SIGXFSZ, SIG_IGN);
  (void)::signal(SIGPIPE, SIG_IGN);
  const Options options{.per_peer = !command.no_per_peer};
  // The deadline is fixed before the first exchange and covers the whole scrape, not each command.
  // The cast is needed because a duration in floating-point seconds, such as 2.5, does not convert
  // implicitly to the clock's integer ticks.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(command.timeout_seconds));
  const auto report = [&](const Collector& collector, bool in_time) {
    // The reasons stay visible (in the journal, for the timer's runs) even when the status is 0.
    if (!collector.daemon_up()) (void)fail(collector.daemon_error());
    if (!in_time) {
      (void)fail(
          fmt::format("the scrape did not finish within {:g} s: the commands not answered by then read 0",
                      command.timeout_seconds));
    }
  };

  // Stays 0 while writes succeed; shared with the sink through its pointer, so it is declared
  // before either collector.
  int write_error = 0;
  if (command.textfile) {
    // The collector lives inside the callback, where the descriptor is open. The callback returns
    // the error number of the failed write, or 0, and reports the scrape's troubles in both cases.
    const auto written = replace_file(*command.textfile, [&](int fd) {
      Collector collector(options, FdSink{fd, &write_error});
      const bool in_time = scrape(node, collector, deadline);
      (void)collector.finish();  // a failed write is in write_error
      report(collector, in_time);
      return write_error;
    });
    if (!written) return fail(written.error());
    return 0;
  }
  Collector collector(options, FdSink{STDOUT_FILENO, &write_error});
  const bool in_time = scrape(node, collector, deadline);
  // finish() still writes, so its result has to be checked before the output counts as complete.
  // After a failed write the scrape is reported first, and the write error decides the status.
  if (!collector.finish()) {
    report(collector, in_time);
    return output_failure(write_error);
  }
  report(collector, in_time);
  return collector.daemon_up() ? 0 : 1;
}

}  // namespace mirnctl::metrics
