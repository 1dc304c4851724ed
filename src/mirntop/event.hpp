#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "mirntop/app.hpp"
#include "tui/error.hpp"
#include "tui/input.hpp"

namespace mirntop {

// A whole tick period passed without terminal input: time to refresh.
struct Tick {
  friend constexpr bool operator==(const Tick&, const Tick&) = default;
};

using Event = std::variant<tui::KeyEvent, tui::ResizeEvent, Tick>;

// Waits at most the given time for one terminal event: the event, nothing when the time ran out, or an
// error. tui::EventSource::poll is one.
using TerminalPoll =
    std::function<std::expected<std::optional<tui::Event>, tui::IoError>(std::chrono::milliseconds)>;

// The input thread and the channel it sends on. The thread waits for terminal input for at most the
// tick period and sends a tick when none came (or the wait failed), key and resize events as they come.
// It ends at its first send after the handler is gone.
class EventHandler {
 public:
  struct Channel;

  // Starts the (detached) input thread.
  EventHandler(std::chrono::milliseconds tick_period, TerminalPoll poll);
  EventHandler(const EventHandler&) = delete;
  EventHandler& operator=(const EventHandler&) = delete;
  ~EventHandler();

  // Waits for the next event; nothing once the input thread has ended and every event is taken.
  std::optional<Event> next();
  // Events sent and not yet taken.
  std::size_t pending() const;

 private:
  std::shared_ptr<Channel> channel_;
};

// The tick period for a refresh interval, capped at what a terminal poll can wait.
std::chrono::milliseconds tick_period(App::Interval refresh);

// What a key press asks of the main loop besides the changes it made to the state.
enum class KeyOutcome {
  Nothing,
  // The current tab changed, or a refresh was asked for: fetch at once (unless paused).
  Fetch,
};

// Applies one key event to the state by the monitor's key table. Only presses act. While the help is
// shown, any key closes it and does nothing else.
KeyOutcome handle_key(App& app, const tui::KeyEvent& key);

}  // namespace mirntop
