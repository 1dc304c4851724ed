#include "mirntop/store.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace mirntop {
namespace {

using mirn::json::Value;

// The elements of the array `key` of an answer, into `items`.
void elements_of(const mirn::json::Value* answer, std::string_view key, std::vector<Value>& items) {
  items.clear();
  if (answer == nullptr) return;
  const Value array = answer->member(key);
  items.reserve(array.size());
  for (const Value item : array.elements()) items.push_back(item);
}

// The key `name` of the document `items` come from; nothing when no member of it has that name (or
// there are no items), so that no item has it.
std::optional<mirn::json::KeyId> key_of(const std::vector<Value>& items, std::string_view name) {
  return items.empty() ? std::nullopt : items.front().key_id(name);
}

using IdIndex = std::vector<std::pair<std::uint64_t, std::size_t>>;

// Positions rise within equal ids, so the first element with an id comes first. Ids usually come in
// order already.
void sort_index(IdIndex& index) {
  if (!std::is_sorted(index.begin(), index.end())) std::sort(index.begin(), index.end());
}

void index_by(const std::vector<Value>& items, std::string_view id_key, IdIndex& index) {
  index.clear();
  const auto key = key_of(items, id_key);
  if (!key) return;
  index.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const auto id = items[i].member(*key).u64()) index.emplace_back(*id, i);
  }
  sort_index(index);
}

// Each element's transport_id, `missing` where it has none.
void transport_ids(const std::vector<Value>& items, std::uint64_t missing, std::vector<std::uint64_t>& out) {
  out.reserve(items.size());
  const auto transport_id = key_of(items, "transport_id");
  for (const Value item : items) {
    const auto id = transport_id ? item.member(*transport_id).u64() : std::nullopt;
    out.push_back(id.value_or(missing));
  }
}

// An integer that orders as the LQI does: the numbers in their order (-0 as 0), a missing one after
// every number.
std::uint64_t lqi_order(std::optional<double> lqi) {
  if (!lqi) return ~std::uint64_t{0};
  const auto bits = std::bit_cast<std::uint64_t>(*lqi + 0.0);
  constexpr std::uint64_t sign = std::uint64_t{1} << 63;
  // Negative numbers: all bits flipped, so that a larger magnitude sorts first; the others above them.
  // No number reaches the missing one's value (+infinity is below it and JSON has no NaN).
  return (bits & sign) != 0 ? ~bits : bits | sign;
}

using Keyed = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

// Sorts (key, position) pairs by key and keeps the order of equal keys: a radix sort, least significant
// digit first, that skips the digits every key shares (an LQI's sign and exponent mostly). `scratch`
// lends its room.
void sort_by_key(Keyed& items, Keyed& scratch) {
  constexpr unsigned digit_bits = 11;
  constexpr unsigned digits = (64 + digit_bits - 1) / digit_bits;
  constexpr std::size_t buckets = std::size_t{1} << digit_bits;
  std::vector<std::size_t> counts(digits * buckets, 0);
  for (const auto& item : items) {
    for (unsigned d = 0; d < digits; ++d) {
      ++counts[d * buckets + ((item.first >> (d * digit_bits)) & (buckets - 1))];
    }
  }
  scratch.resize(items.size());
  for (unsigned d = 0; d < digits; ++d) {
    std::size_t* const count = counts.data() + d * buckets;
    const unsigned shift = d * digit_bits;
    if (items.empty() || count[(items.front().first >> shift) & (buckets - 1)] == items.size()) continue;
    // Counts into the first place of each digit.
    std::size_t next = 0;
    for (std::size_t b = 0; b < buckets; ++b) next += std::exchange(count[b], next);
    for (const auto& item : items) scratch[count[(item.first >> shift) & (buckets - 1)]++] = item;
    items.swap(scratch);
  }
}

// The peers by LQI and by link id, in one pass over them (each peer's members are read while they are
// at hand).
void order_peers(Store::Derived& derived) {
  const std::vector<Value>& peers = derived.items;
  Keyed& keyed = derived.lqi_order;
  keyed.clear();
  keyed.reserve(peers.size());
  derived.by_id.reserve(peers.size());
  const auto link_id = key_of(peers, "link_id");
  const auto mmp = key_of(peers, "mmp");
  const auto lqi = key_of(peers, "lqi");
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (link_id) {
      if (const auto id = peers[i].member(*link_id).u64()) derived.by_id.emplace_back(*id, i);
    }
    const std::optional<double> value =
        mmp && lqi ? peers[i].member(*mmp).member(*lqi).f64() : std::optional<double>();
    keyed.emplace_back(lqi_order(value), static_cast<std::uint32_t>(i));
  }
  sort_index(derived.by_id);
  // The sort moves only (key, position) pairs and keeps the daemon's order among equal keys.
  sort_by_key(keyed, derived.lqi_scratch);
  derived.sorted.reserve(keyed.size());
  for (const auto& [key, position] : keyed) derived.sorted.push_back(peers[position]);
}

}  // namespace

const mirn::json::Value* Store::stored(Answer answer) const {
  const auto it = answers_.find(answer);
  return it == answers_.end() ? nullptr : &it->second->root();
}

void Store::put(Answer key, mirn::json::Document answer) {
  // The values derived stay valid when the document moves: they point into its storage.
  Derived derived = derive(key, &answer.root(), std::move(take_spare(key).derived));
  put(key, std::move(answer), std::move(derived));
}

void Store::put(Answer key, mirn::json::Document answer, Derived derived,
                std::optional<AnswerDigest> digest) {
  if (digest) {
    digests_.insert_or_assign(key, *digest);
  } else {
    digests_.erase(key);
  }
  auto stored = std::make_shared<mirn::json::Document>(std::move(answer));
  auto& slot = answers_[key];
  std::swap(slot, stored);
  // The answer replaced lends its room to the next one, unless a copy of the store still shows it.
  if (stored && stored.use_count() == 1) {
    spares_[key].document.emplace(std::move(*stored));
  }
  swap_in(key, std::move(derived));
}

void Store::erase(Answer key) {
  answers_.erase(key);
  spares_.erase(key);
  digests_.erase(key);
  swap_in(key, Derived{});
}

Store::Spare Store::take_spare(Answer answer) {
  const auto it = spares_.find(answer);
  if (it == spares_.end()) return {};
  Spare spare = std::move(it->second);
  spares_.erase(it);
  return spare;
}

void Store::put_mappings(std::optional<mirn::json::Document> mappings) {
  if (mappings) {
    put(Answer::Mappings, std::move(*mappings));
  } else {
    erase(Answer::Mappings);
  }
}

void Store::keep_spare(Answer answer, Spare spare) {
  // A spare of an answer no longer stored is dropped with it.
  if (!answers_.contains(answer) || (!spare.document && spare.derived.items.capacity() == 0)) return;
  spares_[answer] = std::move(spare);
}

mirn::json::Value Store::find(const IdIndex& index, const std::vector<mirn::json::Value>& items, std::uint64_t id) {
  const auto it = std::lower_bound(index.begin(), index.end(), std::pair<std::uint64_t, std::size_t>(id, 0));
  if (it == index.end() || it->first != id) return {};
  return items[it->second];
}

const Store::PeerExtremes& Store::peer_extremes() const {
  if (peer_extremes_) return *peer_extremes_;
  PeerExtremes worst;
  const auto raise = [](std::optional<double>& highest, std::optional<double> value) {
    if (value && std::isfinite(*value) && (!highest || *value > *highest)) highest = value;
  };
  for (const Value peer : peers_in_order_) {
    const Value mmp = peer.member("mmp");
    if (!mmp.is_object()) continue;
    raise(worst.srtt_ms, mmp.member("srtt_ms").f64());
    const Value smoothed = mmp.member("smoothed_loss");
    raise(worst.loss, smoothed ? smoothed.f64() : mmp.member("loss_rate").f64());
  }
  return peer_extremes_.emplace(worst);
}

Store::Derived Store::derive(Answer answer, const mirn::json::Value* data, Derived spare) {
  Derived derived = std::move(spare);
  derived.items.clear();
  derived.sorted.clear();
  derived.by_id.clear();
  derived.ids.clear();
  switch (answer) {
    case Answer::Peers:
      elements_of(data, "peers", derived.items);
      order_peers(derived);
      break;
    case Answer::Links: {
      elements_of(data, "links", derived.items);
      index_by(derived.items, "link_id", derived.by_id);
      transport_ids(derived.items, no_transport, derived.ids);
      break;
    }
    case Answer::Transports: {
      elements_of(data, "transports", derived.items);
      index_by(derived.items, "transport_id", derived.by_id);
      transport_ids(derived.items, 0, derived.ids);
      break;
    }
    case Answer::Sessions:
      elements_of(data, "sessions", derived.items);
      break;
    case Answer::Mappings:
      elements_of(data, "mappings", derived.items);
      break;
    default:
      break;
  }
  return derived;
}

void Store::swap_in(Answer answer, Derived derived) {
  // What is swapped out goes to the spares, for the next answer of the command to derive into.
  Derived old;
  switch (answer) {
    case Answer::Peers:
      std::swap(peers_in_order_, derived.items);
      std::swap(peers_, derived.sorted);
      std::swap(peer_by_link_, derived.by_id);
      peer_extremes_.reset();
      break;
    case Answer::Links:
      std::swap(links_, derived.items);
      std::swap(link_by_id_, derived.by_id);
      std::swap(link_transport_ids_, derived.ids);
      derive_transport_links();
      break;
    case Answer::Transports:
      std::swap(transports_, derived.items);
      std::swap(transport_by_id_, derived.by_id);
      std::swap(transport_ids_, derived.ids);
      derive_transport_links();
      break;
    case Answer::Sessions:
      std::swap(sessions_, derived.items);
      break;
    case Answer::Mappings:
      std::swap(mapping_rows_, derived.items);
      break;
    default:
      return;
  }
  if (answers_.contains(answer)) spares_[answer].derived = std::move(derived);
}

void Store::derive_transport_links() {
  // The owner of each link: the first transport with its id (a transport without an integer id
  // counts as 0). Counted first, then placed, so the links of one transport keep the daemon's order.
  IdIndex first_with_id;
  first_with_id.reserve(transport_ids_.size());
  for (std::size_t t = 0; t < transport_ids_.size(); ++t) first_with_id.emplace_back(transport_ids_[t], t);
  std::sort(first_with_id.begin(), first_with_id.end());
  link_owner_.assign(links_.size(), transports_.size());
  link_counts_.assign(transports_.size() + 1, 0);
  for (std::size_t l = 0; l < links_.size() && l < link_transport_ids_.size(); ++l) {
    const std::uint64_t id = link_transport_ids_[l];
    if (id == no_transport) continue;
    const auto it = std::lower_bound(first_with_id.begin(), first_with_id.end(),
                                     std::pair<std::uint64_t, std::size_t>(id, 0));
    if (it == first_with_id.end() || it->first != id) continue;
    link_owner_[l] = it->second;
    ++link_counts_[it->second + 1];
  }
  link_start_.assign(transports_.size() + 1, 0);
  for (std::size_t t = 0; t < transports_.size(); ++t)
    link_start_[t + 1] = link_start_[t] + link_counts_[t + 1];
  link_positions_.assign(link_start_.back(), 0);
  // The next free place of each transport's links, reusing the counts.
  for (std::size_t t = 0; t < transports_.size(); ++t) link_counts_[t] = link_start_[t];
  for (std::size_t l = 0; l < links_.size(); ++l) {
    if (link_owner_[l] < transports_.size()) link_positions_[link_counts_[link_owner_[l]]++] = l;
  }
}

std::vector<DisplayRow> Store::transport_rows(const std::set<std::uint64_t>& expanded) const {
  std::vector<DisplayRow> rows;
  rows.reserve(transport_row_count(expanded));
  for (std::size_t t = 0; t < transports_.size(); ++t) {
    const std::size_t first = link_start_[t];
    const std::size_t count = link_start_[t + 1] - first;
    rows.push_back(DisplayRow{
        .kind = DisplayRow::Kind::Transport, .index = t, .transport_id = transport_ids_[t], .link_count = count});
    // Transports that share an id expand together, but only the first of them has links to list.
    if (count == 0 || !expanded.contains(transport_ids_[t])) continue;
    for (std::size_t k = 0; k < count; ++k) {
      rows.push_back(DisplayRow{.kind = DisplayRow::Kind::Link, .index = link_positions_[first + k], .last = k + 1 == count});
    }
  }
  return rows;
}

std::vector<DisplayRow> Store::transport_rows(
    const std::set<std::uint64_t>& expanded,
    const std::function<bool(DisplayRow::Kind, std::size_t)>& found) const {
  std::vector<DisplayRow> rows;
  std::vector<std::size_t> found_links;
  for (std::size_t t = 0; t < transports_.size(); ++t) {
    const std::size_t first = link_start_[t];
    const std::size_t count = link_start_[t + 1] - first;
    const bool transport_found = found(DisplayRow::Kind::Transport, t);
    const bool open = expanded.contains(transport_ids_[t]);
    found_links.clear();
    bool link_found = false;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t link = link_positions_[first + k];
      const bool itself = found(DisplayRow::Kind::Link, link);
      link_found = link_found || itself;
      if (itself || (transport_found && open)) found_links.push_back(link);
    }
    if (!transport_found && !link_found) continue;
    rows.push_back(DisplayRow{.kind = DisplayRow::Kind::Transport,
                              .index = t,
                              .transport_id = transport_ids_[t],
                              .link_count = found_links.size()});
    // A link that is found shows, under a closed transport too.
    for (std::size_t k = 0; k < found_links.size(); ++k) {
      rows.push_back(
          DisplayRow{.kind = DisplayRow::Kind::Link, .index = found_links[k], .last = k + 1 == found_links.size()});
    }
  }
  return rows;
}

std::size_t Store::transport_row_count(const std::set<std::uint64_t>& expanded) const {
  std::size_t rows = transports_.size();
  for (std::size_t t = 0; t < transports_.size(); ++t) {
    const std::size_t count = link_start_[t + 1] - link_start_[t];
    if (count > 0 && expanded.contains(transport_ids_[t])) rows += count;
  }
  return rows;
}

// Skips whole groups of links by their count, so the cost depends on the transports and not on the
// links.
std::optional<DisplayRow> Store::transport_row(const std::set<std::uint64_t>& expanded, std::size_t index) const {
  std::size_t row = 0;
  for (std::size_t t = 0; t < transports_.size(); ++t) {
    const std::size_t first = link_start_[t];
    const std::size_t count = link_start_[t + 1] - first;
    if (row == index) {
      return DisplayRow{
          .kind = DisplayRow::Kind::Transport, .index = t, .transport_id = transport_ids_[t], .link_count = count};
    }
    ++row;
    if (count == 0 || !expanded.contains(transport_ids_[t])) continue;
    // `row` is now the index of the first link. With two links under an expanded first transport,
    // index 2 gives k = 1, the last link.
    if (index < row + count) {
      const std::size_t k = index - row;
      return DisplayRow{.kind = DisplayRow::Kind::Link, .index = link_positions_[first + k], .last = k + 1 == count};
    }
    row += count;
  }
  return std::nullopt;
}

// A link under a collapsed transport has no row, so it yields nothing even though it exists.
std::optional<std::size_t> Store::transport_row_of(const std::set<std::uint64_t>& expanded, std::uint64_t id,
                                                   DisplayRow::Kind kind) const {
  std::size_t row = 0;
  for (std::size_t t = 0; t < transports_.size(); ++t) {
    const std::size_t first = link_start_[t];
    const std::size_t count = link_start_[t + 1] - first;
    if (kind == DisplayRow::Kind::Transport && transport_ids_[t] == id) return row;
    ++row;
    if (count == 0 || !expanded.contains(transport_ids_[t])) continue;
    if (kind == DisplayRow::Kind::Link) {
      for (std::size_t k = 0; k < count; ++k) {
        // A link without an integer id compares unequal to every id.
        if (links_[link_positions_[first + k]].member("link_id").u64() == id) return row + k;
      }
    }
    row += count;
  }
  return std::nullopt;
}

}  // namespace mirntop
