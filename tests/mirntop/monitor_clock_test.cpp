// The monitor's clock: the refresh counts from the last fetch, however it started, and the status bar's
// age moves every second whatever the monitor is doing.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>

#include "mirntop/monitor.hpp"
#include "mirntop/ui/ui.hpp"
#include "support/fake_server.hpp"
#include "tui/testing.hpp"

namespace mirntop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using support::FakeServer;

// A daemon that answers at once and notes when each "show_status" came (every fetch begins with one).
struct CountingDaemon {
  std::mutex mutex;
  std::vector<Clock::time_point> fetches;
  FakeServer server{FakeServer::reply_to([this](const std::string& request) {
    if (request.find("show_status") != std::string::npos) {
      std::lock_guard lock(mutex);
      fetches.push_back(Clock::now());
    }
    return std::string("{\"status\":\"ok\",\"data\":{}}\n");
  })};
  std::vector<Clock::time_point> seen() {
    std::lock_guard lock(mutex);
    return fetches;
  }
};

TEST(MonitorClock, ATabSwitchFetchesAndTheNextRefreshIsAWholeIntervalLater) {
  CountingDaemon daemon;
  ControlClient control(daemon.server.path());
  ControlClient gateway("/nonexistent/gateway.sock");
  asio::io_context io{1};
  App app(App::Interval(1.0));
  Monitor monitor(io, control, gateway, app, [](App&) {});
  monitor.start();
  io.run_for(600ms);
  ASSERT_EQ(daemon.seen().size(), 1U);
  // Halfway to the tick, nine Tab presses: each fetches at once, and no tick follows within an interval.
  for (int i = 0; i < 9; ++i) {
    monitor.handle(tui::KeyEvent{tui::KeyCode::Tab});
    io.run_for(20ms);
  }
  const Clock::time_point last_switch = Clock::now();
  io.run_for(800ms);
  const auto fetches = daemon.seen();
  for (const auto& at : fetches) {
    EXPECT_FALSE(at > last_switch) << "a refresh came less than an interval after the last switch";
  }
  io.run_for(500ms);
  EXPECT_GT(daemon.seen().size(), fetches.size()) << "the refresh comes an interval after the last fetch";
  monitor.input_closed();
}

TEST(MonitorClock, TheAgeIsRedrawnEverySecondWhilePaused) {
  CountingDaemon daemon;
  ControlClient control(daemon.server.path());
  ControlClient gateway("/nonexistent/gateway.sock");
  asio::io_context io{1};
  App app(App::Interval(0.5));
  std::vector<std::string> bars;
  Monitor monitor(io, control, gateway, app,
                  [&](App& state) { bars.push_back(tui::testing::text_of(ui::status_bar(state, Clock::now()))); });
  monitor.start();
  io.run_for(300ms);
  monitor.handle(tui::KeyEvent{tui::KeyCode::Char(U'p')});
  ASSERT_TRUE(app.paused);
  const std::size_t fetched = daemon.seen().size();
  const std::size_t frames = bars.size();
  io.run_for(2300ms);
  EXPECT_EQ(daemon.seen().size(), fetched) << "nothing is fetched while paused";
  ASSERT_GE(bars.size(), frames + 2) << "frames keep coming";
  EXPECT_NE(bars.back(), bars[frames]);
  EXPECT_NE(bars.back().find("stale"), std::string::npos) << bars.back();
  monitor.input_closed();
}

}  // namespace
}  // namespace mirntop
