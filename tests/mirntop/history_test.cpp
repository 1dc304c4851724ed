/*
 * Feeds History a run of JSON answers at chosen times and checks the series, rates and statistics
 * it gives back for each item. The order of calls is the same throughout: begin opens a refresh
 * and its slot in the ring, record fills that slot from one answer, and series, latest and stats
 * then read back from the newest refresh. An answer or item that is missing from a refresh leaves
 * a gap in the slot instead of shifting older values. Times come in through at(), so no test waits
 * for a real clock. The longer tests keep a plain list of what was recorded and compare windows of
 * the history with it.
 */
#include "mirntop/history.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "answers.hpp"
#include "mirntop/history/sample.hpp"

namespace mirntop::history {
namespace {

using nlohmann::json;
using Clock = History::Clock;
using Slots = std::vector<std::optional<float>>;

// Counts from the clock's epoch and accepts fractions of a second, which are cut to the clock's
// own tick.
Clock::time_point at(double seconds) {
  return Clock::time_point{} +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A refresh begun at `seconds` in which each answer is fetched at that time.
void refresh(History& history, double seconds, const std::vector<std::pair<Answer, json>>& fetched) {
  // One call makes one slot, however many answers it holds. An empty or partial list is how the
  // tests leave out an answer.
  history.begin(at(seconds));
  for (const auto& [answer, data] : fetched) {
    // Held in a local so that the document is still alive while record reads from its root.
    const mirn::json::Document document = answers::document_of(data);
    history.record(answer, document.root(), at(seconds));
  }
}

// Wraps the elements in the object that a peers answer has at its top.
json peers(std::vector<json> list) {
  return {{"peers", std::move(list)}};
}
json peer(std::string npub, json stats, json mmp = nullptr) {
  // Every peer gets the same display name. Items that still keep apart therefore do so by their
  // npub.
  json p = {{"npub", std::move(npub)}, {"display_name", "a peer"}, {"stats", std::move(stats)}};
  // A null argument means that the member is left out altogether, which is not the same as an mmp
  // that is present and null.
  if (!mmp.is_null()) p["mmp"] = std::move(mmp);
  return p;
}

Slots last(const History& history, ItemRef item, Series series, std::size_t n) {
  // Filled with 99 beforehand, so a slot that series() fails to write shows up in the comparison
  // instead of passing as a gap. The newest slot is the last one.
  Slots out(n, 99.0f);
  history.series(item, series, out);
  return out;
}

// The two answers are fetched 2 seconds apart, so each expected rate is half the counter's growth:
// packets from 100 to 300 give 100 a second. A counter that stands still gives a rate of 0, which
// is not the same as having no rate.
TEST(HistoryRates, PerSecondFromTwoAnswersOfEveryCountingKind) {
  struct Case {
    const char* name;
    Answer answer;
    json first;
    json second;
    ItemRef item;
    Series series;
    double rate;
  };
  const ItemId link = ItemId::link(7);
  const ItemId ethernet = ItemId::transport(2);
  // Transports may count frames instead of packets, and both feed the same series. When both are
  // present the packets are read: 20 more in 2 seconds give 10, where the frames would have given
  // 450.
  const std::vector<Case> cases = {
      {"peer packets sent", Answer::Peers, peers({peer("npub1a", {{"packets_sent", 100}})}),
       peers({peer("npub1a", {{"packets_sent", 300}})}), ItemRef::peer("npub1a"), Series::PacketsSentRate,
       100},
      {"peer bytes received", Answer::Peers, peers({peer("npub1a", {{"bytes_recv", 1000}})}),
       peers({peer("npub1a", {{"bytes_recv", 5000}})}), ItemRef::peer("npub1a"), Series::BytesRecvRate, 2000},
      {"link bytes sent", Answer::Links, json{{"links", {{{"link_id", 7}, {"stats", {{"bytes_sent", 0}}}}}}},
       json{{"links", {{{"link_id", 7}, {"stats", {{"bytes_sent", 64}}}}}}}, link, Series::BytesSentRate, 32},
      {"ethernet frames", Answer::Transports,
       json{{"transports", {{{"transport_id", 2}, {"stats", {{"frames_recv", 10}}}}}}},
       json{{"transports", {{{"transport_id", 2}, {"stats", {{"frames_recv", 30}}}}}}}, ethernet,
       Series::PacketsRecvRate, 10},
      {"packets before frames", Answer::Transports,
       json{{"transports", {{{"transport_id", 2}, {"stats", {{"packets_sent", 5}, {"frames_sent", 0}}}}}}},
       json{{"transports", {{{"transport_id", 2}, {"stats", {{"packets_sent", 25}, {"frames_sent", 900}}}}}}},
       ethernet, Series::PacketsSentRate, 10},
      {"session bytes sent", Answer::Sessions,
       json{{"sessions", {{{"npub", "npub1s"}, {"stats", {{"bytes_sent", 10}}}}}}},
       json{{"sessions", {{{"npub", "npub1s"}, {"stats", {{"bytes_sent", 4010}}}}}}},
       ItemRef::session("npub1s"), Series::BytesSentRate, 2000},
      {"node delivered (TUN received)", Answer::Status, json{{"forwarding", {{"delivered_packets", 0}}}},
       json{{"forwarding", {{"delivered_packets", 50}}}}, ItemRef::node(), Series::DeliveredPacketsRate, 25},
      {"node originated (TUN sent)", Answer::Status, json{{"forwarding", {{"originated_bytes", 100}}}},
       json{{"forwarding", {{"originated_bytes", 100}}}}, ItemRef::node(), Series::OriginatedBytesRate, 0},
      {"node forwarded", Answer::Status, json{{"forwarding", {{"forwarded_bytes", 1}}}},
       json{{"forwarding", {{"forwarded_bytes", 2001}}}}, ItemRef::node(), Series::ForwardedBytesRate, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    History history;
    refresh(history, 10, {{c.answer, c.first}});
    EXPECT_EQ(history.latest(c.item, c.series), std::nullopt) << "one sample has no rate";
    refresh(history, 12, {{c.answer, c.second}});
    EXPECT_EQ(history.latest(c.item, c.series), c.rate);
    // The first slot stays empty for good: the rate belongs to the refresh that completed the pair
    // and is not filled in backwards.
    EXPECT_EQ(last(history, c.item, c.series, 2), (Slots{std::nullopt, static_cast<float>(c.rate)}));
  }
}

TEST(HistoryRates, TakenOverTheAnswersFetchTimesNotTheRefreshes) {
  History history;
  const auto fetch = [&](double started, double fetched, std::uint64_t sent) {
    history.begin(at(started));
    const auto document = answers::document_of(peers({peer("npub1a", {{"packets_sent", sent}})}));
    history.record(Answer::Peers, document.root(), at(fetched));
  };
  fetch(0, 0.5, 0);
  fetch(2, 2.0, 300);
  EXPECT_EQ(history.latest(ItemRef::peer("npub1a"), Series::PacketsSentRate), 200.0);
}

TEST(HistoryRates, CounterGoingDownGivesNoRateForThatStepThenResumes) {
  // The large value lies just below 2^64, where neighbouring doubles are 2048 apart. Turned into
  // doubles first, high and high - 100 would both round to 2^64 and their difference would be 0,
  // so the expected 100 needs the subtraction done on integers.
  for (const std::uint64_t high : {std::uint64_t{200}, std::uint64_t{18'446'744'073'709'551'000u}}) {
    SCOPED_TRACE(high);
    History history;
    refresh(history, 0, {{Answer::Peers, peers({peer("npub1a", {{"bytes_sent", high - 100}})})}});
    refresh(history, 1, {{Answer::Peers, peers({peer("npub1a", {{"bytes_sent", high}})})}});
    // The daemon restarted, or the counter wrapped.
    refresh(history, 2, {{Answer::Peers, peers({peer("npub1a", {{"bytes_sent", 10}})})}});
    EXPECT_EQ(history.latest(ItemRef::peer("npub1a"), Series::BytesSentRate), std::nullopt);
    // The lower counter of 10 becomes the new base: (70 - 10) over the 2 seconds from 2 to 4 is
    // 30.
    refresh(history, 4, {{Answer::Peers, peers({peer("npub1a", {{"bytes_sent", 70}})})}});
    EXPECT_EQ(last(history, ItemRef::peer("npub1a"), Series::BytesSentRate, 4),
              (Slots{std::nullopt, 100.0f, std::nullopt, 30.0f}));
  }
}

TEST(HistoryRates, NoRateWithoutTwoUsableCountersOrWithoutTimeMoving) {
  // The middle answer's counter: missing, or not a non-negative integer.
  for (const json& bad : {json(nullptr), json(-5), json(1.5), json("7")}) {
    SCOPED_TRACE(bad.dump());
    History history;
    const auto stats = [&](json counter) { return peers({peer("npub1a", {{"packets_recv", counter}})}); };
    refresh(history, 0, {{Answer::Peers, stats(10)}});
    refresh(history, 1,
            {{Answer::Peers, bad.is_null() ? peers({peer("npub1a", json::object())}) : stats(bad)}});
    refresh(history, 2, {{Answer::Peers, stats(20)}});
    refresh(history, 3, {{Answer::Peers, stats(25)}});
    // The peer was listed at second 1 but without a usable counter, and that breaks the pair. The
    // 20 at second 2 is not measured against the 10 at second 0, so the next rate is (25 - 20) / 1
    // = 5.
    EXPECT_EQ(last(history, ItemRef::peer("npub1a"), Series::PacketsRecvRate, 4),
              (Slots{std::nullopt, std::nullopt, std::nullopt, 5.0f}));
  }
  // The same fetch time twice, then an earlier one.
  History history;
  for (const double seconds : {5.0, 5.0, 4.0}) {
    history.begin(at(seconds));
    const auto document = answers::document_of(peers({peer("npub1a", {{"packets_recv", seconds * 100}})}));
    history.record(Answer::Peers, document.root(), at(seconds));
    EXPECT_EQ(history.latest(ItemRef::peer("npub1a"), Series::PacketsRecvRate), std::nullopt) << seconds;
  }
}

// Covers where each gauge is read from in three kinds of answer. Peers and sessions hold their
// metrics in mmp, while the Mmp answer nests them under link_layer and session_layer and names its
// items by display_name.
TEST(HistoryGauges, ReadAsTheViewsReadThemAndKeptToTheRingsPrecision) {
  History history;
  // Both loss values are given and they differ, so the expectation of 0.01 shows that the smoothed
  // one is preferred.
  const json mmp = {
      {"srtt_ms", 12.3456},  {"smoothed_loss", 0.01},         {"loss_rate", 0.5}, {"etx", 1.25}, {"lqi", 3},
      {"goodput_bps", 1500}, {"delivery_ratio_forward", 0.97}};
  const json no_smoothed = {{"smoothed_loss", nullptr}, {"loss_rate", 0.5}};
  refresh(
      history, 0,
      {{Answer::Peers,
        peers({peer("npub1a", json::object(), mmp), peer("npub1b", json::object(), no_smoothed)})},
       {Answer::Sessions,
        {{"sessions", {{{"npub", "npub1s"}, {"mmp", {{"sqi", 2.5}, {"loss_rate", 0.25}}}}}}}},
       {Answer::Mmp,
        {{"peers", {{{"display_name", "alpha"}, {"link_layer", {{"srtt_ms", 40}, {"smoothed_etx", 1.5}}}}}},
         {"sessions", {{{"display_name", "beta"}, {"session_layer", {{"sqi", 0.75}}}}}}}}});
  const ItemRef a = ItemRef::peer("npub1a");
  // The newest value is kept as a float, finer than the ring but coarser than the JSON's double.
  // Comparing with a plain 12.3456 would fail, hence the cast from the float literal. Values such
  // as 1.25 are exact in either type and need no cast.
  EXPECT_EQ(history.latest(a, Series::Srtt), static_cast<double>(12.3456f));
  EXPECT_EQ(history.latest(a, Series::Loss), static_cast<double>(0.01f));
  EXPECT_EQ(history.latest(a, Series::Etx), 1.25);
  EXPECT_EQ(history.latest(a, Series::Lqi), 3.0);
  EXPECT_EQ(history.latest(a, Series::Goodput), 1500.0);
  EXPECT_EQ(history.latest(a, Series::DeliveryForward), static_cast<double>(0.97f));
  EXPECT_EQ(history.latest(a, Series::DeliveryReverse), std::nullopt);
  EXPECT_EQ(history.latest(a, Series::Sqi), std::nullopt) << "peers have no SQI";
  // A smoothed loss that is there but no number hides the raw one, as in the tables.
  EXPECT_EQ(history.latest(ItemRef::peer("npub1b"), Series::Loss), std::nullopt);
  EXPECT_EQ(history.latest(ItemRef::session("npub1s"), Series::Sqi), 2.5);
  // This session has no smoothed loss at all, so the raw rate is used.
  EXPECT_EQ(history.latest(ItemRef::session("npub1s"), Series::Loss), 0.25);
  EXPECT_EQ(history.latest(ItemRef::mmp_link("alpha"), Series::Srtt), 40.0);
  // The link layer calls the member smoothed_etx where a peer's mmp calls it etx. Both end up in
  // the same series.
  EXPECT_EQ(history.latest(ItemRef::mmp_link("alpha"), Series::Etx), 1.5);
  EXPECT_EQ(history.latest(ItemRef::mmp_session("beta"), Series::Sqi), 0.75);

  // The ring keeps 8 bits of precision; the current value of stats() is exact and within min and max.
  const Slots srtt = last(history, a, Series::Srtt, 1);
  ASSERT_TRUE(srtt[0]);
  // Between 8 and 16 a value with 8 significant bits moves in steps of 1/16. The neighbours of
  // 12.3456 are 12.3125 and 12.375, so the stored one cannot equal it.
  EXPECT_NE(*srtt[0], 12.3456f);
  EXPECT_NEAR(*srtt[0], 12.3456, 12.3456 / 256);
  const SeriesStats stats = history.stats(a, Series::Srtt, 10);
  EXPECT_EQ(stats.current, 12.3456f);
  // The exact current value widens the range. Taken from the rounded ring value alone, the range
  // would not contain the current value.
  EXPECT_EQ(stats.min, 12.3456f);
  EXPECT_EQ(stats.max, 12.3456f);
  EXPECT_EQ(stats.samples, 1u);
}

// Members as a daemon's JSON text may repeat them: the last one counts, for the key and at every level.
TEST(HistoryGauges, OfRepeatedMembersTheLastCounts) {
  History history;
  history.begin(at(0));
  // Parsed from text, because an object built with the json type holds each key once and could not
  // express the repeats.
  const auto document = mirn::json::Document::parse(R"({"peers": [
      {"npub": "npub1x", "mmp": {"srtt_ms": 1, "lqi": 3}, "npub": "npub1a", "mmp": {"srtt_ms": 5, "srtt_ms": 6}},
      {"npub": "npub1b", "mmp": {"srtt_ms": 7}, "mmp": 3},
      {"npub": "npub1c", "mmp": {"loss_rate": 0.5, "srtt_ms": 9}}]})");
  ASSERT_TRUE(document);
  history.record(Answer::Peers, document->root(), at(0));
  EXPECT_FALSE(history.contains(ItemRef::peer("npub1x")));
  EXPECT_EQ(history.latest(ItemRef::peer("npub1a"), Series::Srtt), 6.0);
  // The last mmp replaces the earlier one as a whole. The two are not merged, so the lqi of the
  // first is gone.
  EXPECT_EQ(history.latest(ItemRef::peer("npub1a"), Series::Lqi), std::nullopt);
  EXPECT_FALSE(history.contains(ItemRef::peer("npub1b"))) << "its last mmp is no object";
  // No member of the answer is a smoothed loss: the raw one is read.
  EXPECT_EQ(history.latest(ItemRef::peer("npub1c"), Series::Loss), 0.5);
  EXPECT_EQ(history.latest(ItemRef::peer("npub1c"), Series::Srtt), 9.0);
}

// The tolerance of value / 256 is half a step at 8 significant bits. For zero it is zero, so both
// zeros must come back exactly.
TEST(HistorySample, RoundsToEightBitsAndNeverMakesAnInfinity) {
  for (const double value : {0.0, -0.0, 1.0, 0.1, 3.14159, 1e-30, 123456789.0, -42.5}) {
    const auto decoded = sample::decode(sample::encode(value));
    ASSERT_TRUE(decoded) << value;
    EXPECT_NEAR(*decoded, value, std::abs(value) / 256) << value;
  }
  // 3.4e38 still fits in a float, but the largest finite value with 8 significant bits is about
  // 3.389e38, and rounding to the nearest would go up to 2^128, an infinity. Such values must come
  // back finite and with their sign.
  for (const double huge : {3.4e38, 1e300, -1e300}) {
    const auto decoded = sample::decode(sample::encode(huge));
    ASSERT_TRUE(decoded) << huge;
    EXPECT_TRUE(std::isfinite(*decoded)) << huge;
    EXPECT_EQ(std::signbit(*decoded), std::signbit(huge));
  }
  // Input that is not finite reads back as no sample, just like a gap.
  for (const double none : {NAN, INFINITY, -INFINITY})
    EXPECT_EQ(sample::decode(sample::encode(none)), std::nullopt);
}

TEST(HistoryRing, KeepsCapacitySlotsDroppingTheOldest) {
  // Six refreshes go into four slots, so the values 1 and 2 have been dropped. A window longer
  // than the ring is padded with gaps at its old end, both for values and for refresh times.
  History history(4);
  for (int i = 1; i <= 6; ++i) {
    refresh(history, i, {{Answer::Peers, peers({peer("npub1a", json::object(), {{"srtt_ms", i}})})}});
  }
  EXPECT_EQ(last(history, ItemRef::peer("npub1a"), Series::Srtt, 6),
            (Slots{std::nullopt, std::nullopt, 3.0f, 4.0f, 5.0f, 6.0f}));
  std::vector<std::optional<Clock::time_point>> times(5);
  history.refresh_times(times);
  EXPECT_EQ(times, (std::vector<std::optional<Clock::time_point>>{std::nullopt, at(3), at(4), at(5), at(6)}));
  const SeriesStats stats = history.stats(ItemRef::peer("npub1a"), Series::Srtt, 100);
  EXPECT_EQ(stats.current, 6.0f);
  EXPECT_EQ(stats.min, 3.0f);
  EXPECT_EQ(stats.max, 6.0f);
  // Asking for 100 refreshes still counts only the four samples held.
  EXPECT_EQ(stats.samples, 4u);
  // A window of 2 covers just the values 5 and 6, so the minimum follows the window and not the
  // whole ring.
  EXPECT_EQ(history.stats(ItemRef::peer("npub1a"), Series::Srtt, 2).min, 5.0f);
}

// Two kinds of gap lie side by side: at second 1 the answer came without npub1b, and at second 2
// there was no peers answer at all. In the values they look alike; fetch_times tells them apart,
// since it has a time for the first and none for the second.
TEST(HistoryRing, AnswerNotFetchedOrItemMissingLeavesAGap) {
  History history(4);
  const auto srtt = [](double value) { return json{{"srtt_ms", value}}; };
  const auto status = [](int peer_count) { return json{{"peer_count", peer_count}}; };
  refresh(history, 0,
          {{Answer::Status, status(2)},
           {Answer::Peers,
            peers({peer("npub1a", json::object(), srtt(1)), peer("npub1b", json::object(), srtt(10))})}});
  refresh(history, 1,
          {{Answer::Status, status(2)}, {Answer::Peers, peers({peer("npub1a", json::object(), srtt(2))})}});
  refresh(history, 2, {{Answer::Status, status(2)}});  // another tab: no show_peers
  refresh(history, 3,
          {{Answer::Status, status(2)},
           {Answer::Peers,
            peers({peer("npub1a", json::object(), srtt(4)), peer("npub1b", json::object(), srtt(40))})}});
  EXPECT_EQ(last(history, ItemRef::peer("npub1a"), Series::Srtt, 4), (Slots{1.0f, 2.0f, std::nullopt, 4.0f}));
  EXPECT_EQ(last(history, ItemRef::peer("npub1b"), Series::Srtt, 4),
            (Slots{10.0f, std::nullopt, std::nullopt, 40.0f}));
  // The node's series is fed by the status answer and has no gap, though the peers around it do.
  EXPECT_EQ(last(history, ItemRef::node(), Series::PeerCount, 4), (Slots{2.0f, 2.0f, 2.0f, 2.0f}));
  std::vector<std::optional<Clock::time_point>> fetched(4);
  history.fetch_times(Answer::Peers, fetched);
  EXPECT_EQ(fetched, (std::vector<std::optional<Clock::time_point>>{at(0), at(1), std::nullopt, at(3)}));

  // Away for longer than the ring: the slots it wrote before are not read as new ones.
  refresh(history, 4, {{Answer::Status, status(1)}});
  refresh(history, 5, {{Answer::Status, status(1)}});
  refresh(history, 6, {{Answer::Status, status(1)}});
  // The window now covers the refreshes at seconds 3 to 6, so the 40 is the oldest slot and about
  // to drop out.
  EXPECT_EQ(last(history, ItemRef::peer("npub1b"), Series::Srtt, 4),
            (Slots{40.0f, std::nullopt, std::nullopt, std::nullopt}));
  // The jump from second 6 to second 9 makes no extra slots, because the ring counts refreshes and
  // not seconds.
  refresh(history, 9, {{Answer::Peers, peers({peer("npub1b", json::object(), srtt(90))})}});
  EXPECT_EQ(last(history, ItemRef::peer("npub1b"), Series::Srtt, 4),
            (Slots{std::nullopt, std::nullopt, std::nullopt, 90.0f}));
  EXPECT_EQ(last(history, ItemRef::node(), Series::PeerCount, 4), (Slots{1.0f, 1.0f, 1.0f, std::nullopt}));
  // The last known count of 1 is not carried forward: latest speaks of the newest refresh, and
  // that one had no status.
  EXPECT_EQ(history.latest(ItemRef::node(), Series::PeerCount), std::nullopt);
}

// One answer supplies both plain counts and counters. The counts have a value from the first
// refresh on, while the rates start at the second.
TEST(HistoryNode, SeriesOfTheNodeFromItsStatus) {
  History history;
  const auto status = [](int peers, int sessions, std::uint64_t delivered, std::uint64_t originated) {
    return json{{"peer_count", peers},
                {"session_count", sessions},
                {"link_count", peers},
                {"transport_count", 2},
                {"forwarding", {{"delivered_bytes", delivered}, {"originated_bytes", originated}}}};
  };
  refresh(history, 0, {{Answer::Status, status(3, 1, 1000, 500)}});
  refresh(history, 1, {{Answer::Status, status(4, 1, 3000, 500)}});
  refresh(history, 2, {{Answer::Status, status(6, 2, 4000, 900)}});
  const ItemRef node = ItemRef::node();
  EXPECT_EQ(last(history, node, Series::PeerCount, 3), (Slots{3.0f, 4.0f, 6.0f}));
  EXPECT_EQ(last(history, node, Series::SessionCount, 3), (Slots{1.0f, 1.0f, 2.0f}));
  EXPECT_EQ(last(history, node, Series::TransportCount, 3), (Slots{2.0f, 2.0f, 2.0f}));
  EXPECT_EQ(last(history, node, Series::DeliveredBytesRate, 3), (Slots{std::nullopt, 2000.0f, 1000.0f}));
  // 500 to 500 gives 0, then 500 to 900 gives 400.
  EXPECT_EQ(last(history, node, Series::OriginatedBytesRate, 3), (Slots{std::nullopt, 0.0f, 400.0f}));
  // The status has no forwarded_bytes, so the series reads as gaps rather than zeros.
  EXPECT_EQ(last(history, node, Series::ForwardedBytesRate, 3), (Slots(3, std::nullopt)));
  const SeriesStats delivered = history.stats(node, Series::DeliveredBytesRate, 600);
  EXPECT_EQ(delivered.current, 1000.0f);
  EXPECT_EQ(delivered.max, 2000.0f);
  // Three refreshes but two samples: the slot without a rate is not counted.
  EXPECT_EQ(delivered.samples, 2u);
}

// Uses the default limits of History. npub1a is last listed at second 0, is still held at second
// 600 and is dropped at 601, so the time away must exceed the limit and not merely reach it.
TEST(HistoryForget, ItemGoneForTenMinutesIsForgotten) {
  History history;
  const json srtt = {{"srtt_ms", 5}};
  const auto both =
      peers({peer("npub1a", {{"packets_sent", 100}}, srtt), peer("npub1b", {{"packets_sent", 1}}, srtt)});
  refresh(history, 0, {{Answer::Peers, both}});
  // Taken while both peers are held, to show later that forgetting one gives its memory back.
  const std::size_t with_both = history.bytes_used();
  for (int minute = 1; minute <= 10; ++minute) {
    refresh(history, minute * 60.0, {{Answer::Peers, peers({peer("npub1b", {{"packets_sent", 1}})})}});
  }
  EXPECT_TRUE(history.contains(ItemRef::peer("npub1a"))) << "gone for exactly ten minutes";
  refresh(history, 601, {{Answer::Peers, peers({peer("npub1b", {{"packets_sent", 1}})})}});
  EXPECT_FALSE(history.contains(ItemRef::peer("npub1a")));
  EXPECT_TRUE(history.contains(ItemRef::peer("npub1b")));
  EXPECT_EQ(history.item_count(ItemKind::Peer), 1u);
  EXPECT_LT(history.bytes_used(), with_both);

  // Back again, it starts afresh: no rate against the counters of before.
  refresh(history, 602, {{Answer::Peers, both}});
  EXPECT_EQ(history.latest(ItemRef::peer("npub1a"), Series::PacketsSentRate), std::nullopt);
  // npub1b was there throughout with a counter of 1, so its rate is a true 0, in contrast to the
  // missing rate of the peer that returned.
  EXPECT_EQ(history.latest(ItemRef::peer("npub1b"), Series::PacketsSentRate), 0.0);

  // Not fetched at all for ten minutes counts as gone too.
  refresh(history, 1203, {{Answer::Status, json::object()}});
  EXPECT_EQ(history.item_count(ItemKind::Peer), 0u);
}

TEST(HistoryItems, ManyItemsKeepTheirOwnRingsAndReusedPlacesStartEmpty) {
  // A value of its own for each peer and refresh, exact at the ring's precision.
  const auto value = [](int peer, int round) {
    // The factor runs from 128 to 255, which fits in 8 bits, so nothing is lost in the ring. The
    // exponent keeps values apart: the peer adds at most 7 and each round adds 10. Peer 300 in
    // round 1, for example, gets 172 * 2^12 = 704512.
    return std::ldexp(128 + peer % 128, peer / 128 + 10 * round);
  };
  const auto listing = [&](int from, int to, int round) {
    std::vector<json> list;
    // Takes peers from `from` up to but not including `to`, so the ranges used below meet without
    // overlapping.
    for (int i = from; i < to; ++i) {
      list.push_back(peer(fmt::format("npub{}", i), json::object(), {{"srtt_ms", value(i, round)}}));
    }
    return peers(std::move(list));
  };
  // The slots of a peer, given the round each of them was listed in.
  const auto slots = [&](int peer, std::vector<std::optional<int>> rounds) {
    Slots out;
    for (const auto round : rounds) {
      out.push_back(round ? std::optional(static_cast<float>(value(peer, *round))) : std::nullopt);
    }
    return out;
  };
  // Three slots and a limit of 5 seconds. The first 300 peers are last listed at second 1, so by
  // 6.5 they have been away for 5.5 seconds and are dropped in the same refresh that brings 300
  // new ones.
  History history(3, std::chrono::seconds(5));
  refresh(history, 0, {{Answer::Peers, listing(0, 600, 0)}});
  refresh(history, 1, {{Answer::Peers, listing(0, 600, 1)}});
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(last(history, ItemRef::peer(fmt::format("npub{}", i)), Series::Srtt, 3),
              slots(i, {std::nullopt, 0, 1}))
        << i;
  }
  // The first 300 go; 300 others take their places.
  refresh(history, 2, {{Answer::Peers, listing(300, 600, 2)}});
  refresh(history, 6.5, {{Answer::Peers, listing(300, 900, 3)}});
  EXPECT_EQ(history.item_count(ItemKind::Peer), 600u);
  for (int i = 300; i < 900; ++i) {
    ASSERT_EQ(last(history, ItemRef::peer(fmt::format("npub{}", i)), Series::Srtt, 3),
              i < 600 ? slots(i, {1, 2, 3}) : slots(i, {std::nullopt, std::nullopt, 3}))
        << i;
  }
}

// Over many blocks of refreshes (packed once closed), with gaps of every kind: what a window reads is
// what was recorded, wherever it starts and ends, and a copy reads the same.
TEST(HistoryBlocks, WindowsAcrossClosedBlocksReadWhatWasRecorded) {
  constexpr std::size_t capacity = 100;
  constexpr int refreshes = 260;
  // The limit of an hour is far above the longest absence, so no item is forgotten here and the
  // gaps stay gaps within one and the same item.
  History history(capacity, std::chrono::hours(1));
  // Per item, the value recorded in each refresh (at the ring's precision), or nothing.
  std::vector<Slots> recorded(2);
  // Moves in quarter steps between 18 and 45. Below 64 such values are exact at 8 significant
  // bits, so the exact current value that stats() mixes into min and max equals the one in the
  // ring. The first three values are 20, 28.25 and 36.5.
  const auto wander = [](int r) { return 20.0 + (r * 37 % 101) * 0.25 - (r % 3); };
  const auto check = [&](const History& h, int newest) {
    for (std::size_t item = 0; item < recorded.size(); ++item) {
      const ItemRef ref = ItemRef::peer(item == 0 ? "npub1wander" : "npub1steady");
      // The last window is longer than the ring and tests the padding; the others end inside, on
      // or beyond a multiple of 32.
      for (const std::size_t window : {1u, 12u, 33u, 64u, 100u, 130u}) {
        Slots expected(window);
        SeriesStats stats;
        for (std::size_t back = 0; back < window; ++back) {
          const int r = newest - static_cast<int>(back);
          // Refreshes before the first, and those that have already left the ring, stay empty in
          // the expected window.
          if (r < 0 || back >= capacity) continue;
          const auto value = recorded[item][static_cast<std::size_t>(r)];
          // The window is walked from the newest back, while series() gives the oldest first,
          // hence the reversed index.
          expected[window - 1 - back] = value;
          if (!value) continue;
          stats.min = std::min(stats.min.value_or(*value), *value);
          stats.max = std::max(stats.max.value_or(*value), *value);
          ++stats.samples;
        }
        ASSERT_EQ(last(h, ref, Series::Srtt, window), expected) << item << " " << newest << " " << window;
        const SeriesStats got = h.stats(ref, Series::Srtt, window);
        EXPECT_EQ(got.min, stats.min) << item << " " << newest << " " << window;
        EXPECT_EQ(got.max, stats.max) << item << " " << newest << " " << window;
        EXPECT_EQ(got.samples, stats.samples) << item << " " << newest << " " << window;
      }
    }
  };
  for (int r = 0; r < refreshes; ++r) {
    // The wandering peer misses every seventh answer; the steady one is gone for 40 refreshes; every
    // 50th refresh show_peers is not fetched at all.
    const bool fetched = r % 50 != 49;
    const bool wander_listed = fetched && r % 7 != 3;
    const bool steady_listed = fetched && (r < 90 || r >= 130);
    std::vector<json> list;
    if (wander_listed) list.push_back(peer("npub1wander", json::object(), {{"srtt_ms", wander(r)}}));
    if (steady_listed) list.push_back(peer("npub1steady", json::object(), {{"srtt_ms", 5}}));
    // Both lists get exactly one entry per refresh, gaps included, so that the refresh number can
    // serve as the index.
    recorded[0].push_back(wander_listed ? sample::decode(sample::encode(wander(r))) : std::nullopt);
    recorded[1].push_back(steady_listed ? std::optional(5.0f) : std::nullopt);
    if (fetched) {
      refresh(history, r, {{Answer::Peers, peers(std::move(list))}});
    } else {
      // The status is an empty object. The refresh still takes up a slot in the ring but adds no
      // value for the peers.
      refresh(history, r, {{Answer::Status, json::object()}});
    }
    // Checks right before, at and right after each multiple of 32 refreshes, and at the end, since
    // comparing all windows after every refresh would add little.
    if (r % 32 <= 1 || r % 32 == 31 || r == refreshes - 1) check(history, r);
  }
  check(History(history), refreshes - 1);
  EXPECT_EQ(history.latest(ItemRef::peer("npub1wander"), Series::Srtt), wander(refreshes - 1));
}

// A forgotten item's closed blocks go with it: an item taking its place reads only its own.
TEST(HistoryBlocks, AReusedPlaceHoldsNothingOfTheForgottenItemsBlocks) {
  // The ring holds 200 slots and the test makes 140 refreshes, so nothing leaves it by age. If any
  // slot of the old peer were still read, its values of 100 to 169 would show up in the last
  // window.
  History history(200, std::chrono::seconds(20));
  for (int r = 0; r < 70; ++r) {
    refresh(history, r,
            {{Answer::Peers, peers({peer("npub1gone", json::object(), {{"srtt_ms", 100 + r}})})}});
  }
  const std::size_t with_blocks = history.bytes_used();
  // The old peer is last seen at second 69, so with the limit of 20 seconds it goes during these
  // refreshes, while its slots would still be well inside the ring.
  for (int r = 70; r < 100; ++r) refresh(history, r, {{Answer::Status, json::object()}});
  EXPECT_FALSE(history.contains(ItemRef::peer("npub1gone")));
  EXPECT_LT(history.bytes_used(), with_blocks);
  for (int r = 100; r < 140; ++r) {
    refresh(history, r, {{Answer::Peers, peers({peer("npub1new", json::object(), {{"srtt_ms", 7}})})}});
  }
  Slots expected(200, std::nullopt);
  // Only the 40 refreshes from 100 to 139 listed the new peer.
  std::fill(expected.end() - 40, expected.end(), 7.0f);
  EXPECT_EQ(last(history, ItemRef::peer("npub1new"), Series::Srtt, 200), expected);
  EXPECT_EQ(history.stats(ItemRef::peer("npub1new"), Series::Srtt, 200).samples, 40u);
}

// Items of every phase (their blocks close at different refreshes), moving, missing now and then, some
// forgotten and their places taken, their closed blocks packed in turns or not: every window reads what
// was recorded, and a copy reads the same.
TEST(HistoryBlocks, ItemsOfEveryPhaseReadWhatWasRecorded) {
  constexpr std::size_t capacity = 100;
  constexpr int items = 70;
  constexpr int refreshes = 230;
  History history(capacity, std::chrono::seconds(10));
  // The generation is part of the key, so the item that comes later is a new one to the history
  // and not the old one returning.
  const auto name = [](int item, int generation) { return fmt::format("npub{}-{}", item, generation); };
  // Items 0-19 leave for good at refresh 100 and others take their places from 120 on.
  const auto generation = [](int item, int r) { return item < 20 && r >= 120 ? 1 : 0; };
  const auto listed = [&](int item, int r) {
    if (item < 20 && r >= 100 && r < 120) return false;
    // Each item misses every eleventh refresh, shifted by its number, so in one refresh some items
    // are absent while their neighbours are present.
    return (r + item) % 11 != 5;
  };
  // Half steps up to 93, exact at 8 significant bits. Items differ in their base and in how fast
  // they cycle, so mixed-up places would show.
  const auto value = [](int item, int r) { return 10.0 + item + (r * (item + 3) % 29) * 0.5; };
  std::map<std::string, Slots> recorded;
  const auto check = [&](const History& h, int newest) {
    for (int item = 0; item < items; ++item) {
      const std::string key = name(item, generation(item, newest));
      // Forgotten ten seconds after they left.
      const bool forgotten = item < 20 && newest >= 110 && newest < 120;
      // Slots(refreshes) is nothing but gaps. The values from before refresh 100 are still in the
      // list and would fall inside the window, but a forgotten key has to read as if it had never
      // been recorded.
      const Slots& values = forgotten ? Slots(refreshes) : recorded[key];
      for (const std::size_t window : {1u, 7u, 32u, 45u, 100u}) {
        Slots expected(window);
        for (std::size_t back = 0; back < window && back < capacity; ++back) {
          const int r = newest - static_cast<int>(back);
          if (r >= 0) expected[window - 1 - back] = values[static_cast<std::size_t>(r)];
        }
        ASSERT_EQ(last(h, ItemRef::peer(key), Series::Srtt, window), expected)
            << key << " " << newest << " " << window;
      }
    }
  };
  for (int r = 0; r < refreshes; ++r) {
    std::vector<json> list;
    for (int item = 0; item < items; ++item) {
      // Every name gets a gap first, and the names listed in this refresh have it replaced below.
      // This keeps the lists of both generations as long as the number of refreshes.
      for (int g = 0; g < 2; ++g) recorded[name(item, g)].push_back(std::nullopt);
      if (!listed(item, r)) continue;
      const std::string key = name(item, generation(item, r));
      list.push_back(peer(key, json::object(), {{"srtt_ms", value(item, r)}}));
      recorded[key].back() = sample::decode(sample::encode(value(item, r)));
    }
    // Some of the closed blocks packed in turns, the others by the record or the next refresh.
    history.begin(at(r));
    // Asks for 0, 1 or 2 blocks in turn, between begin and record. What is read must not depend on
    // how far the packing has got.
    history.pack_closed(static_cast<std::size_t>(r % 3));
    const mirn::json::Document document = answers::document_of(peers(std::move(list)));
    history.record(Answer::Peers, document.root(), at(r));
    // 119 and 121 stand on either side of the return at 120: the last refresh in which the first
    // 20 items are gone, and one in which their successors have just started.
    if (r % 16 == 0 || r % 32 == 31 || r % 7 == 2 || r == 119 || r == 121 || r == refreshes - 1)
      check(history, r);
  }
  EXPECT_FALSE(history.contains(ItemRef::peer(name(0, 0))));
  check(History(history), refreshes - 1);
}

// A record in parts is the record at once; one left unfinished leaves the items it did not reach with a
// gap in that refresh, their rates taken next time over the time since their last sample.
TEST(HistoryRecordInParts, PartsMakeTheWholeAndAnUnfinishedOneLeavesGaps) {
  // The counters grow by 100 * (i + 1) per round, so each peer has a rate of its own. Reversing
  // the order shows that elements are matched to items by key and not by position.
  const auto listing = [](int round, bool reversed) {
    std::vector<json> list;
    for (int i = 0; i < 10; ++i) {
      list.push_back(peer(fmt::format("npub{}", i), {{"packets_sent", 100 * round * (i + 1)}},
                          {{"srtt_ms", 10 * round + i}}));
    }
    if (reversed) std::reverse(list.begin(), list.end());
    return peers(std::move(list));
  };
  const auto record_in_parts = [](History& history, const json& data, double seconds, std::size_t part,
                                  std::size_t stop_at) {
    const mirn::json::Document document = answers::document_of(data);
    // The readout is taken from the history, filled from the answer, recorded piece by piece and
    // handed back at the end, also when recording stops early.
    Readout readout = history.take_readout(Answer::Peers);
    read_out(Answer::Peers, document.root(), readout);
    std::size_t from = 0;
    while (from < stop_at) from = history.record(readout, at(seconds), from, std::min(part, stop_at - from));
    history.keep_readout(std::move(readout));
  };
  History whole(5);
  for (const std::size_t part : {1u, 3u, 10u, 64u}) {
    History parts(5);
    for (int round = 0; round < 3; ++round) {
      // The reference is built once, during the first pass, and then serves all part sizes.
      if (part == 1) refresh(whole, round, {{Answer::Peers, listing(round, round == 2)}});
      parts.begin(at(round));
      record_in_parts(parts, listing(round, round == 2), round, part, 10);
    }
    for (int i = 0; i < 10; ++i) {
      const std::string key = fmt::format("npub{}", i);
      const ItemRef item = ItemRef::peer(key);
      for (const Series series : {Series::Srtt, Series::PacketsSentRate}) {
        EXPECT_EQ(last(parts, item, series, 4), last(whole, item, series, 4)) << part << " " << i;
      }
    }
  }

  // Left after four of ten elements (the answer's order reversed from then on), then whole again.
  History history(5);
  for (int round = 0; round < 2; ++round) refresh(history, round, {{Answer::Peers, listing(round, false)}});
  history.begin(at(2));
  // Two parts of two elements. In the reversed order these are the peers 9, 8, 7 and 6.
  record_in_parts(history, listing(2, true), 2, 2, 4);
  EXPECT_TRUE(history.latest(ItemRef::peer("npub9"), Series::Srtt));
  EXPECT_FALSE(history.latest(ItemRef::peer("npub0"), Series::Srtt)) << "not reached in this refresh";
  refresh(history, 3, {{Answer::Peers, listing(3, true)}});
  for (int i = 0; i < 10; ++i) {
    const std::string key = fmt::format("npub{}", i);
    const ItemRef item = ItemRef::peer(key);
    const bool reached = i >= 6;
    const auto srtt = [&](int round) { return std::optional(static_cast<float>(10 * round + i)); };
    EXPECT_EQ(last(history, item, Series::Srtt, 4),
              (Slots{srtt(0), srtt(1), reached ? srtt(2) : std::nullopt, srtt(3)}))
        << i;
    // 100 * (i + 1) packets a second, over one refresh or two.
    EXPECT_EQ(history.latest(item, Series::PacketsSentRate), 100.0 * (i + 1)) << i;
  }
}

TEST(HistoryItems, KeysAndElementsAsTheDaemonMaySendThem) {
  History history;
  const mirn::json::Document before_begin =
      answers::document_of(peers({peer("npub1a", {{"packets_sent", 1}})}));
  // Recorded with no refresh begun. The values have no slot to go to, and the call must leave
  // nothing behind.
  history.record(Answer::Peers, before_begin.root(), at(0));
  EXPECT_FALSE(history.contains(ItemRef::peer("npub1a"))) << "no slot before the first refresh";

  // One refresh with everything malformed at once: elements without a usable key or without
  // values, a list that is text, and top levels that are not objects. None of it may stop the good
  // elements beside it from being recorded.
  refresh(
      history, 1,
      {{Answer::Peers, peers({json{{"stats", {{"packets_sent", 1}}}},                 // no key
                              json{{"npub", 5}, {"stats", {{"packets_sent", 1}}}},    // a key of another type
                              json("not an object"), peer("npub1c", json::object()),  // nothing to sample
                              peer("npub1d", {{"packets_sent", 1}}), peer("npub1d", {{"packets_sent", 9}})})},
       {Answer::Links,
        {{"links",
          {{{"link_id", 7}, {"stats", {{"bytes_sent", 1}}}},
           {{"link_id", "8"}, {"stats", {{"bytes_sent", 1}}}},
           {{"link_id", 9}, {"state", "connected"}}}}}},
       {Answer::Transports, {{"transports", "not an array"}}},
       {Answer::Sessions, json("not an object")},
       {Answer::Status, json::array()}});
  EXPECT_EQ(history.item_count(ItemKind::Peer), 1u);
  EXPECT_TRUE(history.contains(ItemRef::peer("npub1d")));
  EXPECT_FALSE(history.contains(ItemRef::peer("npub1c"))) << "an item is kept from its first value";
  EXPECT_TRUE(history.contains(ItemId::link(7)));
  EXPECT_FALSE(history.contains(ItemId::link(8))) << "a link id given as text is no link id";
  EXPECT_FALSE(history.contains(ItemId::link(9)));
  EXPECT_EQ(history.item_count(ItemKind::Transport), 0u);
  EXPECT_EQ(history.item_count(ItemKind::Session), 0u);
  // The status was an array and gave no value, so not even the node exists as an item yet.
  EXPECT_FALSE(history.contains(ItemRef::node()));

  // Of two elements with one key the later counts.
  refresh(history, 2, {{Answer::Peers, peers({peer("npub1d", {{"packets_sent", 19}})})}});
  // The base is the 9 of the second element: (19 - 9) / 1 = 10. Had the first one counted, the
  // rate would be 18.
  EXPECT_EQ(history.latest(ItemRef::peer("npub1d"), Series::PacketsSentRate), 10.0);
  std::vector<std::string> keys;
  // The keys arrive as views and are copied into strings, so the list does not depend on the
  // history's own storage.
  history.for_each_item(ItemKind::Peer, [&](std::string_view key) { keys.emplace_back(key); });
  EXPECT_EQ(keys, std::vector<std::string>{"npub1d"});
}

}  // namespace
}  // namespace mirntop::history
