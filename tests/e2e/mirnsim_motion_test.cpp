// mirnsim's counters as a monitor's rates and history read them: they only grow (until a simulated
// restart), at rates of their own that change smoothly, links carry their peer's traffic and transports
// their links', and the first peer's round-trip time and loss swing from good to bad and back.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sim.hpp"

namespace {

using nlohmann::json;

const char* const kTraffic[] = {"packets_sent", "packets_recv", "bytes_sent", "bytes_recv"};

json data_of(const json& answer) {
  EXPECT_EQ(answer.value("status", ""), "ok") << answer.dump();
  return answer.contains("data") ? answer["data"] : json();
}

std::uint64_t u64(const json& v, const char* key) {
  return v.at(key).get<std::uint64_t>();
}

// What the monitor asks for on one refresh of its Peers and Transports tabs, plus the sessions.
struct Refresh {
  json status;
  std::map<std::string, json> peers;  // by npub
  std::map<std::uint64_t, json> links;
  std::map<std::uint64_t, json> transports;
  std::map<std::string, json> sessions;
};

Refresh refresh(const support::Sim& sim) {
  Refresh r;
  r.status = data_of(sim.query("show_status"));
  const json peers = data_of(sim.query("show_peers"));
  for (const json& p : peers["peers"]) r.peers[p["npub"].get<std::string>()] = p;
  const json links = data_of(sim.query("show_links"));
  for (const json& l : links["links"]) r.links[u64(l, "link_id")] = l;
  const json transports = data_of(sim.query("show_transports"));
  for (const json& t : transports["transports"]) r.transports[u64(t, "transport_id")] = t;
  const json sessions = data_of(sim.query("show_sessions"));
  for (const json& s : sessions["sessions"]) r.sessions[s["npub"].get<std::string>()] = s;
  return r;
}

std::uint64_t grown(const json& before, const json& after, const char* key) {
  const std::uint64_t a = u64(before["stats"], key), b = u64(after["stats"], key);
  EXPECT_GE(b, a) << key << " went down: " << before.dump() << " then " << after.dump();
  return b >= a ? b - a : 0;
}

TEST(MirnsimMotion, CountersGrowAtRatesOfTheirOwnAndAddUp) {
  support::Sim sim(MIRNSIM_PATH);
  const Refresh a = refresh(sim);
  for (int i = 0; i < 10; ++i) refresh(sim);
  const Refresh b = refresh(sim);
  const double secs = static_cast<double>(u64(b.status, "uptime_secs") - u64(a.status, "uptime_secs"));
  ASSERT_GT(secs, 10);

  std::vector<double> peer_rates;
  for (const auto& [npub, before] : a.peers) {
    const auto after = b.peers.find(npub);
    if (after == b.peers.end()) continue;
    std::map<std::string, std::uint64_t> delta;
    for (const char* key : kTraffic) delta[key] = grown(before, after->second, key);
    for (const char* key : {"packets_sent", "packets_recv"}) {
      EXPECT_GT(delta[key], 0U) << before["display_name"] << " " << key;
      const double rate = static_cast<double>(delta[key]) / secs;
      EXPECT_TRUE(rate >= 0.2 && rate <= 1000) << before["display_name"] << " " << key << " " << rate << "/s";
    }
    const double bytes_per_packet = static_cast<double>(delta["bytes_sent"] + delta["bytes_recv"]) /
                                    static_cast<double>(delta["packets_sent"] + delta["packets_recv"]);
    EXPECT_TRUE(bytes_per_packet >= 100 && bytes_per_packet <= 1500) << bytes_per_packet;
    peer_rates.push_back(static_cast<double>(delta["packets_sent"]) / secs);
    // Its link has carried all of its traffic, and keepalives besides (the link is asked for after it).
    const std::uint64_t link_id = u64(before, "link_id");
    ASSERT_TRUE(b.links.contains(link_id));
    for (const char* key : kTraffic)
      EXPECT_GE(u64(b.links.at(link_id)["stats"], key), u64(after->second["stats"], key));
  }
  ASSERT_GE(peer_rates.size(), 5U);
  EXPECT_GT(*std::max_element(peer_rates.begin(), peer_rates.end()),
            2 * *std::min_element(peer_rates.begin(), peer_rates.end()))
      << "every peer sends at about the same rate";

  // A transport has carried its links' traffic, and its own besides.
  std::map<std::uint64_t, std::map<std::string, std::uint64_t>> carried;
  for (const auto& [id, link] : b.links) {
    for (const char* key : kTraffic) carried[u64(link, "transport_id")][key] += u64(link["stats"], key);
  }
  for (const auto& [id, before] : a.transports) {
    const json& after = b.transports.at(id);
    for (const auto& [key, value] : before["stats"].items()) grown(before, after, key.c_str());
    const bool frames = after["type"] == "ethernet";
    for (const char* key : kTraffic) {
      std::string counter = key;
      if (frames && counter.starts_with("packets")) counter.replace(0, 7, "frames");
      EXPECT_GE(u64(after["stats"], counter.c_str()), carried[id][key]) << after["type"] << " " << counter;
    }
    EXPECT_GT(grown(before, after, "bytes_sent"), 0U);
  }

  bool some_session_moved = false;
  for (const auto& [npub, before] : a.sessions) {
    if (!b.sessions.contains(npub)) continue;
    for (const char* key : kTraffic) some_session_moved |= grown(before, b.sessions.at(npub), key) > 0;
  }
  EXPECT_TRUE(some_session_moved);
  for (const char* key : {"delivered_packets", "delivered_bytes", "originated_packets", "originated_bytes",
                          "forwarded_packets", "forwarded_bytes"}) {
    EXPECT_GT(u64(b.status["forwarding"], key), u64(a.status["forwarding"], key)) << key;
  }
}

TEST(MirnsimMotion, RatesChangeSmoothlyOverMinutes) {
  support::Sim sim(MIRNSIM_PATH);
  // show_peers alone: each request is half a second of the node's time, a window 15 s, all of them 2.5 min.
  constexpr std::size_t windows = 10;
  std::map<std::string, std::vector<std::uint64_t>> sent;  // by name: packets_sent at each window's end
  for (std::size_t window = 0; window <= windows; ++window) {
    json peers;
    for (int i = 0; i < 30; ++i) peers = data_of(sim.query("show_peers"))["peers"];
    for (const json& p : peers)
      sent[p["display_name"].get<std::string>()].push_back(u64(p["stats"], "packets_sent"));
  }
  int varied = 0, followed = 0;
  for (const auto& [name, counts] : sent) {
    // Peers that came or left on the way, and those too slow to judge, are left out.
    if (counts.size() != windows + 1 || counts.back() - counts.front() < windows * 100) continue;
    ++followed;
    std::vector<double> rates;
    for (std::size_t i = 1; i < counts.size(); ++i)
      rates.push_back(static_cast<double>(counts[i] - counts[i - 1]));
    for (std::size_t i = 1; i < rates.size(); ++i) {
      EXPECT_TRUE(rates[i] <= 1.4 * rates[i - 1] && rates[i] >= rates[i - 1] / 1.4)
          << name << ": " << rates[i - 1] << " then " << rates[i] << " packets in 15 s";
    }
    varied +=
        *std::max_element(rates.begin(), rates.end()) > 1.2 * *std::min_element(rates.begin(), rates.end());
  }
  EXPECT_GE(followed, 3);
  EXPECT_GE(varied, followed / 2 + 1) << "the rates hardly change";
}

TEST(MirnsimMotion, TheFirstPeersRoundTripTimeAndLossSwingAndComeBack) {
  support::Sim sim(MIRNSIM_PATH, {"--seed", "5"});
  std::vector<double> srtt, loss;
  for (int i = 0; i < 250; ++i) {
    const json peers = data_of(sim.query("show_peers"));
    for (const json& p : peers["peers"]) {
      if (u64(p, "link_id") != 1) continue;
      srtt.push_back(p["mmp"]["srtt_ms"].get<double>());
      loss.push_back(p["mmp"]["smoothed_loss"].get<double>());
    }
  }
  ASSERT_EQ(srtt.size(), 250U) << "the swinging peer left";
  // Good at first, bad a minute later (120 requests), good again after two.
  EXPECT_LT(srtt[0], 35);
  EXPECT_LT(loss[0], 0.005);
  EXPECT_GT(srtt[120], 110);
  EXPECT_GT(loss[120], 0.07);
  EXPECT_LT(srtt[240], 35);
  EXPECT_LT(loss[240], 0.005);
  // A few refreshes apart (five requests each) the change already shows.
  EXPECT_GT(srtt[40] - srtt[20], 10);
  EXPECT_GT(loss[40] - loss[20], 0.005);
  const json mmp = data_of(sim.query("show_mmp"));
  ASSERT_TRUE(mmp["peers"].is_array() && !mmp["peers"].empty());
}

// Round-trip time, loss and delivery ratios are smoothed estimates: a request's half second moves them by
// little, minutes of the node's time by much.
TEST(MirnsimMotion, EstimatesMoveLittleFromOneRequestToTheNextAndMuchOverMinutes) {
  support::Sim sim(MIRNSIM_PATH, {"--peers", "20"});
  std::map<std::string, std::vector<json>> seen;  // by npub: the peer's mmp in each answer
  constexpr std::size_t requests = 360;
  for (std::size_t i = 0; i < requests; ++i) {
    const json peers = data_of(sim.query("show_peers"));
    for (const json& p : peers["peers"]) {
      if (u64(p, "link_id") != 1) seen[p["npub"].get<std::string>()].push_back(p["mmp"]);
    }
  }
  int followed = 0, srtt_moved = 0, loss_moved = 0;
  for (const auto& [name, mmps] : seen) {
    if (mmps.size() != requests) continue;
    ++followed;
    double srtt_low = 1e9, srtt_high = 0, loss_low = 1, loss_high = 0;
    for (std::size_t i = 0; i < mmps.size(); ++i) {
      const double srtt = mmps[i]["srtt_ms"].get<double>(), loss = mmps[i]["smoothed_loss"].get<double>();
      srtt_low = std::min(srtt_low, srtt), srtt_high = std::max(srtt_high, srtt);
      loss_low = std::min(loss_low, loss), loss_high = std::max(loss_high, loss);
      if (i == 0) continue;
      const json& before = mmps[i - 1];
      EXPECT_LT(std::abs(srtt / before["srtt_ms"].get<double>() - 1), 0.03) << name << " at " << i;
      EXPECT_LT(std::abs(loss - before["smoothed_loss"].get<double>()), 0.003) << name << " at " << i;
      for (const char* ratio : {"delivery_ratio_forward", "delivery_ratio_reverse"}) {
        EXPECT_LT(std::abs(mmps[i][ratio].get<double>() - before[ratio].get<double>()), 0.003)
            << name << " " << ratio << " at " << i;
      }
    }
    srtt_moved += srtt_high > 1.1 * srtt_low;
    loss_moved += loss_high > loss_low + 0.002;
  }
  EXPECT_GE(followed, 10);
  EXPECT_GE(srtt_moved, followed / 2) << "round-trip times hardly change over three minutes";
  EXPECT_GE(loss_moved, followed / 2) << "losses hardly change over three minutes";
}

TEST(MirnsimMotion, ARestartSendsCountersAndUptimeBackToZero) {
  support::Sim sim(MIRNSIM_PATH, {"--restart-every", "30"});
  std::vector<json> status, first_peer;
  for (int i = 0; i < 40; ++i) {
    status.push_back(data_of(sim.query("show_status")));
    first_peer.push_back(data_of(sim.query("show_peers"))["peers"][0]);
  }
  // Requests 1..80, a status and a peer list in each round: a restart shows in the first answer after
  // requests 30 and 60, which are peer lists.
  std::vector<std::size_t> restarts, peer_drops;
  for (std::size_t i = 1; i < status.size(); ++i) {
    if (u64(status[i], "uptime_secs") < u64(status[i - 1], "uptime_secs")) restarts.push_back(i);
    if (u64(first_peer[i]["stats"], "bytes_sent") < u64(first_peer[i - 1]["stats"], "bytes_sent")) {
      peer_drops.push_back(i);
    }
  }
  ASSERT_EQ(peer_drops, (std::vector<std::size_t>{14, 29}));
  ASSERT_EQ(restarts, (std::vector<std::size_t>{15, 30}));
  for (const std::size_t i : restarts) {
    EXPECT_LT(u64(status[i], "uptime_secs"), 2U);
    EXPECT_NE(u64(status[i], "pid"), u64(status[i - 1], "pid"));
    EXPECT_LT(u64(status[i]["forwarding"], "delivered_packets"),
              u64(status[i - 1]["forwarding"], "delivered_packets"));
    // And they grow again from there.
    EXPECT_GT(u64(status[i + 5]["forwarding"], "delivered_packets"),
              u64(status[i]["forwarding"], "delivered_packets"));
    EXPECT_GT(u64(first_peer[i + 5]["stats"], "bytes_sent"), u64(first_peer[i - 1]["stats"], "bytes_sent"));
  }
}

}  // namespace
