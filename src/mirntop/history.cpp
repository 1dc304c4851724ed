/*
 * Keeps one 16-bit code per item, series and refresh: the block being filled lies uncompressed in
 * tables the items of a kind share, and closed blocks are packed into a byte vector per item.
 * begin opens a refresh, finishes leftover packing and drops stale items; record then turns an
 * answer into gauges and counter rates and writes them to that refresh's slot. Readers walk back
 * from the newest refresh and unpack a block once for the run of slots they need. Until begin has
 * been called, record stores nothing.
 */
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

// NaN stands for a missing value in the float arrays, so tests for it must use std::isnan, not a
// comparison.
constexpr float no_value = std::numeric_limits<float>::quiet_NaN();

constexpr std::size_t at(Answer answer) {
  return static_cast<std::size_t>(answer);
}
constexpr std::size_t at(ItemKind kind) {
  return static_cast<std::size_t>(kind);
}

// A rate as the float a ring keeps; one beyond a float's range counts as no value.
float narrowed(std::optional<double> value) {
  if (!value) return no_value;
  const auto f = static_cast<float>(*value);
  return std::isfinite(f) ? f : no_value;
}

// Block boundaries are shifted per item by its phase, the refreshes its blocks start early: the item's
// block `b` holds refreshes b * block_slots - phase on (none before the first refresh).
constexpr std::uint64_t phase_of(std::uint32_t position) {
  // Consecutive positions get different phases, which spreads the packing: if block_slots were 8,
  // about an eighth of the items would close a block at each refresh.
  return position % pack::block_slots;
}
constexpr std::uint64_t block_of(std::uint64_t refresh, std::uint64_t phase) {
  // If block_slots were 8, refresh 13 of an item with phase 3 would be in block 16 / 8 = 2, at
  // slot 0.
  return (refresh + phase) / pack::block_slots;
}
constexpr std::size_t slot_in_block(std::uint64_t refresh, std::uint64_t phase) {
  return static_cast<std::size_t>((refresh + phase) % pack::block_slots);
}
// The first refresh of a block that there is.
constexpr std::uint64_t first_refresh(std::uint64_t block, std::uint64_t phase) {
  const std::uint64_t start = block * pack::block_slots;
  // Under the same numbers block 2 starts at refresh 16 - 3 = 13, while block 0 would start before
  // refresh 0 and is clamped to it.
  return start > phase ? start - phase : 0;
}

}  // namespace

// to_chars writes no terminator, so the length is kept beside the digits.
ItemId::ItemId(ItemKind kind, std::uint64_t id) : kind_(kind) {
  const auto end = std::to_chars(text_.data(), text_.data() + text_.size(), id).ptr;
  length_ = static_cast<std::uint8_t>(end - text_.data());
}

// The capacity is at least 1 because the rings are indexed modulo it. The largest size_t in
// closing_next_ means that a kind has nothing to pack.
History::History(std::size_t capacity, Clock::duration forget_after)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      forget_after_(forget_after),
      started_(std::make_unique<Clock::time_point[]>(capacity_)) {
  for (auto& fetched : fetched_) fetched = std::make_unique<std::optional<Clock::time_point>[]>(capacity_);
  closing_next_.fill(std::numeric_limits<std::size_t>::max());
  for (std::size_t kind = 0; kind < item_kind_count; ++kind) {
    items_[kind].series = readings_of(static_cast<ItemKind>(kind)).series_count();
  }
}
// Moving hands over the index's nodes, so the key pointers held by the items stay valid; a copy
// has to set them anew.
History::History(History&&) noexcept = default;

// A deep copy of the recorded data. readouts_ and scratch_ are left out, being buffers kept for
// reuse.
History::History(const History& other)
    : capacity_(other.capacity_),
      forget_after_(other.forget_after_),
      refreshes_(other.refreshes_),
      closing_next_(other.closing_next_) {
  started_ = std::make_unique<Clock::time_point[]>(capacity_);
  // The rings of a moved-from history are null; its copy then keeps the freshly made ones.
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
    to.oldest_fetched = from.oldest_fetched;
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
  // The copy is complete before it is moved in, so a failed allocation leaves this history as it
  // was.
  if (this != &other) *this = History(other);
  return *this;
}
History& History::operator=(History&&) noexcept = default;
History::~History() = default;

void History::begin(Clock::time_point started) {
  const std::uint64_t refresh = refreshes_++;
  // Must come before closing_next_ is refilled below: the cursors still point at items whose block
  // closed at the refresh before, and refilling would lose their place.
  pack_all_closed();
  // The items whose block starts at this refresh: those of the phase that carries it to a boundary.
  const std::uint64_t phase = (pack::block_slots - refresh % pack::block_slots) % pack::block_slots;
  // If block_slots were 8, refresh 13 would give phase 3, since 13 + 3 is a multiple of 8. At
  // refresh 0 no block has closed yet.
  closing_next_.fill(refresh > 0 ? phase : std::numeric_limits<std::size_t>::max());
  started_[refresh % capacity_] = started;
  // The ring slot still holds the time from capacity_ refreshes ago; cleared, an answer that does
  // not arrive in this refresh reads as not fetched.
  for (auto& fetched : fetched_) fetched[refresh % capacity_].reset();
  forget_stale(started);
}

// The readout's text keys may point into `data`, which therefore has to live until the readout is
// recorded; keep_readout clears those keys before `data` goes.
void History::record(Answer answer, Value data, Clock::time_point fetched) {
  if (refreshes_ == 0) return;
  Readout readout = take_readout(answer);
  read_out(answer, data, readout);
  record(readout, fetched);
  keep_readout(std::move(readout));
}

void History::record(const Readout& readout, Clock::time_point fetched) {
  record(readout, fetched, 0, readout.elements());
}

// Records a part of an answer, so that a long one can be spread over several calls. Elements are
// numbered through all kinds in turn, and the result is the `from` of the next call, equal to
// elements() when done. Parts must follow one another from 0, because the first starts the order
// of elements and the last completes it.
std::size_t History::record(const Readout& readout, Clock::time_point fetched, std::size_t from,
                            std::size_t limit) {
  const std::size_t total = readout.elements();
  from = std::min(from, total);
  // Limiting by what remains, rather than adding first, keeps a very large limit from overflowing.
  const std::size_t to = from + std::min(limit, total - from);
  if (refreshes_ == 0) return to;
  if (from == 0) fetched_[at(readout.answer)][newest() % capacity_] = fetched;
  const std::span<const ItemReadings> kinds = readings_of(readout.answer);
  std::size_t kind_start = 0;
  for (std::size_t k = 0; k < readout.kind_count && k < kinds.size(); ++k) {
    const std::size_t size = readout.kinds[k].size();
    // With kinds of 5 and 3 elements, from 4 and to 7, the first kind records its element 4 and
    // the second its elements 0 and 1.
    const std::size_t begin = std::max(from, kind_start);
    const std::size_t end = std::min(to, kind_start + size);
    // A kind with no elements is recorded too: its order of elements is emptied.
    if (begin < end || (size == 0 && from <= kind_start && kind_start <= to)) {
      record_elements(kinds[k], readout.kinds[k], begin - kind_start, end - kind_start, fetched);
    }
    kind_start += size;
  }
  return to;
}

// Moves the buffers out so that the next answer can be read into them without allocating;
// keep_readout puts them back under the readout's own `answer`.
Readout History::take_readout(Answer answer) {
  return std::move(readouts_[at(answer)]);
}

void History::keep_readout(Readout readout) {
  Readout& kept = readouts_[at(readout.answer)];
  kept = std::move(readout);
  // The keys borrowed from a document that will go.
  for (Readout::Elements& elements : kept.kinds) {
    for (Readout::Key& key : elements.keys) key.text = {};
  }
}

// Stores elements [from, to) of one kind at the newest refresh. Each element is matched to its
// item by key, its counters become rates against the item's last sample, and the codes go to the
// open block after any closed one is packed.
void History::record_elements(const ItemReadings& readings, const Readout::Elements& elements,
                              std::size_t from, std::size_t to, Clock::time_point fetched) {
  Items& table = items_[at(readings.kind)];
  const std::uint64_t refresh = newest();
  const std::size_t gauges = readings.gauges.size();
  const std::size_t counted = readings.counters.size();
  const std::size_t count = readings.series_count();
  // The order of this answer's elements is made anew by its first part, and replaces the last one with
  // its last part (kept across refreshes, so no allocation once the answer's length has been seen).
  if (from == 0) table.order.assign(elements.size(), Items::none);

  // Room for the 20 digits of the largest 64-bit number, 18446744073709551615.
  std::array<char, 20> digits;
  for (std::size_t element_index = from; element_index < to; ++element_index) {
    const Readout::Key& element_key = elements.keys[element_index];
    std::string_view key = element_key.text;
    if (element_key.type == Readout::Key::Type::None) continue;
    if (element_key.type == Readout::Key::Type::Id) {
      // The same decimal text that ItemId makes, so both find the item in the text-keyed index.
      const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), element_key.id).ptr;
      key = std::string_view(digits.data(), end);
    }
    const float* gauge = elements.gauges.data() + element_index * gauges;
    const std::uint64_t* counters = elements.counters.data() + element_index * counted;
    const std::uint8_t known = elements.known[element_index];
    bool any = known != 0;
    for (std::size_t g = 0; g < gauges; ++g) any = any || !std::isnan(gauge[g]);

    // An item is kept from its first value on: a listed item without any costs nothing.
    if (!any && table.index.empty()) continue;
    // The daemon lists its items in a steady order: the item at this place last time is tried first.
    std::uint32_t position = Items::none;
    if (element_index < table.last_order.size()) {
      const std::uint32_t hint = table.last_order[element_index];
      // The position may have been freed since (null key) or given to another item, so the key
      // itself is compared before the hash lookup is skipped.
      if (hint != Items::none && table.items[hint].key != nullptr && *table.items[hint].key == key)
        position = hint;
    }
    if (position == Items::none) {
      if (const auto found = table.index.find(key); found != table.index.end()) position = found->second;
    }
    std::array<float, max_series> values;
    std::copy_n(gauge, gauges, values.begin());
    // A rate needs two samples, so the counter series of a new item have no value at its first
    // refresh.
    std::fill(values.begin() + static_cast<std::ptrdiff_t>(gauges), values.end(), no_value);
    if (position == Items::none) {
      if (!any) continue;
      position = table.take_position();
      Item& fresh = table.items[position];
      // The item points at the key stored in the index; rehashing does not move it, and it is
      // valid until the entry is erased.
      fresh.key = &table.index.emplace(std::string(key), position).first->first;
      // Makes the gap loop below empty for a new item, whose slots take_position has already set
      // to absent.
      fresh.last_refresh = refresh;
      fresh.open_block = block_of(refresh, phase_of(position));
    } else {
      // The item's block that closed is packed before its room takes this refresh.
      pack_closed(table, position, refresh);
      const Item& item = table.items[position];
      // Measured from the item's own last sample, not the last refresh: after three missed
      // refreshes 2 s apart, the span is 8 s.
      const double seconds = std::chrono::duration<double>(fetched - item.last_fetched).count();
      for (std::size_t c = 0; c < counted; ++c) {
        // Bit c of the mask tells whether counter c was given: a mask of 5 means counters 0 and 2.
        // Series are laid out with the gauges first, then the counters.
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
    const std::uint64_t phase = phase_of(position);
    const std::uint64_t block_start = first_refresh(block_of(refresh, phase), phase);
    // With a block starting at refresh 8 and the current refresh 13, a last sample at 9 marks 10
    // to 12 absent, and one at 5 marks 8 to 12. Unmarked slots would show codes of the previous
    // block.
    for (std::uint64_t gap = std::max(item.last_refresh + 1, block_start); gap < refresh; ++gap) {
      std::fill_n(table.codes(position, gap), count, sample::absent);
    }
    std::uint16_t* slot = table.codes(position, refresh);
    for (std::size_t i = 0; i < count; ++i) slot[i] = sample::encode(values[i]);
    // The floats are kept beside the 16-bit codes, so that latest and the current value in stats
    // do not go through the encoding.
    item.latest = values;
    std::copy_n(counters, counted, item.counters.begin());
    // Replaces the old mask: a counter missing now leaves the item's next sample without an
    // earlier value to compare with.
    item.counters_known = known;
    item.last_refresh = refresh;
    item.last_fetched = fetched;
    if (!table.oldest_fetched || fetched < *table.oldest_fetched) table.oldest_fetched = fetched;
  }
  if (to == elements.size()) std::swap(table.order, table.last_order);
}

// Packs the blocks that closed at the newest refresh, for at most `limit` items, and returns false
// while some are left. The cursors in closing_next_ let a later call go on where this one stopped.
bool History::pack_closed(std::size_t limit) {
  for (std::size_t kind = 0; kind < item_kind_count; ++kind) {
    Items& table = items_[kind];
    std::size_t& next = closing_next_[kind];
    // Items of one phase lie block_slots positions apart, so this step visits just those whose
    // block closed.
    for (; next < table.items.size(); next += pack::block_slots) {
      if (table.items[next].key == nullptr) continue;
      if (limit == 0) return false;
      --limit;
      // The open block's codes of an item lie a slot's row apart: those of the next item are fetched
      // from memory while this one is packed.
      if (const std::size_t ahead = next + pack::block_slots; ahead < table.items.size()) {
        for (std::uint64_t slot = 0; slot < pack::block_slots; ++slot) {
          __builtin_prefetch(table.codes(static_cast<std::uint32_t>(ahead), slot));
        }
      }
      // Does nothing for an item that record has already packed in this refresh.
      pack_closed(table, static_cast<std::uint32_t>(next), newest());
    }
    next = std::numeric_limits<std::size_t>::max();
  }
  return true;
}

void History::pack_all_closed() {
  pack_closed(std::numeric_limits<std::size_t>::max());
}

// Closes blocks one by one up to the one holding `refresh`. It has to run before a code of that
// block is written, because the new code takes the place of one from the block before.
void History::pack_closed(Items& table, std::uint32_t position, std::uint64_t refresh) {
  Item& item = table.items[position];
  const std::uint64_t open = block_of(refresh, phase_of(position));
  for (; item.open_block < open; ++item.open_block) close_block(table, position, item.open_block);
}

// Appends one closed block to the item's bytes: a two-byte length, low byte first, then the packed
// codes of each series in order. A block without any value is just a zero length. Packed blocks
// are consecutive from first_block, which lets readers find one by counting.
void History::close_block(Items& table, std::uint32_t position, std::uint64_t block) {
  Item& item = table.items[position];
  const std::uint64_t phase = phase_of(position);
  // The oldest block that the refreshes held fall in.
  const std::uint64_t keep_from =
      block_of(newest() + 1 - std::min<std::uint64_t>(newest() + 1, capacity_), phase);
  // Blocks out of the capacity, from the oldest.
  std::size_t dropped = 0;
  // Adds up the bytes to cut but leaves them in place until the erase below. With newest() 99 and
  // a capacity of 60, refresh 40 is the oldest held, and blocks before its own go.
  while (item.packed_blocks > 0 && item.first_block < keep_from) {
    dropped += 2 + (item.packed[dropped] | item.packed[dropped + 1] << 8);
    ++item.first_block;
    --item.packed_blocks;
  }
  if (item.packed_blocks == 0) item.first_block = block;

  // Slots before the first refresh (in an item's first block) and after the item's last sample did not
  // have it; those before it in the block were written.
  std::array<BlockCodes, max_series> codes;
  bool any = false;
  for (std::size_t slot = 0; slot < pack::block_slots; ++slot) {
    // For phase 3, slots 0 to 2 of block 0 lie before refresh 0; the subtraction below wraps for
    // them, and their codes are not read.
    const bool exists = block * pack::block_slots + slot >= phase;
    const std::uint64_t at_refresh = block * pack::block_slots + slot - phase;
    const std::uint16_t* slot_codes = table.codes(position, at_refresh);
    for (std::size_t series = 0; series < table.series; ++series) {
      codes[series][slot] = exists && at_refresh <= item.last_refresh ? slot_codes[series] : sample::absent;
      any = any || codes[series][slot] != sample::absent;
    }
  }
  // Leaves room for the length, which is known only after the series are packed.
  scratch_.assign(2, 0);
  if (any) {
    for (std::size_t series = 0; series < table.series; ++series) pack::append(codes[series], scratch_);
  }
  const std::size_t length = scratch_.size() - 2;
  // A length of 300 is stored as 44, 1.
  scratch_[0] = static_cast<std::uint8_t>(length);
  scratch_[1] = static_cast<std::uint8_t>(length >> 8);

  std::vector<std::uint8_t>& packed = item.packed;
  packed.erase(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(dropped));
  // A little room beyond what is needed, so that blocks of about the same size reuse it.
  const std::size_t needed = packed.size() + scratch_.size();
  // Reserving exactly this much avoids the larger jumps of the vector's own growth: 800 bytes
  // needed reserve 900.
  if (needed > packed.capacity()) packed.reserve(needed + needed / 8);
  packed.insert(packed.end(), scratch_.begin(), scratch_.end());
  ++item.packed_blocks;
}

// Unpacks one series of one block into `out`, from the shared table for the open block and from
// the item's bytes for a packed one; a block in neither reads as absent. `item` must be an element
// of table.items, as its position is taken from its address.
void History::block_codes(const Items& table, const Item& item, std::uint64_t block, std::size_t index,
                          BlockCodes& out) const {
  out.fill(sample::absent);
  const auto position = static_cast<std::uint32_t>(&item - table.items.data());
  const std::uint64_t phase = phase_of(position);
  if (block == item.open_block) {
    // Slots of refreshes to come hold those of the block before; no reader asks for them.
    for (std::size_t slot = 0; slot < pack::block_slots; ++slot) {
      if (block * pack::block_slots + slot < phase) continue;
      out[slot] = table.codes(position, block * pack::block_slots + slot - phase)[index];
    }
    return;
  }
  if (block < item.first_block || block - item.first_block >= item.packed_blocks) return;
  const std::uint8_t* at = item.packed.data();
  // Blocks vary in size, so the way to this one leads over the length of each block before it.
  for (std::uint64_t skip = item.first_block; skip < block; ++skip) at += 2 + (at[0] | at[1] << 8);
  if ((at[0] | at[1] << 8) == 0) return;
  at += 2;
  // The series before this one are stepped over by their packed length without being decoded.
  for (std::size_t series = 0; series < index; ++series) at += pack::length(at);
  pack::read(at, out);
}

void History::forget_stale(Clock::time_point now) {
  for (Items& table : items_) {
    // oldest_fetched is a lower bound: new samples of an item do not raise it. While the bound is
    // recent enough no item can be stale, and the scan is skipped; a scan works it out again from
    // the items that stay.
    if (!table.oldest_fetched || now - *table.oldest_fetched <= forget_after_) continue;
    table.oldest_fetched.reset();
    for (std::size_t position = 0; position < table.items.size(); ++position) {
      Item& item = table.items[position];
      if (item.key == nullptr) continue;
      if (now - item.last_fetched <= forget_after_) {
        table.oldest_fetched = std::min(table.oldest_fetched.value_or(item.last_fetched), item.last_fetched);
        continue;
      }
      // Must come before the reset, which clears the key pointer.
      table.index.erase(table.index.find(*item.key));
      // The null key marks the position as free and the packed bytes are released. The element
      // stays in the vector, so the positions of other items do not shift.
      item = Item{};
      table.give_back(static_cast<std::uint32_t>(position));
    }
  }
}

// Gives a position whose codes all read as absent, taking freed positions before growing the
// table. The block of codes behind it is allocated if this is its first live item.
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

// The last live item of a block releases the block's memory; the position stays in `free`, and
// take_position allocates the block again when needed.
void History::Items::give_back(std::uint32_t position) {
  free.push_back(position);
  const std::size_t block = place(position).block;
  if (--block_live[block] == 0) blocks[block].reset();
}

// The pointer holds until a record adds items or begin forgets some.
const History::Item* History::find(ItemRef item) const {
  const Items& table = items_[at(item.kind)];
  const auto found = table.index.find(item.key);
  return found == table.index.end() ? nullptr : &table.items[found->second];
}

bool History::contains(ItemRef item) const {
  return find(item) != nullptr;
}

std::size_t History::item_count(ItemKind kind) const {
  // Counted in the index, because `items` also contains freed positions.
  return items_[at(kind)].index.size();
}

// The order is that of the hash index, so a caller that needs a sorted list has to sort it.
void History::for_each_item(ItemKind kind, const std::function<void(std::string_view key)>& visit) const {
  for (const auto& [key, position] : items_[at(kind)].index) visit(key);
}

bool History::holds(const Item& item, std::uint64_t refresh) const {
  // With a capacity of 60 and newest() 99, refresh 40 is held and 39 is not. Refreshes after the
  // item's last sample are refused, as their slots may hold old codes.
  return refresh <= item.last_refresh && newest() - refresh < capacity_;
}

std::optional<double> History::latest(ItemRef ref, Series series) const {
  const Item* item = find(ref);
  const auto index = series_index(ref.kind, series);
  // An item missing from the newest refresh has no latest value, even though its last one is still
  // stored.
  if (item == nullptr || !index || item->last_refresh != newest()) return std::nullopt;
  const float value = item->latest[*index];
  if (std::isnan(value)) return std::nullopt;
  return value;
}

// Fills `out` so that its last entry is the newest refresh: with 5 entries and 3 refreshes so far,
// entries 2 to 4 are looked up and 0 and 1 stay empty.
void History::series(ItemRef ref, Series series, std::span<std::optional<float>> out) const {
  std::fill(out.begin(), out.end(), std::nullopt);
  const Item* item = find(ref);
  const auto index = series_index(ref.kind, series);
  if (item == nullptr || !index) return;
  const Items& table = items_[at(ref.kind)];
  const std::uint64_t phase = phase_of(static_cast<std::uint32_t>(item - table.items.data()));
  const std::size_t n = out.size();
  BlockCodes codes;
  std::optional<std::uint64_t> decoded;
  for (std::size_t back = 0; back < n && back < refreshes_; ++back) {
    const std::uint64_t refresh = newest() - back;
    if (!holds(*item, refresh)) continue;
    // Going back in time, neighbouring refreshes share a block, so it is unpacked just when the
    // block changes.
    if (decoded != block_of(refresh, phase)) {
      decoded = block_of(refresh, phase);
      block_codes(table, *item, *decoded, *index, codes);
    }
    out[n - 1 - back] = sample::decode(codes[slot_in_block(refresh, phase)]);
  }
}

void History::refresh_times(std::span<std::optional<Clock::time_point>> out) const {
  std::fill(out.begin(), out.end(), std::nullopt);
  const std::size_t n = out.size();
  // Older refreshes have had their ring slot overwritten; without the capacity bound they would
  // show the time of a newer one. Entries line up with those of series.
  for (std::size_t back = 0; back < n && back < refreshes_ && back < capacity_; ++back) {
    out[n - 1 - back] = started_[(newest() - back) % capacity_];
  }
}

void History::fetch_times(Answer answer, std::span<std::optional<Clock::time_point>> out) const {
  std::fill(out.begin(), out.end(), std::nullopt);
  const std::size_t n = out.size();
  for (std::size_t back = 0; back < n && back < refreshes_ && back < capacity_; ++back) {
    // Empty where the answer was not recorded in that refresh, since begin clears the slot.
    out[n - 1 - back] = fetched_[at(answer)][(newest() - back) % capacity_];
  }
}

// Covers the newest `window` refreshes, the current one included; refreshes without a value are
// left out of `samples`. Minimum and maximum stay empty when there was no value.
SeriesStats History::stats(ItemRef ref, Series series, std::size_t window) const {
  SeriesStats stats;
  const Item* item = find(ref);
  const auto index = series_index(ref.kind, series);
  if (item == nullptr || !index || window == 0) return stats;
  const Items& table = items_[at(ref.kind)];
  const std::uint64_t phase = phase_of(static_cast<std::uint32_t>(item - table.items.data()));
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
  // Starts at 1 because the newest refresh was added above: a window of 10 looks at nine more.
  for (std::size_t back = 1; back < window && back < refreshes_; ++back) {
    const std::uint64_t refresh = newest() - back;
    if (!holds(*item, refresh)) continue;
    if (decoded != block_of(refresh, phase)) {
      decoded = block_of(refresh, phase);
      block_codes(table, *item, *decoded, *index, codes);
    }
    if (const auto value = sample::decode(codes[slot_in_block(refresh, phase)])) add(*value);
  }
  return stats;
}

// An estimate of the memory held, by capacity rather than size, since unused room is allocated
// too. The History object itself is not counted.
std::size_t History::bytes_used() const {
  // A node of the key index: the next pointer, the key, the position and the cached hash.
  constexpr std::size_t index_node =
      sizeof(void*) + sizeof(std::string) + sizeof(std::uint32_t) + sizeof(std::size_t);
  std::size_t bytes =
      capacity_ * (sizeof(Clock::time_point) + answer_count * sizeof(std::optional<Clock::time_point>)) +
      scratch_.capacity();
  for (const Readout& readout : readouts_) bytes += readout.bytes_used();
  for (const Items& table : items_) {
    for (const Item& item : table.items) bytes += item.packed.capacity();
    bytes += table.items.capacity() * sizeof(Item) + table.free.capacity() * sizeof(std::uint32_t) +
             (table.order.capacity() + table.last_order.capacity()) * sizeof(std::uint32_t);
    bytes += table.blocks.capacity() * sizeof(table.blocks[0]) +
             table.block_live.capacity() * sizeof(std::uint32_t);
    for (std::size_t block = 0; block < table.blocks.size(); ++block) {
      // Blocks released by give_back take no memory beyond their pointer.
      if (!table.blocks[block]) continue;
      bytes += Items::block_size(block) * pack::block_slots * table.series * sizeof(std::uint16_t);
    }
    bytes += table.index.bucket_count() * sizeof(void*) + table.index.size() * index_node;
    for (const auto& [key, position] : table.index) {
      // Short keys lie inside the string object, already counted in index_node; longer ones have a
      // heap buffer with a terminator.
      if (key.capacity() > std::string().capacity()) bytes += key.capacity() + 1;
    }
  }
  return bytes;
}

}  // namespace mirntop::history
