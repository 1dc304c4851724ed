#include "tui/event_source.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>

#include "tui/signal_wakeup.hpp"

namespace tui {
namespace {

void on_winch(int) {
  signal_wakeup::notify(signal_wakeup::kResized);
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
  std::vector<Event> decoded;
  std::chrono::steady_clock::time_point last_input{};

  ~Impl() {
    if (signal_wakeup::pipe_fd() == pipe_write) {
      signal_wakeup::set_pipe(-1);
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
    decoded.clear();
    decoder.feed(data, decoded);
    queue.insert(queue.end(), decoded.begin(), decoded.end());
    return true;
  }

  // What the decoder holds once no more bytes came in its patience.
  void flush_pending() {
    decoded.clear();
    decoder.flush(decoded);
    queue.insert(queue.end(), decoded.begin(), decoded.end());
  }

  // What the signal handlers wrote: one resume and one resize at most, however many signals came.
  void read_wakeups() {
    char drain[64];
    bool resized = false;
    bool resumed = false;
    for (ssize_t n; (n = ::read(pipe_read, drain, sizeof drain)) > 0;) {
      for (ssize_t k = 0; k < n; ++k) {
        resized = resized || drain[k] == signal_wakeup::kResized;
        resumed = resumed || drain[k] == signal_wakeup::kResumed;
      }
    }
    if (resumed) queue.emplace_back(ResumeEvent{});
    if (resized) {
      if (auto size = current_size()) queue.emplace_back(*size);
    }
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
  signal_wakeup::set_pipe(fds[1]);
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
    if (fds[0].revents & POLLIN) impl.read_wakeups();
    if (!impl.closed && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) impl.read_input();
  }
  Event e = impl.queue.front();
  impl.queue.pop_front();
  return std::optional<Event>{e};
}

}  // namespace tui
