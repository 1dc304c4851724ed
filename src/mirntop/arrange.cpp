#include "mirntop/arrange.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include <fmt/format.h>

// The cell texts are the display helpers' (pure functions on values), so a row is found by what it shows.
#include "mirntop/ui/helpers.hpp"

namespace mirntop {
namespace {

namespace h = ui::helpers;
using model::Value;

constexpr std::array<std::string_view, 6> peer_sorts{"LQI", "Name", "SRTT", "Loss", "Goodput", "Packets"};
constexpr std::array<std::string_view, 10> session_sorts{
    "", "Name", "Remote Addr", "State", "Role", "SRTT", "Loss", "SQI", "Path MTU", "Last Activity"};
constexpr std::array<std::string_view, 1> gateway_sorts{""};

std::string str(Value v, std::string_view key) {
  return std::string(h::str_field(v, key));
}

// A sort key: a number, a text, or nothing (sorted last).
struct Key {
  std::optional<double> number;
  std::optional<std::string_view> text;
  bool present() const { return number || text; }
};

// A number in the row's `mmp`, and its loss: `smoothed_loss` when present, else `loss_rate`.
Key mmp_key(Value row, std::string_view key) {
  return Key{model::nested(row, "mmp", key).f64(), {}};
}
Key loss_key(Value row) {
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
      if (!sent && !recv) return {};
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
      return {};
  }
}

bool less(const Key& a, const Key& b) {
  if (a.number && b.number) return *a.number < *b.number;
  if (a.text && b.text) return *a.text < *b.text;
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
      return gateway_sorts;
  }
}

bool contains_folded(std::string_view text, std::string_view needle) {
  const auto fold = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return fold(a) == fold(b); }) != text.end();
}

std::vector<std::string> search_texts(Tab tab, Value item) {
  switch (tab) {
    case Tab::Peers: {
      const std::string direction = str(item, "direction");
      return {str(item, "display_name"),
              str(item, "npub"),
              str(item, "transport_type") + "/" + str(item, "transport_addr"),
              direction == "outbound" ? "out" : (direction == "inbound" ? "in" : direction),
              h::nested_f64(item, "mmp", "srtt_ms", 1),
              h::nested_f64_prefer(item, "mmp", "smoothed_loss", "loss_rate", 3),
              h::nested_f64(item, "mmp", "lqi", 2),
              h::nested_throughput(item, "mmp", "goodput_bps"),
              h::nested_u64(item, "stats", "packets_sent"),
              h::nested_u64(item, "stats", "packets_recv")};
    }
    case Tab::Sessions: {
      const auto initiator = item.member("is_initiator").boolean();
      return {str(item, "display_name"),
              str(item, "remote_addr"),
              str(item, "npub"),
              str(item, "state"),
              initiator ? (*initiator ? "init" : "resp") : "-",
              h::nested_f64(item, "mmp", "srtt_ms", 1),
              h::nested_f64_prefer(item, "mmp", "smoothed_loss", "loss_rate", 3),
              h::nested_f64(item, "mmp", "sqi", 2),
              h::nested_u64(item, "mmp", "path_mtu")};
    }
    case Tab::Transports: {
      // The label's parts, the state and the Tx and Rx counters.
      const Value stats = item.member("stats");
      return {str(item, "type"),
              str(item, "name"),
              str(item, "tor_mode"),
              str(item, "onion_address"),
              str(item, "local_addr"),
              str(item, "state"),
              h::u64_field(item, "transport_id"),
              h::u64_field(stats, "packets_sent"),
              h::u64_field(stats, "frames_sent"),
              h::u64_field(stats, "packets_recv"),
              h::u64_field(stats, "frames_recv")};
    }
    case Tab::Links:
      return {str(item, "direction"), str(item, "remote_addr"), str(item, "state"), h::u64_field(item, "link_id")};
    case Tab::Gateway:
      return {str(item, "virtual_ip"), str(item, "dns_name"), str(item, "mesh_addr"), str(item, "state"),
              h::u64_field(item, "sessions")};
    default:
      return {};
  }
}

std::vector<std::size_t> arrange(Tab tab, std::span<const Value> items, const TableView& view) {
  std::vector<std::size_t> rows;
  rows.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (view.filter.empty()) {
      rows.push_back(i);
      continue;
    }
    for (const std::string& text : search_texts(tab, items[i])) {
      if (contains_folded(text, view.filter)) {
        rows.push_back(i);
        break;
      }
    }
  }
  // The store's order: peers by LQI, the rest as the daemon sent them.
  if (view.sort == 0 && !view.reversed) return rows;
  if (view.sort == 0 && tab != Tab::Peers) {
    std::reverse(rows.begin(), rows.end());
    return rows;
  }

  std::vector<std::pair<Key, std::size_t>> keyed;
  keyed.reserve(rows.size());
  for (std::size_t i : rows) {
    keyed.emplace_back(tab == Tab::Peers ? peer_key(items[i], view.sort) : session_key(items[i], view.sort),
                       i);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first.present() != b.first.present()) return a.first.present();
    return view.reversed ? less(b.first, a.first) : less(a.first, b.first);
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) rows[i] = keyed[i].second;
  return rows;
}

}  // namespace mirntop
