#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "mirntop/app.hpp"
#include "mirntop/client.hpp"
#include "mirntop/event.hpp"
#include "mirntop/fleet.hpp"
#include "tui/input.hpp"

namespace mirntop {

// The monitor's main loop, on the one runtime that also runs the queries, so that no key waits for a
// daemon. Every node has a fetch loop of its own: a refresh on every tick (a tick while one runs is
// dropped; none while paused), and a refresh comes an interval after the node's last fetch started,
// however it was started. The node the tabs show is fetched for the active tab (at once on a tab switch,
// a refresh key or when it becomes the one shown; the fetch in progress is cancelled); the others for
// their Fleet row. A node that does not answer delays no other node, key or frame. Every key is acted
// on and drawn at once, and a frame is drawn every second, so the age of the data (and how long a query
// waits) moves. Quitting abandons the queries in progress and stops the runtime.
class Monitor {
 public:
  using DrawFrame = std::function<void(App&)>;

  // The clients of one node.
  struct NodeClients {
    const ControlClient* control = nullptr;
    const ControlClient* gateway = nullptr;
  };

  // One node, alone.
  Monitor(asio::io_context& runtime, const ControlClient& control, const ControlClient& gateway, App& app,
          DrawFrame draw);
  // The nodes of a fleet, `clients[i]` those of node i; the frame draws the node shown.
  Monitor(asio::io_context& runtime, Fleet& fleet, std::vector<NodeClients> clients, DrawFrame draw);
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  ~Monitor();

  // The first fetch of every node, and the ticks after it.
  void start();
  // A key or resize event from the terminal.
  void handle(const tui::Event& event);
  // Events that came at once: all applied, then one frame.
  void handle(std::span<const tui::Event> events);
  // The terminal input has ended.
  void input_closed();

  // A fetch of the node shown is running.
  bool fetching() const;
  // What Ctrl+Z runs: give the terminal back and stop until continued.
  void on_suspend(std::function<void()> suspend) { suspend_ = std::move(suspend); }

 private:
  // One node's fetch loop.
  struct Loop {
    Loop(asio::io_context& runtime, App& app, NodeClients clients)
        : app(app), clients(clients), tick(runtime) {}
    App& app;
    NodeClients clients;
    asio::steady_timer tick;
    // Per fetch not yet ended (a cancelled one ends a little later), its cancellation signal.
    std::map<std::uint64_t, std::unique_ptr<asio::cancellation_signal>> signals;
    // The fetch whose answers count, or 0.
    std::uint64_t running = 0;
    std::uint64_t last_id = 0;
  };

  App& shown();
  Loop& shown_loop();
  // After a key that asked for another node: shows it and fetches it for the active tab.
  void show_node(KeyOutcome outcome);
  void start_fetch(Loop& loop);
  void cancel_fetch(Loop& loop);
  void quit();
  void wait_for_tick(Loop& loop);
  void wait_for_pending_frame();
  void draw();
  // Applies one event without drawing; false once the monitor quits.
  bool apply(const tui::Event& event);

  asio::io_context& runtime_;
  // Nothing for a node alone.
  Fleet* fleet_ = nullptr;
  std::vector<std::unique_ptr<Loop>> loops_;
  DrawFrame draw_;
  std::function<void()> suspend_;
  asio::steady_timer pending_frame_;
  // Cleared when the monitor is gone, for the handlers still queued on the runtime.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mirntop
