/*
 * Carries terminal input from a polling thread to the executor and turns it into changes of App.
 * The detached thread gathers events into batches and posts them, sharing nothing with its owner
 * but a mutex-guarded State. On the other side a key passes the help screen, the filter line and
 * the binding tables in that order before its action is applied, while a mouse event is matched
 * against the screen areas in `app.facts`. What the App cannot do by itself, such as fetching or
 * suspending, goes back to the caller as a KeyOutcome.
 */
#include "mirntop/event.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <string_view>
#include <vector>
#include <thread>

#include <asio/post.hpp>
#include <fmt/format.h>

#include "mirntop/filter_line.hpp"
#include "mirntop/keymap.hpp"
#include "mirntop/replay.hpp"
#include "mirntop/ui/tabs.hpp"
#include "tui/unicode.hpp"

namespace mirntop {

// What the input thread shares with its owner: whether events are still wanted, and where they go.
struct InputThread::State {
  // Guards `open`. The executor and the callbacks are set before the thread starts and are only
  // read afterwards.
  std::mutex mutex;
  bool open = true;
  asio::any_io_executor executor;
  std::function<void(std::span<const tui::Event>)> on_events;
  std::function<void()> on_closed;

  // Runs `call` on the executor unless the owner is gone by then.
  template <typename Call>
  bool post(const std::shared_ptr<State>& self, Call call) {
    // Held across the post as well as the check, so the owner's destructor cannot finish between
    // the two and the executor is not used after it. False tells the thread to end.
    std::lock_guard lock(mutex);
    if (!open) return false;
    // The copy of `self` keeps the State alive until the handler has run, even if both owner and
    // thread are gone. asio::post does not run the handler inside this call, so locking the same
    // mutex in there cannot deadlock with the lock held here.
    asio::post(executor, [self, call = std::move(call)]() mutable {
      {
        // The owner may have gone while the handler was queued, hence the second check. The lock
        // is dropped before the call, so a callback may itself destroy the InputThread, whose
        // destructor takes this mutex.
        std::lock_guard inner(self->mutex);
        if (!self->open) return;
      }
      call(*self);
    });
    return true;
  }
};

InputThread::InputThread(asio::any_io_executor executor, TerminalPoll poll,
                         std::function<void(std::span<const tui::Event>)> on_events, std::function<void()> on_closed,
                         std::chrono::milliseconds poll_period)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  state_->on_events = std::move(on_events);
  state_->on_closed = std::move(on_closed);
  // The thread holds the State and the poll function but not `this`, because it is detached and
  // may outlive the InputThread by a poll in progress.
  std::thread([state = state_, poll = std::move(poll), poll_period]() {
    try {
      for (;;) {
        // Three results are told apart: an empty outer value is a failed poll, an empty inner one
        // means that no event came, and an exception ends the thread through `on_closed`.
        auto polled = poll(poll_period);
        if (!polled) {
          // A failing terminal is not a busy loop.
          std::this_thread::sleep_for(poll_period / 10);
        } else if (*polled) {
          std::vector<tui::Event> batch{std::move(**polled)};
          // Events already waiting are taken with a zero wait, so a burst reaches `on_events` in
          // one call. An empty or failed poll ends the batch but keeps what it has, and
          // `max_batch` keeps steady input from delaying delivery without end.
          while (batch.size() < max_batch) {
            auto more = poll(std::chrono::milliseconds(0));
            if (!more || !*more) break;
            batch.push_back(std::move(**more));
          }
          if (!state->post(state, [events = std::move(batch)](State& s) { s.on_events(events); })) return;
          continue;
        }
        // Reached after a quiet or failed poll. Without this check the thread would go on polling
        // for a departed owner until the next event. The lock ends with the loop pass, so it is
        // not held while polling.
        std::lock_guard lock(state->mutex);
        if (!state->open) return;
      }
    } catch (...) {
      // The terminal is gone: the monitor ends.
      state->post(state, [](State& s) { s.on_closed(); });
    }
  }).detach();
}

// Does not wait for the thread. Once `open` is false, handlers still queued return without calling
// back, and the thread ends at its next check.
InputThread::~InputThread() {
  std::lock_guard lock(state_->mutex);
  state_->open = false;
}

// Takes seconds and rounds to whole milliseconds: 0.25 gives 250. A negative interval becomes 0,
// and a huge one is capped at INT_MAX milliseconds, about 24 days.
std::chrono::milliseconds tick_period(App::Interval refresh) {
  const double ms = std::min(std::max(refresh.count(), 0.0) * 1000, static_cast<double>(INT_MAX));
  return std::chrono::milliseconds(std::llround(ms));
}

namespace {

bool has_table(const App& app) {
  return app.table_description(app.current_tab) != nullptr;
}

void switch_tab(App& app, Tab tab) {
  // The detail pane belongs to the tab being left. Were its scroll kept, the moving keys would go
  // on scrolling it in the new tab instead of moving the selection there.
  app.detail_scroll.reset();
  app.current_tab = tab;
}

// The transport of the selected Transports row, when the detail pane is closed and a transport row
// is selected.
std::optional<std::uint64_t> selected_transport(const App& app) {
  if (app.current_tab != Tab::Transports || app.detail_scroll) return std::nullopt;
  const TransportSelection selection = app.transport_selection();
  // The selection can hold something other than a transport row. It then gives no id, and Toggle
  // and Collapse do nothing.
  if (const auto* row = std::get_if<TransportRow>(&selection)) return row->transport_id;
  return std::nullopt;
}

void expand_all_transports(App& app) {
  for (const mirn::json::Value transport : app.store().transports()) {
    if (const auto id = transport.member("transport_id").u64()) app.expanded_transports.insert(*id);
  }
}

bool is_move(Action action) {
  return action == Action::Down || action == Action::Up || action == Action::PageDown || action == Action::PageUp ||
         action == Action::First || action == Action::Last;
}

// A scroll position moved by a key, from `at` within [0, limit], `page` rows a page.
std::size_t scrolled(std::size_t at, std::size_t limit, std::size_t page, Action move) {
  // The content may have shrunk since the position was stored. With `at` 40 and a limit of 10, Up
  // gives 9 rather than 39.
  at = std::min(at, limit);
  page = std::max<std::size_t>(page, 1);
  switch (move) {
    case Action::Down:
      return std::min(at + 1, limit);
    case Action::Up:
      return at == 0 ? 0 : at - 1;
    case Action::PageDown:
      return std::min(at + page, limit);
    case Action::PageUp:
      // Compared before subtracting because the values are unsigned: from row 3 with a page of 10
      // the result is 0, not a wrapped huge number.
      return at > page ? at - page : 0;
    case Action::First:
      return 0;
    case Action::Last:
      return limit;
    default:
      return at;
  }
}

void move_selection(App& app, Action move) {
  switch (move) {
    case Action::Down:
      return app.select_next();
    case Action::Up:
      return app.select_prev();
    case Action::PageDown:
      return app.select_page_down();
    case Action::PageUp:
      return app.select_page_up();
    case Action::First:
      return app.select_first();
    case Action::Last:
      return app.select_last();
    default:
      return;
  }
}

void move(App& app, Action action) {
  // An open detail pane takes the moving keys first, then a table's selection, then the scroll of
  // a tab without a table.
  if (app.detail_scroll) {
    app.detail_scroll = static_cast<std::uint16_t>(
        scrolled(*app.detail_scroll, app.detail_scroll_limit, app.facts.detail ? app.facts.detail->height : 1, action));
  } else if (has_table(app)) {
    move_selection(app, action);
  } else {
    auto& at = app.body_scroll[static_cast<std::size_t>(app.current_tab)];
    // Without facts about the body the limit is 0, so a moving key puts the position back to the
    // top.
    const std::size_t limit = app.facts.body ? app.facts.body->limit() : 0;
    at = scrolled(at, limit, app.facts.body ? app.facts.body->height : 1, action);
  }
}

// Says in the status bar that the filter line is full.
void note_filter_full(App& app) {
  app.notice = fmt::format("The filter holds {} characters: the rest was dropped", filter_line::max_characters);
}

// While the filter line is open, characters are typed into it, Backspace takes the last one back, Enter
// keeps the filter and Esc clears it; true when the key was the filter line's. Characters held with
// Control or Alt are taken as nothing there (Ctrl+Q or Alt+Q never quits while typing), except Ctrl+C,
// which quits from anywhere, and Ctrl+Z, which suspends. The text changes in place; the table is filtered
// once before the next frame.
bool filter_line_key(App& app, const tui::KeyEvent& key) {
  const Tab tab = app.current_tab;
  if (!has_table(app) || !app.view(tab).editing) return false;
  using Kind = tui::KeyCode::Kind;
  using tui::KeyModifiers;
  const tui::KeyCode& code = key.code;
  const bool held = tui::contains(key.modifiers, KeyModifiers::Control) ||
                    tui::contains(key.modifiers, KeyModifiers::Alt);
  if (code.kind == Kind::Enter) {
    app.set_filter_editing(tab, false);
  } else if (code.kind == Kind::Esc) {
    app.set_filter_editing(tab, false);
    app.set_filter(tab, "");
  } else if (code.kind == Kind::Backspace) {
    filter_line::erase_last(app.edited_filter(tab));
    // Taking a character back leaves room again, so the mark that text was cut no longer holds.
    app.set_filter_cut(tab, false);
  } else if (code.kind == Kind::Char && held) {
    // True swallows the key. Only Control+Z without another modifier returns false and goes on to
    // the bindings; Ctrl+Alt+Z is swallowed like the rest.
    return !(code.value == U'z' && key.modifiers == KeyModifiers::Control);
  } else if (code.kind == Kind::Char) {
    char bytes[4];
    // One character takes one to four bytes, and `bytes` has no terminator, so the view must be
    // given the length `n`.
    const std::size_t n = tui::unicode::encode_utf8(code.value, bytes);
    if (filter_line::append(app.edited_filter(tab), std::string_view(bytes, n)).cut) {
      app.set_filter_cut(tab, true);
      note_filter_full(app);
    }
  } else {
    // Keys that are not text, such as the arrows, go on to the bindings while the line stays open.
    return false;
  }
  return true;
}

// `index` comes from the matched binding and depends on the action: the tab's number for GoToTab,
// and for the replay actions 0 for back, start or slower and another value for forward, end or
// faster. The other actions ignore it.
KeyOutcome act(App& app, Action action, std::size_t index) {
  const Tab tab = app.current_tab;
  switch (action) {
    case Action::Quit:
      app.should_quit = true;
      return KeyOutcome::Nothing;
    case Action::Suspend:
      return KeyOutcome::Suspend;
    case Action::Help:
      app.show_help = true;
      app.help_scroll = 0;
      return KeyOutcome::Nothing;
    case Action::NextTab:
      switch_tab(app, ui::next_tab(tab, ui::shown_tabs(app)));
      return KeyOutcome::Fetch;
    case Action::PrevTab:
      switch_tab(app, ui::prev_tab(tab, ui::shown_tabs(app)));
      return KeyOutcome::Fetch;
    case Action::FleetTab:
      if (tab == Tab::Fleet) return KeyOutcome::Nothing;
      switch_tab(app, Tab::Fleet);
      return KeyOutcome::Fetch;
    case Action::NextNode:
      return KeyOutcome::NextNode;
    case Action::PrevNode:
      return KeyOutcome::PrevNode;
    case Action::ShowNode:
      return app.selected_item() ? KeyOutcome::SelectedNode : KeyOutcome::Nothing;
    case Action::GoToTab:
      // Checked before the cast, since a number past the last tab would make a Tab that names none
      // and would later index `body_scroll` out of range.
      if (index >= tab_count) return KeyOutcome::Nothing;
      switch_tab(app, static_cast<Tab>(index));
      return KeyOutcome::Fetch;
    case Action::Down:
    case Action::Up:
    case Action::PageDown:
    case Action::PageUp:
    case Action::First:
    case Action::Last:
      move(app, action);
      return KeyOutcome::Nothing;
    case Action::Open:
      // Only a table with a detail pane opens one, and only on a selected row.
      if (!app.detail_scroll && ui::tab_description(tab).detail != nullptr) {
        const auto state = app.table_states.find(tab);
        if (state != app.table_states.end() && state->second.selected()) app.detail_scroll = 0;
      }
      return KeyOutcome::Nothing;
    case Action::Close:
      // One layer is undone at a time: with a pane open over a filtered table, the first Close
      // shuts the pane and the second clears the filter.
      if (app.detail_scroll) {
        app.detail_scroll.reset();
      } else if (has_table(app) && !app.view(tab).filter.empty()) {
        app.set_filter(tab, "");
      }
      return KeyOutcome::Nothing;
    case Action::Filter:
      app.set_filter_editing(tab, true);
      return KeyOutcome::Nothing;
    case Action::Sort:
      app.cycle_sort(tab);
      return KeyOutcome::Nothing;
    case Action::Reverse:
      app.reverse_sort(tab);
      return KeyOutcome::Nothing;
    case Action::Toggle:
      if (const auto id = selected_transport(app)) {
        // `erase` returns how many ids it removed; 0 means that the transport was collapsed, so it
        // is expanded instead.
        if (app.expanded_transports.erase(*id) == 0) app.expanded_transports.insert(*id);
      }
      return KeyOutcome::Nothing;
    case Action::Collapse:
      if (const auto id = selected_transport(app)) app.expanded_transports.erase(*id);
      return KeyOutcome::Nothing;
    case Action::ExpandAll:
      expand_all_transports(app);
      return KeyOutcome::Nothing;
    case Action::CollapseAll:
      app.expanded_transports.clear();
      return KeyOutcome::Nothing;
    case Action::Pause:
      app.paused = !app.paused;
      return KeyOutcome::Nothing;
    case Action::Refresh:
      app.paused = false;
      return KeyOutcome::Fetch;
    case Action::WiderChart:
      app.widen_chart_window();
      return KeyOutcome::Nothing;
    case Action::NarrowerChart:
      app.narrow_chart_window();
      return KeyOutcome::Nothing;
    case Action::SaveSettings:
      app.save_settings = !app.save_settings;
      return KeyOutcome::Nothing;
    case Action::ReplayPlay:
      // The replay actions dereference `app.replay`, so they must not be run without a replay.
      // `binding_of` consults the replay bindings only when there is one.
      app.replay->playing = !app.replay->playing;
      return KeyOutcome::Fetch;
    case Action::ReplayStep:
    case Action::ReplayJump:
    case Action::ReplayEnds:
      // A step stops playback, while a jump or a move to either end leaves it playing or stopped
      // as it was.
      app.replay->playing = app.replay->playing && action != Action::ReplayStep;
      app.replay->move = action == Action::ReplayStep ? ReplayState::Move::Step
                         : action == Action::ReplayJump ? ReplayState::Move::Jump
                         : index == 0                   ? ReplayState::Move::Start
                                                        : ReplayState::Move::End;
      app.replay->direction = index == 0 ? -1 : 1;
      return KeyOutcome::Fetch;
    case Action::ReplaySpeed:
      // Speed halves or doubles within 1 to 64: from 1, halving gives 0 and is raised to 1; from
      // 64, doubling gives 128 and is held at 64.
      app.replay->speed = index == 0 ? std::max(1U, app.replay->speed / 2) : std::min(64U, app.replay->speed * 2);
      return KeyOutcome::Fetch;
  }
  return KeyOutcome::Nothing;
}

// The binding of a key: the tab's own keys first, then the keys of every tab.
std::optional<Match> binding_of(const App& app, const tui::KeyEvent& key) {
  // While replaying, its keys come first.
  if (app.replay) {
    if (auto m = find_binding(replay_bindings(), key)) return m;
  }
  // The first match wins, so a tab can give a key its own meaning ahead of the fleet and global
  // bindings.
  if (auto m = find_binding(ui::tab_description(app.current_tab).keys, key)) return m;
  if (app.in_fleet()) {
    if (auto m = find_binding(fleet_bindings(), key)) return m;
  }
  return find_binding(global_bindings(), key);
}

}  // namespace

KeyOutcome handle_key(App& app, const tui::KeyEvent& key) {
  // Releases and repeats are dropped here, before the notice is cleared, so a notice lasts until
  // the next real press.
  if (key.kind != tui::KeyEventKind::Press) return KeyOutcome::Nothing;
  app.notice.reset();
  const tui::KeyCode& code = key.code;
  // Ctrl+C quits whatever is shown.
  if (code.is_char(U'c') && key.modifiers == tui::KeyModifiers::Control) {
    app.should_quit = true;
    return KeyOutcome::Nothing;
  }
  if (app.show_help) {
    // The help scrolls with the moving keys; any other key closes it.
    const auto m = find_binding(global_bindings(), key);
    // Only the global bindings are consulted, so a key that the tab below binds for itself does
    // not act through the help.
    if (m && is_move(m->binding->action)) {
      const std::size_t limit = app.facts.help ? app.facts.help->limit() : 0;
      app.help_scroll = scrolled(app.help_scroll, limit, app.facts.help ? app.facts.help->height : 1, m->binding->action);
    } else {
      app.show_help = false;
    }
    return KeyOutcome::Nothing;
  }
  if (filter_line_key(app, key)) return KeyOutcome::Nothing;
  // Every other key may read the rows: what the filter line took so far narrows them first.
  app.settle_filters();

  // ESC and a key in one read arrive as Alt and that key. No key is bound with Alt: it was Esc, then the
  // key; ESC TAB is Back-Tab.
  if (tui::contains(key.modifiers, tui::KeyModifiers::Alt)) {
    if (code.kind == tui::KeyCode::Kind::Tab) return act(app, Action::PrevTab, 0);
    // Alt+Shift+X is handled as Esc, then Shift+X. The recursion goes one level deep because
    // neither event carries Alt, and the outcome returned is that of the second key.
    handle_key(app, tui::KeyEvent{tui::KeyCode::Esc});
    tui::KeyEvent plain = key;
    plain.modifiers = static_cast<tui::KeyModifiers>(static_cast<std::uint8_t>(key.modifiers) &
                                                     ~static_cast<std::uint8_t>(tui::KeyModifiers::Alt));
    return handle_key(app, plain);
  }
  const auto m = binding_of(app, key);
  if (!m) return KeyOutcome::Nothing;
  return act(app, m->binding->action, m->index);
}

namespace {

// The right and bottom edges are outside: with x 10 and width 5, columns 10 to 14 match.
bool inside(const tui::Rect& r, std::uint16_t x, std::uint16_t y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// Rows a turn of the wheel moves.
constexpr std::size_t wheel_rows = 3;

}  // namespace

KeyOutcome handle_paste(App& app, const tui::PasteEvent& paste) {
  const Tab tab = app.current_tab;
  // Pasted text is taken only by an open filter line. Elsewhere it is dropped, so its characters
  // do not run as key bindings.
  if (app.show_help || !has_table(app) || !app.view(tab).editing) return KeyOutcome::Nothing;
  if (filter_line::append(app.edited_filter(tab), paste.text).cut) {
    app.set_filter_cut(tab, true);
    note_filter_full(app);
  }
  return KeyOutcome::Nothing;
}

KeyOutcome handle_mouse(App& app, const tui::MouseEvent& mouse) {
  app.settle_filters();
  using Kind = tui::MouseEventKind;
  const bool wheel = mouse.kind == Kind::ScrollUp || mouse.kind == Kind::ScrollDown;
  const bool click = mouse.kind == Kind::Down && mouse.button == tui::MouseButton::Left;
  if (!wheel && !click) return KeyOutcome::Nothing;
  const std::uint16_t x = mouse.column;
  const std::uint16_t y = mouse.row;
  const ui::Facts& facts = app.facts;
  const Action step = mouse.kind == Kind::ScrollUp ? Action::Up : Action::Down;

  if (app.show_help) {
    if (click) {
      app.show_help = false;
    } else if (facts.help) {
      // Single steps with a page of 1, each clamped: from offset 2, three steps up end at 0.
      for (std::size_t i = 0; i < wheel_rows; ++i) app.help_scroll = scrolled(app.help_scroll, facts.help->limit(), 1, step);
    }
    return KeyOutcome::Nothing;
  }
  if (click && y == facts.tab_row) {
    for (const auto& title : facts.tabs) {
      if (x >= title.x && x < title.x + title.width) {
        // A click on the tab already shown must not reach `switch_tab`, which would close an open
        // detail pane.
        if (title.tab == app.current_tab) return KeyOutcome::Nothing;
        switch_tab(app, title.tab);
        return KeyOutcome::Fetch;
      }
    }
    return KeyOutcome::Nothing;
  }
  // Tested before the table, so the pane wins where the two areas overlap, and a click on it does
  // not select a row.
  if (facts.detail && inside(facts.detail->area, x, y)) {
    if (wheel && app.detail_scroll) {
      for (std::size_t i = 0; i < wheel_rows; ++i) {
        app.detail_scroll = static_cast<std::uint16_t>(scrolled(*app.detail_scroll, facts.detail->limit(), 1, step));
      }
    }
    return KeyOutcome::Nothing;
  }
  if (facts.table && inside(facts.table->area, x, y)) {
    if (wheel) {
      // Goes straight to the selection rather than through `move`, which would scroll the detail
      // pane whenever one is open: here the pointer's place decides.
      for (std::size_t i = 0; i < wheel_rows; ++i) move_selection(app, step);
      return KeyOutcome::Nothing;
    }
    if (!inside(facts.table->rows, x, y)) return KeyOutcome::Nothing;
    const std::size_t index = facts.table->first + (y - facts.table->rows.y);
    if (index >= facts.table->count) return KeyOutcome::Nothing;
    tui::TableState& state = app.table_state(app.current_tab);
    // A click on the selected row does what Enter does there (opens its detail); elsewhere it selects.
    if (state.selected() == index) {
      const auto enter = binding_of(app, tui::KeyEvent{tui::KeyCode::Enter});
      return enter ? act(app, enter->binding->action, enter->index) : KeyOutcome::Nothing;
    }
    state.select(index);
    return KeyOutcome::Nothing;
  }
  if (wheel && facts.body && inside(facts.body->area, x, y)) {
    auto& at = app.body_scroll[static_cast<std::size_t>(app.current_tab)];
    for (std::size_t i = 0; i < wheel_rows; ++i) at = scrolled(at, facts.body->limit(), 1, step);
  }
  return KeyOutcome::Nothing;
}

}  // namespace mirntop
