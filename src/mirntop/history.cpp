#include "mirntop/history.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "mirntop/history/rate.hpp"
#include "mirntop/history/sample.hpp"

namespace mirntop::history {
namespace {

using mirn::json::Value;

constexpr float no_value = std::numeric_limits<float>::quiet_NaN();

constexpr std::size_t at(Answer answer) {
  return static_cast<std::size_t>(answer);
}
constexpr std::size_t at(ItemKind kind) {
  return static_cast<std::size_t>(kind);
}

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
  struct Group {
    std::string_view outer;
    // The slot of the outer member in the element's group; no_holder when the document has none.
    std::size_t holder = no_holder;
    // Where the group's keys start in found_.
    std::size_t first = 0;
    std::array<mirn::json::KeyId, max_wanted> keys{};
    std::uint8_t count = 0;
  };
  struct PathSlots {
    std::uint8_t group = none;
    std::uint8_t key = none;
    std::uint8_t fallback = none;
  };

  void gather(Value object, const Group& group) {
    Value* out = found_.data() + group.first;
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

constexpr std::uint64_t block_of(std::uint64_t refresh) {
  return refresh / pack::block_slots;
}

}  // namespace

ItemId::ItemId(ItemKind kind, std::uint64_t id) : kind_(kind) {
  const auto end = std::to_chars(text_.data(), text_.data() + text_.size(), id).ptr;
  length_ = static_cast<std::uint8_t>(end - text_.data());
}

History::History(std::size_t capacity, Clock::duration forget_after)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      forget_after_(forget_after),
      started_(std::make_unique<Clock::time_point[]>(capacity_)) {
  for (auto& fetched : fetched_) fetched = std::make_unique<std::optional<Clock::time_point>[]>(capacity_);
  for (std::size_t kind = 0; kind < item_kind_count; ++kind) {
    items_[kind].series = readings_of(static_cast<ItemKind>(kind)).series_count();
  }
}
History::History(History&&) noexcept = default;

History::History(const History& other)
    : capacity_(other.capacity_), forget_after_(other.forget_after_), refreshes_(other.refreshes_) {
  started_ = std::make_unique<Clock::time_point[]>(capacity_);
  if (other.started_) std::copy_n(other.started_.get(), capacity_, started_.get());
  for (std::size_t a = 0; a < answer_count; ++a) {
    fetched_[a] = std::make_unique<std::optional<Clock::time_point>[]>(capacity_);
    if (other.fetched_[a]) std::copy_n(other.fetched_[a].get(), capacity_, fetched_[a].get());
  }
  for (std::size_t k = 0; k < item_kind_count; ++k) {
    const Items& from = other.items_[k];
    Items& to = items_[k];
    to.index = from.index;
    to.items = from.items;
    to.free = from.free;
    to.block_live = from.block_live;
    to.last_order = from.last_order;
    to.order = from.order;
    to.series = from.series;
    to.blocks.resize(from.blocks.size());
    for (std::size_t b = 0; b < from.blocks.size(); ++b) {
      if (!from.blocks[b]) continue;
      const std::size_t length = Items::block_size(b) * pack::block_slots * from.series;
      to.blocks[b] = std::make_unique_for_overwrite<std::uint16_t[]>(length);
      std::copy_n(from.blocks[b].get(), length, to.blocks[b].get());
    }
    // The keys point into the copy's own index.
    for (Item& item : to.items) item.key = nullptr;
    for (const auto& [key, position] : to.index) to.items[position].key = &key;
  }
}

History& History::operator=(const History& other) {
  if (this != &other) *this = History(other);
  return *this;
}
History& History::operator=(History&&) noexcept = default;
History::~History() = default;

void History::begin(Clock::time_point started) {
  const std::uint64_t refresh = refreshes_++;
  if (refresh > 0 && refresh % pack::block_slots == 0) close_block(block_of(refresh) - 1, refresh);
  started_[refresh % capacity_] = started;
  for (auto& fetched : fetched_) fetched[refresh % capacity_].reset();
  forget_stale(started);
}

void History::record(Answer answer, Value data, Clock::time_point fetched) {
  if (refreshes_ == 0) return;
  fetched_[at(answer)][newest() % capacity_] = fetched;
  for (const ItemReadings& readings : readings_of(answer)) record_items(readings, data, newest(), fetched);
}

void History::record_items(const ItemReadings& readings, Value data, std::uint64_t refresh,
                           Clock::time_point fetched) {
  Items& table = items_[at(readings.kind)];
  const std::size_t gauges = readings.gauges.size();
  const std::size_t count = readings.series_count();

  ElementPlan plan(readings, data);
  std::array<Value, max_series> read;

  // Samples the values `read` holds.
  const auto sample = [&](std::string_view key, std::size_t element_index) {
    std::array<float, max_series> values;
    values.fill(no_value);
    std::array<std::uint64_t, max_counters> counters{};
    std::uint8_t known = 0;
    bool any = false;
    for (std::size_t g = 0; g < gauges; ++g) {
      values[g] = narrowed(read[g].f64());
      any = any || !std::isnan(values[g]);
    }
    for (std::size_t c = 0; c < readings.counters.size(); ++c) {
      if (const auto counter = read[gauges + c].u64()) {
        counters[c] = *counter;
        known |= static_cast<std::uint8_t>(1u << c);
      }
    }
    any = any || known != 0;

    // An item is kept from its first value on: a listed item without any costs nothing.
    if (!any && table.index.empty()) return;
    // The daemon lists its items in a steady order: the item at this place last time is tried first.
    std::uint32_t position = Items::none;
    if (element_index < table.last_order.size()) {
      const std::uint32_t hint = table.last_order[element_index];
      if (hint != Items::none && table.items[hint].key != nullptr && *table.items[hint].key == key)
        position = hint;
    }
    if (position == Items::none) {
      if (const auto found = table.index.find(key); found != table.index.end()) position = found->second;
    }
    if (position == Items::none) {
      if (!any) return;
      position = table.take_position();
      Item& fresh = table.items[position];
      fresh.key = &table.index.emplace(std::string(key), position).first->first;
      fresh.last_refresh = refresh;
    } else {
      Item& item = table.items[position];
      const double seconds = std::chrono::duration<double>(fetched - item.last_fetched).count();
      for (std::size_t c = 0; c < readings.counters.size(); ++c) {
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << c);
        const auto before = (item.counters_known & bit) ? std::optional(item.counters[c]) : std::nullopt;
        const auto after = (known & bit) ? std::optional(counters[c]) : std::nullopt;
        values[gauges + c] = narrowed(counter_rate(before, after, seconds));
      }
    }
    table.order[element_index] = position;
    Item& item = table.items[position];

    // The refreshes of the open block since the item's last sample did not have it (in closed blocks,
    // those after its last sample were packed as absent).
    const std::uint64_t block_start = block_of(refresh) * pack::block_slots;
    for (std::uint64_t gap = std::max(item.last_refresh + 1, block_start); gap < refresh; ++gap) {
      std::fill_n(table.codes(position, gap), count, sample::absent);
    }
    std::uint16_t* slot = table.codes(position, refresh);
    for (std::size_t i = 0; i < count; ++i) slot[i] = sample::encode(values[i]);
    item.latest = values;
    item.counters = counters;
    item.counters_known = known;
    item.last_refresh = refresh;
    item.last_fetched = fetched;
  };

  const Value array = readings.array.empty() ? Value() : data.member(readings.array);
  // Kept across refreshes, so no allocation once the answer's length has been seen.
  table.order.assign(readings.array.empty() ? 1 : array.size(), Items::none);
  if (readings.array.empty()) {
    plan.read(data, read);
    sample({}, 0);
  } else {
    std::size_t element_index = 0;
    for (const Value element : array.elements()) {
      const Value key = plan.read(element, read);
      if (!readings.integer_key) {
        if (const auto text = key.str()) sample(*text, element_index);
      } else if (const auto id = key.u64()) {
        std::array<char, 20> digits;
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), *id).ptr;
        sample(std::string_view(digits.data(), end), element_index);
      }
      ++element_index;
    }
  }
  std::swap(table.order, table.last_order);
}

void History::close_block(std::uint64_t block, std::uint64_t refresh) {
  // The oldest block that refreshes still held after `refresh` fall in.
  const std::uint64_t keep_from = block_of(refresh + 1 - std::min<std::uint64_t>(refresh + 1, capacity_));
  const std::uint64_t block_start = block * pack::block_slots;
  for (Items& table : items_) {
    for (std::size_t position = 0; position < table.items.size(); ++position) {
      Item& item = table.items[position];
      if (item.key == nullptr) continue;
      // Blocks out of the capacity, from the oldest.
      std::size_t dropped = 0;
      while (item.packed_blocks > 0 && item.first_block < keep_from) {
        dropped += 2 + (item.packed[dropped] | item.packed[dropped + 1] << 8);
        ++item.first_block;
        --item.packed_blocks;
      }
      if (item.packed_blocks == 0) item.first_block = block;

      // Slots after the item's last sample did not have it; those before it in the block were written.
      std::array<BlockCodes, max_series> codes;
      bool any = false;
      for (std::size_t slot = 0; slot < pack::block_slots; ++slot) {
        const std::uint64_t at_refresh = block_start + slot;
        const std::uint16_t* slot_codes = table.codes(static_cast<std::uint32_t>(position), at_refresh);
        for (std::size_t series = 0; series < table.series; ++series) {
          codes[series][slot] = at_refresh <= item.last_refresh ? slot_codes[series] : sample::absent;
          any = any || codes[series][slot] != sample::absent;
        }
      }
      scratch_.assign(2, 0);
      if (any) {
        for (std::size_t series = 0; series < table.series; ++series) pack::append(codes[series], scratch_);
      }
      const std::size_t length = scratch_.size() - 2;
      scratch_[0] = static_cast<std::uint8_t>(length);
      scratch_[1] = static_cast<std::uint8_t>(length >> 8);

      std::vector<std::uint8_t>& packed = item.packed;
      packed.erase(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(dropped));
      // A little room beyond what is needed, so that blocks of about the same size reuse it.
      const std::size_t needed = packed.size() + scratch_.size();
      if (needed > packed.capacity()) packed.reserve(needed + needed / 8);
      packed.insert(packed.end(), scratch_.begin(), scratch_.end());
      ++item.packed_blocks;
    }
  }
}

void History::block_codes(const Items& table, const Item& item, std::uint64_t block, std::size_t index,
                          BlockCodes& out) const {
  out.fill(sample::absent);
  if (block == block_of(newest())) {
    const auto position = static_cast<std::uint32_t>(&item - table.items.data());
    const std::uint64_t block_start = block * pack::block_slots;
    for (std::size_t slot = 0; slot < pack::block_slots; ++slot) {
      out[slot] = table.codes(position, block_start + slot)[index];
    }
    return;
  }
  if (block < item.first_block || block - item.first_block >= item.packed_blocks) return;
  const std::uint8_t* at = item.packed.data();
  for (std::uint64_t skip = item.first_block; skip < block; ++skip) at += 2 + (at[0] | at[1] << 8);
  if ((at[0] | at[1] << 8) == 0) return;
  at += 2;
  for (std::size_t series = 0; series < index; ++series) at += pack::length(at);
  pack::read(at, out);
}

void History::forget_stale(Clock::time_point now) {
  for (Items& table : items_) {
    for (std::size_t position = 0; position < table.items.size(); ++position) {
      Item& item = table.items[position];
      if (item.key == nullptr || now - item.last_fetched <= forget_after_) continue;
      table.index.erase(table.index.find(*item.key));
      item = Item{};
      table.give_back(static_cast<std::uint32_t>(position));
    }
  }
}

std::uint32_t History::Items::take_position() {
  std::uint32_t position = 0;
  if (free.empty()) {
    position = static_cast<std::uint32_t>(items.size());
    items.emplace_back();
  } else {
    position = free.back();
    free.pop_back();
  }
  const Place at = place(position);
  const std::size_t block = at.block;
  if (block >= blocks.size()) {
    blocks.resize(block + 1);
    block_live.resize(block + 1);
  }
  const std::size_t length = at.size * pack::block_slots * series;
  if (!blocks[block]) {
    blocks[block] = std::make_unique_for_overwrite<std::uint16_t[]>(length);
    std::fill_n(blocks[block].get(), length, sample::absent);
  } else {
    // A reused position: what its former item left is no longer read, but must read as absent.
    for (std::uint64_t refresh = 0; refresh < pack::block_slots; ++refresh) {
      std::fill_n(codes(position, refresh), series, sample::absent);
    }
  }
  ++block_live[block];
  return position;
}

void History::Items::give_back(std::uint32_t position) {
  free.push_back(position);
  const std::size_t block = place(position).block;
  if (--block_live[block] == 0) blocks[block].reset();
}

const History::Item* History::find(ItemRef item) const {
  const Items& table = items_[at(item.kind)];
  const auto found = table.index.find(item.key);
  return found == table.index.end() ? nullptr : &table.items[found->second];
}

bool History::contains(ItemRef item) const {
  return find(item) != nullptr;
}

std::size_t History::item_count(ItemKind kind) const {
  return items_[at(kind)].index.size();
}

void History::for_each_item(ItemKind kind, const std::function<void(std::string_view key)>& visit) const {
  for (const auto& [key, position] : items_[at(kind)].index) visit(key);
}

bool History::holds(const Item& item, std::uint64_t refresh) const {
  return refresh <= item.last_refresh && newest() - refresh < capacity_;
}

std::optional<double> History::latest(ItemRef ref, Series series) const {
  const Item* item = find(ref);
  const auto index = series_index(ref.kind, series);
  if (item == nullptr || !index || item->last_refresh != newest()) return std::nullopt;
  const float value = item->latest[*index];
  if (std::isnan(value)) return std::nullopt;
  return value;
}

void History::series(ItemRef ref, Series series, std::span<std::optional<float>> out) const {
  std::fill(out.begin(), out.end(), std::nullopt);
  const Item* item = find(ref);
  const auto index = series_index(ref.kind, series);
  if (item == nullptr || !index) return;
  const Items& table = items_[at(ref.kind)];
  const std::size_t n = out.size();
  BlockCodes codes;
  std::optional<std::uint64_t> decoded;
  for (std::size_t back = 0; back < n && back < refreshes_; ++back) {
    const std::uint64_t refresh = newest() - back;
    if (!holds(*item, refresh)) continue;
    if (decoded != block_of(refresh)) {
      decoded = block_of(refresh);
      block_codes(table, *item, *decoded, *index, codes);
    }
    out[n - 1 - back] = sample::decode(codes[refresh % pack::block_slots]);
  }
}

void History::refresh_times(std::span<std::optional<Clock::time_point>> out) const {
  std::fill(out.begin(), out.end(), std::nullopt);
  const std::size_t n = out.size();
  for (std::size_t back = 0; back < n && back < refreshes_ && back < capacity_; ++back) {
    out[n - 1 - back] = started_[(newest() - back) % capacity_];
  }
}

void History::fetch_times(Answer answer, std::span<std::optional<Clock::time_point>> out) const {
  std::fill(out.begin(), out.end(), std::nullopt);
  const std::size_t n = out.size();
  for (std::size_t back = 0; back < n && back < refreshes_ && back < capacity_; ++back) {
    out[n - 1 - back] = fetched_[at(answer)][(newest() - back) % capacity_];
  }
}

SeriesStats History::stats(ItemRef ref, Series series, std::size_t window) const {
  SeriesStats stats;
  const Item* item = find(ref);
  const auto index = series_index(ref.kind, series);
  if (item == nullptr || !index || window == 0) return stats;
  const Items& table = items_[at(ref.kind)];
  const auto add = [&](float value) {
    stats.min = stats.min ? std::min(*stats.min, value) : value;
    stats.max = stats.max ? std::max(*stats.max, value) : value;
    ++stats.samples;
  };
  // The newest slot counts with its exact value.
  if (const auto current = latest(ref, series)) {
    stats.current = static_cast<float>(*current);
    add(*stats.current);
  }
  BlockCodes codes;
  std::optional<std::uint64_t> decoded;
  for (std::size_t back = 1; back < window && back < refreshes_; ++back) {
    const std::uint64_t refresh = newest() - back;
    if (!holds(*item, refresh)) continue;
    if (decoded != block_of(refresh)) {
      decoded = block_of(refresh);
      block_codes(table, *item, *decoded, *index, codes);
    }
    if (const auto value = sample::decode(codes[refresh % pack::block_slots])) add(*value);
  }
  return stats;
}

std::size_t History::bytes_used() const {
  // A node of the key index: the next pointer, the key, the position and the cached hash.
  constexpr std::size_t index_node =
      sizeof(void*) + sizeof(std::string) + sizeof(std::uint32_t) + sizeof(std::size_t);
  std::size_t bytes =
      capacity_ * (sizeof(Clock::time_point) + answer_count * sizeof(std::optional<Clock::time_point>)) +
      scratch_.capacity();
  for (const Items& table : items_) {
    for (const Item& item : table.items) bytes += item.packed.capacity();
    bytes += table.items.capacity() * sizeof(Item) + table.free.capacity() * sizeof(std::uint32_t) +
             (table.order.capacity() + table.last_order.capacity()) * sizeof(std::uint32_t);
    bytes += table.blocks.capacity() * sizeof(table.blocks[0]) +
             table.block_live.capacity() * sizeof(std::uint32_t);
    for (std::size_t block = 0; block < table.blocks.size(); ++block) {
      if (!table.blocks[block]) continue;
      bytes += Items::block_size(block) * pack::block_slots * table.series * sizeof(std::uint16_t);
    }
    bytes += table.index.bucket_count() * sizeof(void*) + table.index.size() * index_node;
    for (const auto& [key, position] : table.index) {
      if (key.capacity() > std::string().capacity()) bytes += key.capacity() + 1;
    }
  }
  return bytes;
}

}  // namespace mirntop::history
