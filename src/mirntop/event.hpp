#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include <asio/any_io_executor.hpp>

#include "mirntop/app.hpp"
#include "tui/error.hpp"
#include "tui/input.hpp"

namespace mirntop {

// Waits at most the given time for one terminal event: the event, nothing when the time ran out, or an
// error. tui::EventSource::poll is one.
using TerminalPoll =
    std::function<std::expected<std::optional<tui::Event>, tui::IoError>(std::chrono::milliseconds)>;

// The input thread: it waits for terminal input and hands the events, in order, to `on_events` on the
// runtime's executor, each time all that is there at once (the rest of a read, text pasted as keys; at
// most max_batch), so that a burst of keys costs one frame; when it ends (the poll threw) it calls
// `on_closed` there. Nothing is called once the object is gone; the (detached) thread then ends within
// one poll period.
class InputThread {
 public:
  struct State;
  static constexpr std::size_t max_batch = 4096;

  InputThread(asio::any_io_executor executor, TerminalPoll poll,
              std::function<void(std::span<const tui::Event>)> on_events,
              std::function<void()> on_closed, std::chrono::milliseconds poll_period = std::chrono::seconds(1));
  InputThread(const InputThread&) = delete;
  InputThread& operator=(const InputThread&) = delete;
  ~InputThread();

 private:
  std::shared_ptr<State> state_;
};

// The tick period for a refresh interval, capped at what a terminal poll can wait.
std::chrono::milliseconds tick_period(App::Interval refresh);

// What a key press asks of the main loop besides the changes it made to the state.
enum class KeyOutcome {
  Nothing,
  // The current tab changed, or a refresh was asked for: fetch at once (unless paused).
  Fetch,
  // Give the terminal back to the shell until the process is continued.
  Suspend,
  // Show another node of the fleet: the next, the previous, the one of the selected Fleet row.
  NextNode,
  PrevNode,
  SelectedNode,
};

// Applies one key event to the state by the monitor's key table. Only presses act. While the help is
// shown, any key closes it and does nothing else.
KeyOutcome handle_key(App& app, const tui::KeyEvent& key);

// Applies pasted text: typed into the filter line while it is open (as far as it has room), dropped
// anywhere else, so that nothing pasted runs as keys.
KeyOutcome handle_paste(App& app, const tui::PasteEvent& paste);

// Applies one mouse report, by what the last frame put where: a click on a tab title switches to it, a
// click on a row selects it (on the selected row: opens its detail pane), the wheel scrolls what is under
// the pointer; anything else does nothing.
KeyOutcome handle_mouse(App& app, const tui::MouseEvent& mouse);

}  // namespace mirntop
