#pragma once

// How signal handlers wake the event source: each writes one byte naming what happened to a pipe that
// EventSource::poll watches along with the terminal.
namespace tui::signal_wakeup {

inline constexpr char kResized = 'r';
inline constexpr char kResumed = 'c';

// The write end of the event source's pipe, -1 when there is none; set by the event source for its life.
void set_pipe(int write_fd);
int pipe_fd();

// Async-signal-safe; does nothing without a pipe, and drops the byte when the pipe is full (the reader
// takes many of a kind as one).
void notify(char what) noexcept;

}  // namespace tui::signal_wakeup
