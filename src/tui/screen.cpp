#include "tui/screen.hpp"

#include <pthread.h>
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

#include "tui/signal_wakeup.hpp"

namespace tui {
namespace {

constexpr std::string_view kEnter = "\x1b[?1049h\x1b[?25l";
// Attributes reset, alternate screen left, cursor shown.
constexpr std::string_view kLeave = "\x1b[0m\x1b[?1049l\x1b[?25h";
// The same on a terminal without an alternate screen: the screen is cleared instead, cursor at the top.
constexpr std::string_view kEnterInPlace = "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view kLeaveInPlace = "\x1b[0m\x1b[H\x1b[2J\x1b[?25h";
// Clicks and releases (1000), motion while a button is held (1002), reported in the SGR form (1006).
constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Off: the terminal is the program's as it found it. FullScreen: raw mode, the alternate screen and the
// rest are on. Stopped: put back for a stop (SIGTSTP), to be set up again when the process continues.
enum State : int { kOff, kFullScreen, kStopped };

// Everything the signal handlers touch is set up before `g_state` leaves kOff, so a handler only reads it.
termios g_saved{};
termios g_raw{};
int g_input_fd = 0;
int g_output_fd = 1;
std::string_view g_enter = kEnter;
std::string_view g_leave = kLeave;
bool g_mouse = false;
bool g_paste = false;
std::atomic<int> g_state{kOff};
// Set while a SIGTSTP handler is stopping the process: the SIGCONT that continues it is that stop's.
std::atomic<bool> g_stopping{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

struct sigaction g_old_actions[std::size(kSignals)];
bool g_hooks_installed = false;
std::terminate_handler g_old_terminate = nullptr;
// The job-control handlers are there only while full-screen mode is; what was there before comes back.
struct sigaction g_old_tstp {};
struct sigaction g_old_cont {};
bool g_job_control_installed = false;
bool g_stop_handled = false;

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

void write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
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

// The terminal put back: mouse reporting and bracketed paste off (before raw mode, so no report and no
// paste marker lands in a cooked terminal),
// raw mode off, then the alternate screen left and the cursor shown. Async-signal-safe: tcsetattr and
// write only.
int leave_now() {
  if (g_mouse) write_all(g_output_fd, kMouseOff);
  if (g_paste) write_all(g_output_fd, kPasteOff);
  int error = 0;
  if (tcsetattr(g_input_fd, TCSANOW, &g_saved) != 0) error = errno;
  write_all(g_output_fd, g_leave);
  return error;
}

// Full-screen mode set up again, in the order init() sets it up. Async-signal-safe.
void enter_now() {
  tcsetattr(g_input_fd, TCSANOW, &g_raw);
  write_all(g_output_fd, g_enter);
  if (g_mouse) write_all(g_output_fd, kMouseOn);
  if (g_paste) write_all(g_output_fd, kPasteOn);
}

int restore_now() {
  if (g_state.exchange(kOff) != kFullScreen) return 0;
  return leave_now();
}

// Back from a stop: full-screen mode again, and the event source told that the screen must be redrawn.
void resume_now() {
  int expected = kStopped;
  if (!g_state.compare_exchange_strong(expected, kFullScreen)) return;
  enter_now();
  signal_wakeup::notify(signal_wakeup::kResumed);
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

void on_stop_signal(int) {
  const int saved_errno = errno;
  g_stopping.store(true);
  int expected = kFullScreen;
  if (g_state.compare_exchange_strong(expected, kStopped)) leave_now();
  // Stopped with the default action: the signal, blocked while this handler runs, is raised and then let
  // through. The process stops inside pthread_sigmask, and SIGCONT continues it from there (its handler
  // runs first).
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  raise(SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
  pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  // Where the system drops the stop (a process group with no job-control shell above it) no SIGCONT comes.
  resume_now();
  g_stopping.store(false);
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  if (g_state.load() == kStopped) {
    resume_now();
  } else if (g_state.load() == kFullScreen && !g_stopping.load()) {
    // Stopped by SIGSTOP, which cannot be caught: the shell may have changed the terminal's modes and
    // written over the screen in the meantime.
    enter_now();
    signal_wakeup::notify(signal_wakeup::kResumed);
  }
  errno = saved_errno;
}

void on_terminate() {
  restore_now();
  if (g_old_terminate) g_old_terminate();
  std::abort();
}

void at_exit() {
  restore_now();
}

// The signals a handler of ours must not be interrupted by: each of them writes to the terminal.
sigset_t handler_mask(int except) {
  sigset_t mask;
  sigemptyset(&mask);
  for (const int sig : kSignals) sigaddset(&mask, sig);
  sigaddset(&mask, SIGTSTP);
  sigaddset(&mask, SIGCONT);
  sigdelset(&mask, except);
  return mask;
}

void install_hooks() {
  if (g_hooks_installed) return;
  g_hooks_installed = true;
  std::atexit(at_exit);
  g_old_terminate = std::set_terminate(on_terminate);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sa.sa_mask = handler_mask(kSignals[i]);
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

// SIGTSTP and SIGCONT, while full-screen mode is on. A SIGTSTP ignored when the program started (by a
// parent that does not want it stopped) stays ignored.
void install_job_control() {
  if (g_job_control_installed) return;
  g_job_control_installed = true;
  struct sigaction cont {};
  cont.sa_handler = on_continue;
  cont.sa_mask = handler_mask(SIGCONT);
  cont.sa_flags = SA_RESTART;
  sigaction(SIGCONT, &cont, &g_old_cont);
  sigaction(SIGTSTP, nullptr, &g_old_tstp);
  g_stop_handled = g_old_tstp.sa_handler != SIG_IGN;
  if (g_stop_handled) {
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    // SIGCONT stays open: its handler runs as soon as the stop ends, inside this one.
    stop.sa_mask = handler_mask(SIGCONT);
    stop.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &stop, nullptr);
  }
}

void remove_job_control() {
  if (!g_job_control_installed) return;
  g_job_control_installed = false;
  if (g_stop_handled) sigaction(SIGTSTP, &g_old_tstp, nullptr);
  sigaction(SIGCONT, &g_old_cont, nullptr);
  g_stop_handled = false;
}

}  // namespace

std::expected<Terminal, IoError> init(const ScreenOptions& options) {
  if (g_state.load() != kOff) return std::unexpected(IoError{EBUSY});
  if (!isatty(0)) return std::unexpected(IoError{errno == EBADF ? EBADF : ENOTTY});
  if (!isatty(1)) return std::unexpected(IoError{errno == EBADF ? EBADF : ENOTTY});
  termios saved{};
  if (tcgetattr(0, &saved) != 0) return std::unexpected(last_io_error());
  termios raw = saved;
  cfmakeraw(&raw);
  g_saved = saved;
  g_raw = raw;
  g_input_fd = 0;
  g_output_fd = 1;
  g_enter = options.alternate_screen ? kEnter : kEnterInPlace;
  g_leave = options.alternate_screen ? kLeave : kLeaveInPlace;
  g_mouse = options.mouse;
  g_paste = options.bracketed_paste;
  install_hooks();
  if (tcsetattr(0, TCSANOW, &raw) != 0) return std::unexpected(last_io_error());
  g_state.store(kFullScreen);
  install_job_control();
  write_all(1, g_enter);
  if (g_mouse) write_all(1, kMouseOn);
  if (g_paste) write_all(1, kPasteOn);
  Terminal terminal(std::make_unique<FdBackend>(1));
  if (!options.alternate_screen) terminal.redraw_everything();
  if (const char* dump = std::getenv("TUI_FRAME_DUMP"); dump != nullptr && *dump != '\0') {
    terminal.set_frame_dump(dump);
  }
  return terminal;
}

std::expected<void, IoError> restore() {
  const int error = restore_now();
  remove_job_control();
  if (error != 0) return std::unexpected(IoError{error});
  return {};
}

bool is_active() {
  return g_state.load() != kOff;
}

void suspend() {
  if (g_state.load() != kFullScreen || !g_stop_handled) return;
  // The handler puts the terminal back, stops the process, and sets full-screen mode up again once the
  // process is continued: the same path as a SIGTSTP sent from outside.
  raise(SIGTSTP);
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
