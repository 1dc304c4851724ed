#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "mirn/json/document.hpp"
#include "mirntop/history/kinds.hpp"
#include "mirntop/history/readings.hpp"

// What the history samples of one answer, read off its document: for each item kind the answer lists, the
// key and the values of each of its elements. Reading is the part of a sample that walks the document;
// it reads nothing but the document, so it runs on the thread that parsed the answer, and the history only
// writes what it holds into its rings (History::record).
namespace mirntop::history {

struct Readout {
  // An element's key: the text of a string key (borrowed from the document), or an integer id.
  struct Key {
    enum class Type : std::uint8_t { None, Text, Id };
    Type type = Type::None;
    std::uint64_t id = 0;
    std::string_view text;
  };

  // The elements of one item kind, in the answer's order.
  struct Elements {
    std::vector<Key> keys;
    // Per element, its kind's gauges in the readings' order (NaN where it had none, or one beyond a float's
    // range), then its counters with a bit per counter it had.
    std::vector<float> gauges;
    std::vector<std::uint64_t> counters;
    std::vector<std::uint8_t> known;

    std::size_t size() const { return keys.size(); }
  };

  Answer answer = Answer::Status;
  // One per item kind of readings_of(answer), in that order.
  std::array<Elements, 2> kinds;
  std::size_t kind_count = 0;

  // The elements of every kind, one kind after the other: what History::record walks.
  std::size_t elements() const {
    std::size_t n = 0;
    for (std::size_t k = 0; k < kind_count; ++k) n += kinds[k].size();
    return n;
  }
  // The heap memory held, in bytes.
  std::size_t bytes_used() const;
};

// Reads the items of `answer` from its "data" into `out`, reusing its memory (so reading answers of about the
// same size again and again allocates nothing). An element without its key (or with a key of another type)
// is kept with no key, so that positions stay those of the answer. Nothing in the data makes this fail.
void read_out(Answer answer, mirn::json::Value data, Readout& out);

}  // namespace mirntop::history
