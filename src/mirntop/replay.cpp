/*
 * Turns a recording into a list of refreshes, each a range of the reader's frames, and loads them
 * into the app's store. Opening groups the frames once; after that the object is only read.
 * Showing a refresh either loads that one on top of the current history or clears the history and
 * loads a run of refreshes ending with it.
 */
#include "mirntop/replay.hpp"

#include <algorithm>
#include <array>
#include <ctime>

#include <fmt/format.h>

#include "mirntop/client.hpp"
#include "mirn/json/document.hpp"

namespace mirntop {
namespace {

// Finds the answer whose command has this name; load passes over a frame whose command matches
// none.
std::optional<Answer> answer_named(std::string_view command) {
  for (std::size_t a = 0; a < answer_count; ++a) {
    if (command_of(static_cast<Answer>(a)) == command) return static_cast<Answer>(a);
  }
  return std::nullopt;
}

constexpr std::array<Binding, 5> bindings{{
    Binding{Action::ReplayPlay, {Chord{tui::KeyCode::Char(U' ')}}, 1, "Replay: play or pause"},
    Binding{Action::ReplayStep, {Chord{tui::KeyCode::Left}, Chord{tui::KeyCode::Right}}, 2,
            "Replay: one refresh back or on"},
    Binding{Action::ReplayJump, {Chord{tui::KeyCode::Char(U'[')}, Chord{tui::KeyCode::Char(U']')}}, 2,
            "Replay: a minute back or on"},
    Binding{Action::ReplayEnds, {Chord{tui::KeyCode::Home}, Chord{tui::KeyCode::End}}, 2,
            "Replay: the first or the last refresh"},
    Binding{Action::ReplaySpeed, {Chord{tui::KeyCode::Char(U'<')}, Chord{tui::KeyCode::Char(U'>')}}, 2,
            "Replay: half or twice the speed (1x to 64x)"},
}};

}  // namespace

std::expected<Replay, std::string> Replay::open(const std::filesystem::path& path) {
  auto reader = mirn::recording::Reader::open_rotated(path);
  if (!reader) return std::unexpected(reader.error().message());
  Replay replay(std::move(*reader));
  if (replay.refreshes_.empty()) return std::unexpected(fmt::format("{}: the recording holds no answers", path.string()));
  return replay;
}

// Neighbouring frames with one time form a refresh, as a range that excludes its end: times 100,
// 100, 200 give frames 0 to 2 and 2 to 3.
Replay::Replay(mirn::recording::Reader reader) : reader_(std::move(reader)) {
  const auto& frames = reader_.frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (refreshes_.empty() || refreshes_.back().wall_ms != frames[i].stamp.wall_ms) {
      refreshes_.push_back({frames[i].stamp.wall_ms, i, i + 1});
    } else {
      refreshes_.back().end = i + 1;
    }
  }
}

std::vector<std::string> Replay::warnings() const {
  std::vector<std::string> out;
  for (const auto& damage : reader_.damage()) out.push_back(damage.message());
  return out;
}

// The binary search needs the refreshes in ascending time. With refreshes at 1000, 2000 and 3000,
// time 2500 gives index 1, and 500 gives 0.
std::size_t Replay::at(std::int64_t wall_ms) const {
  const auto after = std::upper_bound(refreshes_.begin(), refreshes_.end(), wall_ms,
                                      [](std::int64_t t, const Refresh& r) { return t < r.wall_ms; });
  return after == refreshes_.begin() ? 0 : static_cast<std::size_t>(after - refreshes_.begin()) - 1;
}

void Replay::show(std::size_t index, App& app, std::optional<std::size_t> shown_before) const {
  if (index >= refreshes_.size()) return;
  if (shown_before && *shown_before + 1 == index) {
    load(index, app);
    return;
  }
  // A jump: the history is what the recording holds just before the refresh shown.
  app.history = history::History();
  // Index 50 loads 20 to 50, index 10 loads 0 to 10. The oldest goes first, so that the history
  // grows in time order and the last load leaves its answers in the store.
  const std::size_t from = index >= history_refreshes ? index - history_refreshes : 0;
  for (std::size_t k = from; k <= index; ++k) load(k, app);
}

void Replay::load(std::size_t index, App& app) const {
  const Refresh& refresh = refreshes_[index];
  // The recorded wall clock stands for the monitor's steady clock: rates are per second of the recording.
  const auto at = std::chrono::steady_clock::time_point(std::chrono::milliseconds(refresh.wall_ms));
  app.history.begin(at);
  // Only this refresh's answers show: what it did not fetch is not recorded then.
  for (std::size_t a = 0; a < answer_count; ++a) app.erase(static_cast<Answer>(a));
  // The gateway and the status count as absent until a frame of this refresh shows otherwise.
  app.set_gateway_available(false);
  app.status_error = "not recorded";
  const auto& frames = reader_.frames();
  for (std::size_t i = refresh.first; i < refresh.end; ++i) {
    const auto answer = answer_named(frames[i].command);
    if (!answer) continue;
    auto line = reader_.answer(frames[i]);
    if (!line) continue;
    auto parsed = mirn::json::Document::parse(*line);
    if (!parsed) continue;
    const bool failed = mirn::json::response_error(parsed->root()).has_value();
    if (*answer == Answer::Gateway) app.set_gateway_available(!failed);
    // An error answer also removes one stored for the same command earlier in this refresh.
    if (failed) {
      app.erase(*answer);
      continue;
    }
    const mirn::json::Value data = parsed->root().member("data");
    // An answer without a data member is stored as a JSON null, which differs from an erased one.
    store_answer(app, *answer, data ? std::move(*parsed).narrowed(data) : mirn::json::Document::null(), at);
    if (*answer == Answer::Status) app.status_error.reset();
  }
}

std::span<const Binding> replay_bindings() {
  return bindings;
}

std::string clock_text(std::int64_t wall_ms) {
  // The division drops the milliseconds: 61999 gives "00:01:01".
  const std::time_t seconds = static_cast<std::time_t>(wall_ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return fmt::format("{:02}:{:02}:{:02}", parts.tm_hour, parts.tm_min, parts.tm_sec);
}

}  // namespace mirntop
