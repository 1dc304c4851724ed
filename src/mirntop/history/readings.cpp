/*
 * Holds constant tables of where each series is found in the daemon's answers, and the lookups
 * into them. Each item kind has one entry in `all`, which ties its list and key field to its gauge
 * and counter tables. One readings_of() finds entries by answer, the other by kind, and
 * series_index() numbers a kind's series, gauges first, then counters. The order of the tables
 * therefore decides those numbers.
 */
#include "mirntop/history/readings.hpp"

#include <array>

namespace mirntop::history {
namespace {

// Links and sessions measured by MMP: peers carry it in `mmp`, show_mmp in `link_layer`/`session_layer`.
constexpr std::array peer_gauges{
    Reading{Series::Srtt, {"mmp", "srtt_ms"}},
    Reading{Series::Loss, {"mmp", "smoothed_loss", "loss_rate"}},
    Reading{Series::Etx, {"mmp", "smoothed_etx", "etx"}},
    Reading{Series::Lqi, {"mmp", "lqi"}},
    Reading{Series::Goodput, {"mmp", "goodput_bps"}},
    Reading{Series::DeliveryForward, {"mmp", "delivery_ratio_forward"}},
    Reading{Series::DeliveryReverse, {"mmp", "delivery_ratio_reverse"}},
};
// Differs from the peers' table only in having Sqi where that has Lqi, so both kinds number their
// other series alike.
constexpr std::array session_gauges{
    Reading{Series::Srtt, {"mmp", "srtt_ms"}},
    Reading{Series::Loss, {"mmp", "smoothed_loss", "loss_rate"}},
    Reading{Series::Etx, {"mmp", "smoothed_etx", "etx"}},
    Reading{Series::Sqi, {"mmp", "sqi"}},
    Reading{Series::Goodput, {"mmp", "goodput_bps"}},
    Reading{Series::DeliveryForward, {"mmp", "delivery_ratio_forward"}},
    Reading{Series::DeliveryReverse, {"mmp", "delivery_ratio_reverse"}},
};
// No counters go with this table in `all`, so the kind keeps just these five series.
constexpr std::array mmp_link_gauges{
    Reading{Series::Srtt, {"link_layer", "srtt_ms"}},
    Reading{Series::Loss, {"link_layer", "smoothed_loss", "loss_rate"}},
    Reading{Series::Etx, {"link_layer", "smoothed_etx", "etx"}},
    Reading{Series::Lqi, {"link_layer", "lqi"}},
    Reading{Series::Goodput, {"link_layer", "goodput_bps"}},
};
constexpr std::array mmp_session_gauges{
    Reading{Series::Srtt, {"session_layer", "srtt_ms"}},
    Reading{Series::Loss, {"session_layer", "smoothed_loss", "loss_rate"}},
    Reading{Series::Etx, {"session_layer", "smoothed_etx", "etx"}},
    Reading{Series::Sqi, {"session_layer", "sqi"}},
};
// Running totals, not rates: 1000 followed by 1500 two seconds later makes 250 per second. Peers
// and sessions share this table after seven gauges each, so BytesSentRate has index 9 for both.
constexpr std::array traffic_counters{
    Reading{Series::PacketsSentRate, {"stats", "packets_sent"}},
    Reading{Series::PacketsRecvRate, {"stats", "packets_recv"}},
    Reading{Series::BytesSentRate, {"stats", "bytes_sent"}},
    Reading{Series::BytesRecvRate, {"stats", "bytes_recv"}},
};
// Ethernet transports count frames where the others count packets.
constexpr std::array medium_counters{
    Reading{Series::PacketsSentRate, {"stats", "packets_sent", "frames_sent"}},
    Reading{Series::PacketsRecvRate, {"stats", "packets_recv", "frames_recv"}},
    Reading{Series::BytesSentRate, {"stats", "bytes_sent"}},
    Reading{Series::BytesRecvRate, {"stats", "bytes_recv"}},
};
constexpr std::array node_gauges{
    Reading{Series::PeerCount, {"", "peer_count"}},
    Reading{Series::SessionCount, {"", "session_count"}},
    Reading{Series::LinkCount, {"", "link_count"}},
    Reading{Series::TransportCount, {"", "transport_count"}},
};
// The longest counter table, which is why it alone is checked against max_counters below.
constexpr std::array node_counters{
    Reading{Series::DeliveredPacketsRate, {"forwarding", "delivered_packets"}},
    Reading{Series::DeliveredBytesRate, {"forwarding", "delivered_bytes"}},
    Reading{Series::OriginatedPacketsRate, {"forwarding", "originated_packets"}},
    Reading{Series::OriginatedBytesRate, {"forwarding", "originated_bytes"}},
    Reading{Series::ForwardedPacketsRate, {"forwarding", "forwarded_packets"}},
    Reading{Series::ForwardedBytesRate, {"forwarding", "forwarded_bytes"}},
};

// In ItemKind order.
const std::array<ItemReadings, item_kind_count> all{{
    {ItemKind::Node, "", "", false, node_gauges, node_counters},
    {ItemKind::Peer, "peers", "npub", false, peer_gauges, traffic_counters},
    {ItemKind::Link, "links", "link_id", true, {}, medium_counters},
    {ItemKind::Transport, "transports", "transport_id", true, {}, medium_counters},
    {ItemKind::Session, "sessions", "npub", false, session_gauges, traffic_counters},
    {ItemKind::MmpLink, "peers", "display_name", false, mmp_link_gauges, {}},
    {ItemKind::MmpSession, "sessions", "display_name", false, mmp_session_gauges, {}},
}};

// Peers and sessions reach 7 + 4 = 11 series and the node 4 + 6 = 10. The other kinds have at most
// 5, so these checks cover them too.
static_assert(peer_gauges.size() + traffic_counters.size() <= max_series);
static_assert(session_gauges.size() + traffic_counters.size() <= max_series);
static_assert(node_gauges.size() + node_counters.size() <= max_series);
static_assert(node_counters.size() <= max_counters);

}  // namespace

std::span<const ItemReadings> readings_of(Answer answer) {
  switch (answer) {
    case Answer::Status:
      return {&all[0], 1};
    case Answer::Peers:
      return {&all[1], 1};
    case Answer::Links:
      return {&all[2], 1};
    case Answer::Transports:
      return {&all[3], 1};
    case Answer::Sessions:
      return {&all[4], 1};
    case Answer::Mmp:
      // One answer feeds both MMP kinds, so their entries must stay side by side in `all`.
      return {&all[5], 2};
  }
  return {};
}

const ItemReadings& readings_of(ItemKind kind) {
  // The kind's value is the index, so a kind added to ItemKind needs its entry at the same place
  // in `all`.
  return all[static_cast<std::size_t>(kind)];
}

// Nothing when the kind does not keep the series, such as Srtt for a link. A link has no gauges,
// so its BytesSentRate, the third counter, gets 2.
std::optional<std::size_t> series_index(ItemKind kind, Series series) {
  const ItemReadings& r = readings_of(kind);
  std::size_t i = 0;
  for (const auto& list : {r.gauges, r.counters}) {
    for (const Reading& reading : list) {
      if (reading.series == series) return i;
      ++i;
    }
  }
  return std::nullopt;
}

}  // namespace mirntop::history
