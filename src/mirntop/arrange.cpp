/*
 * Decides which rows of a table are shown and in what order, working on positions in the store's
 * list and leaving the list itself untouched. `arrange` first narrows the positions with `found`,
 * which tries the row's searchable texts until one contains the filter. It then returns early for
 * the table's own order, or makes one `Key` per remaining row and sorts by it. The column index in
 * `TableView` ties the parts together: it selects the title in `sort_columns` and the case in
 * `peer_key` or `session_key`.
 */
#include "mirntop/arrange.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "mirntop/model/text.hpp"

namespace mirntop {
namespace {

using model::Value;

// The position of a title is the sort number handled by `peer_key`, and likewise for
// `session_sorts` and `session_key`, so titles and cases must be changed together. Index 0, LQI,
// is the default case.
constexpr std::array<std::string_view, 6> peer_sorts{"LQI", "Name", "SRTT", "Loss", "Goodput", "Packets"};
constexpr std::array<std::string_view, 10> session_sorts{
    "", "Name", "Remote Addr", "State", "Role", "SRTT", "Loss", "SQI", "Path MTU", "Last Activity"};
constexpr std::array<std::string_view, 1> gateway_sorts{""};

// A sort key: a number, a text, or nothing (sorted last).
struct Key {
  std::optional<double> number;
  // A view and not a copy, so a key must not outlive the row it was read from.
  std::optional<std::string_view> text;
  // Tests whether a value is held, not what it is: 0 and an empty text are present and sort among
  // the others.
  bool present() const { return number || text; }
};

// A number in the row's `mmp`, and its loss: `smoothed_loss` when present, else `loss_rate`.
Key mmp_key(Value row, std::string_view key) {
  return Key{model::nested(row, "mmp", key).f64(), {}};
}
Key loss_key(Value row) {
  // The choice is made per row, so rows with a smoothed loss and rows with only the raw rate are
  // ordered together in one column.
  return model::nested(row, "mmp", "smoothed_loss") ? mmp_key(row, "smoothed_loss")
                                                    : mmp_key(row, "loss_rate");
}

Key peer_key(Value peer, std::size_t sort) {
  const auto mmp = [&](std::string_view key) { return mmp_key(peer, key); };
  switch (sort) {
    case 1:
      return Key{{}, peer.member("display_name").str()};
    case 2:
      return mmp("srtt_ms");
    case 3:
      return loss_key(peer);
    case 4:
      return mmp("goodput_bps");
    case 5: {
      const auto sent = model::nested(peer, "stats", "packets_sent").u64();
      const auto recv = model::nested(peer, "stats", "packets_recv").u64();
      // One missing counter counts as 0, so 120 sent and nothing known received gives 120. With
      // both missing the row has no key and goes last, instead of passing for a peer with 0
      // packets.
      if (!sent && !recv) return {};
      // Each counter is converted before adding, so the sum cannot wrap as a 64-bit integer would;
      // very large sums lose some precision instead.
      return Key{static_cast<double>(sent.value_or(0)) + static_cast<double>(recv.value_or(0)), {}};
    }
    default:
      return mmp("lqi");
  }
}

Key session_key(Value session, std::size_t sort) {
  const auto mmp = [&](std::string_view key) { return mmp_key(session, key); };
  switch (sort) {
    case 1:
      return Key{{}, session.member("display_name").str()};
    case 2:
      return Key{{}, session.member("remote_addr").str()};
    case 3:
      return Key{{}, session.member("state").str()};
    case 4: {
      const auto initiator = session.member("is_initiator").boolean();
      if (!initiator) return {};
      // Initiators come first when ascending; a session whose role is unknown has no key.
      return Key{*initiator ? 0.0 : 1.0, {}};
    }
    case 5:
      return mmp("srtt_ms");
    case 6:
      return loss_key(session);
    case 7:
      return mmp("sqi");
    case 8:
      return mmp("path_mtu");
    case 9: {
      const auto at = session.member("last_activity_ms").u64();
      // The most recent activity first when ascending: the smallest age.
      return at ? Key{-static_cast<double>(*at), {}} : Key{};
    }
    default:
      // Column 0 has no key here, because `arrange` settles the daemon's order before it makes any
      // keys.
      return {};
  }
}

bool less(const Key& a, const Key& b) {
  if (a.number && b.number) return *a.number < *b.number;
  // Compares bytes, so unlike the filter it minds case: "Zed" comes before "alice".
  if (a.text && b.text) return *a.text < *b.text;
  // Two keys without a value count as equal, which leaves their rows in the order they had.
  return false;
}

}  // namespace

std::span<const std::string_view> sort_columns(Tab tab) {
  switch (tab) {
    case Tab::Peers:
      return peer_sorts;
    case Tab::Sessions:
      return session_sorts;
    default:
      // Must not be empty even for tabs that cannot be sorted, as `App::cycle_sort` divides by the
      // number of columns.
      return gateway_sorts;
  }
}

bool contains_folded(std::string_view text, std::string_view needle) {
  // ASCII only: bytes of multi-byte characters match themselves.
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Both sides are folded for each comparison, so neither string is copied: "Udp" is found in
  // "UDP/x". The callers in `arrange` and `App::find_transport_rows` deal with an empty filter
  // before searching.
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return fold(a) == fold(b); }) != text.end();
}

namespace {

// Calls `seen` with the texts a row is found by, one after the other, until it returns true: every
// cell the table shows of the row, and its full npub or address. The texts are made only as far as
// they are needed, and strings are read in place.
template <typename Seen>
bool any_search_text(Tab tab, Value item, Seen&& seen) {
  const auto field = [&](std::string_view key) { return seen(text::str_field(item, key)); };
  switch (tab) {
    case Tab::Peers: {
      if (field("display_name") || field("npub")) return true;
      const std::string_view type = text::str_field(item, "transport_type");
      const std::string_view addr = text::str_field(item, "transport_addr");
      std::string transport;
      transport.reserve(type.size() + 1 + addr.size());
      // Joined as one text so that a filter may run across the slash, such as "udp/1"; searching
      // the two fields apart would miss it.
      transport.append(type).append("/").append(addr);
      if (seen(transport)) return true;
      const std::string_view direction = text::str_field(item, "direction");
      // The short form is searched in place of the field's value, so "out" finds an outbound peer
      // but "outbound" does not match here. Other values are searched as they are.
      return seen(direction == "outbound" ? "out" : (direction == "inbound" ? "in" : direction)) ||
             seen(text::nested_f64(item, "mmp", "srtt_ms", 1)) ||
             seen(text::nested_f64_prefer(item, "mmp", "smoothed_loss", "loss_rate", 3)) ||
             seen(text::nested_f64(item, "mmp", "lqi", 2)) || seen(text::nested_throughput(item, "mmp", "goodput_bps")) ||
             seen(text::nested_u64(item, "stats", "packets_sent")) || seen(text::nested_u64(item, "stats", "packets_recv"));
    }
    case Tab::Sessions: {
      if (field("display_name") || field("remote_addr") || field("npub") || field("state")) return true;
      const auto initiator = item.member("is_initiator").boolean();
      // An unknown role is searched as "-", so that filter also finds these sessions.
      return seen(initiator ? (*initiator ? "init" : "resp") : "-") ||
             seen(text::nested_f64(item, "mmp", "srtt_ms", 1)) ||
             seen(text::nested_f64_prefer(item, "mmp", "smoothed_loss", "loss_rate", 3)) ||
             seen(text::nested_f64(item, "mmp", "sqi", 2)) || seen(text::nested_u64(item, "mmp", "path_mtu"));
    }
    case Tab::Transports: {
      // The label's parts, the state and the Tx and Rx counters.
      if (field("type") || field("name") || field("tor_mode") || field("onion_address") || field("local_addr") ||
          field("state")) {
        return true;
      }
      const Value stats = item.member("stats");
      return seen(text::u64_field(item, "transport_id")) || seen(text::u64_field(stats, "packets_sent")) ||
             seen(text::u64_field(stats, "frames_sent")) || seen(text::u64_field(stats, "packets_recv")) ||
             seen(text::u64_field(stats, "frames_recv"));
    }
    case Tab::Links:
      return field("direction") || field("remote_addr") || field("state") || seen(text::u64_field(item, "link_id"));
    case Tab::Gateway:
      return field("virtual_ip") || field("dns_name") || field("mesh_addr") || field("state") ||
             seen(text::u64_field(item, "sessions"));
    default:
      return false;
  }
}

}  // namespace

bool found(Tab tab, Value item, std::string_view needle) {
  return any_search_text(tab, item, [&](std::string_view text) { return contains_folded(text, needle); });
}

std::vector<std::size_t> arrange(Tab tab, std::span<const Value> items, const TableView& view) {
  std::vector<std::size_t> rows;
  rows.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (view.filter.empty()) {
      rows.push_back(i);
      continue;
    }
    if (found(tab, items[i], view.filter)) rows.push_back(i);
  }
  // The store's order: peers by LQI, the rest as the daemon sent them.
  if (view.sort == 0 && !view.reversed) return rows;
  // Without a sort key the daemon's order can only be turned round. Peers go on to the sort
  // instead, since a plain reversal would put those without an LQI first: for LQI 1.0, 1.2 and
  // none it gives 2, 1, 0, while the sort gives 1, 0, 2.
  if (view.sort == 0 && tab != Tab::Peers) {
    std::reverse(rows.begin(), rows.end());
    return rows;
  }

  std::vector<std::pair<Key, std::size_t>> keyed;
  keyed.reserve(rows.size());
  for (std::size_t i : rows) {
    // Keys are made once per row up front, so the sort does not read the members again for every
    // comparison.
    keyed.emplace_back(tab == Tab::Peers ? peer_key(items[i], view.sort) : session_key(items[i], view.sort),
                       i);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    // Presence is compared before the direction is looked at, which keeps rows without a value
    // last both ways.
    if (a.first.present() != b.first.present()) return a.first.present();
    // The arguments are swapped rather than the result negated: negating would call equal rows
    // less than each other, which breaks the ordering `stable_sort` requires. Rows with equal keys
    // keep the store's order in both directions.
    return view.reversed ? less(b.first, a.first) : less(a.first, b.first);
  });
  // `keyed` has one entry per element of `rows`, so every position is overwritten.
  for (std::size_t i = 0; i < keyed.size(); ++i) rows[i] = keyed[i].second;
  return rows;
}

}  // namespace mirntop
