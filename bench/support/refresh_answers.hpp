#pragma once

// The answers of one Peers refresh at a given size, for the monitor's benchmarks: peers
// with every member the views read (and both delivery ratios), one link per peer over four transports, and
// a show_status, each as the answer line the daemon sends.

#include <cstddef>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mirn/json/document.hpp"

namespace refresh_answers {

using nlohmann::json;

struct Answers {
  std::string status;
  std::string peers;
  std::string links;
  std::string transports;
};

// Peer `i` of a show_peers answer, with every member the views read but the LQI and the delivery ratios,
// which the benchmarks give as they need them.
inline json peer_element(std::size_t i) {
  return {{"display_name", fmt::format("peer-{}", i)},
          {"npub", fmt::format("npub1{:0>58}", i)},
          {"node_addr", fmt::format("{:032x}", i * 7919)},
          {"ipv6_addr", fmt::format("fd00::{:x}", i)},
          {"is_parent", i == 17},
          {"is_child", i % 9 == 0},
          {"transport_type", "udp"},
          {"transport_addr", fmt::format("10.0.{}.{}:4000", i / 256 % 256, i % 256)},
          {"direction", i % 2 ? "outbound" : "inbound"},
          {"connectivity", "direct"},
          {"link_id", 1000 + i},
          {"authenticated_at_ms", 1'700'000'000'000ULL},
          {"last_seen_ms", 1'700'000'500'000ULL},
          {"has_tree_position", true},
          {"tree_depth", i % 6},
          {"has_bloom_filter", true},
          {"filter_sequence", i},
          {"stats",
           {{"packets_sent", i * 37},
            {"packets_recv", i * 41},
            {"bytes_sent", i * 5000},
            {"bytes_recv", i * 7000}}},
          {"mmp",
           {{"mode", "full"},
            {"srtt_ms", 5.0 + static_cast<double>(i % 400) / 4.0},
            {"smoothed_loss", 0.001 * static_cast<double>(i % 50)},
            {"smoothed_etx", 1.0 + static_cast<double>(i % 10) / 10.0},
            {"goodput_bps", 1000.0 * static_cast<double>(i % 3000)}}}};
}

// The link of peer `i` (its link_id), over one of `transports` transports.
inline json link_element(std::size_t i, std::size_t transports) {
  return {{"link_id", 1000 + i},
          {"transport_id", i % transports},
          {"direction", i % 2 ? "Outbound" : "Inbound"},
          {"state", "connected"},
          {"remote_addr", fmt::format("10.0.{}.{}:4000", i / 256 % 256, i % 256)},
          {"created_at_ms", 1'700'000'000'000ULL}};
}

inline Answers make_answers(std::size_t count) {
  json peers = json::array();
  json links = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    json peer = peer_element(i);
    peer["mmp"]["lqi"] = 1.0 + static_cast<double>(i % 250) / 50.0;
    peer["mmp"]["delivery_ratio_forward"] = 0.99;
    peer["mmp"]["delivery_ratio_reverse"] = 0.98;
    peers.push_back(std::move(peer));
    links.push_back(link_element(i, 4));
  }
  json transports = json::array();
  for (std::size_t t = 0; t < 4; ++t) {
    transports.push_back({{"transport_id", t},
                          {"type", "udp"},
                          {"name", fmt::format("udp{}", t)},
                          {"mtu", 1280},
                          {"state", "running"},
                          {"stats", {{"packets_sent", 1}, {"packets_recv", 2}}}});
  }
  const json status = {{"peer_count", count},
                       {"session_count", 0},
                       {"link_count", count},
                       {"transport_count", 4},
                       {"forwarding",
                        {{"delivered_packets", 1},
                         {"delivered_bytes", 2},
                         {"originated_packets", 3},
                         {"originated_bytes", 4},
                         {"forwarded_packets", 5},
                         {"forwarded_bytes", 6}}}};
  const auto line = [](const json& data) {
    std::string text = json{{"status", "ok"}, {"data", data}}.dump();
    text.reserve(text.size() + mirn::json::readable_padding);
    return text;
  };
  return {line(status), line(json{{"peers", peers}}), line(json{{"links", links}}),
          line(json{{"transports", transports}})};
}

inline const Answers& answers(std::size_t count) {
  static std::map<std::size_t, Answers> made;
  auto it = made.find(count);
  if (it == made.end()) it = made.emplace(count, make_answers(count)).first;
  return it->second;
}

inline mirn::json::Document data_of(const std::string& line) {
  auto doc = mirn::json::Document::parse(line, line.capacity() - line.size()).value();
  const auto data = doc.root().member("data");
  return std::move(doc).narrowed(data);
}

}  // namespace refresh_answers
