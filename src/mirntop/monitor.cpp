/*
 * Runs the screen from three sources: input events, a refresh timer for each node's Loop, and a
 * one-second frame timer. Events change the shown App and may start a fetch; a fetch that ends
 * while still current reports its outcome and redraws. Each Loop has at most one current fetch,
 * named by its running id, and starting another cancels it and restarts the timer. With a Fleet,
 * the shown index selects the Loop; otherwise the first one serves. Nothing is fetched or timed
 * until start() or an event asks for it.
 */
#include "mirntop/monitor.hpp"

#include <exception>
#include <string>
#include <utility>
#include <variant>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>

#include "mirntop/event.hpp"

namespace mirntop {

Monitor::Monitor(asio::io_context& runtime, const ControlClient& control, const ControlClient& gateway,
                 App& app, DrawFrame draw)
    : runtime_(runtime), draw_(std::move(draw)), pending_frame_(runtime) {
  // The clients are kept as pointers, so they must outlive the monitor. Loops are held by
  // unique_ptr because handlers capture references to them, which must survive growth of the
  // vector.
  loops_.push_back(std::make_unique<Loop>(runtime, app, NodeClients{&control, &gateway}));
}

Monitor::Monitor(asio::io_context& runtime, Fleet& fleet, std::vector<NodeClients> clients, DrawFrame draw)
    : runtime_(runtime), fleet_(&fleet), draw_(std::move(draw)), pending_frame_(runtime) {
  for (std::size_t i = 0; i < fleet.size() && i < clients.size(); ++i) {
    // Loop i must belong to node i, since shown_loop() uses the fleet's shown index to pick from
    // loops_.
    loops_.push_back(std::make_unique<Loop>(runtime, fleet.node(i), clients[i]));
  }
}

// The flag is cleared before cancelling, so a handler that runs during or after destruction
// returns before it touches the monitor. Each handler carries its own copy of alive_ for that
// test.
Monitor::~Monitor() {
  *alive_ = false;
  for (auto& loop : loops_) cancel_fetch(*loop);
}

App& Monitor::shown() {
  return fleet_ != nullptr ? fleet_->shown() : loops_.front()->app;
}

Monitor::Loop& Monitor::shown_loop() {
  return fleet_ != nullptr ? *loops_[fleet_->shown_index()] : *loops_.front();
}

bool Monitor::fetching() const {
  const Loop& loop = fleet_ != nullptr ? *loops_[fleet_->shown_index()] : *loops_.front();
  return loop.running != 0;
}

void Monitor::start() {
  for (auto& loop : loops_) start_fetch(*loop);
  wait_for_pending_frame();
}

void Monitor::handle(const tui::Event& event) {
  handle(std::span<const tui::Event>(&event, 1));
}

void Monitor::handle(std::span<const tui::Event> events) {
  for (const tui::Event& event : events) {
    if (!apply(event)) return;
  }
  // One frame covers the whole batch; a quit returns above without drawing.
  draw();
}

bool Monitor::apply(const tui::Event& event) {
  App& app = shown();
  if (app.should_quit) return false;
  app.seat_fleet_selection();
  KeyOutcome outcome = KeyOutcome::Nothing;
  if (const auto* key = std::get_if<tui::KeyEvent>(&event)) {
    outcome = handle_key(app, *key);
    if (app.should_quit) {
      quit();
      return false;
    }
  } else if (const auto* mouse = std::get_if<tui::MouseEvent>(&event)) {
    outcome = handle_mouse(app, *mouse);
  } else if (const auto* paste = std::get_if<tui::PasteEvent>(&event)) {
    outcome = handle_paste(app, *paste);
  }
  // This has to precede show_node(), which may switch nodes: app still refers to the App that
  // received the event.
  app.remember_fleet_selection();
  if (outcome == KeyOutcome::Fetch && !app.paused) start_fetch(shown_loop());
  if (outcome == KeyOutcome::Suspend && suspend_) suspend_();
  if (outcome == KeyOutcome::NextNode || outcome == KeyOutcome::PrevNode || outcome == KeyOutcome::SelectedNode) {
    show_node(outcome);
  }
  return true;
}

void Monitor::show_node(KeyOutcome outcome) {
  if (fleet_ == nullptr) return;
  // Kept so that a step which leaves the index unchanged does not cancel and restart the node's
  // fetch.
  const std::size_t before = fleet_->shown_index();
  if (outcome == KeyOutcome::NextNode) {
    fleet_->show_next();
  } else if (outcome == KeyOutcome::PrevNode) {
    fleet_->show_prev();
  } else if (const auto row = fleet_->shown().selected_item()) {
    fleet_->show(row->display.index);
    // A node chosen in the Fleet table is shown from its first tab.
    fleet_->shown().current_tab = Tab::Node;
  }
  // Enter may keep the node but changes the tab.
  const bool changed = fleet_->shown_index() != before || outcome == KeyOutcome::SelectedNode;
  // While hidden, the node was fetched with Tab::Fleet, so the data for its own tab is requested
  // now instead of at its next tick.
  if (changed && !shown().paused) start_fetch(shown_loop());
}

void Monitor::input_closed() {
  // Set before quit(), because timer handlers test it to decide whether to continue.
  shown().should_quit = true;
  quit();
}

void Monitor::start_fetch(Loop& loop) {
  cancel_fetch(loop);
  // The next refresh is an interval after this one, however it was started.
  wait_for_tick(loop);
  // A fresh id tells a late completion from the current one: if fetch 4 replaces fetch 3, the end
  // of 3 finds running == 4 and neither reports nor draws.
  const std::uint64_t id = ++loop.last_id;
  loop.running = id;
  auto& signal = loop.signals[id] = std::make_unique<asio::cancellation_signal>();
  const Tab tab = &loop.app == &shown() ? loop.app.current_tab : Tab::Fleet;
  asio::co_spawn(runtime_, fetch_data(*loop.clients.control, *loop.clients.gateway, loop.app, tab),
                 asio::bind_cancellation_slot(signal->slot(),
                                              [this, &loop, id, alive = alive_](std::exception_ptr failure) {
                                                if (!*alive) return;
                                                // Erased before the id test, so that signals of
                                                // superseded fetches are released too.
                                                loop.signals.erase(id);
                                                if (id != loop.running) return;
                                                loop.running = 0;
                                                // Reached after success as well, in which case the
                                                // exception_ptr is null.
                                                report_fetch_failure(failure, loop.app);
                                                draw();
                                              }));
}

void Monitor::cancel_fetch(Loop& loop) {
  if (loop.running == 0) return;
  // The signal is looked up while running still holds its id. Clearing running before the emit
  // makes the cancelled fetch's completion count as outdated, whenever it arrives.
  const auto it = loop.signals.find(loop.running);
  loop.running = 0;
  loop.app.query_started.reset();
  // The signal stays until its fetch has ended: the fetch refers to it until then.
  if (it != loop.signals.end()) it->second->emit(asio::cancellation_type::terminal);
}

void Monitor::quit() {
  for (auto& loop : loops_) {
    cancel_fetch(*loop);
    loop->tick.cancel();
  }
  pending_frame_.cancel();
  // stop() makes the context's run() return without waiting for handlers that are still queued.
  runtime_.stop();
}

void Monitor::wait_for_tick(Loop& loop) {
  // Setting a new expiry cancels a wait still pending, whose handler then gets an error and
  // returns, so restarts do not build up parallel timer chains.
  loop.tick.expires_after(tick_period(loop.app.refresh_interval));
  loop.tick.async_wait([this, &loop, alive = alive_](const std::error_code& ec) {
    if (!*alive || ec || shown().should_quit) return;
    // A tick while a fetch runs adds nothing: that fetch brings the news. Paused, nothing is fetched.
    if (loop.running == 0 && !shown().paused) {
      // start_fetch() re-arms the timer itself; the other branch has to do so, or refreshing would
      // end after a skipped tick.
      start_fetch(loop);
    } else {
      wait_for_tick(loop);
    }
  });
}

void Monitor::wait_for_pending_frame() {
  pending_frame_.expires_after(std::chrono::seconds(1));
  pending_frame_.async_wait([this, alive = alive_](const std::error_code& ec) {
    if (!*alive || ec || shown().should_quit) return;
    // The age of the data (and how long a query waits) moves on the screen every second.
    draw();
    // A wait fires once, so it is armed again after each frame; a cancelled wait returns above and
    // ends the chain.
    wait_for_pending_frame();
  });
}

void Monitor::draw() {
  shown().seat_fleet_selection();
  if (draw_) draw_(shown());
}

}  // namespace mirntop
