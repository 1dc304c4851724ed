#pragma once

#include <cstddef>
#include <cstdint>

// What the monitor's history is made of: the daemon's answers it samples, the items they list and the
// series kept per item.
namespace mirntop::history {

// The daemon's answers that carry samples, one per command. Each is its own timeline: it advances only
// when that command's answer is recorded.
enum class Answer : std::uint8_t {
  Status,      // show_status: the node itself
  Peers,       // show_peers
  Links,       // show_links
  Transports,  // show_transports
  Sessions,    // show_sessions
  Mmp,         // show_mmp: its peers' link layer and its sessions' session layer
};
inline constexpr std::size_t answer_count = 6;

// The things a history is kept for, each named by its key in its answer.
enum class ItemKind : std::uint8_t {
  Node,        // the node (show_status); its key is empty
  Peer,        // show_peers, by `npub`
  Link,        // show_links, by `link_id`
  Transport,   // show_transports, by `transport_id`
  Session,     // show_sessions, by `npub`
  MmpLink,     // show_mmp `peers`, by `display_name` (the answer names peers no other way)
  MmpSession,  // show_mmp `sessions`, by `display_name`
};
inline constexpr std::size_t item_kind_count = 7;

// A quantity sampled per item. Gauges are the daemon's values as sent; the *Rate series are per-second
// rates of the daemon's counters, taken between an item's successive samples.
enum class Series : std::uint8_t {
  Srtt,             // srtt_ms, milliseconds
  Loss,             // smoothed_loss, else loss_rate: a ratio
  Etx,              // smoothed_etx, else etx
  Lqi,              // links: lqi
  Sqi,              // sessions: sqi
  Goodput,          // goodput_bps, bytes per second
  DeliveryForward,  // delivery_ratio_forward
  DeliveryReverse,  // delivery_ratio_reverse
  PacketsSentRate,  // packets_sent (transports: else frames_sent) per second
  PacketsRecvRate,  // packets_recv (transports: else frames_recv) per second
  BytesSentRate,    // bytes_sent per second
  BytesRecvRate,    // bytes_recv per second
  // The node: what its TUN received from the mesh (delivered) and sent into it (originated), and what it
  // forwarded for others, per second; and how many peers, sessions, links and transports it has.
  DeliveredPacketsRate,
  DeliveredBytesRate,
  OriginatedPacketsRate,
  OriginatedBytesRate,
  ForwardedPacketsRate,
  ForwardedBytesRate,
  PeerCount,
  SessionCount,
  LinkCount,
  TransportCount,
};

// The answer whose timeline an item kind is sampled on.
constexpr Answer answer_of(ItemKind kind) {
  switch (kind) {
    case ItemKind::Node:
      return Answer::Status;
    case ItemKind::Peer:
      return Answer::Peers;
    case ItemKind::Link:
      return Answer::Links;
    case ItemKind::Transport:
      return Answer::Transports;
    case ItemKind::Session:
      return Answer::Sessions;
    case ItemKind::MmpLink:
    case ItemKind::MmpSession:
      return Answer::Mmp;
  }
  return Answer::Status;
}

}  // namespace mirntop::history
