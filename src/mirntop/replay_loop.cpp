/*
 * Plays a recording on the runtime's timer and lets keys move through it. Each tick works out
 * which refresh is due from the time elapsed since the clock last started, and shows it if it is
 * not the current one. Keys leave their requested move in the app's replay state, which is carried
 * out and cleared before the clock restarts from the new position.
 */
#include "mirntop/replay_loop.hpp"

#include <variant>

#include "mirntop/event.hpp"

namespace mirntop {
namespace {

// How often the replay clock looks whether the next refresh is due.
constexpr std::chrono::milliseconds replay_tick{100};
constexpr std::int64_t minute_ms = 60'000;

}  // namespace

ReplayLoop::ReplayLoop(asio::io_context& runtime, const Replay& replay, App& app, DrawFrame draw)
    : runtime_(runtime), replay_(replay), app_(app), draw_(std::move(draw)), tick_(runtime) {
  app_.replay = ReplayState{.count = replay.refresh_count()};
}

ReplayLoop::~ReplayLoop() {
  *alive_ = false;
}

void ReplayLoop::start() {
  show(0);
  restart_clock();
  wait_for_tick();
}

void ReplayLoop::show(std::size_t index) {
  // Runs before the index below is updated, because the old index tells the replay whether this is
  // the next refresh. The first call passes none, so the history is built afresh.
  replay_.show(index, app_, shown_ ? std::optional<std::size_t>(app_.replay->index) : std::nullopt);
  shown_ = true;
  app_.replay->index = index;
  app_.replay->wall_ms = replay_.time_of(index);
  app_.last_update = std::chrono::steady_clock::now();
  if (draw_) draw_(app_);
}

void ReplayLoop::restart_clock() {
  played_from_ = std::chrono::steady_clock::now();
  recorded_from_ = app_.replay->wall_ms;
}

// Carries out the move a key left behind, if there is one. Clearing it before the show makes one
// key press count once; steps stop at the first and last refresh.
void ReplayLoop::apply_move() {
  ReplayState& r = *app_.replay;
  const std::size_t last = r.count == 0 ? 0 : r.count - 1;
  std::size_t to = r.index;
  switch (r.move) {
    case ReplayState::Move::None:
      return;
    case ReplayState::Move::Step:
      to = r.direction < 0 ? (r.index == 0 ? 0 : r.index - 1) : std::min(r.index + 1, last);
      break;
    case ReplayState::Move::Jump:
      // With refreshes at 0 and 300000 ms, a minute on from the first finds the first again, so
      // the line below moves to the second.
      to = replay_.at(r.wall_ms + r.direction * minute_ms);
      // A minute on lands on a later refresh even where the recording has a gap.
      if (r.direction > 0 && to <= r.index) to = std::min(r.index + 1, last);
      break;
    case ReplayState::Move::Start:
      to = 0;
      break;
    case ReplayState::Move::End:
      to = last;
      break;
  }
  r.move = ReplayState::Move::None;
  show(to);
}

void ReplayLoop::handle(const tui::Event& event) {
  handle(std::span<const tui::Event>(&event, 1));
}

void ReplayLoop::handle(std::span<const tui::Event> events) {
  for (const tui::Event& event : events) {
    if (app_.should_quit) return;
    if (const auto* key = std::get_if<tui::KeyEvent>(&event)) {
      const KeyOutcome outcome = handle_key(app_, *key);
      if (app_.should_quit) {
        quit();
        return;
      }
      if (outcome == KeyOutcome::Suspend && suspend_) suspend_();
      apply_move();
      // The speed or the pause changed, or the position moved: the clock goes on from here.
      restart_clock();
    } else if (const auto* mouse = std::get_if<tui::MouseEvent>(&event)) {
      handle_mouse(app_, *mouse);
    } else if (const auto* paste = std::get_if<tui::PasteEvent>(&event)) {
      handle_paste(app_, *paste);
    }
  }
  if (draw_) draw_(app_);
}

void ReplayLoop::input_closed() {
  app_.should_quit = true;
  quit();
}

void ReplayLoop::quit() {
  tick_.cancel();
  runtime_.stop();
}

void ReplayLoop::wait_for_tick() {
  tick_.expires_after(replay_tick);
  tick_.async_wait([this, alive = alive_](const std::error_code& ec) {
    // The flag is tested first: once the loop is destroyed, its members must not be touched, and
    // the handler's own copy keeps the flag alive.
    if (!*alive || ec || app_.should_quit) return;
    ReplayState& r = *app_.replay;
    if (r.playing) {
      const auto played = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  played_from_);
      // Counted from the clock's start, not from the last tick, so late ticks add no drift: 1500
      // ms at speed 4 from 10000 gives 16000.
      const std::size_t due = replay_.at(recorded_from_ + played.count() * static_cast<std::int64_t>(r.speed));
      if (due != r.index) show(due);
      // At the end the replay stops, showing the last refresh.
      if (r.index + 1 >= r.count) r.playing = false;
    }
    wait_for_tick();
  });
}

}  // namespace mirntop
