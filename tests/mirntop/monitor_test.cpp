#include "mirntop/monitor.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "mirntop/answers.hpp"
#include "mirntop/ui/ui.hpp"
#include "support/fake_server.hpp"
#include "tui/testing.hpp"

namespace mirntop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using support::FakeServer;
using tui::KeyCode;
using tui::KeyEvent;
using tui::testing::text_of;

// A daemon that reads each request and never answers; it notes when the monitor closes the connection
// (the request's half close only ends what the monitor sends; closing it whole hangs up).
struct HangingDaemon {
  std::atomic<int> closed{0};
  FakeServer server{[this](int fd, const std::string&, FakeServer&) {
    pollfd p{fd, 0, 0};
    if (::poll(&p, 1, 20'000) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) ++closed;
  }};
};

// Runs the runtime until `done` holds or `limit` passes; true when it held.
template <typename Done>
bool run_until(asio::io_context& io, Done done, std::chrono::milliseconds limit = 3000ms) {
  const auto until = Clock::now() + limit;
  while (!done() && Clock::now() < until && !io.stopped()) io.run_for(10ms);
  return done();
}

struct Fixture {
  explicit Fixture(const std::filesystem::path& control, double refresh = 2.0)
      : control_client(control), gateway_client("/nonexistent/gateway.sock"), app(App::Interval(refresh)) {}

  ControlClient control_client;
  ControlClient gateway_client;
  asio::io_context io{1};
  App app;
  std::vector<std::string> status_bars;
  Monitor monitor{io, control_client, gateway_client, app, [this](App& state) {
                    status_bars.push_back(text_of(ui::status_bar(state, Clock::now())));
                  }};
};

// The events that came at once (the keys of one read, or a paste typed as keys) are all applied, the
// table filtered once, and one frame drawn; q among them ends the monitor there.
TEST(Monitor, EventsThatCameAtOnceCostOneFrame) {
  HangingDaemon daemon;
  Fixture f(daemon.server.path());
  answers::put(f.app, Answer::Peers,
               json{{"peers", json::array({{{"npub", "npub1ab"}}, {{"npub", "npub1b"}}, {{"npub", "npub1abc"}}})}});
  f.app.current_tab = Tab::Peers;
  f.monitor.start();
  ASSERT_TRUE(run_until(f.io, [&] { return daemon.server.requests().size() == 1; }));
  const std::size_t frames = f.status_bars.size();
  const auto ch = [](char32_t c) { return tui::Event(KeyEvent{KeyCode::Char(c)}); };
  const std::vector<tui::Event> read{ch(U'/'), ch(U'a'), ch(U'b'), tui::Event(KeyEvent{KeyCode::Enter}),
                                     tui::Event(KeyEvent{KeyCode::Down}), tui::Event(KeyEvent{KeyCode::Down})};
  f.monitor.handle(read);
  EXPECT_EQ(f.status_bars.size(), frames + 1);
  EXPECT_EQ(f.app.view(Tab::Peers).filter, "ab");
  EXPECT_EQ(f.app.row_count(), 2U);
  EXPECT_EQ(f.app.table_states[Tab::Peers].selected(), std::optional<std::size_t>(1)) << "moved among the rows found";

  const std::vector<tui::Event> quitting{ch(U'q'), ch(U'/'), ch(U'x')};
  f.monitor.handle(quitting);
  EXPECT_TRUE(f.app.should_quit);
  EXPECT_FALSE(f.app.view(Tab::Peers).editing) << "nothing after q is applied";
  EXPECT_EQ(f.status_bars.size(), frames + 1);
}

TEST(Monitor, KeysActAtOnceWhileTheDaemonHangs) {
  HangingDaemon daemon;
  Fixture f(daemon.server.path());
  answers::put(f.app, Answer::Peers, json{{"peers", json::array({{{"npub", "a"}}, {{"npub", "b"}}})}});
  f.monitor.start();
  ASSERT_TRUE(run_until(f.io, [&] { return daemon.server.requests().size() == 1; }));
  ASSERT_TRUE(f.monitor.fetching());

  // Tab switches at once and drops the pending query for the new tab's fetch.
  const std::size_t frames = f.status_bars.size();
  f.monitor.handle(KeyEvent{KeyCode::Tab});
  EXPECT_EQ(f.app.current_tab, Tab::Peers);
  EXPECT_EQ(f.status_bars.size(), frames + 1) << "drawn at once";
  ASSERT_TRUE(run_until(f.io, [&] { return daemon.closed == 1 && daemon.server.requests().size() == 2; }))
      << "the old query's socket is closed and the new fetch asks again";

  // Down moves the selection on the stored data at once.
  f.monitor.handle(KeyEvent{KeyCode::Down});
  f.monitor.handle(KeyEvent{KeyCode::Down});
  EXPECT_EQ(f.app.table_states[Tab::Peers].selected(), std::optional<std::size_t>(1));
  EXPECT_EQ(f.status_bars.size(), frames + 3);

  // q ends the loop at once and abandons the query.
  f.monitor.handle(KeyEvent{KeyCode::Char(U'q')});
  EXPECT_TRUE(f.app.should_quit);
  EXPECT_TRUE(f.io.stopped());
  // What is left to run closes the socket; the daemon sees the hang-up.
  f.io.restart();
  f.io.run_for(1s);
  const auto until = Clock::now() + 3s;
  while (daemon.closed < 2 && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(daemon.closed, 2);
}

TEST(Monitor, TicksDuringAFetchAreDroppedAndTheWaitIsShown) {
  HangingDaemon daemon;
  Fixture f(daemon.server.path(), 0.1);
  f.monitor.start();
  // Twenty ticks pass while the first query waits: still one query, and the frames say how long.
  f.io.run_for(2100ms);
  EXPECT_EQ(daemon.server.requests().size(), 1U);
  ASSERT_FALSE(f.status_bars.empty()) << "frames are drawn while the query waits";
  EXPECT_NE(f.status_bars.back().find("| Query pending for 2s "), std::string::npos) << f.status_bars.back();
}

TEST(Monitor, RefreshesOnTicksAndDrawsEachAnswer) {
  std::atomic<int> answered{0};
  FakeServer daemon(FakeServer::reply_to([&](const std::string&) {
    ++answered;
    return std::string("{\"status\":\"ok\",\"data\":{}}\n");
  }));
  Fixture f(daemon.path(), 0.1);
  f.monitor.start();
  ASSERT_TRUE(run_until(f.io, [&] { return answered >= 3; }));
  ASSERT_FALSE(f.status_bars.empty());
  EXPECT_TRUE(f.status_bars.back().starts_with(" Connected ")) << f.status_bars.back();
  f.monitor.input_closed();
  EXPECT_TRUE(f.io.stopped());
}

}  // namespace
}  // namespace mirntop
