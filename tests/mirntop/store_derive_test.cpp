/*
 * Checks what Store::derive works out from a parsed answer: peers sorted by link quality, an index
 * from ids to positions, and one id per element. Each test parses a small JSON document, passes
 * its root to derive and compares the resulting lists. The shared rules are that equal keys keep
 * document order and that values of the wrong type count as absent.
 */
#include "mirntop/store.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace mirntop {
namespace {

mirn::json::Document parsed(const std::string& text) {
  return mirn::json::Document::parse(text).value();
}

// The "name" of each value, in order.
std::vector<std::string> names(const std::vector<mirn::json::Value>& values) {
  // A value whose name is missing or is no string shows up as "?", so the list keeps its length
  // and a mismatch is visible.
  std::vector<std::string> out;
  for (const auto value : values) out.emplace_back(value.member("name").str().value_or("?"));
  return out;
}

TEST(StoreDerive, PeersInLqiOrderKeepTheDaemonsOrderAmongEquals) {
  // The numbers sit at the edges of a double: 1e400 overflows to infinity, 5e-324 is the smallest
  // positive value and 1.0000000000000002 is the next one after 1. Zero and minus zero are equal,
  // so z stays before m. A quoted "0.5" is not a number, and an lqi outside mmp is ignored.
  struct Case {
    const char* what;
    const char* peers;
    std::vector<std::string> order;
  } cases[] = {
      {"ascending, ties in the daemon's order",
       R"([{"name":"a","mmp":{"lqi":2}},{"name":"b","mmp":{"lqi":1.5}},{"name":"c","mmp":{"lqi":2.0}},
           {"name":"d","mmp":{"lqi":1.5}}])",
       {"b", "d", "a", "c"}},
      {"negative numbers, zero and minus zero as one, an infinity",
       R"([{"name":"z","mmp":{"lqi":0}},{"name":"big","mmp":{"lqi":1e400}},{"name":"m","mmp":{"lqi":-0.0}},
           {"name":"n2","mmp":{"lqi":-2}},{"name":"n1","mmp":{"lqi":-1.5}},{"name":"huge","mmp":{"lqi":-1e400}}])",
       {"huge", "n2", "n1", "z", "m", "big"}},
      {"peers without a numeric LQI last, in the daemon's order",
       R"([{"name":"s","mmp":{"lqi":"0.5"}},{"name":"x","mmp":{"lqi":3}},{"name":"none"},
           {"name":"null","mmp":{"lqi":null}},{"name":"flat","mmp":5},{"name":"y","mmp":{"lqi":1}}])",
       {"y", "x", "s", "none", "null", "flat"}},
      {"numbers one step apart, and far apart",
       R"([{"name":"c","mmp":{"lqi":1.0000000000000004}},{"name":"a","mmp":{"lqi":1.0}},
           {"name":"e","mmp":{"lqi":1e300}},{"name":"b","mmp":{"lqi":1.0000000000000002}},
           {"name":"t","mmp":{"lqi":5e-324}},{"name":"d","mmp":{"lqi":3}}])",
       {"t", "a", "b", "c", "d", "e"}},
      {"no peer has an LQI", R"([{"name":"p"},{"name":"q","mmp":{}}])", {"p", "q"}},
      {"the key names another member",
       R"([{"name":"p","lqi":1,"mmp":{"x":0}},{"name":"q","mmp":{"lqi":0}}])",
       {"q", "p"}},
  };
  for (const auto& c : cases) {
    const auto doc = parsed(std::string(R"({"peers":)") + c.peers + "}");
    const auto derived = Store::derive(Answer::Peers, &doc.root());
    EXPECT_EQ(names(derived.sorted), c.order) << c.what;
    // Peers without an LQI are moved to the end, never dropped.
    EXPECT_EQ(derived.items.size(), c.order.size()) << c.what;
  }
}

TEST(StoreDerive, SpareRoomGivesTheSameResultAsFresh) {
  const auto first = parsed(
      R"({"peers":[{"name":"a","mmp":{"lqi":3},"link_id":9},{"name":"b","mmp":{"lqi":1},"link_id":4}]})");
  const auto second = parsed(R"({"peers":[{"name":"c","mmp":{"lqi":2},"link_id":1}]})");
  // This result is handed to the next call for reuse. It holds two peers and the next only one, so
  // anything not cleared would show up as an extra entry.
  auto spare = Store::derive(Answer::Peers, &first.root());
  const auto again = Store::derive(Answer::Peers, &second.root(), std::move(spare));
  EXPECT_EQ(names(again.sorted), std::vector<std::string>{"c"});
  // Link 1 is at position 0; ids 9 and 4 of the first document must be gone.
  EXPECT_EQ(again.by_id, (std::vector<std::pair<std::uint64_t, std::size_t>>{{1, 0}}));
}

TEST(StoreDerive, IdsReadOnlyFromIntegers) {
  const auto links = parsed(R"({"links":[{"link_id":5,"transport_id":2},{"link_id":"6","transport_id":-1},
      {"link_id":3},{"link_id":5,"transport_id":0}]})");
  const auto derived = Store::derive(Answer::Links, &links.root());
  // Pairs of id and position, sorted by id and then by position. The duplicate 5 is kept twice, at
  // 0 and 3, and the quoted "6" is left out.
  EXPECT_EQ(derived.by_id, (std::vector<std::pair<std::uint64_t, std::size_t>>{{3, 2}, {5, 0}, {5, 3}}));
  // One transport id per link, in document order. A negative or missing id becomes no_transport,
  // which stays distinct from the valid id 0 of the last link.
  EXPECT_EQ(derived.ids, (std::vector<std::uint64_t>{2, Store::no_transport, Store::no_transport, 0}));

  // A document where no element has the key at all.
  const auto transports = parsed(R"({"transports":[{"name":"udp0"},{"name":"udp1","id":3}]})");
  const auto owners = Store::derive(Answer::Transports, &transports.root());
  EXPECT_TRUE(owners.by_id.empty());
  // Still one entry per transport, but here the value for a missing key is 0, not no_transport.
  EXPECT_EQ(owners.ids, (std::vector<std::uint64_t>{0, 0}));
}

}  // namespace
}  // namespace mirntop
