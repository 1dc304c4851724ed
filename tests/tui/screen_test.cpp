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
#include <fstream>
#include <optional>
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

// Whether a private mode (1049 alternate screen, 25 cursor shown, 1000/1002/1006 mouse reporting, 2004
// bracketed paste) was set
// by the last of its set and reset sequences in the output; nullopt when neither is there.
std::optional<bool> private_mode(std::string_view out, int mode) {
  const std::string set = "\x1b[?" + std::to_string(mode) + "h";
  const std::string reset = "\x1b[?" + std::to_string(mode) + "l";
  const auto on = out.rfind(set);
  const auto off = out.rfind(reset);
  if (on == std::string::npos && off == std::string::npos) return std::nullopt;
  return off == std::string::npos || (on != std::string::npos && on > off);
}

// Mouse reporting and bracketed paste: what the terminal sends on its own while they are on.
constexpr int kReportModes[] = {1000, 1002, 1006, 2004};

void expect_restored(const Outcome& o, const termios& before, bool mouse = false) {
  const auto enter = o.screen.find(kEnter);
  ASSERT_NE(enter, std::string::npos) << testing::PrintToString(o.screen);
  EXPECT_NE(o.screen.find(kLeave, enter), std::string::npos) << testing::PrintToString(o.screen);
  EXPECT_NE(o.screen.find("\x1b[?25h", enter), std::string::npos);
  EXPECT_EQ(private_mode(o.screen, 1049), false);
  EXPECT_EQ(private_mode(o.screen, 25), true);
  for (const int mode : kReportModes) {
    // Turned on after the alternate screen, off before it is left.
    if (mouse) {
      EXPECT_GT(o.screen.find("\x1b[?" + std::to_string(mode) + "h"), enter) << mode;
      EXPECT_LT(o.screen.rfind("\x1b[?" + std::to_string(mode) + "l"), o.screen.rfind(kLeave)) << mode;
      EXPECT_EQ(private_mode(o.screen, mode), false) << mode << ": " << testing::PrintToString(o.screen);
    } else {
      EXPECT_EQ(private_mode(o.screen, mode), std::nullopt) << mode;
    }
  }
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
    if (!terminal || !tui::is_active()) _exit(3);
    termios raw{};
    tcgetattr(0, &raw);
    if ((raw.c_lflag & (ICANON | ECHO)) != 0) _exit(4);
    if (tui::init()) _exit(5);  // only one at a time
    struct sigaction stop {};
    sigaction(SIGTSTP, nullptr, &stop);
    if (stop.sa_handler == SIG_DFL) _exit(8);  // job control is handled while active
    if (!tui::restore() || tui::is_active()) _exit(6);
    if (!tui::restore()) _exit(7);  // a second restore does nothing
    sigaction(SIGTSTP, nullptr, &stop);
    if (stop.sa_handler != SIG_DFL) _exit(10);  // and the program's own action is back after
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(o.status));
  EXPECT_EQ(WEXITSTATUS(o.status), 0);
  expect_restored(o, before);
  EXPECT_EQ(o.screen.find(kLeave), o.screen.rfind(kLeave));  // left once
}

TEST(Screen, SignalsRestoreTheTerminalAndStillEndTheProcess) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    Pty pty;
    ASSERT_TRUE(open_pty(pty));
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    const Outcome o = run_on_pty(pty, [sig] {
      auto terminal = tui::init({.mouse = true, .bracketed_paste = true});
      if (!terminal) _exit(3);
      raise(sig);
      _exit(9);
    });
    ASSERT_TRUE(WIFSIGNALED(o.status)) << "signal " << sig;
    EXPECT_EQ(WTERMSIG(o.status), sig);
    expect_restored(o, before, true);
  }
}

TEST(Screen, ExitTerminateAndFatalRestoreTheTerminal) {
  Pty pty;
  ASSERT_TRUE(open_pty(pty));
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);

  const Outcome exited = run_on_pty(pty, [] {
    auto terminal = tui::init({.mouse = true, .bracketed_paste = true});
    std::exit(0);
  });
  EXPECT_TRUE(WIFEXITED(exited.status));
  expect_restored(exited, before, true);

  const Outcome terminated = run_on_pty(pty, [] {
    auto terminal = tui::init({.mouse = true, .bracketed_paste = true});
    escapes_a_noexcept_function();
  });
  EXPECT_TRUE(WIFSIGNALED(terminated.status));
  expect_restored(terminated, before, true);
  EXPECT_NE(terminated.errors.find("boom"), std::string::npos);

  // The program's own hook, installed before the terminal, runs after the terminal is restored.
  const Outcome fatal = run_on_pty(pty, [] {
    tui::FatalHook previous = tui::set_fatal_hook(nullptr);
    tui::set_fatal_hook([previous](std::string_view message) {
      const std::string line =
          std::string(tui::is_active() ? "active: " : "restored: ") + std::string(message);
      previous(line);
    });
    auto terminal = tui::init({.mouse = true, .bracketed_paste = true});
    tui::fatal("failed to draw frame");
  });
  ASSERT_TRUE(WIFEXITED(fatal.status));
  EXPECT_EQ(WEXITSTATUS(fatal.status), 101);
  EXPECT_EQ(fatal.errors, "restored: failed to draw frame\n");
  expect_restored(fatal, before, true);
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

// The process's state letter in /proc ('T' when stopped), or '?'.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

template <class Done>
bool wait_for(Done done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    usleep(10000);
  }
  return false;
}

// A program run as a job-control shell runs it: the pty is the controlling terminal of a session whose
// leader waits for the program, and the program is the foreground process group of its own. (A process
// group with nothing above it in its session is orphaned, and the system drops the stops sent to it.)
// The program reports what it saw as lines on a pipe.
class Job {
 public:
  template <class Body>
  Job(Pty& pty, int width, int height, Body body) : master_(pty.master) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(width);
    ws.ws_row = static_cast<unsigned short>(height);
    ioctl(pty.master, TIOCSWINSZ, &ws);
    int report[2];
    int ids[2];
    EXPECT_EQ(pipe(report), 0);
    EXPECT_EQ(pipe(ids), 0);
    const std::string slave = ptsname(pty.master);
    leader_ = fork();
    if (leader_ == 0) {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      setsid();
      const int tty = open(slave.c_str(), O_RDWR);
      ioctl(tty, TIOCSCTTY, 0);
      signal(SIGTTOU, SIG_IGN);
      const pid_t program = fork();
      if (program == 0) {
        signal(SIGTTOU, SIG_DFL);
        setpgid(0, 0);
        // Started once it has the terminal, as a shell would start it.
        while (tcgetpgrp(tty) != getpgrp()) usleep(1000);
        dup2(tty, 0);
        dup2(tty, 1);
        close(tty);
        body(report[1]);
        _exit(0);
      }
      setpgid(program, program);
      tcsetpgrp(tty, program);
      (void)!write(ids[1], &program, sizeof program);
      int status = 0;
      waitpid(program, &status, 0);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    close(report[1]);
    close(ids[1]);
    report_ = report[0];
    if (read(ids[0], &program_, sizeof program_) != sizeof program_) program_ = -1;
    close(ids[0]);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() {
    if (program_ > 0) kill(program_, SIGKILL);
    if (leader_ > 0) {
      kill(leader_, SIGKILL);
      waitpid(leader_, nullptr, 0);
    }
    close(report_);
  }

  pid_t program() const { return program_; }
  // The next line the program reported (empty when none came within a few seconds).
  std::string next_report() {
    std::string line;
    char c = 0;
    pollfd p{report_, POLLIN, 0};
    while (poll(&p, 1, 5000) > 0 && read(report_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  // Everything the program wrote to the terminal so far.
  const std::string& screen() {
    output_ += drain(master_);
    return output_;
  }
  std::size_t mark() { return screen().size(); }
  int wait() {
    int status = 0;
    waitpid(leader_, &status, 0);
    leader_ = -1;
    program_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int master_;
  pid_t leader_ = -1;
  pid_t program_ = -1;
  int report_ = -1;
  std::string output_;
};

void report(int fd, std::string_view line) {
  const std::string text = std::string(line) + "\n";
  (void)!write(fd, text.data(), text.size());
}

// A full-screen program with the mouse and bracketed paste on: Ctrl+Z suspends it, a resume redraws
// everything, q quits.
void suspendable_program(int reports) {
  auto terminal = tui::init({.mouse = true, .bracketed_paste = true});
  auto source = tui::EventSource::open(0);
  if (!terminal || !source) _exit(3);
  const auto frame = [](tui::Frame& f) { f.buffer().set_string(0, 0, "ab", {}); };
  if (!terminal->draw(frame)) _exit(4);
  report(reports, "ready");
  for (;;) {
    auto event = source->poll(std::chrono::milliseconds(10000));
    if (!event || !*event) _exit(5);
    if (const auto* key = std::get_if<tui::KeyEvent>(&**event)) {
      if (key->code.is_char(U'q')) break;
      if (key->code.is_char(U'z') && key->modifiers == tui::KeyModifiers::Control) {
        tui::suspend();
        report(reports, tui::is_active() ? "back" : "back inactive");
      }
    } else if (std::holds_alternative<tui::ResumeEvent>(**event)) {
      terminal->invalidate();
      if (!terminal->draw(frame)) _exit(6);
      report(reports, "resumed");
    }
  }
  if (!tui::restore()) _exit(7);
  _exit(0);
}

// The terminal as a stopped program must leave it for the shell, and as it is set up again on SIGCONT.
void expect_stopped(Job& job, Pty& pty, const termios& before, std::size_t since) {
  ASSERT_TRUE(wait_for([&] { return process_state(job.program()) == 'T'; })) << "not stopped";
  termios now{};
  ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_EQ(now.c_oflag & OPOST, before.c_oflag & OPOST);
  const std::string_view out = std::string_view(job.screen()).substr(since);
  EXPECT_EQ(private_mode(out, 1049), false) << testing::PrintToString(std::string(out));
  EXPECT_EQ(private_mode(out, 25), true);
  for (const int mode : kReportModes) EXPECT_EQ(private_mode(out, mode), false) << mode;
}

void expect_resumed(Job& job, Pty& pty, std::size_t since) {
  termios now{};
  ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0U);
  const std::string_view out = std::string_view(job.screen()).substr(since);
  EXPECT_EQ(private_mode(out, 1049), true) << testing::PrintToString(std::string(out));
  EXPECT_EQ(private_mode(out, 25), false);
  for (const int mode : kReportModes) EXPECT_EQ(private_mode(out, mode), true) << mode;
  // The screen was lost: the frame after the resume writes every cell, blanks too.
  EXPECT_NE(out.find("ab    \x1b[2;1H      "), std::string_view::npos)
      << testing::PrintToString(std::string(out));
}

TEST(Screen, CtrlZAndSigtstpStopWithTheTerminalRestoredAndSigcontSetsItUpAgain) {
  Pty pty;
  ASSERT_TRUE(open_pty(pty));
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  Job job(pty, 6, 2, suspendable_program);
  ASSERT_GT(job.program(), 0);
  ASSERT_EQ(job.next_report(), "ready");

  // Ctrl+Z, a key in raw mode: the program suspends itself.
  std::size_t since = job.mark();
  ASSERT_EQ(write(pty.master, "\x1a", 1), 1);
  expect_stopped(job, pty, before, since);
  since = job.mark();
  ASSERT_EQ(kill(job.program(), SIGCONT), 0);
  EXPECT_EQ(job.next_report(), "back");
  EXPECT_EQ(job.next_report(), "resumed");
  expect_resumed(job, pty, since);

  // SIGTSTP from outside, as `kill -TSTP` sends it.
  since = job.mark();
  ASSERT_EQ(kill(job.program(), SIGTSTP), 0);
  expect_stopped(job, pty, before, since);
  since = job.mark();
  ASSERT_EQ(kill(job.program(), SIGCONT), 0);
  EXPECT_EQ(job.next_report(), "resumed");
  expect_resumed(job, pty, since);

  ASSERT_EQ(write(pty.master, "q", 1), 1);
  EXPECT_EQ(job.wait(), 0);
  Outcome o;
  o.screen = job.screen();
  ASSERT_EQ(tcgetattr(pty.slave, &o.after), 0);
  expect_restored(o, before, true);
}

TEST(Screen, WhereTheSystemDropsTheStopFullScreenComesBackAtOnce) {
  // A session leader's process group is orphaned (as under `ssh host program`): its stops are dropped.
  Pty pty;
  ASSERT_TRUE(open_pty(pty));
  const Outcome o = run_on_pty(pty, [] {
    setsid();
    auto terminal = tui::init({.mouse = true, .bracketed_paste = true});
    auto source = tui::EventSource::open(0);
    if (!terminal || !source) _exit(3);
    tui::suspend();
    termios raw{};
    tcgetattr(0, &raw);
    if (!tui::is_active() || (raw.c_lflag & ICANON) != 0) _exit(4);
    auto event = source->poll(std::chrono::milliseconds(5000));
    if (!event || !*event || !std::holds_alternative<tui::ResumeEvent>(**event)) _exit(5);
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(o.status));
  EXPECT_EQ(WEXITSTATUS(o.status), 0);
  // Left, and set up again.
  const auto left = o.screen.find(kLeave);
  ASSERT_NE(left, std::string::npos) << testing::PrintToString(o.screen);
  const std::string_view again = std::string_view(o.screen).substr(left);
  EXPECT_EQ(private_mode(again, 1049), true);
  for (const int mode : kReportModes) EXPECT_EQ(private_mode(again, mode), true) << mode;
}

TEST(Screen, SuspendDoesNothingWhereStopsAreIgnored) {
  Pty pty;
  ASSERT_TRUE(open_pty(pty));
  const Outcome o = run_on_pty(pty, [] {
    signal(SIGTSTP, SIG_IGN);
    auto terminal = tui::init();
    if (!terminal) _exit(3);
    tui::suspend();
    termios raw{};
    tcgetattr(0, &raw);
    if (!tui::is_active() || (raw.c_lflag & ICANON) != 0) _exit(4);
    if (!tui::restore()) _exit(5);
    struct sigaction stop {};
    sigaction(SIGTSTP, nullptr, &stop);
    _exit(stop.sa_handler == SIG_IGN ? 0 : 6);
  });
  ASSERT_TRUE(WIFEXITED(o.status));
  EXPECT_EQ(WEXITSTATUS(o.status), 0);
  EXPECT_EQ(o.screen.find(kLeave), o.screen.rfind(kLeave));  // left once, by restore()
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

TEST(EventSource, KeysMouseAndResizesFromATerminal) {
  Pty pty;
  ASSERT_TRUE(open_pty(pty));
  termios raw{};
  ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &raw), 0);
  auto source = tui::EventSource::open(pty.slave);
  ASSERT_TRUE(source);
  // Nothing there: the wait times out.
  auto none = source->poll(std::chrono::milliseconds(20));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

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
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  auto bracket = source->poll(std::chrono::milliseconds(1000));
  ASSERT_TRUE(bracket && *bracket);
  EXPECT_EQ(std::get<tui::KeyEvent>(**bracket), (tui::KeyEvent{tui::KeyCode::Char(U'[')}));

  // A mouse report cut in two by the writes is one event once the rest comes.
  ASSERT_EQ(write(pty.master, "\x1b[<2;", 5), 5);
  usleep(2000);
  ASSERT_EQ(write(pty.master, "40;7M", 5), 5);
  auto click = source->poll(std::chrono::milliseconds(1000));
  ASSERT_TRUE(click && *click);
  EXPECT_EQ(std::get<tui::MouseEvent>(**click),
            (tui::MouseEvent{tui::MouseEventKind::Down, tui::MouseButton::Right, 39, 6}));

  winsize ws{};
  ws.ws_col = 132;
  ws.ws_row = 43;
  ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  raise(SIGWINCH);
  auto resize = source->poll(std::chrono::milliseconds(1000));
  ASSERT_TRUE(resize && *resize);
  EXPECT_EQ(std::get<tui::ResizeEvent>(**resize), (tui::ResizeEvent{132, 43}));
}

}  // namespace
