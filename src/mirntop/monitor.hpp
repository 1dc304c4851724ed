#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "mirntop/app.hpp"
#include "mirntop/client.hpp"
#include "tui/input.hpp"

namespace mirntop {

// The monitor's main loop, on the one runtime that also runs the queries, so that no key waits for the
// daemon: a refresh on every tick (a tick while one runs is dropped; none while paused), the new tab's
// fetch at once on a tab switch or a refresh key (the one in progress is cancelled), every key acted on
// and drawn at once, and a frame every second, so the status bar's age of the data (and how long a query
// waits) moves. A refresh comes an interval after the last fetch started, however it was started.
// Quitting abandons the query in progress and stops the runtime.
class Monitor {
 public:
  using DrawFrame = std::function<void(App&)>;

  Monitor(asio::io_context& runtime, const ControlClient& control, const ControlClient& gateway, App& app,
          DrawFrame draw);
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  ~Monitor();

  // The first fetch, and the ticks after it.
  void start();
  // A key or resize event from the terminal.
  void handle(const tui::Event& event);
  // The terminal input has ended.
  void input_closed();

  bool fetching() const { return running_ != 0; }
  // What Ctrl+Z runs: give the terminal back and stop until continued.
  void on_suspend(std::function<void()> suspend) { suspend_ = std::move(suspend); }

 private:
  void start_fetch();
  void cancel_fetch();
  void quit();
  void wait_for_tick();
  void wait_for_pending_frame();
  void draw();

  asio::io_context& runtime_;
  const ControlClient& control_;
  const ControlClient& gateway_;
  App& app_;
  DrawFrame draw_;
  std::function<void()> suspend_;
  asio::steady_timer tick_;
  asio::steady_timer pending_frame_;
  // Per fetch not yet ended (a cancelled one ends a little later), its cancellation signal.
  std::map<std::uint64_t, std::unique_ptr<asio::cancellation_signal>> signals_;
  // The fetch whose answers count, or 0.
  std::uint64_t running_ = 0;
  std::uint64_t last_id_ = 0;
  // Cleared when the monitor is gone, for the handlers still queued on the runtime.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mirntop
