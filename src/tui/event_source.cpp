#include "tui/event_source.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>

namespace tui {
namespace {

// The write end of the resize pipe, for the SIGWINCH handler.
std::atomic<int> g_winch_fd{-1};

void on_winch(int) {
  const int saved = errno;
  const int fd = g_winch_fd.load();
  if (fd >= 0) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}

// How long to wait for the rest of an escape sequence after a read that ended in ESC (an ESC still alone
// then is the Esc key; the decoder's own patience covers sequences cut off elsewhere).
constexpr int kEscapeGraceMs = 10;

}  // namespace

struct EventSource::Impl {
  int fd = 0;
  int pipe_read = -1;
  int pipe_write = -1;
  bool closed = false;
  struct sigaction old_action {};
  KeyDecoder decoder;
  std::deque<Event> queue;
  std::vector<KeyEvent> keys;
  std::chrono::steady_clock::time_point last_input{};

  ~Impl() {
    if (g_winch_fd.load() == pipe_write) {
      g_winch_fd.store(-1);
      sigaction(SIGWINCH, &old_action, nullptr);
    }
    if (pipe_read >= 0) close(pipe_read);
    if (pipe_write >= 0) close(pipe_write);
  }

  std::optional<ResizeEvent> current_size() const {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 && ioctl(1, TIOCGWINSZ, &ws) != 0) return std::nullopt;
    return ResizeEvent{ws.ws_col, ws.ws_row};
  }

  // Reads what is there; false on end of input or a read error (input then counts as closed).
  bool read_input() {
    char buf[1024];
    std::string data;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        closed = true;
        return false;
      }
      data.append(buf, static_cast<std::size_t>(n));
      // A read that ends in ESC may be the first part of a sequence whose rest is on its way.
      if (data.back() != '\x1b') break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kEscapeGraceMs) <= 0) break;
    }
    last_input = std::chrono::steady_clock::now();
    keys.clear();
    decoder.feed(data, keys);
    for (const KeyEvent& k : keys) queue.emplace_back(k);
    return true;
  }

  // What the decoder holds once no more bytes came in its patience.
  void flush_pending() {
    keys.clear();
    decoder.flush(keys);
    for (const KeyEvent& k : keys) queue.emplace_back(k);
  }
};

std::expected<EventSource, IoError> EventSource::open(int fd) {
  EventSource source;
  source.impl_ = std::make_unique<Impl>();
  Impl& impl = *source.impl_;
  impl.fd = fd;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(last_io_error());
  impl.pipe_read = fds[0];
  impl.pipe_write = fds[1];
  g_winch_fd.store(fds[1]);
  struct sigaction sa {};
  sa.sa_handler = on_winch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(SIGWINCH, &sa, &impl.old_action) != 0) return std::unexpected(last_io_error());
  return source;
}

EventSource::EventSource(EventSource&&) noexcept = default;
EventSource& EventSource::operator=(EventSource&&) noexcept = default;
EventSource::~EventSource() = default;

std::expected<std::optional<Event>, IoError> EventSource::poll(std::chrono::milliseconds timeout) {
  Impl& impl = *impl_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool polled = false;
  while (impl.queue.empty()) {
    const auto now = std::chrono::steady_clock::now();
    // Bytes held by the decoder are resolved once its patience has passed without more input.
    const auto patience = impl.decoder.patience();
    if (patience && now >= impl.last_input + *patience) {
      impl.flush_pending();
      continue;
    }
    if (polled && now >= deadline) return std::optional<Event>{};
    const auto until = patience ? std::min(deadline, impl.last_input + *patience) : deadline;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    const int wait = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    pollfd fds[2] = {{impl.pipe_read, POLLIN, 0}, {impl.fd, POLLIN, 0}};
    const int n = ::poll(fds, impl.closed ? 1 : 2, wait);
    polled = true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_io_error());
    }
    if (n == 0) continue;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(impl.pipe_read, drain, sizeof drain) > 0) {
      }
      if (auto size = impl.current_size()) impl.queue.emplace_back(*size);
    }
    if (!impl.closed && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) impl.read_input();
  }
  Event e = impl.queue.front();
  impl.queue.pop_front();
  return std::optional<Event>{e};
}

}  // namespace tui
