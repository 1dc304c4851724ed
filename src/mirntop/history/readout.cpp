#include "mirntop/history/readout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

namespace mirntop::history {
namespace {

using mirn::json::Value;

constexpr float no_value = std::numeric_limits<float>::quiet_NaN();

// A number as the float a ring keeps; one beyond a float's range counts as no value.
float narrowed(std::optional<double> value) {
  if (!value) return no_value;
  const auto f = static_cast<float>(*value);
  return std::isfinite(f) ? f : no_value;
}

// Where the members an item kind's readings name are in one answer: their keys resolved once in the
// answer's document and grouped by the object that holds them (the element, or one of its outer
// members), so that an element's values are read in one pass over each of those objects, every member's
// key compared as an integer. Of repeated members the last counts, as Value::member has it; a key no
// member of the document has reads as missing everywhere.
class ElementPlan {
 public:
  static constexpr std::uint8_t none = 0xFF;

  ElementPlan(const ItemReadings& readings, Value document) : path_count_(readings.series_count()) {
    group_count_ = 1;
    if (!readings.key.empty()) key_slot_ = want(0, document.key_id(readings.key));
    std::size_t i = 0;
    for (const auto& list : {readings.gauges, readings.counters}) {
      for (const Reading& reading : list) {
        const Path& path = reading.path;
        PathSlots& slots = paths_[i++];
        const std::uint8_t group = path.outer.empty() ? 0 : group_of(path.outer, document);
        if (group == none) continue;
        slots.group = group;
        slots.key = want(group, document.key_id(path.key));
        if (!path.fallback.empty()) slots.fallback = want(group, document.key_id(path.fallback));
      }
    }
    // The groups' keys one group after the other.
    std::size_t first = 0;
    for (std::size_t g = 0; g < group_count_; ++g) {
      groups_[g].first = first;
      first += groups_[g].count;
    }
    wanted_count_ = first;
    for (std::size_t g = 0; g < group_count_; ++g) {
      Group& group = groups_[g];
      group.slot_of.fill(none);
      group.direct = true;
      for (std::uint8_t k = 0; k < group.count; ++k) {
        if (group.keys[k].index >= direct_keys) group.direct = false;
        if (group.direct) group.slot_of[group.keys[k].index] = k;
      }
    }
  }

  // The element's key member (nothing when the readings name none), and the value of each path in the
  // readings' order (gauges, then counters).
  Value read(Value element, std::span<Value, max_series> values) {
    std::fill_n(found_.begin(), wanted_count_, Value());
    gather(element, groups_[0]);
    for (std::size_t g = 1; g < group_count_; ++g) {
      if (groups_[g].holder == no_holder) continue;
      const Value outer = found_[groups_[g].holder];
      if (outer.is_object()) gather(outer, groups_[g]);
    }
    for (std::size_t i = 0; i < path_count_; ++i) {
      const PathSlots& slots = paths_[i];
      if (slots.group == none) {
        values[i] = {};
        continue;
      }
      const Group& group = groups_[slots.group];
      values[i] = slots.key == none ? Value() : found_[group.first + slots.key];
      if (!values[i] && slots.fallback != none) values[i] = found_[group.first + slots.fallback];
    }
    return key_slot_ == none ? Value() : found_[key_slot_];
  }

 private:
  // The element and its outer members; every key a path names, the outer members' and the item's.
  static constexpr std::size_t max_groups = 4;
  static constexpr std::size_t max_wanted = 2 * max_series + max_groups + 1;
  static constexpr std::size_t no_holder = static_cast<std::size_t>(-1);
  static constexpr std::size_t direct_keys = 256;
  struct Group {
    std::string_view outer;
    // The slot of the outer member in the element's group; no_holder when the document has none.
    std::size_t holder = no_holder;
    // Where the group's keys start in found_.
    std::size_t first = 0;
    std::array<mirn::json::KeyId, max_wanted> keys{};
    std::uint8_t count = 0;
    // When every key is below direct_keys (a document of few distinct keys, as the daemon's are): the
    // slot of each key, none for a key not wanted, so that a member costs one look-up.
    bool direct = false;
    std::array<std::uint8_t, direct_keys> slot_of;
  };
  struct PathSlots {
    std::uint8_t group = none;
    std::uint8_t key = none;
    std::uint8_t fallback = none;
  };

  void gather(Value object, const Group& group) {
    Value* out = found_.data() + group.first;
    if (group.direct) {
      for (const Value member : object.members()) {
        const std::uint32_t key = member.member_key().index;
        if (key < direct_keys && group.slot_of[key] != none) out[group.slot_of[key]] = member;
      }
      return;
    }
    for (const Value member : object.members()) {
      const mirn::json::KeyId key = member.member_key();
      for (std::uint8_t k = 0; k < group.count; ++k) {
        if (group.keys[k] == key) out[k] = member;
      }
    }
  }

  // The group of an outer member, made when new; none when the document has no such member.
  std::uint8_t group_of(std::string_view outer, Value document) {
    for (std::uint8_t g = 1; g < group_count_; ++g) {
      if (groups_[g].outer == outer) return groups_[g].holder == no_holder ? none : g;
    }
    if (group_count_ == max_groups) return none;
    const auto g = static_cast<std::uint8_t>(group_count_++);
    groups_[g].outer = outer;
    const std::uint8_t holder = want(0, document.key_id(outer));
    if (holder == none) return none;
    groups_[g].holder = holder;
    return g;
  }

  // The slot of a key in a group; none when the document has no such key.
  std::uint8_t want(std::uint8_t g, std::optional<mirn::json::KeyId> key) {
    if (!key) return none;
    Group& group = groups_[g];
    for (std::uint8_t k = 0; k < group.count; ++k) {
      if (group.keys[k] == *key) return k;
    }
    group.keys[group.count] = *key;
    ++wanted_count_;
    return group.count++;
  }

  std::size_t path_count_;
  std::array<Group, max_groups> groups_{};
  std::size_t group_count_ = 0;
  std::array<PathSlots, max_series> paths_{};
  std::uint8_t key_slot_ = none;
  // While the plan is made, how many keys it wants (never more than max_wanted: the tables name at most
  // two keys per series); then also where the last group's keys end.
  std::size_t wanted_count_ = 0;
  std::array<Value, max_wanted> found_{};
};

}  // namespace

std::size_t Readout::bytes_used() const {
  std::size_t bytes = 0;
  for (const Elements& e : kinds) {
    bytes += e.keys.capacity() * sizeof(Key) + e.gauges.capacity() * sizeof(float) +
             e.counters.capacity() * sizeof(std::uint64_t) + e.known.capacity();
  }
  return bytes;
}

void read_out(Answer answer, Value data, Readout& out) {
  const std::span<const ItemReadings> kinds = readings_of(answer);
  out.answer = answer;
  out.kind_count = kinds.size();
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const ItemReadings& readings = kinds[k];
    Readout::Elements& elements = out.kinds[k];
    const std::size_t gauges = readings.gauges.size();
    const std::size_t counters = readings.counters.size();
    const Value array = readings.array.empty() ? Value() : data.member(readings.array);
    const std::size_t count = readings.array.empty() ? 1 : array.size();
    // Kept from answer to answer: no allocation once the answer's length has been seen.
    elements.keys.resize(count);
    elements.gauges.resize(count * gauges);
    elements.counters.resize(count * counters);
    elements.known.resize(count);

    ElementPlan plan(readings, data);
    std::array<Value, max_series> read;
    std::size_t index = 0;
    const auto take = [&](Value element) {
      const Value key = plan.read(element, read);
      Readout::Key& kept = elements.keys[index];
      kept = {};
      if (readings.key.empty()) {
        kept.type = Readout::Key::Type::Text;
      } else if (!readings.integer_key) {
        if (const auto text = key.str()) kept = {.type = Readout::Key::Type::Text, .text = *text};
      } else if (const auto id = key.u64()) {
        kept = {.type = Readout::Key::Type::Id, .id = *id};
      }
      float* gauge = elements.gauges.data() + index * gauges;
      for (std::size_t g = 0; g < gauges; ++g) gauge[g] = narrowed(read[g].f64());
      std::uint64_t* counter = elements.counters.data() + index * counters;
      std::uint8_t known = 0;
      for (std::size_t c = 0; c < counters; ++c) {
        const auto value = read[gauges + c].u64();
        counter[c] = value.value_or(0);
        if (value) known |= static_cast<std::uint8_t>(1u << c);
      }
      elements.known[index] = known;
      ++index;
    };
    if (readings.array.empty()) {
      take(data);
    } else {
      for (const Value element : array.elements()) take(element);
    }
  }
}

}  // namespace mirntop::history
