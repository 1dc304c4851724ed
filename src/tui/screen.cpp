#include "tui/screen.hpp"

#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

namespace tui {
namespace {

constexpr std::string_view kEnter = "\x1b[?1049h\x1b[?25l";
// Attributes reset, alternate screen left, cursor shown.
constexpr std::string_view kLeave = "\x1b[0m\x1b[?1049l\x1b[?25h";
// The same on a terminal without an alternate screen: the screen is cleared instead, cursor at the top.
constexpr std::string_view kEnterInPlace = "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view kLeaveInPlace = "\x1b[0m\x1b[H\x1b[2J\x1b[?25h";
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Everything the restore path touches is set up before `g_active` turns on, so a signal handler only reads
// it.
termios g_saved{};
int g_input_fd = 0;
int g_output_fd = 1;
std::string_view g_leave = kLeave;
std::atomic<bool> g_active{false};
struct sigaction g_old_actions[std::size(kSignals)];
bool g_hooks_installed = false;
std::terminate_handler g_old_terminate = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free);

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
FatalHook& current_hook() {
  static FatalHook hook = [](std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  };
  return hook;
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Async-signal-safe: tcsetattr and write only.
int restore_now() {
  if (!g_active.exchange(false)) return 0;
  int error = 0;
  if (tcsetattr(g_input_fd, TCSANOW, &g_saved) != 0) error = errno;
  write_all(g_output_fd, g_leave.data(), g_leave.size());
  return error;
}

void on_signal(int sig) {
  const int saved_errno = errno;
  restore_now();
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] == sig) sigaction(sig, &g_old_actions[i], nullptr);
  }
  errno = saved_errno;
  // Delivered again once this handler returns, now with the action that was there before.
  raise(sig);
}

void on_terminate() {
  restore_now();
  if (g_old_terminate) g_old_terminate();
  std::abort();
}

void at_exit() {
  restore_now();
}

void install_hooks() {
  if (g_hooks_installed) return;
  g_hooks_installed = true;
  std::atexit(at_exit);
  g_old_terminate = std::set_terminate(on_terminate);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(kSignals[i], &sa, &g_old_actions[i]);
  }
  // Fatal errors restore the terminal before the message is printed.
  FatalHook previous = set_fatal_hook(nullptr);
  set_fatal_hook([previous = std::move(previous)](std::string_view message) {
    restore_now();
    if (previous) previous(message);
  });
}

}  // namespace

std::expected<Terminal, IoError> init(const ScreenOptions& options) {
  if (g_active.load()) return std::unexpected(IoError{EBUSY});
  if (!isatty(0)) return std::unexpected(IoError{errno == EBADF ? EBADF : ENOTTY});
  if (!isatty(1)) return std::unexpected(IoError{errno == EBADF ? EBADF : ENOTTY});
  termios saved{};
  if (tcgetattr(0, &saved) != 0) return std::unexpected(last_io_error());
  termios raw = saved;
  cfmakeraw(&raw);
  g_saved = saved;
  g_input_fd = 0;
  g_output_fd = 1;
  g_leave = options.alternate_screen ? kLeave : kLeaveInPlace;
  install_hooks();
  if (tcsetattr(0, TCSANOW, &raw) != 0) return std::unexpected(last_io_error());
  g_active.store(true);
  const std::string_view enter = options.alternate_screen ? kEnter : kEnterInPlace;
  write_all(1, enter.data(), enter.size());
  Terminal terminal(std::make_unique<FdBackend>(1));
  if (!options.alternate_screen) terminal.redraw_everything();
  if (const char* dump = std::getenv("TUI_FRAME_DUMP"); dump != nullptr && *dump != '\0') {
    terminal.set_frame_dump(dump);
  }
  return terminal;
}

std::expected<void, IoError> restore() {
  if (const int error = restore_now(); error != 0) return std::unexpected(IoError{error});
  return {};
}

bool is_active() {
  return g_active.load();
}

FatalHook set_fatal_hook(FatalHook hook) {
  std::lock_guard lock(hook_mutex());
  FatalHook previous = std::move(current_hook());
  current_hook() = std::move(hook);
  return previous;
}

void fatal(std::string_view message) {
  FatalHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = current_hook();
  }
  // The terminal is put back even if the hook was replaced by one that forgets to.
  if (hook) {
    hook(message);
  }
  restore_now();
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace tui
