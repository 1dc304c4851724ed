/*
 * Wraps open, write and close so that failures come back as error numbers in std::expected. Opened
 * descriptors arrive inside a UniqueFd, whose destructor and move assignment go through close, and
 * close through release.
 */
#include "mirn/fd.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

namespace mirn {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  (void)close();
}

int UniqueFd::release() noexcept {
  return std::exchange(fd_, -1);
}

std::expected<void, int> UniqueFd::close() {
  // Emptied before the system call, so a repeated close, or the destructor after a failed one,
  // finds -1 and cannot hit a reused number.
  const int fd = release();
  if (fd < 0) return {};
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

std::expected<UniqueFd, int> open_fd_at(int dir_fd, const char* path, int flags, unsigned mode) {
  for (;;) {
    // O_CLOEXEC is added to every open, so the descriptor does not survive exec.
    const int fd = ::openat(dir_fd, path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<UniqueFd, int> open_fd(const char* path, int flags, unsigned mode) {
  return open_fd_at(AT_FDCWD, path, flags, mode);
}

std::expected<void, int> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // After 4 of 10 bytes, the next pass writes the remaining 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace mirn
