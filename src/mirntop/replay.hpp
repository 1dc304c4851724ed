#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mirn/recording.hpp"
#include "mirntop/app.hpp"

namespace mirntop {

// A recording seen as the refreshes it holds: the answers stored under one time make one refresh, and
// showing a refresh puts exactly its answers into the monitor's store, as the fetch would have.
class Replay {
 public:
  // The recording (FILE.1 first when a bounded recorder left one), or the one line that says why not.
  static std::expected<Replay, std::string> open(const std::filesystem::path& path);

  // Where a damaged recording stops, one line each.
  std::vector<std::string> warnings() const;
  std::size_t refresh_count() const { return refreshes_.size(); }
  // When refresh `index` began (Unix milliseconds).
  std::int64_t time_of(std::size_t index) const { return refreshes_[index].wall_ms; }
  // The last refresh at or before `wall_ms` (the first one before it all).
  std::size_t at(std::int64_t wall_ms) const;

  // Replaces the store's answers with those of refresh `index`; an answer that cannot be read counts as
  // not recorded. The history goes on from the refresh shown before when `index` is the next one;
  // otherwise it is built again from the refreshes before `index` (at most `history_refreshes` of them),
  // so that rates, trends and charts show the time up to it.
  void show(std::size_t index, App& app, std::optional<std::size_t> shown_before = std::nullopt) const;

  static constexpr std::size_t history_refreshes = 30;

 private:
  struct Refresh {
    std::int64_t wall_ms = 0;
    std::size_t first = 0;
    std::size_t end = 0;
  };
  explicit Replay(mirn::recording::Reader reader);
  // The answers of one refresh into the store (and the history), stamped with the time it was recorded.
  void load(std::size_t index, App& app) const;

  mirn::recording::Reader reader_;
  std::vector<Refresh> refreshes_;
};

// The replay keys, as the help lists them: Space, Left and Right, [ and ], Home and End, < and >.
std::span<const Binding> replay_bindings();

// "17:20:01" of a Unix time in milliseconds, in UTC.
std::string clock_text(std::int64_t wall_ms);

}  // namespace mirntop
