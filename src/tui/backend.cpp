/*
 * Delivers frames either to memory or to a file descriptor. Both backends only queue bytes in
 * write(); nothing goes out until flush().
 */
#include "tui/backend.hpp"

#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>

namespace tui {

std::expected<void, IoError> MemoryBackend::write(std::string_view bytes) {
  pending_.append(bytes);
  return {};
}

std::expected<void, IoError> MemoryBackend::flush() {
  last_flush_ = pending_;
  output_.append(pending_);
  pending_.clear();
  return {};
}

std::expected<Size, IoError> FdBackend::size() {
  winsize ws{};
  if (ioctl(fd_, TIOCGWINSZ, &ws) != 0) return std::unexpected(last_io_error());
  return Size{ws.ws_col, ws.ws_row};
}

std::expected<void, IoError> FdBackend::write(std::string_view bytes) {
  pending_.append(bytes);
  return {};
}

std::expected<void, IoError> FdBackend::flush() {
  std::size_t done = 0;
  // One write may take only part of the bytes, so `done` carries the offset on.
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const IoError e = last_io_error();
      // The unsent rest is dropped, so the next flush does not begin with the tail of a broken
      // frame.
      pending_.clear();
      return std::unexpected(e);
    }
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
  return {};
}

}  // namespace tui
