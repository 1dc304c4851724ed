// One whole 200x60 mirntop frame (ui::draw, then the toolkit's diff into an in-memory backend) on every
// tab, with the data mirnsim serves for 10,000 and for 100,000 peers, links and sessions, fetched the way
// the monitor fetches them (fetch_data on each tab in turn; every transport expanded, the middle row of
// each table selected).
//
// - Frame: the frames between two refreshes (key presses, ticks of the age). The age in the status bar
//   is moved on by 0.1 s before every frame, so each frame has that one change to send: the "bytes"
//   counter is what an unchanged frame costs on the wire.
// - Refresh (10,000 only): a real fetch from the running mirnsim, whose node moves on with every
//   request, then the frame; "bytes" is what one refresh sends to the terminal.
//
// mirnsim is found as MIRNSIM in the environment, or beside the bench directory of the build.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <asio/io_context.hpp>

#include "mirntop/app.hpp"
#include "mirntop/client.hpp"
#include "mirntop/ui/tabs.hpp"
#include "mirntop/ui/ui.hpp"
#include "tui/backend.hpp"
#include "tui/terminal.hpp"

extern char** environ;

namespace {

using mirntop::Tab;
namespace fs = std::filesystem;

constexpr std::uint16_t kWidth = 200;
constexpr std::uint16_t kHeight = 60;

fs::path mirnsim_path() {
  if (const char* env = std::getenv("MIRNSIM")) return env;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "mirnsim";
}

// A mirnsim on two sockets in a private directory, stopped with the object.
class Sim {
 public:
  explicit Sim(std::size_t count) {
    char pattern[] = "/tmp/mirn-tabs-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    const std::string program = mirnsim_path();
    std::vector<std::string> args{program,
                                  "--socket",
                                  socket(),
                                  "--gateway-socket",
                                  gateway(),
                                  "--peers",
                                  std::to_string(count),
                                  "--sessions",
                                  std::to_string(count)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 600 && pid_ > 0; ++i) {
      if (fs::exists(socket()) && fs::exists(gateway())) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
  }
  ~Sim() {
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool running() const { return pid_ > 0; }
  std::string socket() const { return (dir_ / "control.sock").native(); }
  std::string gateway() const { return (dir_ / "gateway.sock").native(); }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  fs::path dir_;
  pid_t pid_ = -1;
};

struct World {
  explicit World(std::size_t count) : sim(count), control(sim.socket()), gateway(sim.gateway()) {
    if (!sim.running()) return;
    for (Tab tab : mirntop::tab_order) fetch(tab);
    // Every transport expanded, so that the Transports tab lists every link.
    for (const mirn::json::Value t : app.store().transports()) {
      if (const auto id = t.member("transport_id").u64()) app.expanded_transports.insert(*id);
    }
    ready = !app.status_error.has_value();
  }
  void fetch(Tab tab) {
    app.current_tab = tab;
    mirntop::fetch_data(io, control, gateway, app);
  }

  Sim sim;
  mirntop::ControlClient control;
  mirntop::ControlClient gateway;
  asio::io_context io{1};
  mirntop::App app{mirntop::App::Interval(2)};
  bool ready = false;
};

World& world(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<World>> worlds;
  auto& w = worlds[count];
  if (!w) w = std::make_unique<World>(count);
  return *w;
}

struct Screen {
  Screen() {
    auto b = std::make_unique<tui::MemoryBackend>(tui::Size{kWidth, kHeight});
    backend = b.get();
    terminal = std::make_unique<tui::Terminal>(std::move(b));
  }
  std::size_t frame(mirntop::App& app) {
    const auto bytes = terminal->draw([&](tui::Frame& f) { mirntop::ui::draw(f.buffer(), f.area(), app); });
    backend->clear_output();
    return bytes ? *bytes : 0;
  }
  tui::MemoryBackend* backend = nullptr;
  std::unique_ptr<tui::Terminal> terminal;
};

// Shows `tab` with its middle row selected and returns a terminal that holds its first frame.
std::unique_ptr<Screen> open_tab(mirntop::App& app, Tab tab) {
  app.current_tab = tab;
  app.detail_scroll.reset();
  auto screen = std::make_unique<Screen>();
  if (const std::size_t rows = app.row_count(); rows > 0) app.table_state(tab).select(rows / 2);
  screen->frame(app);
  return screen;
}

enum class Mode { Frame, Refresh };

void run(benchmark::State& s, Tab tab, std::size_t count, Mode mode) {
  World& w = world(count);
  if (!w.ready) {
    s.SkipWithError(fmt::format("mirnsim at {} did not serve its data", mirnsim_path().native()).c_str());
    return;
  }
  if (mode == Mode::Refresh) w.fetch(tab);
  auto screen = open_tab(w.app, tab);
  std::size_t bytes = 0;
  std::size_t frames = 0;
  for (auto _ : s) {
    if (mode == Mode::Refresh) {
      w.fetch(tab);
    } else {
      w.app.last_update -= std::chrono::milliseconds(100);
    }
    bytes += screen->frame(w.app);
    ++frames;
  }
  s.counters["bytes"] = frames == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(frames);
}

std::string name_of(Tab tab) {
  std::string name(mirntop::ui::title(tab));
  std::erase(name, ' ');
  return name;
}

const bool registered = [] {
  for (const std::size_t count : {std::size_t{10'000}, std::size_t{100'000}}) {
    for (Tab tab : mirntop::tab_order) {
      for (const auto& [label, mode] :
           {std::pair{"Frame", Mode::Frame}, std::pair{"Refresh", Mode::Refresh}}) {
        if (mode == Mode::Refresh && count != 10'000) continue;
        auto* b = benchmark::RegisterBenchmark(
            fmt::format("{}/{}/{}", label, name_of(tab), count).c_str(),
            [tab, count, mode](benchmark::State& s) { run(s, tab, count, mode); });
        b->Unit(benchmark::kMicrosecond);
        if (mode == Mode::Refresh) b->Iterations(5);
      }
    }
  }
  return true;
}();

}  // namespace
