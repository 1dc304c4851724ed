#include "mirntop/store.hpp"

#include <algorithm>
#include <cmath>

namespace mirntop {
namespace {

using mirn::json::Value;

// The elements of the array `key` of an answer.
std::vector<Value> elements_of(const mirn::json::Value* answer, std::string_view key) {
  std::vector<Value> items;
  if (answer == nullptr) return items;
  const Value array = answer->member(key);
  items.reserve(array.size());
  for (const Value item : array.elements()) items.push_back(item);
  return items;
}

std::vector<std::pair<std::uint64_t, std::size_t>> index_by(const std::vector<Value>& items,
                                                            std::string_view id_key) {
  std::vector<std::pair<std::uint64_t, std::size_t>> index;
  index.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const auto id = items[i].member(id_key).u64()) index.emplace_back(*id, i);
  }
  // Positions rise within equal ids, so the first element with an id comes first.
  std::sort(index.begin(), index.end());
  return index;
}

std::vector<Value> sorted_by_lqi(const std::vector<Value>& peers) {
  // Each key is read once; the sort then moves only (key, value) pairs.
  std::vector<std::pair<std::optional<double>, Value>> keyed;
  keyed.reserve(peers.size());
  for (const Value peer : peers) keyed.emplace_back(peer.member("mmp").member("lqi").f64(), peer);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (!a.first) return false;
    if (!b.first) return true;
    return *a.first < *b.first;
  });
  std::vector<Value> sorted;
  sorted.reserve(keyed.size());
  for (const auto& [key, peer] : keyed) sorted.push_back(peer);
  return sorted;
}

}  // namespace

const mirn::json::Value* Store::stored(Answer answer) const {
  const auto it = answers_.find(answer);
  return it == answers_.end() ? nullptr : &it->second->root();
}

void Store::put(Answer key, mirn::json::Document answer) {
  answers_.insert_or_assign(key, std::make_shared<const mirn::json::Document>(std::move(answer)));
  derive(key);
}

void Store::erase(Answer key) {
  answers_.erase(key);
  derive(key);
}

void Store::put_mappings(std::optional<mirn::json::Document> mappings) {
  if (mappings) {
    put(Answer::Mappings, std::move(*mappings));
  } else {
    erase(Answer::Mappings);
  }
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

void Store::derive(Answer answer) {
  switch (answer) {
    case Answer::Peers:
      peers_in_order_ = elements_of(stored(Answer::Peers), "peers");
      peers_ = sorted_by_lqi(peers_in_order_);
      peer_by_link_ = index_by(peers_in_order_, "link_id");
      peer_extremes_.reset();
      break;
    case Answer::Links:
      links_ = elements_of(stored(Answer::Links), "links");
      link_by_id_ = index_by(links_, "link_id");
      derive_transport_links();
      break;
    case Answer::Transports:
      transports_ = elements_of(stored(Answer::Transports), "transports");
      transport_by_id_ = index_by(transports_, "transport_id");
      transport_ids_.clear();
      transport_ids_.reserve(transports_.size());
      for (const Value transport : transports_) {
        transport_ids_.push_back(transport.member("transport_id").u64().value_or(0));
      }
      derive_transport_links();
      break;
    case Answer::Sessions:
      sessions_ = elements_of(stored(Answer::Sessions), "sessions");
      break;
    case Answer::Mappings:
      mapping_rows_ = elements_of(stored(Answer::Mappings), "mappings");
      break;
    default:
      break;
  }
}

void Store::derive_transport_links() {
  // The owner of each link: the first transport with its id (a transport without an integer id
  // counts as 0). Counted first, then placed, so the links of one transport keep the daemon's order.
  IdIndex first_with_id;
  first_with_id.reserve(transport_ids_.size());
  for (std::size_t t = 0; t < transport_ids_.size(); ++t) first_with_id.emplace_back(transport_ids_[t], t);
  std::sort(first_with_id.begin(), first_with_id.end());
  std::vector<std::size_t> owner(links_.size(), transports_.size());
  std::vector<std::size_t> counts(transports_.size() + 1, 0);
  for (std::size_t l = 0; l < links_.size(); ++l) {
    const auto id = links_[l].member("transport_id").u64();
    if (!id) continue;
    const auto it = std::lower_bound(first_with_id.begin(), first_with_id.end(),
                                     std::pair<std::uint64_t, std::size_t>(*id, 0));
    if (it == first_with_id.end() || it->first != *id) continue;
    owner[l] = it->second;
    ++counts[it->second + 1];
  }
  link_start_.assign(transports_.size() + 1, 0);
  for (std::size_t t = 0; t < transports_.size(); ++t) link_start_[t + 1] = link_start_[t] + counts[t + 1];
  link_positions_.assign(link_start_.back(), 0);
  std::vector<std::size_t> next(link_start_.begin(), link_start_.end() - 1);
  for (std::size_t l = 0; l < links_.size(); ++l) {
    if (owner[l] < transports_.size()) link_positions_[next[owner[l]]++] = l;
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
    if (index < row + count) {
      const std::size_t k = index - row;
      return DisplayRow{.kind = DisplayRow::Kind::Link, .index = link_positions_[first + k], .last = k + 1 == count};
    }
    row += count;
  }
  return std::nullopt;
}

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
        if (links_[link_positions_[first + k]].member("link_id").u64() == id) return row + k;
      }
    }
    row += count;
  }
  return std::nullopt;
}

}  // namespace mirntop
