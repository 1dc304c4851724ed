#include "mirntop/event.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <thread>

#include <asio/post.hpp>

#include "tui/unicode.hpp"

namespace mirntop {

// What the input thread shares with its owner: whether events are still wanted, and where they go.
struct InputThread::State {
  std::mutex mutex;
  bool open = true;
  asio::any_io_executor executor;
  std::function<void(const tui::Event&)> on_event;
  std::function<void()> on_closed;

  // Runs `call` on the executor unless the owner is gone by then.
  template <typename Call>
  bool post(const std::shared_ptr<State>& self, Call call) {
    std::lock_guard lock(mutex);
    if (!open) return false;
    asio::post(executor, [self, call = std::move(call)]() mutable {
      {
        std::lock_guard inner(self->mutex);
        if (!self->open) return;
      }
      call(*self);
    });
    return true;
  }
};

InputThread::InputThread(asio::any_io_executor executor, TerminalPoll poll,
                         std::function<void(const tui::Event&)> on_event, std::function<void()> on_closed,
                         std::chrono::milliseconds poll_period)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  state_->on_event = std::move(on_event);
  state_->on_closed = std::move(on_closed);
  std::thread([state = state_, poll = std::move(poll), poll_period]() {
    try {
      for (;;) {
        auto polled = poll(poll_period);
        if (!polled) {
          // A failing terminal is not a busy loop.
          std::this_thread::sleep_for(poll_period / 10);
        } else if (*polled) {
          if (!state->post(state, [event = **polled](State& s) { s.on_event(event); })) return;
          continue;
        }
        std::lock_guard lock(state->mutex);
        if (!state->open) return;
      }
    } catch (...) {
      // The terminal is gone: the monitor ends.
      state->post(state, [](State& s) { s.on_closed(); });
    }
  }).detach();
}

InputThread::~InputThread() {
  std::lock_guard lock(state_->mutex);
  state_->open = false;
}

std::chrono::milliseconds tick_period(App::Interval refresh) {
  const double ms = std::min(std::max(refresh.count(), 0.0) * 1000, static_cast<double>(INT_MAX));
  return std::chrono::milliseconds(std::llround(ms));
}

namespace {

bool is_table_tab(Tab tab) {
  return tab == Tab::Peers || tab == Tab::Sessions || tab == Tab::Transports || tab == Tab::Gateway;
}

void switch_tab(App& app, Tab tab) {
  app.detail_scroll.reset();
  app.current_tab = tab;
}

// The transport of the selected Transports row, when the detail pane is closed and a transport row
// is selected.
std::optional<std::uint64_t> selected_transport(const App& app) {
  if (app.current_tab != Tab::Transports || app.detail_scroll) return std::nullopt;
  const TransportSelection selection = app.transport_selection();
  if (const auto* row = std::get_if<TransportRow>(&selection)) return row->transport_id;
  return std::nullopt;
}

void expand_all_transports(App& app) {
  for (const model::Value transport : app.store().transports()) {
    if (const auto id = transport.member("transport_id").u64()) app.expanded_transports.insert(*id);
  }
}

enum class Move : std::uint8_t { Down, Up, PageDown, PageUp, First, Last };

// The moving keys: arrows (and j, k), pages, first and last.
std::optional<Move> movement(const tui::KeyEvent& key) {
  using Kind = tui::KeyCode::Kind;
  const bool plain = key.modifiers == tui::KeyModifiers::None;
  switch (key.code.kind) {
    case Kind::Down:
      return Move::Down;
    case Kind::Up:
      return Move::Up;
    case Kind::PageDown:
      return Move::PageDown;
    case Kind::PageUp:
      return Move::PageUp;
    case Kind::Home:
      return Move::First;
    case Kind::End:
      return Move::Last;
    default:
      break;
  }
  if (plain && key.code.is_char(U'j')) return Move::Down;
  if (plain && key.code.is_char(U'k')) return Move::Up;
  return std::nullopt;
}

void move_selection(App& app, Move move) {
  switch (move) {
    case Move::Down:
      return app.select_next();
    case Move::Up:
      return app.select_prev();
    case Move::PageDown:
      return app.select_page_down();
    case Move::PageUp:
      return app.select_page_up();
    case Move::First:
      return app.select_first();
    case Move::Last:
      return app.select_last();
  }
}

// The detail pane scrolls from its first line until its last one reaches the bottom.
void scroll_detail(App& app, Move move) {
  const std::size_t limit = app.detail_scroll_limit;
  const std::size_t page = std::max<std::size_t>(app.page_rows, 1);
  const std::size_t at = std::min<std::size_t>(*app.detail_scroll, limit);
  std::size_t to = at;
  switch (move) {
    case Move::Down:
      to = std::min(at + 1, limit);
      break;
    case Move::Up:
      to = at == 0 ? 0 : at - 1;
      break;
    case Move::PageDown:
      to = std::min(at + page, limit);
      break;
    case Move::PageUp:
      to = at > page ? at - page : 0;
      break;
    case Move::First:
      to = 0;
      break;
    case Move::Last:
      to = limit;
      break;
  }
  app.detail_scroll = static_cast<std::uint16_t>(to);
}

// The tables that can be filtered, and those that can be sorted too.
bool filtered_tab(Tab tab) {
  return tab == Tab::Peers || tab == Tab::Sessions || tab == Tab::Transports || tab == Tab::Gateway;
}
bool sorted_tab(Tab tab) {
  return tab == Tab::Peers || tab == Tab::Sessions;
}

// The filter line and the sort keys; true when the key was theirs. While the filter line is open,
// characters are typed into it, Backspace takes the last one back, Enter keeps the filter and Esc
// clears it; the other keys act as usual.
bool filter_key(App& app, const tui::KeyEvent& key) {
  const Tab tab = app.current_tab;
  if (!filtered_tab(tab)) return false;
  using Kind = tui::KeyCode::Kind;
  const tui::KeyCode& code = key.code;
  const TableView& view = app.view(tab);
  const bool typed = code.kind == Kind::Char &&
                     (key.modifiers == tui::KeyModifiers::None || key.modifiers == tui::KeyModifiers::Shift);
  if (view.editing) {
    if (code.kind == Kind::Enter) {
      app.set_filter_editing(tab, false);
    } else if (code.kind == Kind::Esc) {
      app.set_filter_editing(tab, false);
      app.set_filter(tab, "");
    } else if (code.kind == Kind::Backspace) {
      std::string filter = view.filter;
      // Back to the start of the last UTF-8 character.
      while (!filter.empty() && (static_cast<unsigned char>(filter.back()) & 0xC0) == 0x80) filter.pop_back();
      if (!filter.empty()) filter.pop_back();
      app.set_filter(tab, std::move(filter));
    } else if (typed && !tui::unicode::is_control(code.value)) {
      char bytes[4];
      const std::size_t n = tui::unicode::encode_utf8(code.value, bytes);
      app.set_filter(tab, view.filter + std::string(bytes, n));
    } else {
      return false;
    }
    return true;
  }
  if (code.is_char(U'/') && typed) {
    app.set_filter_editing(tab, true);
  } else if (code.kind == Kind::Esc && !app.detail_scroll && !view.filter.empty()) {
    app.set_filter(tab, "");
  } else if (code.is_char(U's') && key.modifiers == tui::KeyModifiers::None && sorted_tab(tab)) {
    app.cycle_sort(tab);
  } else if (code.is_char(U'S') && typed && sorted_tab(tab)) {
    app.reverse_sort(tab);
  } else {
    return false;
  }
  return true;
}

}  // namespace

KeyOutcome handle_key(App& app, const tui::KeyEvent& key) {
  if (key.kind != tui::KeyEventKind::Press) return KeyOutcome::Nothing;
  const tui::KeyCode& code = key.code;
  // Ctrl+C quits whatever is shown.
  if (code.is_char(U'c') && key.modifiers == tui::KeyModifiers::Control) {
    app.should_quit = true;
    return KeyOutcome::Nothing;
  }
  if (app.show_help) {
    app.show_help = false;
    return KeyOutcome::Nothing;
  }

  const bool plain = key.modifiers == tui::KeyModifiers::None;
  using Kind = tui::KeyCode::Kind;

  if (filter_key(app, key)) return KeyOutcome::Nothing;
  if (code.is_char(U'q')) {
    app.should_quit = true;
  } else if (code.is_char(U'?')) {
    app.show_help = true;
  } else if (code.kind == Kind::Tab && plain) {
    switch_tab(app, next_tab(app.current_tab));
    return KeyOutcome::Fetch;
  } else if (code.kind == Kind::BackTab) {
    switch_tab(app, prev_tab(app.current_tab));
    return KeyOutcome::Fetch;
  } else if (code.is_char(U'p') && plain) {
    app.paused = !app.paused;
  } else if (code.is_char(U'r') && plain) {
    app.paused = false;
    return KeyOutcome::Fetch;
  } else if (const auto move = movement(key)) {
    if (app.detail_scroll) {
      scroll_detail(app, *move);
    } else if (is_table_tab(app.current_tab)) {
      move_selection(app, *move);
    }
  } else if (code.kind == Kind::Enter) {
    if (is_table_tab(app.current_tab) && !app.detail_scroll) {
      const auto state = app.table_states.find(app.current_tab);
      if (state != app.table_states.end() && state->second.selected()) app.detail_scroll = 0;
    }
  } else if (code.kind == Kind::Esc) {
    app.detail_scroll.reset();
  } else if (code.kind == Kind::Right || code.is_char(U' ')) {
    if (const auto id = selected_transport(app)) {
      if (app.expanded_transports.erase(*id) == 0) app.expanded_transports.insert(*id);
    }
  } else if (code.kind == Kind::Left) {
    if (const auto id = selected_transport(app)) app.expanded_transports.erase(*id);
  } else if (code.is_char(U'e') && plain && app.current_tab == Tab::Transports) {
    expand_all_transports(app);
  } else if (code.is_char(U'c') && plain && app.current_tab == Tab::Transports) {
    app.expanded_transports.clear();
  }
  return KeyOutcome::Nothing;
}

}  // namespace mirntop
