#include "mirntop/monitor.hpp"

#include <exception>
#include <string>
#include <utility>
#include <variant>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>

#include "mirntop/event.hpp"

namespace mirntop {

Monitor::Monitor(asio::io_context& runtime, const ControlClient& control, const ControlClient& gateway, App& app,
                 DrawFrame draw)
    : runtime_(runtime),
      control_(control),
      gateway_(gateway),
      app_(app),
      draw_(std::move(draw)),
      tick_(runtime),
      pending_frame_(runtime) {}

Monitor::~Monitor() {
  *alive_ = false;
  cancel_fetch();
}

void Monitor::start() {
  start_fetch();
  wait_for_pending_frame();
}

void Monitor::handle(const tui::Event& event) {
  if (app_.should_quit) return;
  if (const auto* key = std::get_if<tui::KeyEvent>(&event)) {
    const KeyOutcome outcome = handle_key(app_, *key);
    if (app_.should_quit) {
      quit();
      return;
    }
    if (outcome == KeyOutcome::Fetch && !app_.paused) start_fetch();
    if (outcome == KeyOutcome::Suspend && suspend_) suspend_();
  } else if (const auto* mouse = std::get_if<tui::MouseEvent>(&event)) {
    if (handle_mouse(app_, *mouse) == KeyOutcome::Fetch && !app_.paused) {
      start_fetch();
    }
  }
  draw();
}

void Monitor::input_closed() {
  app_.should_quit = true;
  quit();
}

void Monitor::start_fetch() {
  cancel_fetch();
  // The next refresh is an interval after this one, however it was started.
  wait_for_tick();
  const std::uint64_t id = ++last_id_;
  running_ = id;
  auto& signal = signals_[id] = std::make_unique<asio::cancellation_signal>();
  asio::co_spawn(runtime_, fetch_data(control_, gateway_, app_),
                 asio::bind_cancellation_slot(signal->slot(), [this, id, alive = alive_](std::exception_ptr failure) {
                   if (!*alive) return;
                   signals_.erase(id);
                   if (id != running_) return;
                   running_ = 0;
                   report_fetch_failure(failure, app_);
                   draw();
                 }));
}

void Monitor::cancel_fetch() {
  if (running_ == 0) return;
  const auto it = signals_.find(running_);
  running_ = 0;
  app_.query_started.reset();
  // The signal stays until its fetch has ended: the fetch refers to it until then.
  if (it != signals_.end()) it->second->emit(asio::cancellation_type::terminal);
}

void Monitor::quit() {
  cancel_fetch();
  tick_.cancel();
  pending_frame_.cancel();
  runtime_.stop();
}

void Monitor::wait_for_tick() {
  tick_.expires_after(tick_period(app_.refresh_interval));
  tick_.async_wait([this, alive = alive_](const std::error_code& ec) {
    if (!*alive || ec || app_.should_quit) return;
    // A tick while a fetch runs adds nothing: that fetch brings the news. Paused, nothing is fetched.
    if (!fetching() && !app_.paused) {
      start_fetch();
    } else {
      wait_for_tick();
    }
  });
}

void Monitor::wait_for_pending_frame() {
  pending_frame_.expires_after(std::chrono::seconds(1));
  pending_frame_.async_wait([this, alive = alive_](const std::error_code& ec) {
    if (!*alive || ec || app_.should_quit) return;
    // The age of the data (and how long a query waits) moves on the screen every second.
    draw();
    wait_for_pending_frame();
  });
}

void Monitor::draw() {
  if (draw_) draw_(app_);
}

}  // namespace mirntop
