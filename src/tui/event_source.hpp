#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <optional>

#include "tui/error.hpp"
#include "tui/input.hpp"
#include "tui/key_decoder.hpp"

namespace tui {

// Key, mouse, resize and resume events from the process's terminal. Resizes arrive through SIGWINCH, and
// a ResumeEvent after the process was stopped and continued while full-screen mode was active (see
// screen.hpp); both handlers write to a pipe the poll watches. Bytes are decoded as KeyDecoder says; a read
// that ends in ESC waits up to 10 ms for the rest of a sequence before the ESC counts as the Esc key. Use
// from one thread; one source per process.
class EventSource {
 public:
  // Reads from `fd` (standard input by default) and watches SIGWINCH.
  static std::expected<EventSource, IoError> open(int fd = 0);
  EventSource(EventSource&&) noexcept;
  EventSource& operator=(EventSource&&) noexcept;
  ~EventSource();

  // Waits at most `timeout` for the next event: an event, nothing when the time ran out, or an error.
  std::expected<std::optional<Event>, IoError> poll(std::chrono::milliseconds timeout);

 private:
  EventSource() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tui
