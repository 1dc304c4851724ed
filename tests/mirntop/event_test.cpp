/*
 * Checks how input reaches the monitor: handle_key turns one key event into changes of the App and
 * tells through its KeyOutcome whether a fetch is due, InputThread carries events from a blocking
 * terminal poll to an asio executor, and tick_period turns the refresh interval into a poll
 * time-out. The key tests mostly need no drawing, except where a body's scroll limit must be known
 * from a frame. In the thread tests ScriptedPoll plays the terminal and Delivered collects what
 * arrives; the callbacks run while Delivered::run drives the io_context.
 */
#include "mirntop/event.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "mirntop/answers.hpp"
#include "mirntop/ui/tabs.hpp"
#include "mirntop/view_testing.hpp"

namespace mirntop {
namespace {

using nlohmann::json;
using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyModifiers;

using view_testing::ch;
using view_testing::key;

// The peers are empty objects: selecting needs rows to exist, not what they contain. The current
// tab stays at its default, so tests that need the peers table set it themselves.
App app_with_peers(std::size_t n) {
  App app(App::Interval(2));
  json list = json::array();
  for (std::size_t i = 0; i < n; ++i) list.push_back(json::object());
  answers::put(app, Answer::Peers, json{{"peers", list}});
  return app;
}

// Quitting is reported through should_quit, while the outcome stays Nothing. Modifiers must match,
// and a release or repeat of the same key does not quit.
TEST(KeyTable, QuitKeys) {
  const struct {
    KeyEvent event;
    bool quits;
  } cases[] = {
      {ch(U'q'), true},
      {ch(U'q', KeyModifiers::Control | KeyModifiers::Alt), false},
      {ch(U'q', KeyModifiers::Control), false},  // flow control to a terminal, no quit key (as in htop)
      {ch(U'q', KeyModifiers::Alt), true},  // ESC and q in one read: Esc, then q
      {ch(U'c', KeyModifiers::Control), true},
      {ch(U'Q', KeyModifiers::Shift), false},
      {ch(U'C', KeyModifiers::Control | KeyModifiers::Shift), false},
      {ch(U'c', KeyModifiers::Control | KeyModifiers::Shift), false},
      {ch(U'c'), false},
      {KeyEvent{KeyCode::Char(U'q'), KeyModifiers::None, tui::KeyEventKind::Release}, false},
      {KeyEvent{KeyCode::Char(U'q'), KeyModifiers::None, tui::KeyEventKind::Repeat}, false},
  };
  for (const auto& c : cases) {
    for (bool detail_open : {false, true}) {
      // A fresh App for each case, as a should_quit set by one case would otherwise carry over
      // into the next.
      App app = app_with_peers(2);
      app.current_tab = Tab::Peers;
      // detail_scroll holds a value exactly while the detail pane is open; the value is the pane's
      // scroll offset.
      if (detail_open) app.detail_scroll = 3;
      EXPECT_EQ(handle_key(app, c.event), KeyOutcome::Nothing);
      EXPECT_EQ(app.should_quit, c.quits) << static_cast<std::uint32_t>(c.event.code.value)
                                          << " with modifiers " << static_cast<int>(c.event.modifiers);
    }
  }
}

TEST(KeyTable, TabCyclesThroughNineTabsAndAsksForAFetch) {
  App app(App::Interval(2));
  std::vector<Tab> seen;
  for (int i = 0; i < 9; ++i) {
    // Reopened before each press, to show that changing the tab closes the pane every time.
    app.detail_scroll = 4;
    EXPECT_EQ(handle_key(app, key(KeyCode::Tab)), KeyOutcome::Fetch);
    EXPECT_FALSE(app.detail_scroll);
    seen.push_back(app.current_tab);
  }
  // The ninth press is back on Node, where the App started, so the order wraps around.
  EXPECT_EQ(seen, (std::vector<Tab>{Tab::Peers, Tab::Transports, Tab::Sessions, Tab::Tree, Tab::Filters,
                                    Tab::Performance, Tab::Routing, Tab::Gateway, Tab::Node}));

  // BackTab is accepted with and without Shift. The first press goes backwards from Node and wraps
  // to Gateway.
  EXPECT_EQ(handle_key(app, key(KeyCode::BackTab, KeyModifiers::Shift)), KeyOutcome::Fetch);
  EXPECT_EQ(app.current_tab, Tab::Gateway);
  EXPECT_EQ(handle_key(app, key(KeyCode::BackTab)), KeyOutcome::Fetch);
  EXPECT_EQ(app.current_tab, Tab::Routing);
  // Tab with a modifier is some other key.
  EXPECT_EQ(handle_key(app, key(KeyCode::Tab, KeyModifiers::Control)), KeyOutcome::Nothing);
  EXPECT_EQ(app.current_tab, Tab::Routing);
}

// Every tab with rows to show, drawn on a screen too short for them, as the keys find it after a frame.
App drawn_short(Tab tab) {
  App app = app_with_peers(3);
  // The other answers are stored as empty objects so that they count as arrived. Without a status
  // answer, for one, the dashboard would draw a single waiting line and have nothing to scroll.
  for (std::size_t a = 0; a < answer_count; ++a) {
    if (static_cast<Answer>(a) != Answer::Peers) answers::put(app, static_cast<Answer>(a), json::object());
  }
  // These calls replace the empty objects stored above. Two entries are enough for Down, Down, Up
  // to move between rows, and plain numbers will do as entries.
  answers::put(app, Answer::Sessions, json{{"sessions", json::array({1, 2})}});
  answers::put(app, Answer::Transports, json{{"transports", json::array({1, 2})}});
  answers::put_mappings(app, json{{"mappings", json::array({1, 2})}});
  // The inner pair makes this an object with one member. On the next line a braced list of such
  // objects becomes an array, because nlohmann builds an object only from pairs that start with a
  // string.
  const json named = {{"display_name", "a"}};
  answers::put(app, Answer::Mmp, json{{"peers", {named, named, named}}, {"sessions", {named, named}}});
  app.current_tab = tab;
  // The buffer is not needed. Drawing is what fills app.facts, from which the scroll limit of the
  // body is read later; 8 rows are few enough that the bodies do not fit.
  view_testing::render_screen(app, 80, 8);
  return app;
}

TEST(KeyTable, ArrowsMoveTheSelectionOnTableTabsAndScrollTheOthers) {
  for (Tab tab : tab_order) {
    App app = drawn_short(tab);
    const bool table_tab = ui::tab_description(tab).table != nullptr;
    EXPECT_EQ(table_tab,
              tab == Tab::Peers || tab == Tab::Sessions || tab == Tab::Transports || tab == Tab::Gateway)
        << ui::title(tab);
    // On a table the selection goes from none to row 0, to row 1 and back to row 0. Elsewhere the
    // offset goes 0, 1, 2, 1.
    handle_key(app, key(KeyCode::Down));
    handle_key(app, key(KeyCode::Down));
    handle_key(app, key(KeyCode::Up));
    const std::size_t scroll = app.body_scroll[static_cast<std::size_t>(tab)];
    if (table_tab) {
      EXPECT_EQ(app.table_states.at(tab).selected(), std::optional<std::size_t>(0)) << ui::title(tab);
      EXPECT_EQ(scroll, 0U) << ui::title(tab);
    } else {
      // The map must hold no entry at all, so a key on a scrolling tab may not create one, as
      // operator[] would.
      EXPECT_TRUE(app.table_states.empty()) << ui::title(tab);
      // The body is longer than the screen: it moved down two rows and up one.
      ASSERT_TRUE(app.facts.body) << ui::title(tab);
      // With a limit of 1 the second Down would be held back and the Up would end at 0, so the
      // check below would fail for the wrong reason.
      ASSERT_GE(app.facts.body->limit(), 2U) << ui::title(tab);
      EXPECT_EQ(scroll, 1U) << ui::title(tab);
      handle_key(app, key(KeyCode::End));
      EXPECT_EQ(app.body_scroll[static_cast<std::size_t>(tab)], app.facts.body->limit()) << ui::title(tab);
      handle_key(app, key(KeyCode::Down));
      EXPECT_EQ(app.body_scroll[static_cast<std::size_t>(tab)], app.facts.body->limit())
          << ui::title(tab) << ": not past the end";
      handle_key(app, key(KeyCode::Home));
      EXPECT_EQ(app.body_scroll[static_cast<std::size_t>(tab)], 0U) << ui::title(tab);
    }
  }
}

// Terminals report Shift with the arrows of some key combinations; an arrow is an arrow.
TEST(KeyTable, ArrowsWithShiftMoveAsArrows) {
  // One tab with a table and one with a scrolling body, as the arrows act differently on them.
  for (Tab tab : {Tab::Peers, Tab::Node}) {
    App app = drawn_short(tab);
    handle_key(app, key(KeyCode::Down, KeyModifiers::Shift));
    handle_key(app, key(KeyCode::Down, KeyModifiers::Shift));
    handle_key(app, key(KeyCode::Up, KeyModifiers::Shift));
    if (tab == Tab::Peers) {
      EXPECT_EQ(app.table_states[tab].selected(), std::optional<std::size_t>(0));
    } else {
      EXPECT_EQ(app.body_scroll[static_cast<std::size_t>(tab)], 1U);
    }
  }
}

TEST(KeyTable, DetailPaneOpensScrollsAndCloses) {
  App app = app_with_peers(3);
  app.current_tab = Tab::Peers;
  handle_key(app, key(KeyCode::Enter));
  EXPECT_FALSE(app.detail_scroll) << "no row selected yet";

  handle_key(app, key(KeyCode::Down));
  handle_key(app, key(KeyCode::Enter));
  ASSERT_EQ(app.detail_scroll, std::optional<std::uint16_t>(0));

  // Up at offset 0 stays there: the offset is unsigned and would otherwise wrap to 65535.
  handle_key(app, key(KeyCode::Up));
  EXPECT_EQ(app.detail_scroll, std::optional<std::uint16_t>(0));
  handle_key(app, key(KeyCode::Down));
  handle_key(app, key(KeyCode::Down));
  EXPECT_EQ(app.detail_scroll, std::optional<std::uint16_t>(2));
  EXPECT_EQ(app.table_states.at(Tab::Peers).selected(), std::optional<std::size_t>(0)) << "the table stays";

  // At the largest value Down must hold, since one more would wrap to 0 and throw the pane back to
  // its top.
  app.detail_scroll = UINT16_MAX;
  handle_key(app, key(KeyCode::Down));
  EXPECT_EQ(app.detail_scroll, std::optional<std::uint16_t>(UINT16_MAX));

  handle_key(app, key(KeyCode::Esc));
  EXPECT_FALSE(app.detail_scroll);
  EXPECT_EQ(app.table_states.at(Tab::Peers).selected(), std::optional<std::size_t>(0));

  // Not on a tab without a table, even with a selection left in a state.
  app.current_tab = Tab::Tree;
  app.table_states[Tab::Tree].select(0);
  handle_key(app, key(KeyCode::Enter));
  EXPECT_FALSE(app.detail_scroll);
}

TEST(KeyTable, TransportExpansion) {
  App app(App::Interval(2));
  app.current_tab = Tab::Transports;
  // Only ids 1 and 5 are non-negative integers. The negative id, the quoted one, the object
  // without an id and the bare number are rows that expansion has to pass over.
  answers::put_text(
      app, Answer::Transports,
      R"({"transports":[{"transport_id":1},{"transport_id":5},{"transport_id":-2},{"transport_id":"7"},{}, 3]})");
  answers::put_text(app, Answer::Links, R"({"links":[{"link_id":4,"transport_id":5}]})");

  // With nothing expanded row 1 is transport 5. Right opens it, the space bar toggles it shut, and
  // the second Left finds it already closed and changes nothing.
  app.table_state(Tab::Transports).select(1);
  ASSERT_EQ(app.transport_selection(), TransportSelection(TransportRow{5}));
  handle_key(app, key(KeyCode::Right));
  EXPECT_EQ(app.expanded_transports, (std::set<std::uint64_t>{5}));
  handle_key(app, ch(U' '));
  EXPECT_TRUE(app.expanded_transports.empty());
  handle_key(app, key(KeyCode::Right));
  handle_key(app, key(KeyCode::Left));
  handle_key(app, key(KeyCode::Left));
  EXPECT_TRUE(app.expanded_transports.empty());

  // Opening transport 5 inserts its link below it: row 0 is transport 1, row 1 transport 5 and row
  // 2 the link. The selection is an index, so what it refers to depends on the expanded set.
  app.expanded_transports = {5};
  app.table_state(Tab::Transports).select(2);
  ASSERT_EQ(app.transport_selection(), TransportSelection(LinkRow{}));
  handle_key(app, key(KeyCode::Right));
  handle_key(app, key(KeyCode::Left));
  EXPECT_EQ(app.expanded_transports, (std::set<std::uint64_t>{5})) << "a link row cannot be expanded";
  app.expanded_transports.clear();

  app.table_state(Tab::Transports).select(0);
  app.detail_scroll = 0;
  handle_key(app, key(KeyCode::Right));
  EXPECT_TRUE(app.expanded_transports.empty()) << "not while the detail pane is open";
  app.detail_scroll.reset();

  // The letters are case-sensitive: E and C leave the set alone, while e expands each transport
  // with a usable id and c collapses them.
  handle_key(app, ch(U'E', KeyModifiers::Shift));
  EXPECT_TRUE(app.expanded_transports.empty());
  handle_key(app, ch(U'e'));
  EXPECT_EQ(app.expanded_transports, (std::set<std::uint64_t>{1, 5}));
  handle_key(app, ch(U'C', KeyModifiers::Shift));
  EXPECT_EQ(app.expanded_transports.size(), 2U);
  handle_key(app, ch(U'c'));
  EXPECT_TRUE(app.expanded_transports.empty());
  EXPECT_FALSE(app.should_quit);

  // Elsewhere the letters do nothing.
  app.current_tab = Tab::Peers;
  handle_key(app, ch(U'e'));
  EXPECT_TRUE(app.expanded_transports.empty());
  // Filled by hand, so that a c that did act on this tab would be seen to empty it.
  app.expanded_transports = {4};
  handle_key(app, ch(U'c'));
  EXPECT_EQ(app.expanded_transports.size(), 1U);
}

TEST(KeyTable, HelpSwallowsTheNextKey) {
  App app = app_with_peers(3);
  app.current_tab = Tab::Peers;
  handle_key(app, ch(U'?'));
  ASSERT_TRUE(app.show_help);
  // The key closes the help and has no other effect: q does not quit, and the Tab below neither
  // changes the tab nor asks for a fetch until it is pressed again.
  EXPECT_EQ(handle_key(app, ch(U'q')), KeyOutcome::Nothing);
  EXPECT_FALSE(app.should_quit);
  EXPECT_FALSE(app.show_help);

  handle_key(app, ch(U'?'));
  EXPECT_EQ(handle_key(app, key(KeyCode::Tab)), KeyOutcome::Nothing);
  EXPECT_EQ(app.current_tab, Tab::Peers);
  EXPECT_FALSE(app.show_help);
  EXPECT_EQ(handle_key(app, key(KeyCode::Tab)), KeyOutcome::Fetch);

  // Ctrl+C is not swallowed: it quits from the help as from anywhere.
  handle_key(app, ch(U'?'));
  handle_key(app, ch(U'c', KeyModifiers::Control));
  EXPECT_TRUE(app.should_quit);
}

// A terminal poll driven by the test: it hands out scripted results, then times out as told.
class ScriptedPoll {
 public:
  using Result = std::expected<std::optional<tui::Event>, tui::IoError>;

  // A result is an event, an empty optional for a wait that timed out, or an IoError for one that
  // failed. The test may push while the input thread polls, hence the lock.
  void push(Result r) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(r));
  }
  std::vector<std::chrono::milliseconds> timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
  }
  int calls() const { return calls_; }

  // The poll keeps the script alive for as long as the input thread runs.
  static TerminalPoll poll(std::shared_ptr<ScriptedPoll> self) {
    return [self](std::chrono::milliseconds timeout) -> Result {
      ++self->calls_;
      {
        std::lock_guard lock(self->mutex_);
        // Each wait is recorded before the script is looked at, so waits that end in a time-out
        // are listed too.
        self->timeouts_.push_back(timeout);
        if (!self->script_.empty()) {
          Result r = std::move(self->script_.front());
          self->script_.erase(self->script_.begin());
          return r;
        }
      }
      // Sleeps after the lock is released, so that a push from the test does not have to wait for
      // the time-out.
      std::this_thread::sleep_for(timeout);
      return std::optional<tui::Event>();
    };
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Result> script_;
  std::vector<std::chrono::milliseconds> timeouts_;
  std::atomic<int> calls_{0};
};

// Runs the runtime until `count` events or the close have arrived, for at most two seconds.
struct Delivered {
  std::vector<tui::Event> events;
  // The sizes of the batches they came in.
  std::vector<std::size_t> batches;
  // Set by the close callback that each test passes in, not by take.
  bool closed = false;
  // Copies the events, as the span only refers to storage owned by the caller.
  void take(std::span<const tui::Event> batch) {
    events.insert(events.end(), batch.begin(), batch.end());
    batches.push_back(batch.size());
  }
  void run(asio::io_context& io, std::size_t count) {
    // Nothing else keeps the runtime busy meanwhile.
    const auto work = asio::make_work_guard(io);
    // The deadline makes an event that never comes fail the test instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (events.size() < count && !closed && std::chrono::steady_clock::now() < until) {
      // Short slices let the loop look at its conditions again. The handlers run on this thread,
      // inside run_for, so events and closed need no lock.
      io.run_for(std::chrono::milliseconds(10));
    }
  }
};

TEST(InputThread, HandsKeysAndResizesToTheRuntimeInOrder) {
  auto script = std::make_shared<ScriptedPoll>();
  script->push(std::optional<tui::Event>(tui::KeyEvent{KeyCode::Char(U'x')}));
  // A failed wait in the middle: the resize and the key after it must still arrive.
  script->push(std::unexpected(tui::IoError{5}));
  script->push(std::optional<tui::Event>(tui::ResizeEvent{80, 24}));
  script->push(std::optional<tui::Event>(tui::KeyEvent{KeyCode::Enter}));
  asio::io_context io(1);
  Delivered got;
  {
    const InputThread input(
        io.get_executor(), ScriptedPoll::poll(script), [&](std::span<const tui::Event> batch) { got.take(batch); },
        [&] { got.closed = true; }, std::chrono::milliseconds(20));
    got.run(io, 3);
  }
  EXPECT_EQ(got.events, (std::vector<tui::Event>{tui::KeyEvent{KeyCode::Char(U'x')}, tui::ResizeEvent{80, 24},
                                                 tui::KeyEvent{KeyCode::Enter}}))
      << "a failed wait delivers nothing";
  EXPECT_FALSE(got.closed);
  // Only the first wait is compared with the given period; the later ones may be shorter while
  // events are being gathered.
  EXPECT_EQ(script->timeouts().front(), std::chrono::milliseconds(20));
}

// What is there at once comes as one batch (one frame for the keys of one read, or of a paste typed as
// keys), at most max_batch events; a wait that times out ends a batch.
TEST(InputThread, EventsThereAtOnceComeInOneBatch) {
  auto script = std::make_shared<ScriptedPoll>();
  const std::size_t burst = InputThread::max_batch + 3;
  for (std::size_t i = 0; i < burst; ++i) script->push(std::optional<tui::Event>(tui::KeyEvent{KeyCode::Char(U'x')}));
  // This time-out ends the second batch at three events, so Esc arrives in a batch of its own.
  script->push(std::optional<tui::Event>());
  script->push(std::optional<tui::Event>(tui::KeyEvent{KeyCode::Esc}));
  asio::io_context io(1);
  Delivered got;
  {
    const InputThread input(
        io.get_executor(), ScriptedPoll::poll(script), [&](std::span<const tui::Event> batch) { got.take(batch); },
        [&] { got.closed = true; }, std::chrono::milliseconds(20));
    got.run(io, burst + 1);
  }
  EXPECT_EQ(got.batches, (std::vector<std::size_t>{InputThread::max_batch, 3, 1}));
  ASSERT_EQ(got.events.size(), burst + 1);
  EXPECT_EQ(got.events.back(), tui::Event(tui::KeyEvent{KeyCode::Esc}));
}

TEST(InputThread, EndOfTheTerminalClosesTheInput) {
  asio::io_context io(1);
  Delivered got;
  const InputThread input(
      io.get_executor(), [](std::chrono::milliseconds) -> ScriptedPoll::Result { throw std::runtime_error("gone"); },
      [&](std::span<const tui::Event> batch) { got.take(batch); }, [&] { got.closed = true; });
  // Ends through closed, as no event will ever reach the count of 1.
  got.run(io, 1);
  EXPECT_TRUE(got.closed);
  EXPECT_TRUE(got.events.empty());
}

TEST(InputThread, NothingArrivesOnceTheOwnerIsGone) {
  asio::io_context io(1);
  Delivered got;
  auto script = std::make_shared<ScriptedPoll>();
  {
    const InputThread input(io.get_executor(), ScriptedPoll::poll(script),
                            [&](std::span<const tui::Event> batch) { got.take(batch); }, [&] { got.closed = true; },
                            std::chrono::milliseconds(5));
    // The key is polled while the owner is still there, and delivered only after it has gone.
    script->push(std::optional<tui::Event>(tui::KeyEvent{KeyCode::Char(U'a')}));
    // Ten periods of 5 ms give the thread time to poll the key. The io_context is not being run
    // yet, so nothing can be delivered before the InputThread is destroyed at the end of this
    // block.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  script->push(std::optional<tui::Event>(tui::KeyEvent{KeyCode::Char(U'b')}));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Runs for the full two seconds, since neither an event nor the close may come: leaving the
  // block has to silence what was already queued as well.
  got.run(io, 1);
  EXPECT_TRUE(got.events.empty());
  EXPECT_FALSE(got.closed);
}

TEST(TickPeriod, TenthsOfSecondsToMillisecondsWithinWhatAPollTakes) {
  EXPECT_EQ(tick_period(App::Interval(2)), std::chrono::milliseconds(2000));
  EXPECT_EQ(tick_period(App::Interval(0.5)), std::chrono::milliseconds(500));
  EXPECT_EQ(tick_period(App::Interval(0.1)), std::chrono::milliseconds(100));
  // A fraction such as 12.3 must come out as exactly 12300 ms, with no rounding error from the
  // floating-point value.
  EXPECT_EQ(tick_period(App::Interval(12.3)), std::chrono::milliseconds(12300));
  EXPECT_EQ(tick_period(App::Interval(0)), std::chrono::milliseconds(0));
  // A huge interval is capped so that the milliseconds fit a 32-bit signed int, about 24.8 days.
  // The lower bound of 24 days makes sure it is cut to nearly that and does not overflow to
  // something small.
  EXPECT_LE(tick_period(App::Interval(UINT64_MAX)).count(), INT32_MAX);
  EXPECT_GT(tick_period(App::Interval(UINT64_MAX)), std::chrono::hours(24 * 24));
}

}  // namespace
}  // namespace mirntop
