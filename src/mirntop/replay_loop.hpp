#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "mirntop/app.hpp"
#include "mirntop/replay.hpp"
#include "tui/input.hpp"

namespace mirntop {

// The main loop of a replay: instead of fetching, the refreshes of the recording are shown at the pace
// they were recorded (times the speed), and the replay keys move through them; every other key acts as
// it does on a live node. Nothing is fetched from anywhere.
class ReplayLoop {
 public:
  using DrawFrame = std::function<void(App&)>;

  ReplayLoop(asio::io_context& runtime, const Replay& replay, App& app, DrawFrame draw);
  ReplayLoop(const ReplayLoop&) = delete;
  ReplayLoop& operator=(const ReplayLoop&) = delete;
  ~ReplayLoop();

  void start();
  void handle(const tui::Event& event);
  // Events that came at once: all applied, then one frame.
  void handle(std::span<const tui::Event> events);
  void input_closed();
  void on_suspend(std::function<void()> suspend) { suspend_ = std::move(suspend); }

 private:
  void show(std::size_t index);
  void apply_move();
  void restart_clock();
  void wait_for_tick();
  void quit();

  asio::io_context& runtime_;
  const Replay& replay_;
  App& app_;
  DrawFrame draw_;
  std::function<void()> suspend_;
  asio::steady_timer tick_;
  // While playing: when the clock last started, and the recorded time it started from.
  std::chrono::steady_clock::time_point played_from_;
  std::int64_t recorded_from_ = 0;
  bool shown_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mirntop
