#include "mirn/recording_delta.hpp"

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

namespace delta = mirn::recording::delta;

// A peers answer as a node gives it, `count` entries (each with its long node address) whose values
// come from `seed`.
std::string peers_answer(int count, unsigned seed, int skip_entry = -1) {
  std::mt19937 random(seed);
  std::string out = R"({"data":{"peers":[)";
  for (int i = 0; i < count; ++i) {
    const auto rtt = random() % 100000;
    const auto bytes = random();
    if (i == skip_entry) continue;
    if (out.back() == '}') out += ',';
    out += fmt::format(
        R"({{"display_name":"peer{}","node_addr":"{:032x}","mmp":{{"etx":1.{},"lqi":{}.{},"srtt_ms":{}}},"stats":{{"bytes_recv":{},"packets_recv":{}}},"ipv6_addr":"fd00:{:x}::1"}})",
        i, (std::uint64_t{0x9e3779b97f4a7c15} * static_cast<unsigned>(i + 1)) >> 3, rtt % 1000, rtt % 7,
        rtt % 97, rtt / 100.0, bytes, bytes / 1300, i * 7919);
  }
  out += R"(]},"status":"ok"})";
  return out;
}

std::string rebuilt(std::string_view base, std::string_view edits, std::size_t size) {
  std::string out = "left over";
  const auto applied = delta::apply(base, edits, size, out);
  EXPECT_TRUE(applied) << applied.error();
  return out;
}

// Edits between answers of one command rebuild the next answer byte for byte, and where the answers
// are alike they are a small part of it.
TEST(RecordingDelta, EditsRebuildTheNextAnswer) {
  const std::string peers = peers_answer(200, 1);
  struct Case {
    const char* name;
    std::string base;
    std::string next;
    bool alike;  // the edits must be under a fifth of the next answer
  };
  const std::vector<Case> cases = {
      {"identical", peers, peers, true},
      {"every value moved", peers, peers_answer(200, 2), false},
      {"same values, one entry gone", peers, peers_answer(200, 1, 57), true},
      {"same values, one entry added", peers_answer(200, 1, 57), peers, true},
      {"a number grows a digit", R"({"a":999,"b":"x"})", R"({"a":1000,"b":"x"})", false},
      {"a string shrinks", R"({"name":"alpha-beta","n":1})", R"({"name":"al","n":1})", false},
      {"cut short", peers, peers.substr(0, peers.size() / 2 + 7), true},
      {"grown at the end", peers.substr(0, peers.size() - 200), peers, true},
      {"empty next", peers, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string edits = "stale bytes";
    if (!delta::encode(c.base, c.next, edits)) {
      EXPECT_FALSE(c.alike) << "alike answers stored whole";
      continue;
    }
    EXPECT_EQ(rebuilt(c.base, edits, c.next.size()), c.next);
    if (c.alike) {
      EXPECT_LT(edits.size(), c.next.size() / 5 + 16);
    }
  }
}

// Counters drifting in every entry, as between two refreshes: the edits are still much smaller.
TEST(RecordingDelta, DriftingCountersGiveSmallEditsAndRandomChangesRebuildExactly) {
  std::mt19937 random(11);
  std::string base = peers_answer(300, 5);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::string next = base;
    // Change, insert or drop a few bytes at random places, as values and entries come and go.
    const int changes = 1 + static_cast<int>(random() % 40);
    for (int k = 0; k < changes && !next.empty(); ++k) {
      const std::size_t at = random() % next.size();
      switch (random() % 3) {
        case 0:
          next[at] = static_cast<char>('0' + random() % 10);
          break;
        case 1:
          next.insert(at, std::string(1 + random() % 12, static_cast<char>('a' + random() % 26)));
          break;
        default:
          next.erase(at, 1 + random() % 30);
          break;
      }
    }
    std::string edits;
    ASSERT_TRUE(delta::encode(base, next, edits));
    EXPECT_LT(edits.size(), next.size() / 4);
    ASSERT_EQ(rebuilt(base, edits, next.size()), next);
    base = std::move(next);
  }
  // Unrelated bytes are not worth edits.
  std::string noise(4096, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  std::string edits;
  EXPECT_FALSE(delta::encode(base, noise, edits));
}

// Edits that do not fit their base or their length are refused, never read past either.
TEST(RecordingDelta, EditsThatDoNotFitAreRefused) {
  const std::string base = "0123456789";
  struct Case {
    const char* name;
    std::string edits;  // skips are zigzag: 2n ahead, 2n-1 back
    std::size_t size;
    bool fits;
    std::string_view answer_or_error;
  };
  const std::vector<Case> cases = {
      {"fits", std::string("\x02xy\x02\x03", 5), 5, true, "xy123"},
      {"fits going back", std::string("\x00\x0a\x02\x00\x07\x02", 6), 4, true, "5634"},
      {"varint cut", std::string("\x82", 1), 5, false, "edit cut short"},
      {"insert longer than the edits", std::string("\x05xy", 3), 5, false, "edit cut short"},
      {"skip past the base", std::string("\x00\x16\x00", 3), 0, false, "edit reaches past the base answer"},
      {"skip back before it", std::string("\x00\x01\x00", 3), 0, false, "edit reaches past the base answer"},
      // The largest skip of all, back by 2^63 once read: no sign overflows on the way.
      {"skip back by the most", std::string("\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01\x00", 12), 0, false,
       "edit reaches past the base answer"},
      {"skip ahead by the most", std::string("\x00\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01\x00", 12), 0, false,
       "edit reaches past the base answer"},
      {"copy past the base", std::string("\x00\x04\x09", 3), 9, false, "edit reaches past the base answer"},
      {"longer than said", std::string("\x00\x00\x0a", 3), 4, false, "edits make a longer answer"},
      {"shorter than said", std::string("\x00\x00\x04", 3), 5, false, "edits make a shorter answer"},
      {"no edits for an answer", "", 3, false, "edits make a shorter answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    const auto applied = delta::apply(base, c.edits, c.size, out);
    ASSERT_EQ(applied.has_value(), c.fits);
    EXPECT_EQ(c.fits ? std::string_view(out) : applied.error(), c.answer_or_error);
  }
}

}  // namespace
