// Full-screen set-up and restore on a pseudo-terminal, in a child process per way out.

#include "tui/screen.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "tui/event_source.hpp"

namespace {

// Owns both ends of a pseudo-terminal, with -1 for an end that is not open. The test process keeps
// the terminal side open too, so output and settings can still be read after a child has gone.
struct Pty {
  int master = -1;
  int slave = -1;
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

bool open_pty(Pty& p) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process. The
  // grant and unlock calls must come before the other side is opened. On failure the Pty
  // destructor closes what was opened.
  p.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0) return false;
  p.slave = open(ptsname(p.master), O_RDWR | O_NOCTTY);
  return p.slave >= 0;
}

// Collects what can be read until nothing arrives for 100 ms, or until end of file or an error.
// The time limit is needed for the pty, whose terminal side stays open in this process and so
// gives no end of file.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  pollfd pfd{fd, POLLIN, 0};
  while (poll(&pfd, 1, 100) > 0) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

struct Outcome {
  // The raw value from waitpid, to be read with WIFEXITED, WIFSIGNALED and the related macros.
  int status = 0;
  std::string screen;  // what the child wrote to the terminal
  std::string errors;  // what it wrote to standard error
  termios after{};     // the terminal's settings once the child is gone
};

// Runs `body` in a child whose standard input and output are the pty's terminal side.
template <class Body>
Outcome run_on_pty(Pty& pty, Body body) {
  int err[2];
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // Some children end through a signal that would normally dump core; a limit of 0 avoids the
    // files.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    dup2(pty.slave, 0);
    dup2(pty.slave, 1);
    // Standard error goes to a pipe of its own, so messages do not mix with what is drawn on the
    // terminal.
    dup2(err[1], 2);
    close(err[0]);
    body();
    // A body that returns must not go on as a second test runner. _exit also skips the exit
    // handlers and stream buffers inherited from the parent.
    _exit(0);
  }
  // With the parent's copy of the write end closed, the pipe reaches end of file once the child is
  // gone.
  close(err[1]);
  Outcome o;
  // Output is read after the child has ended, so what a body writes has to fit in the kernel's pty
  // and pipe buffers, or the child would block and this wait would not return.
  waitpid(pid, &o.status, 0);
  o.screen = drain(pty.master);
  o.errors = drain(err[0]);
  close(err[0]);
  tcgetattr(pty.slave, &o.after);
  return o;
}

[[noreturn]] void throws() {
  throw std::runtime_error("boom");
}
// An exception leaving a noexcept function ends the program through std::terminate.
void escapes_a_noexcept_function() noexcept {
  throws();
}

// The standard private mode 1049 switches to the alternate screen and back.
constexpr std::string_view kEnter = "\x1b[?1049h";
constexpr std::string_view kLeave = "\x1b[?1049l";

// The searches for leaving and for showing the cursor start at the position of entering, so the
// order is checked as well. Of the settings, line editing, echo, signal keys and output processing
// are compared with those from before the child ran.
void expect_restored(const Outcome& o, const termios& before) {
  const auto enter = o.screen.find(kEnter);
  ASSERT_NE(enter, std::string::npos) << testing::PrintToString(o.screen);
  EXPECT_NE(o.screen.find(kLeave, enter), std::string::npos) << testing::PrintToString(o.screen);
  EXPECT_NE(o.screen.find("\x1b[?25h", enter), std::string::npos);
  EXPECT_EQ(o.after.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_EQ(o.after.c_oflag & OPOST, before.c_oflag & OPOST);
}

TEST(Screen, RawModeWhileActiveAndRestoredByRestore) {
  Pty pty;
  ASSERT_TRUE(open_pty(pty));
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  const Outcome o = run_on_pty(pty, [] {
    auto terminal = tui::init();
    // Each step in the child has its own exit code, so the status seen by the parent tells which
    // one failed; 0 means that all of them passed.
    if (!terminal || !tui::is_active()) _exit(3);
    termios raw{};
    tcgetattr(0, &raw);
    if ((raw.c_lflag & (ICANON | ECHO)) != 0) _exit(4);
    if (tui::init()) _exit(5);  // only one at a time
    if (!tui::restore() || tui::is_active()) _exit(6);
    if (!tui::restore()) _exit(7);  // a second restore does nothing
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(o.status));
  EXPECT_EQ(WEXITSTATUS(o.status), 0);
  expect_restored(o, before);
  // The first and the last match are at the same place, so the second restore wrote no further
  // leave sequence.
  EXPECT_EQ(o.screen.find(kLeave), o.screen.rfind(kLeave));  // left once
}

TEST(Screen, SignalsRestoreTheTerminalAndStillEndTheProcess) {
  // A new terminal per signal, so settings left behind by one failing case cannot affect the next.
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    Pty pty;
    ASSERT_TRUE(open_pty(pty));
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    const Outcome o = run_on_pty(pty, [sig] {
      auto terminal = tui::init();
      if (!terminal) _exit(3);
      raise(sig);
      // Reached only if the signal did not end the process. The parent expects death by that same
      // signal, so a handler that restores and then exits normally would fail the test.
      _exit(9);
    });
    ASSERT_TRUE(WIFSIGNALED(o.status)) << "signal " << sig;
    EXPECT_EQ(WTERMSIG(o.status), sig);
    expect_restored(o, before);
  }
}

TEST(Screen, ExitTerminateAndFatalRestoreTheTerminal) {
  Pty pty;
  ASSERT_TRUE(open_pty(pty));
  termios before{};
  // Taken once for all three children, which share this terminal: each must put the settings back
  // before the next one starts.
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);

  const Outcome exited = run_on_pty(pty, [] {
    auto terminal = tui::init();
    // std::exit does not destroy local objects, so the restore cannot come from the destructor of
    // terminal.
    std::exit(0);
  });
  EXPECT_TRUE(WIFEXITED(exited.status));
  expect_restored(exited, before);

  const Outcome terminated = run_on_pty(pty, [] {
    auto terminal = tui::init();
    escapes_a_noexcept_function();
  });
  EXPECT_TRUE(WIFSIGNALED(terminated.status));
  expect_restored(terminated, before);
  // The exception's text must still reach standard error although the terminal was restored on the
  // way.
  EXPECT_NE(terminated.errors.find("boom"), std::string::npos);

  // The program's own hook, installed before the terminal, runs after the terminal is restored.
  const Outcome fatal = run_on_pty(pty, [] {
    // Setting a null hook is a way to get hold of the current one, which the new hook then calls
    // with its own prefix added to the message.
    tui::FatalHook previous = tui::set_fatal_hook(nullptr);
    tui::set_fatal_hook([previous](std::string_view message) {
      const std::string line =
          std::string(tui::is_active() ? "active: " : "restored: ") + std::string(message);
      previous(line);
    });
    auto terminal = tui::init();
    tui::fatal("failed to draw frame");
  });
  ASSERT_TRUE(WIFEXITED(fatal.status));
  EXPECT_EQ(WEXITSTATUS(fatal.status), 101);
  // The prefix records what is_active said while the hook ran, so this shows that the restore came
  // first. The comparison is exact, so the message must also appear only once.
  EXPECT_EQ(fatal.errors, "restored: failed to draw frame\n");
  expect_restored(fatal, before);
}

TEST(Screen, WithoutAnAlternateScreenTheScreenIsClearedAndFullyDrawn) {
  Pty pty;
  ASSERT_TRUE(open_pty(pty));
  winsize ws{};
  ws.ws_col = 6;
  ws.ws_row = 2;
  // The size is set before the child starts, so its first frame is 6 by 2: two rows of six cells
  // in the expected output.
  ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  const Outcome o = run_on_pty(pty, [] {
    auto terminal = tui::init(tui::ScreenOptions{.alternate_screen = false});
    if (!terminal) _exit(3);
    // The second frame changes nothing: it writes nothing.
    for (int i = 0; i < 2; ++i) {
      if (!terminal->draw([](tui::Frame& f) { f.buffer().set_string(0, 0, "ab", {}); })) _exit(4);
    }
    if (!tui::restore()) _exit(5);
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(o.status));
  EXPECT_EQ(WEXITSTATUS(o.status), 0);
  EXPECT_EQ(o.screen.find(kEnter), std::string::npos);
  // The whole output is compared, so anything written by the second frame would show up here.
  // Cursor positions are row;column counted from 1, and both rows are padded with blanks to six
  // cells.
  EXPECT_EQ(o.screen,
            "\x1b[?25l\x1b[0m\x1b[H\x1b[2J"    // cleared on the way in
            "\x1b[1;1Hab    \x1b[2;1H      "   // every cell of the first frame, blank ones too
            "\x1b[0m\x1b[H\x1b[2J\x1b[?25h");  // cleared on the way out
  EXPECT_EQ(o.after.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG));
}

TEST(Screen, NotATerminalIsAnErrorWithTheSystemText) {
  Pty pty;
  ASSERT_TRUE(open_pty(pty));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // Two attempts in one child: first only the input is not a terminal, then only the output. The
    // first failure must leave nothing active, or the second call would fail for being a second
    // init instead.
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(pty.slave, 1);
    auto no_stdin = tui::init();
    dup2(pty.slave, 0);
    dup2(null, 1);
    auto no_stdout = tui::init();
    const std::string text = (no_stdin ? std::string("ok") : no_stdin.error().message()) + "|" +
                             (no_stdout ? std::string("ok") : no_stdout.error().message());
    (void)!write(out[1], text.data(), text.size());
    _exit(0);
  }
  // Closing this copy of the write end lets drain see end of file once the child has exited.
  close(out[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(drain(out[0]),
            "Inappropriate ioctl for device (os error 25)|Inappropriate ioctl for device (os error 25)");
  close(out[0]);
}

TEST(EventSource, KeysAndResizesFromATerminal) {
  Pty pty;
  ASSERT_TRUE(open_pty(pty));
  termios raw{};
  ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
  // Raw mode hands over bytes as they arrive; in line mode the q would wait for a newline.
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &raw), 0);
  auto source = tui::EventSource::open(pty.slave);
  ASSERT_TRUE(source);
  // Nothing there: the wait times out.
  auto none = source->poll(std::chrono::milliseconds(20));
  ASSERT_TRUE(none);
  // The outer value tells errors apart and the inner one is the event, so a timeout is a success
  // that holds no event.
  EXPECT_FALSE(*none);

  // One write carries two keys, and each poll hands out one, so the second must be kept for the
  // next call.
  ASSERT_EQ(write(pty.master, "q\x1b[A", 4), 4);
  auto first = source->poll(std::chrono::milliseconds(1000));
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(std::get<tui::KeyEvent>(**first), (tui::KeyEvent{tui::KeyCode::Char(U'q')}));
  auto second = source->poll(std::chrono::milliseconds(1000));
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(std::get<tui::KeyEvent>(**second), (tui::KeyEvent{tui::KeyCode::Up}));

  // A lone ESC is the Esc key without waiting for more.
  ASSERT_EQ(write(pty.master, "\x1b", 1), 1);
  auto esc = source->poll(std::chrono::milliseconds(1000));
  ASSERT_TRUE(esc && *esc);
  EXPECT_EQ(std::get<tui::KeyEvent>(**esc), (tui::KeyEvent{tui::KeyCode::Esc}));

  // A sequence cut off for good is resolved within the decoder's patience, not on the next key.
  ASSERT_EQ(write(pty.master, "\x1b[", 2), 2);
  const auto start = std::chrono::steady_clock::now();
  auto cut = source->poll(std::chrono::milliseconds(2000));
  ASSERT_TRUE(cut && *cut);
  EXPECT_EQ(std::get<tui::KeyEvent>(**cut), (tui::KeyEvent{tui::KeyCode::Esc}));
  // The wait allowed 2000 ms, so an answer within 1000 ms shows that the decoder's shorter
  // patience ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  // The same flush produced the bracket, which was held back until this call.
  auto bracket = source->poll(std::chrono::milliseconds(1000));
  ASSERT_TRUE(bracket && *bracket);
  EXPECT_EQ(std::get<tui::KeyEvent>(**bracket), (tui::KeyEvent{tui::KeyCode::Char(U'[')}));

  winsize ws{};
  ws.ws_col = 132;
  ws.ws_row = 43;
  ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  // The kernel signals a new size to the terminal's foreground process group. This process does
  // not have the pty as its controlling terminal, so the test raises the signal itself. It comes
  // before the poll, which must still report it.
  raise(SIGWINCH);
  auto resize = source->poll(std::chrono::milliseconds(1000));
  ASSERT_TRUE(resize && *resize);
  // The event gives columns first, then rows.
  EXPECT_EQ(std::get<tui::ResizeEvent>(**resize), (tui::ResizeEvent{132, 43}));
}

}  // namespace
