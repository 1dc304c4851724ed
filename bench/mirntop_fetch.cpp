// What one Peers refresh costs the monitor with 10,000 and 100,000 peers (one link each, over four
// transports): the three answers' bytes parsed, stored (with everything the store derives: the order
// by LQI, the id lookups, the Transports rows) and the first 200x60 frame of the Peers tab drawn and
// diffed into an in-memory terminal. Side by side, on the same bytes: the value model's parse alone,
// the reference reader (nlohmann, as the monitor parsed answers before the value model) and, in pairs
// with our refresh, Python's json.loads (timed inside Python, so without its start-up).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mirn/json_text.hpp"
#include "mirntop/app.hpp"
#include "mirn/json/document.hpp"
#include "mirntop/ui/ui.hpp"
#include "tui/backend.hpp"
#include "tui/terminal.hpp"
#include "support/refresh_answers.hpp"

namespace {

using nlohmann::json;
using mirntop::Tab;

// The three answer lines of a Peers refresh, as the daemon sends them.
struct Answers {
  std::string peers;
  std::string links;
  std::string transports;
  std::size_t bytes() const { return peers.size() + links.size() + transports.size(); }
};

Answers make_answers(std::size_t count) {
  json peers = json::array();
  json links = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    json peer = refresh_answers::peer_element(i);
    peer["mmp"]["lqi"] = 1.0 + static_cast<double>(i % 250) / 50.0;
    peers.push_back(std::move(peer));
    links.push_back(refresh_answers::link_element(i, 4));
  }
  json transports = json::array();
  for (std::size_t t = 0; t < 4; ++t) {
    transports.push_back({{"transport_id", t}, {"type", "udp"}, {"name", fmt::format("udp{}", t)}, {"mtu", 1280},
                          {"state", "running"}, {"stats", {{"packets_sent", 1}, {"packets_recv", 2}}}});
  }
  // Each line is followed by room it may be parsed with, as in the client's read buffer.
  const auto line = [](const json& data) {
    std::string text = json{{"status", "ok"}, {"data", data}}.dump();
    text.reserve(text.size() + mirn::json::readable_padding);
    return text;
  };
  return {line(json{{"peers", peers}}), line(json{{"links", links}}), line(json{{"transports", transports}})};
}

const Answers& answers(std::size_t count) {
  static std::map<std::size_t, Answers> made;
  auto it = made.find(count);
  if (it == made.end()) it = made.emplace(count, make_answers(count)).first;
  return it->second;
}

// The answer narrowed to its "data", as the client hands it over: parsed where it stands when the
// string has room after it, as the client's read buffer has.
mirn::json::Document data_of(const std::string& line) {
  auto doc = mirn::json::Document::parse(line, line.capacity() - line.size()).value();
  const auto data = doc.root().member("data");
  return std::move(doc).narrowed(data);
}

// One refresh: the answers stored in a new monitor and its first frame drawn.
void refresh(const Answers& a) {
  mirntop::App app(mirntop::App::Interval(2));
  app.current_tab = Tab::Peers;
  app.put(mirntop::Answer::Status, data_of(R"({"status":"ok","data":{"version":"0.9.1"}})"));
  app.put(mirntop::Answer::Peers, data_of(a.peers));
  app.put(mirntop::Answer::Links, data_of(a.links));
  app.put(mirntop::Answer::Transports, data_of(a.transports));
  app.status_error.reset();
  tui::Terminal terminal(std::make_unique<tui::MemoryBackend>(tui::Size{200, 60}));
  benchmark::DoNotOptimize(terminal.draw([&](tui::Frame& f) { mirntop::ui::draw(f.buffer(), f.area(), app); }));
}

void BM_FetchStoreFirstFrame(benchmark::State& s) {
  const Answers& a = answers(static_cast<std::size_t>(s.range(0)));
  for (auto _ : s) refresh(a);
  s.counters["answer_MB"] = static_cast<double>(a.bytes()) / 1e6;
}
BENCHMARK(BM_FetchStoreFirstFrame)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A refresh whose answers are the same as the last ones: stored again (parsed from the same bytes) and
// the frame after it, with the middle peer selected. "bytes" is what the frame sends to the terminal:
// only what changed on screen, which with the same data is at most the age in the status bar.
void BM_UnchangedRefreshFrame(benchmark::State& s) {
  const Answers& a = answers(static_cast<std::size_t>(s.range(0)));
  mirntop::App app(mirntop::App::Interval(2));
  app.current_tab = Tab::Peers;
  const auto store_all = [&] {
    app.put(mirntop::Answer::Status, data_of(R"({"status":"ok","data":{"version":"0.9.1"}})"));
    app.put(mirntop::Answer::Peers, data_of(a.peers));
    app.put(mirntop::Answer::Links, data_of(a.links));
    app.put(mirntop::Answer::Transports, data_of(a.transports));
    app.status_error.reset();
    app.last_update = std::chrono::steady_clock::now();
  };
  store_all();
  app.table_state(Tab::Peers).select(app.row_count() / 2);
  tui::Terminal terminal(std::make_unique<tui::MemoryBackend>(tui::Size{200, 60}));
  const auto frame = [&] {
    const auto written = terminal.draw([&](tui::Frame& f) { mirntop::ui::draw(f.buffer(), f.area(), app); });
    return written ? *written : 0;
  };
  frame();
  std::size_t bytes = 0;
  std::size_t frames = 0;
  for (auto _ : s) {
    store_all();
    bytes += frame();
    ++frames;
  }
  s.counters["bytes"] = frames == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(frames);
}
BENCHMARK(BM_UnchangedRefreshFrame)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The reference reader alone on the same bytes: what the monitor's parse cost before.
void BM_ReferenceParseOnly(benchmark::State& s) {
  const Answers& a = answers(static_cast<std::size_t>(s.range(0)));
  for (auto _ : s) {
    for (const std::string* line : {&a.peers, &a.links, &a.transports}) {
      benchmark::DoNotOptimize(mirn::json_text::parse(*line));
    }
  }
}
BENCHMARK(BM_ReferenceParseOnly)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The value model's parse alone on the same bytes, where they stand, as the client parses them.
void BM_DocumentParseOnly(benchmark::State& s) {
  const Answers& a = answers(static_cast<std::size_t>(s.range(0)));
  for (auto _ : s) {
    for (const std::string* line : {&a.peers, &a.links, &a.transports}) benchmark::DoNotOptimize(data_of(*line));
  }
}
BENCHMARK(BM_DocumentParseOnly)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A python3 that keeps the three lines and, for each line it reads on its standard input, runs
// json.loads on them five times over and answers with the CPU time of the fastest run (measured
// inside Python, so without its start-up, and without freeing what it parsed).
class PythonLoads {
 public:
  explicit PythonLoads(const Answers& a)
      : dir_(std::filesystem::temp_directory_path() / fmt::format("mirntop-ratio-{}", ::getpid())) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "answers") << a.peers << '\n' << a.links << '\n' << a.transports << '\n';
    const std::string script = fmt::format(
        "import json,sys,time\n"
        "lines=open('{}').read().splitlines()\n"
        "def once():\n"
        "  t=time.process_time(); parsed=[json.loads(l) for l in lines]; d=time.process_time()-t\n"
        "  del parsed\n"
        "  return d\n"
        "for _ in sys.stdin:\n"
        "  print(min(once() for _ in range(5)), flush=True)\n",
        (dir_ / "answers").native());
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0) return;
    if (::pipe(from_child) != 0) {
      ::close(to_child[0]);
      ::close(to_child[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    std::string program = "python3";
    std::string flag = "-c";
    char* argv[] = {program.data(), flag.data(), const_cast<char*>(script.c_str()), nullptr};
    if (::posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_ = ::fdopen(to_child[1], "w");
    from_ = ::fdopen(from_child[0], "r");
  }
  PythonLoads(const PythonLoads&) = delete;
  PythonLoads& operator=(const PythonLoads&) = delete;
  ~PythonLoads() {
    if (to_ != nullptr) std::fclose(to_);
    if (from_ != nullptr) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(dir_);
  }

  // The fastest of five runs, or nothing when python3 does not answer.
  std::optional<double> seconds() {
    if (pid_ <= 0 || to_ == nullptr || from_ == nullptr) return std::nullopt;
    double seconds = 0;
    if (std::fputc('\n', to_) == EOF || std::fflush(to_) != 0 || std::fscanf(from_, "%lf", &seconds) != 1 ||
        seconds <= 0) {
      return std::nullopt;
    }
    return seconds;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Python's json.loads against one refresh of ours, on the same bytes, in pairs: each round takes the
// fastest of five refreshes back to back (CPU time of this thread) and then the fastest of five
// json.loads of the three lines back to back, in a python3 kept running. Both halves of a pair see
// the machine in the same state (its speed drifts by more than the ratio looked for), and both are
// timed warm: a process that has just woken up runs slower for a while, which would weigh more on
// the shorter run. "ratio" is the median over the rounds of Python's time over ours; the time shown
// is our median, python_ms Python's. One round warms up first.
void BM_PythonOverOurs(benchmark::State& s) {
  const Answers& a = answers(static_cast<std::size_t>(s.range(0)));
  PythonLoads python(a);
  constexpr int warm_up = 1;
  constexpr int rounds = 9;
  for (auto _ : s) {
    std::vector<double> ours_times;
    std::vector<double> python_times;
    std::vector<double> ratios;
    for (int round = 0; round < warm_up + rounds; ++round) {
      double ours = std::numeric_limits<double>::infinity();
      for (int run = 0; run < 5; ++run) {
        const double start = thread_cpu_seconds();
        refresh(a);
        ours = std::min(ours, thread_cpu_seconds() - start);
      }
      const auto theirs = python.seconds();
      if (!theirs) {
        s.SkipWithError("python3 did not run");
        return;
      }
      if (round < warm_up) continue;
      ours_times.push_back(ours);
      python_times.push_back(*theirs);
      ratios.push_back(*theirs / ours);
    }
    s.SetIterationTime(median(ours_times));
    s.counters["python_ms"] = median(python_times) * 1e3;
    s.counters["ratio"] = median(ratios);
  }
}
BENCHMARK(BM_PythonOverOurs)
    ->Arg(10'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
