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
#include "mirntop/answer_buffer.hpp"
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
  // (id, position) pairs sorted by id, the daemon's order kept among equal ids.
  using IdIndex = std::vector<std::pair<std::uint64_t, std::size_t>>;

 public:
  // What the store derives from one answer on its own (see derive): built where the answer is parsed,
  // off the thread that draws, and moved in with it.
  struct Derived {
    // The elements of the answer's array in the daemon's order.
    std::vector<mirn::json::Value> items;
    // Peers: the same sorted by LQI.
    std::vector<mirn::json::Value> sorted;
    // Peers and links by `link_id`, transports by `transport_id`.
    IdIndex by_id;
    // Transports: each one's `transport_id` (0 when it is not an integer). Links: each one's
    // `transport_id`, or no_transport.
    std::vector<std::uint64_t> ids;
    // Peers: scratch of the sort by LQI (its order key and position per peer, and the sort's own),
    // kept for its room.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> lqi_order;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> lqi_scratch;
  };
  static constexpr std::uint64_t no_transport = ~std::uint64_t{0};
  // What `put` derives from `data`, the "data" of an answer of that command (nothing for none). Reads
  // only the answer: safe on any thread while the document lives. `spare` lends its vectors' room.
  static Derived derive(Answer answer, const mirn::json::Value* data, Derived spare = {});

  // An answer that was replaced, kept so that the next answer of its command is parsed into its room
  // (Document::parse with a spare) and derived into its vectors. Nothing when there is none (or it is
  // still shared with a copy of the store).
  struct Spare {
    std::optional<mirn::json::Document> document;
    Derived derived;
  };
  Spare take_spare(Answer answer);
  // Gives back a spare taken and not used.
  void keep_spare(Answer answer, Spare spare);

  // The "data" of the last successful answer of that command, or nothing.
  const mirn::json::Value* stored(Answer answer) const;
  // The "data" of the last successful "show_mappings", or nothing.
  const mirn::json::Value* gateway_mappings() const { return stored(Answer::Mappings); }
  // Whether the last "show_gateway" succeeded.
  bool gateway_available() const { return gateway_available_; }

  // Replaces an answer whole, and what is derived from it.
  void put(Answer key, mirn::json::Document answer);
  // The same with what derive() made of it, and the digest of the answer's bytes (nothing: unknown).
  void put(Answer key, mirn::json::Document answer, Derived derived, std::optional<AnswerDigest> digest = {});
  // The digest of the bytes of the answer stored, when it was given.
  std::optional<AnswerDigest> digest(Answer key) const {
    const auto it = digests_.find(key);
    return it == digests_.end() ? std::nullopt : std::optional<AnswerDigest>(it->second);
  }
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
  static mirn::json::Value find(const IdIndex& index, const std::vector<mirn::json::Value>& items, std::uint64_t id);

  // Moves what was derived for `answer` in (or empties it), and what it replaced to the spares.
  void swap_in(Answer answer, Derived derived);
  void derive_transport_links();

  // Shared with the copies of the store; never changed while stored.
  std::map<Answer, std::shared_ptr<mirn::json::Document>> answers_;
  // A copy of the store starts without spares: they are room, not data.
  struct Spares : std::map<Answer, Spare> {
    Spares() = default;
    Spares(const Spares&) : std::map<Answer, Spare>() {}
    Spares& operator=(const Spares&) {
      clear();
      return *this;
    }
    Spares(Spares&&) = default;
    Spares& operator=(Spares&&) = default;
  };
  Spares spares_;
  std::map<Answer, AnswerDigest> digests_;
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
  // Per link, its `transport_id` (no_transport when it is not an integer).
  std::vector<std::uint64_t> link_transport_ids_;
  // Scratch of derive_transport_links, kept from one answer to the next.
  std::vector<std::size_t> link_owner_;
  std::vector<std::size_t> link_counts_;
  mutable std::optional<PeerExtremes> peer_extremes_;
};

}  // namespace mirntop
