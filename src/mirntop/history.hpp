#pragma once

#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mirn/json/document.hpp"
#include "mirntop/history/kinds.hpp"
#include "mirntop/history/pack.hpp"
#include "mirntop/history/readings.hpp"
#include "mirntop/history/readout.hpp"

// The monitor's history: beside the store of the last answers, bounded rings of samples per item (peer,
// link, transport, session, node), appended after each answer is stored and read by the views.
//
// Time is counted in refreshes: begin() opens a slot shared by every ring, and each answer fetched in that
// refresh is recorded into it. So all series line up with one another and with the refreshes' times. Each
// kind of answer is sampled only when it is fetched: a slot is absent where the item's answer was not
// fetched in that refresh, where the item was not in it, or where it had no value for the series. Gaps
// stay gaps: nothing is interpolated. A reader asks for the last N slots of a series.
//
// Rates come from the counters of an item's successive samples, over the time between their fetches
// (the steady clock the caller passes in: the daemon's answers carry no clock of their own).
//
// Rings keep each value in 16 bits (history/sample.hpp: 8 bits of precision); the newest value of every
// series is also kept exactly, for latest() and stats().current. Refreshes are grouped in blocks of
// pack::block_slots: the open block's codes are kept as they are, and when it closes each item's block is
// packed per series (history/pack.hpp: a series that does not move costs a few bytes per block, a noisy one
// about its motion's bits, none more than its codes) onto the end of the item's own arena, whose oldest
// blocks are dropped once out of the capacity. So a reader decodes only the blocks its window touches, and
// an arena's memory is reused from block to block: it grows only when the values move more than before.
// The open block's codes are taken (in blocks of up to 256 items) when an item first has a value. Blocks
// are staggered: an item's block boundaries are shifted by its position, so that each begin() packs the
// blocks of about one item in pack::block_slots, and no refresh costs much more than the others.
//
// Sampling an answer is in two steps: read_out() (history/readout.hpp) reads its values off the document,
// on whichever thread parsed it, and record() writes them into the rings, all at once or in parts. Between
// begin() and the record of an item the newest slot of that item is absent: a frame drawn while a refresh
// waits for its answers, or between the parts of a record, shows the newest slot empty, and a record left
// unfinished leaves the items it did not reach with a gap in that refresh.
namespace mirntop::history {

// An item, by its kind and its key as the answer names it.
struct ItemRef {
  ItemKind kind = ItemKind::Node;
  // The string key, or the decimal text of an integer id.
  std::string_view key;

  static ItemRef node() { return {ItemKind::Node, {}}; }
  static ItemRef peer(std::string_view npub) { return {ItemKind::Peer, npub}; }
  static ItemRef session(std::string_view npub) { return {ItemKind::Session, npub}; }
  static ItemRef mmp_link(std::string_view display_name) { return {ItemKind::MmpLink, display_name}; }
  static ItemRef mmp_session(std::string_view display_name) { return {ItemKind::MmpSession, display_name}; }
  // Links and transports: see ItemId.
};

// An item named by an integer id (link_id, transport_id): holds the id's text for an ItemRef, which
// borrows it (pass it straight to a call: `history.series(ItemId::link(id), ...)`).
class ItemId {
 public:
  ItemId(ItemKind kind, std::uint64_t id);
  static ItemId link(std::uint64_t id) { return {ItemKind::Link, id}; }
  static ItemId transport(std::uint64_t id) { return {ItemKind::Transport, id}; }
  operator ItemRef() const { return {kind_, {text_.data(), length_}}; }

 private:
  ItemKind kind_;
  std::uint8_t length_ = 0;
  std::array<char, 20> text_{};
};

// A series over a window of slots.
struct SeriesStats {
  // The value of the newest slot (exact, not rounded to the ring's precision); nothing when it is absent.
  std::optional<float> current;
  // Over the window's present slots (the current value counted exactly); nothing when all are absent.
  std::optional<float> min;
  std::optional<float> max;
  // The present slots in the window.
  std::size_t samples = 0;
};

class History {
 public:
  using Clock = std::chrono::steady_clock;

  // 10 minutes at a refresh every second.
  static constexpr std::size_t default_capacity = 600;
  static constexpr Clock::duration default_forget_after = std::chrono::minutes(10);

  // `capacity` slots per ring (at least 1). An item whose last sample is older than `forget_after` (it
  // left its answer, or its answer was not fetched since) is forgotten, its memory freed, at a begin().
  explicit History(std::size_t capacity = default_capacity,
                   Clock::duration forget_after = default_forget_after);
  History(History&&) noexcept;
  History& operator=(History&&) noexcept;
  // A copy holds the same samples in memory of its own.
  History(const History& other);
  History& operator=(const History& other);
  ~History();

  // Opens the slot of a refresh started at `started` (the oldest slot is dropped once all are used) and
  // forgets the items whose last sample was fetched more than `forget_after` before it.
  void begin(Clock::time_point started);
  // Samples every item the answer lists (its "data"), fetched at `fetched`, into the slot of the current
  // refresh. An element without its key (or with a key of another type) is skipped; of elements with
  // equal keys, and of answers recorded twice in one refresh, the later one counts. Nothing the daemon
  // sends makes this fail. Before the first begin() there is no slot, and nothing is recorded.
  void record(Answer answer, mirn::json::Value data, Clock::time_point fetched);
  // The same from a readout of the answer (read_out), whose keys must still be valid.
  void record(const Readout& readout, Clock::time_point fetched);
  // Records the elements of the readout from `from` on (counted over all its kinds, Readout::elements), at
  // most `limit` of them, and returns where it stopped: the parts of one readout, recorded in order in one
  // refresh, make its whole record. A part from 0 marks the answer fetched in this refresh.
  std::size_t record(const Readout& readout, Clock::time_point fetched, std::size_t from, std::size_t limit);

  // A readout of the answer read before (empty at first), for its memory: take it to read the next answer
  // into, and give it back once recorded.
  Readout take_readout(Answer answer);
  void keep_readout(Readout readout);

  // Packs (part of) the blocks the last begin() closed: at most `limit` items' blocks; true once all are.
  // What is not packed by the next begin() is packed then, or when an item is recorded: this only
  // spreads the packing of a closing block over the turns of a program's loop.
  bool pack_closed(std::size_t limit);

  std::size_t capacity() const { return capacity_; }
  // How many refreshes were begun.
  std::uint64_t refreshes() const { return refreshes_; }
  // Whether the item has a history (it had a value in a sample and has not been forgotten).
  bool contains(ItemRef item) const;
  // The items of a kind with a history, in no particular order.
  std::size_t item_count(ItemKind kind) const;
  void for_each_item(ItemKind kind, const std::function<void(std::string_view key)>& visit) const;

  // The series' value in the newest slot, exactly as sampled (for a rate: the rate between the item's
  // last two samples). Nothing when the item or the value was not in it.
  std::optional<double> latest(ItemRef item, Series series) const;

  // The last out.size() slots of the series, oldest first, the last one the newest slot. A slot is absent
  // before the first refresh, beyond the capacity, where the item's answer was not fetched, where the item
  // was not in it, and where it had no value.
  void series(ItemRef item, Series series, std::span<std::optional<float>> out) const;
  // The start times of the last out.size() refreshes, aligned as series() is.
  void refresh_times(std::span<std::optional<Clock::time_point>> out) const;
  // When the answer was fetched in each of the last out.size() refreshes; absent where it was not.
  void fetch_times(Answer answer, std::span<std::optional<Clock::time_point>> out) const;
  // Current, min and max over the last `window` slots.
  SeriesStats stats(ItemRef item, Series series, std::size_t window) const;

  // What the history holds on the heap, in bytes: rings, items, key index and slot times.
  std::size_t bytes_used() const;

 private:
  struct Item {
    // The index's own copy of the key.
    const std::string* key = nullptr;
    // The last refresh that had the item, and when its answer was fetched then.
    std::uint64_t last_refresh = 0;
    Clock::time_point last_fetched{};
    // Counters of the last sample, and which of them it had.
    std::array<std::uint64_t, max_counters> counters{};
    std::uint8_t counters_known = 0;
    // Every series of the last sample, exactly; NaN where it had no value.
    std::array<float, max_series> latest{};
    // The item's closed blocks, oldest first, from `first_block` on: each a 16-bit length, then the
    // pack:: record of each series in order (a length of 0: no value in the block at all).
    std::vector<std::uint8_t> packed;
    std::uint64_t first_block = 0;
    // The block whose codes the open block's room holds: the block of its last sample until that
    // block is packed, once it closed (and after it the ones it was not in, packed empty).
    std::uint64_t open_block = 0;
    std::uint32_t packed_blocks = 0;
  };

  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
  };

  // The items of one kind, by position. The codes of their open blocks are kept in blocks of positions,
  // slot by slot: the codes of one refresh for a block's items lie side by side, so a refresh writes memory
  // in order (the daemon lists its items in a steady order, and new items take the next positions). Blocks
  // double from one position up to block_items, so a kind of a few items (the node, transports) holds little.
  struct Items {
    static constexpr std::size_t block_items = 256;
    struct Place {
      std::size_t block;
      std::size_t offset;
      std::size_t size;
    };
    static Place place(std::uint32_t position) {
      if (position >= block_items) {
        const std::size_t beyond = position - block_items;
        return {std::bit_width(block_items) + beyond / block_items, beyond % block_items, block_items};
      }
      if (position == 0) return {0, 0, 1};
      const std::size_t size = std::bit_floor(position);
      return {static_cast<std::size_t>(std::bit_width(position)), position - size, size};
    }
    static std::size_t block_size(std::size_t block) {
      if (block == 0) return 1;
      return block < std::bit_width(block_items) ? std::size_t{1} << (block - 1) : block_items;
    }
    static constexpr std::uint32_t none = 0xFFFFFFFF;

    std::unordered_map<std::string, std::uint32_t, KeyHash, std::equal_to<>> index;
    std::vector<Item> items;
    // Positions in `items` of forgotten items, for reuse.
    std::vector<std::uint32_t> free;
    // No item was last fetched before this (nothing when there are no items): the items are looked
    // through for the forgotten only once this is too old.
    std::optional<Clock::time_point> oldest_fetched;
    std::vector<std::unique_ptr<std::uint16_t[]>> blocks;
    std::vector<std::uint32_t> block_live;
    // The position of each element of the last answer recorded (none where it named no kept item), and
    // the same being filled for the answer being recorded.
    std::vector<std::uint32_t> last_order;
    std::vector<std::uint32_t> order;
    // Codes per slot of an item: its kind's series.
    std::size_t series = 0;

    // A position for a new item, its open block all absent.
    std::uint32_t take_position();
    // The position of a forgotten item; a block with no items left is freed.
    void give_back(std::uint32_t position);
    // The codes of an item's slot for a refresh of the open block.
    std::uint16_t* codes(std::uint32_t position, std::uint64_t refresh) const {
      const Place at = place(position);
      return blocks[at.block].get() + ((refresh % pack::block_slots) * at.size + at.offset) * series;
    }
  };

  // The codes of one series of an item over a block of refreshes, open or packed.
  using BlockCodes = std::array<std::uint16_t, pack::block_slots>;
  void block_codes(const Items& table, const Item& item, std::uint64_t block, std::size_t index,
                   BlockCodes& out) const;
  // Packs the blocks closed by refresh `refresh` (of the items whose block starts there) onto their arenas,
  // dropping the blocks the capacity no longer holds.
  // Packs the closed blocks of the item, all but the block refresh `refresh` falls in.
  void pack_closed(Items& table, std::uint32_t position, std::uint64_t refresh);
  void close_block(Items& table, std::uint32_t position, std::uint64_t block);
  // Packs what the last begin() closed, from where the last call stopped.
  void pack_all_closed();

  // Records elements [from, to) of one kind of a readout.
  void record_elements(const ItemReadings& readings, const Readout::Elements& elements, std::size_t from,
                       std::size_t to, Clock::time_point fetched);
  void forget_stale(Clock::time_point now);
  const Item* find(ItemRef item) const;
  // Whether refresh `refresh` is still held and the item had a sample in it (possibly an absent one).
  bool holds(const Item& item, std::uint64_t refresh) const;
  std::uint64_t newest() const { return refreshes_ - 1; }

  std::size_t capacity_;
  Clock::duration forget_after_;
  std::uint64_t refreshes_ = 0;
  // Per slot: when its refresh began, and when each answer was fetched in it.
  std::unique_ptr<Clock::time_point[]> started_;
  std::array<std::unique_ptr<std::optional<Clock::time_point>[]>, answer_count> fetched_;
  std::array<Items, item_kind_count> items_;
  // One item's closed block being packed, kept for its memory.
  std::vector<std::uint8_t> scratch_;
  // The readouts of the answers read before, for their memory (their keys are not read again).
  std::array<Readout, answer_count> readouts_;
  // The items whose blocks the last begin() closed, by kind: every block_slots-th position from
  // `closing_next` on.
  std::array<std::size_t, item_kind_count> closing_next_{};
};

}  // namespace mirntop::history
