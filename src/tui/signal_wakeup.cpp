/*
 * Keeps the pipe's write end in a lock-free atomic, so that notify() can read it inside a signal
 * handler.
 */
#include "tui/signal_wakeup.hpp"

#include <unistd.h>
#include <atomic>
#include <cerrno>

namespace tui::signal_wakeup {
namespace {

std::atomic<int> g_pipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void set_pipe(int write_fd) {
  g_pipe.store(write_fd);
}

int pipe_fd() {
  return g_pipe.load();
}

void notify(char what) noexcept {
  // write() may change errno, which the interrupted code might still need.
  const int saved = errno;
  if (const int fd = g_pipe.load(); fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(fd, &what, 1);
  }
  errno = saved;
}

}  // namespace tui::signal_wakeup
