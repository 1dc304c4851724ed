#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "mirn/json/document.hpp"
#include "mirntop/tab.hpp"

namespace mirntop {

// One line of the Transports table: a transport, or a link listed under its transport.
struct DisplayRow {
  enum class Kind : std::uint8_t { Transport, Link };
  Kind kind = Kind::Transport;
  // Position in the transports list (transport rows) or the links list (link rows).
  std::size_t index = 0;
  // Transport rows: the `transport_id` (0 when it is not an integer) and how many links are listed
  // under it.
  std::uint64_t transport_id = 0;
  std::size_t link_count = 0;
  // Link rows: the last link listed under its transport.
  bool last = false;
  friend bool operator==(const DisplayRow&, const DisplayRow&) = default;
};

// The daemon's answers as the monitor last received them, and everything the views derive from them,
// built at once when an answer is stored. Nothing here changes between two stores, so every view of
// one frame sees the same data, and nothing derived outlives the answer it came from.
//
// A copy shares the (immutable) answers with the original; either may then store new ones.
class Store {
 public:
  // The "data" of the last successful answer of that command, or nothing.
  const mirn::json::Value* stored(Answer answer) const;
  // The "data" of the last successful "show_mappings", or nothing.
  const mirn::json::Value* gateway_mappings() const { return stored(Answer::Mappings); }
  // Whether the last "show_gateway" succeeded.
  bool gateway_available() const { return gateway_available_; }

  // Replaces an answer whole, and what is derived from it.
  void put(Answer key, mirn::json::Document answer);
  void erase(Answer key);
  void set_gateway_available(bool available) { gateway_available_ = available; }
  // Stores the mappings, or drops them (nothing).
  void put_mappings(std::optional<mirn::json::Document> mappings);

  // The elements of the stored arrays: `peers` stably sorted by `lqi` in `mmp` (ascending, the
  // peers without a numeric LQI last), the others in the daemon's order. Empty when the answer or
  // its array is missing.
  std::span<const mirn::json::Value> peers() const { return peers_; }
  std::span<const mirn::json::Value> links() const { return links_; }
  std::span<const mirn::json::Value> sessions() const { return sessions_; }
  std::span<const mirn::json::Value> transports() const { return transports_; }
  std::span<const mirn::json::Value> mappings() const { return mapping_rows_; }

  // The highest smoothed loss (else loss rate) and SRTT among the peers' MMP values, each nothing
  // when no peer has one. Worked out on first use after the peers were stored, since only the Fleet
  // tab reads them, once per cell.
  struct PeerExtremes {
    std::optional<double> loss;
    std::optional<double> srtt_ms;
  };
  const PeerExtremes& peer_extremes() const;

  // The first element (in the daemon's order) with that integer id: the peer on a link, the link
  // and the transport of that id. Nothing when there is none.
  mirn::json::Value peer_on_link(std::uint64_t link_id) const { return find(peer_by_link_, peers_in_order_, link_id); }
  mirn::json::Value link(std::uint64_t link_id) const { return find(link_by_id_, links_, link_id); }
  mirn::json::Value transport(std::uint64_t transport_id) const {
    return find(transport_by_id_, transports_, transport_id);
  }

  // Every transport in order, each followed by its links when its id is in `expanded` (a transport
  // without an integer `transport_id` counts as 0). A link is listed under the first transport with
  // its `transport_id` only, so rows and work stay proportional to transports plus links; a link
  // without an integer transport id, or with one no transport has, is not listed.
  std::vector<DisplayRow> transport_rows(const std::set<std::uint64_t>& expanded) const;
  // The rows of transport_rows narrowed to what `found` finds: a transport when it or one of its links
  // is found, and under it the links that are found (under a closed transport too), or all of them when
  // the transport is found and expanded. `found` is asked once per transport and once per link, with its position in
  // transports() or links().
  std::vector<DisplayRow> transport_rows(const std::set<std::uint64_t>& expanded,
                                         const std::function<bool(DisplayRow::Kind, std::size_t)>& found) const;
  // The number of rows transport_rows would make, and the row at `index` (nothing past the end);
  // both without building the rows.
  std::size_t transport_row_count(const std::set<std::uint64_t>& expanded) const;
  std::optional<DisplayRow> transport_row(const std::set<std::uint64_t>& expanded, std::size_t index) const;
  // The index of the transport row with that id (its first transport), or of the link row with that
  // link id (the first link listed with it), under `expanded`.
  std::optional<std::size_t> transport_row_of(const std::set<std::uint64_t>& expanded, std::uint64_t id,
                                              DisplayRow::Kind kind) const;

 private:
  // (id, position) pairs sorted by id, the daemon's order kept among equal ids.
  using IdIndex = std::vector<std::pair<std::uint64_t, std::size_t>>;
  static mirn::json::Value find(const IdIndex& index, const std::vector<mirn::json::Value>& items, std::uint64_t id);

  void derive(Answer answer);
  void derive_transport_links();

  std::map<Answer, std::shared_ptr<const mirn::json::Document>> answers_;
  bool gateway_available_ = false;

  std::vector<mirn::json::Value> peers_;
  std::vector<mirn::json::Value> peers_in_order_;
  std::vector<mirn::json::Value> links_;
  std::vector<mirn::json::Value> sessions_;
  std::vector<mirn::json::Value> transports_;
  std::vector<mirn::json::Value> mapping_rows_;
  IdIndex peer_by_link_;
  IdIndex link_by_id_;
  IdIndex transport_by_id_;
  // Per transport, the positions of its links: those of transport t are
  // link_positions_[link_start_[t]] up to link_positions_[link_start_[t + 1]].
  std::vector<std::size_t> link_start_;
  std::vector<std::size_t> link_positions_;
  // Per transport, its `transport_id` (0 when it is not an integer).
  std::vector<std::uint64_t> transport_ids_;
  mutable std::optional<PeerExtremes> peer_extremes_;
};

}  // namespace mirntop
