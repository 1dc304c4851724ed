// The real mirntop in a pseudo-terminal against a fake daemon whose names are hard strings, its output fed
// to a terminal emulator nobody here wrote (xterm.js, @xterm/headless, run by node): on every tab at 80x24
// and 200x60 the emulator's screen must hold, cell by cell, what the toolkit's buffer says (the buffer
// comes from TUI_FRAME_DUMP), and after q the terminal must be back to normal. Clusters whose width
// terminals disagree on are allowed to look different in their own cells, and are listed.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/tmux_session.hpp"
#include "e2e/xterm_emulator.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/sim.hpp"
#include "support/temp_dir.hpp"
#include "tui/ansi.hpp"
#include "tui/event_source.hpp"
#include "tui/screen.hpp"
#include "tui/unicode.hpp"

extern char** environ;

#if defined(MIRNTOP_PATH) && defined(MIRNSIM_PATH)
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The names the fake daemon gives peers, sessions, transports and mappings.
const std::vector<std::string> kHardNames{
    "zwj a\u200Db",                                    // ZWJ between letters
    "\u0915\u094D\u200D\u0937 node",                   // Devanagari half form
    "\u0644\u200D\u0627 arabic",                       // Arabic joiner
    "e\u0301\u0300 marks",                             // combining marks
    "\u4E2D\u6587\u8282\u70B9",                        // CJK
    "\u2764\uFE0F heart",                              // VS16 emoji
    "\U0001F468\u200D\U0001F469\u200D\U0001F467 fam",  // ZWJ family
    "\U0001F1EB\U0001F1F7 flag",                       // flag
    "\U0001F44D\U0001F3FD tone",                       // skin tone
    "\u0378\u0CF3\U0001E030 new",                      // unassigned, and newer than the C library
    "co\u00ADop shy",                                  // soft hyphen
    "1\uFE0F\u20E3 keycap",                            // keycap
    "\u0915\u093F spacing",                            // spacing mark
    "bidi \u202Eevil",                                 // a bidirectional override (never drawn)
};

bool is_name_key(const std::string& key) {
  return key == "display_name" || key == "parent_display_name" || key == "name" || key == "dns_name";
}

// mirnsim's answers, taken once per command, with every name replaced by a hard string (the same name
// always by the same string), served on sockets of its own.
class FakeDaemon {
 public:
  FakeDaemon()
      : daemon_(dir_ / "daemon.sock", support::FakeServer::reply_to(
                                          [this](const std::string& r) { return answer(sim_.socket(), r); })),
        gateway_(dir_ / "gateway.sock", support::FakeServer::reply_to([this](const std::string& r) {
                   return answer(sim_.gateway_socket(), r);
                 })) {}

  fs::path socket() const { return daemon_.path(); }
  fs::path gateway_socket() const { return gateway_.path(); }
  std::set<std::string> used_names() const {
    std::lock_guard lock(mutex_);
    std::set<std::string> out;
    for (const auto& [from, to] : names_) out.insert(to);
    return out;
  }

 private:
  std::string answer(const fs::path& upstream, const std::string& request) {
    std::lock_guard lock(mutex_);
    const std::string key = upstream.string() + "\n" + request;
    auto it = answers_.find(key);
    if (it == answers_.end()) {
      json reply;
      try {
        reply = support::Sim::request(upstream, request);
      } catch (const std::exception& e) {
        reply = json{{"status", "error"}, {"message", e.what()}};
      }
      rename(reply);
      it = answers_.emplace(key, reply.dump() + "\n").first;
    }
    return it->second;
  }

  void rename(json& v) {
    if (v.is_object()) {
      for (auto& [k, x] : v.items()) {
        if (x.is_string() && is_name_key(k)) {
          x = name_for(x.get<std::string>());
        } else {
          rename(x);
        }
      }
    } else if (v.is_array()) {
      for (json& x : v) rename(x);
    }
  }

  std::string name_for(const std::string& original) {
    auto it = names_.find(original);
    if (it == names_.end()) {
      const std::size_t n = names_.size();
      std::string name = kHardNames[n % kHardNames.size()];
      if (n >= kHardNames.size()) name += " " + std::to_string(n);
      it = names_.emplace(original, name).first;
    }
    return it->second;
  }

  support::TempDir dir_;
  support::Sim sim_{MIRNSIM_PATH};
  mutable std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::map<std::string, std::string> names_;
  support::FakeServer daemon_;
  support::FakeServer gateway_;
};

// One cell of the toolkit's buffer, as TUI_FRAME_DUMP writes it.
struct BufferCell {
  int fg = 0;
  int bg = 0;
  unsigned modifier = 0;
  std::string symbol;
};
struct BufferDump {
  int width = 0;
  int height = 0;
  std::vector<BufferCell> cells;
  const BufferCell& at(int x, int y) const { return cells[static_cast<std::size_t>(y * width + x)]; }
};

std::optional<BufferDump> read_dump(const fs::path& path) {
  std::ifstream in(path);
  BufferDump d;
  if (!(in >> d.width >> d.height) || d.width <= 0 || d.height <= 0) return std::nullopt;
  for (int i = 0; i < d.width * d.height; ++i) {
    BufferCell c;
    std::string hex;
    if (!(in >> c.fg >> c.bg >> c.modifier >> hex)) return std::nullopt;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
      c.symbol.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
    }
    d.cells.push_back(std::move(c));
  }
  return d;
}

// mirntop on a pseudo-terminal of a given size, with everything it writes collected.
class Monitor {
 public:
  Monitor(int width, int height, const FakeDaemon& daemon) : width_(width), height_(height) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    grantpt(master_);
    unlockpt(master_);
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(width);
    ws.ws_row = static_cast<unsigned short>(height);
    const std::string slave = ptsname(master_);
    // Kept open here too, so the master never reads an end of file while the child sets up.
    slave_ = open(slave.c_str(), O_RDWR | O_NOCTTY);
    ioctl(slave_, TIOCSWINSZ, &ws);
    dump_ = dir_ / "frame";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("TERM=", 0) == 0 || v.rfind("LANG=", 0) == 0 || v.rfind("LC_", 0) == 0 ||
          v.rfind("NO_COLOR=", 0) == 0 || v.rfind("TUI_FRAME_DUMP=", 0) == 0) {
        continue;
      }
      env.push_back(v);
    }
    env.push_back("TERM=xterm-256color");
    env.push_back("LANG=C.UTF-8");
    env.push_back("TUI_FRAME_DUMP=" + dump_.string());
    const std::vector<std::string> args{
        MIRNTOP_PATH, "-s", daemon.socket().string(), "--gateway-socket", daemon.gateway_socket().string(),
        "-r",         "600"};
    const std::string errors = (dir_ / "stderr").string();
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      close(master_);
      close(slave_);
      const int fd = open(slave.c_str(), O_RDWR);
      ioctl(fd, TIOCSCTTY, 0);
      dup2(fd, 0);
      dup2(fd, 1);
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& v : env) envp.push_back(v.data());
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  ~Monitor() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  void keys(std::string_view bytes) {
    EXPECT_EQ(write(master_, bytes.data(), bytes.size()), std::ssize(bytes));
  }

  // Reads until nothing came for `idle` (waiting at most `first` for the first byte); true if bytes came.
  bool read_for(std::chrono::milliseconds first, std::chrono::milliseconds idle) {
    bool got = false;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      const int n = poll(&p, 1, static_cast<int>((got ? idle : first).count()));
      if (n <= 0 || std::chrono::steady_clock::now() > limit) return got;
      char buf[65536];
      const ssize_t r = read(master_, buf, sizeof buf);
      if (r <= 0) return got;
      output_.append(buf, static_cast<std::size_t>(r));
      got = true;
    }
  }

  // Waits for a frame after what was sent, until the screen is still, and returns the buffer of the last
  // frame: the bytes of that frame have all been read when no more come after the dump was read.
  std::optional<BufferDump> settle() {
    read_for(10s, 400ms);
    for (int attempt = 0; attempt < 20; ++attempt) {
      auto dump = read_dump(dump_);
      if (dump && !read_for(200ms, 200ms)) return dump;
      read_for(400ms, 400ms);
    }
    return std::nullopt;
  }

  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      read_for(0ms, 50ms);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        read_for(100ms, 100ms);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  const std::string& output() const { return output_; }
  std::string errors() const {
    std::ifstream in(dir_ / "stderr");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  support::TempDir dir_;
  fs::path dump_;
  int width_;
  int height_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::string output_;
};

// xterm.js's colour of one of ours: -1 for the default, the palette index of a named colour.
int palette(int colour) {
  return colour == 0 ? -1 : colour - 1;
}

int emulator_flags(unsigned modifier) {
  constexpr std::pair<unsigned, int> kMap[] = {{1U << 0, 1},  {1U << 1, 2},  {1U << 2, 4},
                                               {1U << 3, 8},  {1U << 6, 16}, {1U << 4, 32},
                                               {1U << 5, 32}, {1U << 7, 64}, {1U << 8, 128}};
  int out = 0;
  for (const auto& [bit, flag] : kMap) out |= (modifier & bit) ? flag : 0;
  return out;
}

struct Findings {
  std::vector<std::string> faults;
  std::set<std::string> disputed;  // clusters drawn differently: "symbol -> emulator's view"
};

std::string printable(const std::string& s) {
  return testing::PrintToString(s);
}

void compare(const BufferDump& buf, const json& screen, const std::string& where, Findings& f) {
  const auto& rows = screen.at("rows");
  if (static_cast<int>(rows.size()) != buf.height) {
    f.faults.push_back(where + ": the emulator has " + std::to_string(rows.size()) + " rows");
    return;
  }
  for (int y = 0; y < buf.height; ++y) {
    const auto& row = rows[static_cast<std::size_t>(y)];
    for (int x = 0; x < buf.width;) {
      const BufferCell& c = buf.at(x, y);
      const int width = tui::ansi::symbol_width(c.symbol);
      std::string expected;
      tui::ansi::append_symbol(c.symbol, expected);
      const auto& e = row.at(static_cast<std::size_t>(x));
      std::string chars = e.at(0).get<std::string>();
      if (chars.empty()) chars = " ";
      const int e_width = e.at(1).get<int>();
      const std::string at = where + " row " + std::to_string(y) + " column " + std::to_string(x) + ": ";
      if (tui::unicode::width_is_uncertain(c.symbol)) {
        if (chars != expected || e_width != width) {
          f.disputed.insert(printable(c.symbol) + " (" + std::to_string(width) + " columns) shown as " +
                            printable(chars) + " (" + std::to_string(e_width) + ")");
        }
      } else if (chars != expected || e_width != width) {
        f.faults.push_back(at + "buffer " + printable(expected) + " (" + std::to_string(width) +
                           " columns), emulator " + printable(chars) + " (" + std::to_string(e_width) + ")");
      } else if (width == 2 && x + 1 < buf.width && row.at(static_cast<std::size_t>(x + 1)).at(1) != 0) {
        f.faults.push_back(at + "the emulator does not cover the right half of " + printable(expected));
      }
      const int fg = e.at(2).get<int>();
      const int bg = e.at(3).get<int>();
      const int flags = e.at(4).get<int>();
      if (fg != palette(c.fg) || bg != palette(c.bg) || flags != emulator_flags(c.modifier)) {
        f.faults.push_back(at + "attributes " + std::to_string(palette(c.fg)) + "/" +
                           std::to_string(palette(c.bg)) + "/" + std::to_string(emulator_flags(c.modifier)) +
                           ", emulator " + std::to_string(fg) + "/" + std::to_string(bg) + "/" +
                           std::to_string(flags) + " on " + printable(expected));
      }
      x += std::max(width, 1);
    }
  }
}

constexpr int kTabs = 9;

TEST(EmulatorDiff, EveryTabMatchesTheBufferCellByCellAndQuitRestoresTheTerminal) {
  const auto node = e2e::find_node();
  if (!node) GTEST_SKIP() << "node is not installed (scripts/install-deps installs nodejs)";
  ASSERT_TRUE(fs::exists(e2e::emulator_dir() / "node_modules/@xterm/headless/package.json"))
      << "@xterm/headless is missing: scripts/install-deps installs it into " << e2e::emulator_dir();

  FakeDaemon daemon;
  Findings findings;
  for (const auto& [width, height] : {std::pair{80, 24}, std::pair{200, 60}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    Monitor top(width, height, daemon);
    for (int tab = 0; tab < kTabs; ++tab) {
      if (tab > 0) top.keys("\t");
      const auto buf = top.settle();
      ASSERT_TRUE(buf) << size << " tab " << tab << ": no frame; stderr: " << top.errors();
      ASSERT_EQ(buf->width, width);
      ASSERT_EQ(buf->height, height);
      const json screen = e2e::emulate(*node, top.output(), width, height);
      ASSERT_FALSE(screen.is_null());
      EXPECT_EQ(screen.at("buffer"), "alternate");
      // Pastes come marked, so that they are never taken for keys.
      EXPECT_EQ(screen.at("modes").at("bracketedPaste"), true) << size;
      compare(*buf, screen, size + " tab " + std::to_string(tab + 1), findings);
    }
    top.keys("q");
    ASSERT_EQ(top.wait_exit(10s), 0) << top.errors();
    const json after = e2e::emulate(*node, top.output(), width, height);
    ASSERT_FALSE(after.is_null());
    EXPECT_EQ(after.at("buffer"), "normal") << size << ": the alternate screen was not left";
    EXPECT_EQ(after.at("modes").at("mouse"), "none") << size;
    EXPECT_EQ(after.at("modes").at("bracketedPaste"), false) << size;
    // A character written after mirntop is gone has no attributes left over.
    EXPECT_EQ(after.at("after"), json::array({"X", 1, -1, -1, 0})) << size;
    const std::string& out = top.output();
    const auto hidden = out.rfind("\x1b[?25l");
    const auto shown = out.rfind("\x1b[?25h");
    EXPECT_TRUE(shown != std::string::npos && (hidden == std::string::npos || shown > hidden))
        << size << ": the cursor was left hidden";
  }
  EXPECT_GE(daemon.used_names().size(), 10U) << "the fixture's names did not all reach the screen's data";
  for (const std::string& fault : findings.faults) ADD_FAILURE() << fault;
  std::string disputed;
  for (const std::string& d : findings.disputed) disputed += "\n  " + d;
  RecordProperty("disputed_clusters", disputed);
  std::cout << "clusters xterm.js draws differently (their own cells only):" << disputed << '\n';
}

// A program of the toolkit's own on a pseudo-terminal: full-screen with mouse reporting on, it draws one
// frame and waits for keys; q ends it through restore() and a normal exit.
class MouseProgram {
 public:
  MouseProgram() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    grantpt(master_);
    unlockpt(master_);
    const std::string slave = ptsname(master_);
    slave_ = open(slave.c_str(), O_RDWR | O_NOCTTY);
    winsize ws{};
    ws.ws_col = kWidth;
    ws.ws_row = kHeight;
    ioctl(slave_, TIOCSWINSZ, &ws);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      close(master_);
      close(slave_);
      const int fd = open(slave.c_str(), O_RDWR);
      ioctl(fd, TIOCSCTTY, 0);
      dup2(fd, 0);
      dup2(fd, 1);
      close(fd);
      auto terminal = tui::init({.mouse = true, .bracketed_paste = true});
      auto source = tui::EventSource::open(0);
      if (!terminal || !source) _exit(3);
      if (!terminal->draw([](tui::Frame& f) { f.buffer().set_string(0, 0, "mouse on", {}); })) _exit(4);
      for (;;) {
        auto event = source->poll(20s);
        if (!event || !*event) _exit(5);
        const auto* key = std::get_if<tui::KeyEvent>(&**event);
        if (key && key->code.is_char(U'q')) break;
      }
      if (!tui::restore()) _exit(6);
      std::exit(0);
    }
  }
  MouseProgram(const MouseProgram&) = delete;
  MouseProgram& operator=(const MouseProgram&) = delete;
  ~MouseProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }

  static constexpr int kWidth = 20;
  static constexpr int kHeight = 3;

  // Reads until `text` was written (or a few seconds passed).
  bool read_until(std::string_view text) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < limit)
      read_some(100ms);
    return output_.find(text) != std::string::npos;
  }
  // Waits for the end of the program and what it wrote last; its exit status, or 128 + the signal.
  std::optional<int> wait_exit() {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < limit) {
      read_some(50ms);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        while (read_some(100ms)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return std::nullopt;
  }
  void keys(std::string_view bytes) {
    EXPECT_EQ(write(master_, bytes.data(), bytes.size()), std::ssize(bytes));
  }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

 private:
  bool read_some(std::chrono::milliseconds wait) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buf[4096];
    const ssize_t r = read(master_, buf, sizeof buf);
    if (r <= 0) return false;
    output_.append(buf, static_cast<std::size_t>(r));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::string output_;
};

TEST(EmulatorDiff, MouseReportingAndBracketedPasteAreOnWhileAProgramRunsAndOffAfterEveryWayOut) {
  const auto node = e2e::find_node();
  if (!node) GTEST_SKIP() << "node is not installed (scripts/install-deps installs nodejs)";
  ASSERT_TRUE(fs::exists(e2e::emulator_dir() / "node_modules/@xterm/headless/package.json"))
      << "@xterm/headless is missing: scripts/install-deps installs it into " << e2e::emulator_dir();
  // 0: the q key; otherwise the signal.
  for (const int way : {0, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(way == 0 ? std::string("q") : "signal " + std::to_string(way));
    MouseProgram program;
    ASSERT_TRUE(program.read_until("mouse on")) << printable(program.output());
    const json running = e2e::emulate(*node, program.output(), MouseProgram::kWidth, MouseProgram::kHeight);
    ASSERT_FALSE(running.is_null());
    EXPECT_EQ(running.at("buffer"), "alternate");
    // Clicks and drags, reported in the SGR form.
    EXPECT_EQ(running.at("modes").at("mouse"), "drag");
    const json& encoding = running.at("modes").at("mouseEncoding");
    EXPECT_TRUE(encoding.is_null() || encoding == "SGR") << encoding;
    EXPECT_EQ(running.at("modes").at("cursorShown"), false);
    EXPECT_EQ(running.at("modes").at("bracketedPaste"), true);

    if (way == 0) {
      program.keys("q");
    } else {
      ASSERT_EQ(kill(program.pid(), way), 0);
    }
    const auto status = program.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, way == 0 ? 0 : 128 + way);
    const json after = e2e::emulate(*node, program.output(), MouseProgram::kWidth, MouseProgram::kHeight);
    ASSERT_FALSE(after.is_null());
    EXPECT_EQ(after.at("buffer"), "normal");
    EXPECT_EQ(after.at("modes").at("mouse"), "none");
    EXPECT_EQ(after.at("modes").at("cursorShown"), true);
    EXPECT_EQ(after.at("modes").at("bracketedPaste"), false);
    EXPECT_EQ(after.at("after"), json::array({"X", 1, -1, -1, 0}));
  }
}

// Structural characters: box drawing and block elements (borders, scroll bars, gauges, markers).
bool structural(char32_t c) {
  return c >= 0x2500 && c <= 0x259F;
}

char32_t first_code_point(const std::string& s) {
  tui::unicode::GraphemeIterator it(s);
  tui::unicode::Grapheme g;
  if (!it.next(g) || g.text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(g.text[0]);
  if (b0 < 0x80 || g.text.size() < 3 || b0 < 0xE0 || b0 > 0xEF) return b0 < 0x80 ? b0 : 0;
  return (char32_t{b0 & 0x0FU} << 12) | (char32_t{static_cast<unsigned char>(g.text[1]) & 0x3FU} << 6) |
         (static_cast<unsigned char>(g.text[2]) & 0x3FU);
}

// The structural characters of one row, in order, and the last code point that is not a blank (capture-pane
// leaves blank rows empty).
struct RowShape {
  std::vector<char32_t> structure;
  char32_t last = 0;
  friend bool operator==(const RowShape&, const RowShape&) = default;
};

std::vector<std::string> code_points(const std::string& text) {
  return e2e::cells(text);
}

RowShape shape_of(const BufferDump& buf, int y) {
  RowShape out;
  for (int x = 0; x < buf.width;) {
    const std::string& symbol = buf.at(x, y).symbol;
    if (const char32_t c = first_code_point(symbol); structural(c)) out.structure.push_back(c);
    x += std::max(tui::ansi::symbol_width(symbol), 1);
  }
  for (int x = buf.width - 1; x >= 0 && out.last == 0; --x) {
    const char32_t c = first_code_point(buf.at(x, y).symbol);
    if (c != U' ') out.last = c;
  }
  return out;
}

// The same for a row of tmux's screen as capture-pane prints it: tmux's cell widths are its own, so only
// the order of the structural characters and the end of the row are compared.
RowShape shape_of(const std::string& row) {
  RowShape out;
  const auto cps = code_points(row);
  for (const std::string& cp : cps) {
    if (const char32_t c = first_code_point(cp); structural(c)) out.structure.push_back(c);
  }
  for (auto it = cps.rbegin(); it != cps.rend() && out.last == 0; ++it) {
    const char32_t c = first_code_point(*it);
    if (c != U' ') out.last = c;
  }
  return out;
}

std::string describe(const RowShape& s) {
  std::string out;
  for (const char32_t c : s.structure) {
    char b[4];
    out.append(b, tui::unicode::encode_utf8(c, b));
  }
  char b[4];
  return out + " last " + std::string(b, tui::unicode::encode_utf8(s.last, b));
}

TEST(EmulatorDiff, FixtureRowsLineUpInTmux) {
  setenv("LC_ALL", "C.UTF-8", 1);  // tmux's client writes UTF-8 only in a UTF-8 locale
  FakeDaemon daemon;
  support::TempDir dir;
  const fs::path dump = dir / "frame";
  e2e::TmuxSession top(
      "/usr/bin/env",
      {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TUI_FRAME_DUMP=" + dump.string(), MIRNTOP_PATH, "-s",
       daemon.socket().string(), "--gateway-socket", daemon.gateway_socket().string(), "-r", "600"},
      200, 60);
  for (int tab = 0; tab < kTabs; ++tab) {
    if (tab > 0) top.keys({"Tab"});
    // The screen is still when the buffer and tmux's screen are the same twice in a row.
    std::optional<BufferDump> buf;
    std::vector<std::string> rows;
    const bool still = e2e::wait_until(
        [&] {
          auto before = read_dump(dump);
          const auto shown = top.rows();
          std::this_thread::sleep_for(300ms);
          auto after = read_dump(dump);
          if (!before || !after || shown != top.rows()) return false;
          if (before->cells.size() != after->cells.size()) return false;
          for (std::size_t i = 0; i < before->cells.size(); ++i) {
            if (before->cells[i].symbol != after->cells[i].symbol) return false;
          }
          buf = std::move(after);
          rows = shown;
          return tab == 0 || rows.size() == 60U;
        },
        15s);
    ASSERT_TRUE(still && buf) << "tab " << tab + 1 << ": the screen did not settle";
    ASSERT_EQ(rows.size(), 60U);
    for (int y = 0; y < buf->height; ++y) {
      const RowShape shown = shape_of(rows[static_cast<std::size_t>(y)]);
      const RowShape meant = shape_of(*buf, y);
      EXPECT_EQ(shown, meant) << "tab " << tab + 1 << " row " << y << ": tmux " << describe(shown)
                              << ", buffer " << describe(meant) << "\n"
                              << rows[static_cast<std::size_t>(y)];
    }
  }
  top.keys({"q"});
  EXPECT_EQ(top.exit_status(), 0);
  EXPECT_EQ(top.terminal_faults(), "");
}

}  // namespace
#endif
