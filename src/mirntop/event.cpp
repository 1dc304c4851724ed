#include "mirntop/event.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace mirntop {

// The only thing the two threads share: an unbounded queue with one sender and one receiver.
struct EventHandler::Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Event> queue;
  bool receiver_gone = false;
  bool sender_gone = false;

  // False when the receiver is gone. A tick behind a tick that is still waiting adds nothing (it would
  // only repeat the same refresh), so the queue cannot grow without bound while the main loop is busy.
  bool send(Event event) {
    {
      std::lock_guard lock(mutex);
      if (receiver_gone) return false;
      const bool repeated_tick =
          std::holds_alternative<Tick>(event) && !queue.empty() && std::holds_alternative<Tick>(queue.back());
      if (!repeated_tick) queue.push_back(std::move(event));
    }
    ready.notify_one();
    return true;
  }

  void close_sender() {
    {
      std::lock_guard lock(mutex);
      sender_gone = true;
    }
    ready.notify_one();
  }
};

namespace {

void input_loop(std::chrono::milliseconds period, TerminalPoll poll,
                const std::shared_ptr<EventHandler::Channel>& channel) {
  for (;;) {
    auto polled = poll(period);
    bool sent = true;
    if (!polled || !*polled) {
      sent = channel->send(Tick{});
    } else if (const auto* key = std::get_if<tui::KeyEvent>(&**polled)) {
      sent = channel->send(*key);
    } else if (const auto* resize = std::get_if<tui::ResizeEvent>(&**polled)) {
      sent = channel->send(*resize);
    }
    if (!sent) return;
  }
}

}  // namespace

EventHandler::EventHandler(std::chrono::milliseconds tick_period, TerminalPoll poll)
    : channel_(std::make_shared<Channel>()) {
  std::thread([period = tick_period, poll = std::move(poll), channel = channel_]() mutable {
    struct SenderGuard {
      Channel& channel;
      ~SenderGuard() { channel.close_sender(); }
    } guard{*channel};
    try {
      input_loop(period, std::move(poll), channel);
    } catch (...) {
      // The thread ends; the main loop sees the closed channel and quits.
    }
  }).detach();
}

EventHandler::~EventHandler() {
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_gone = true;
  channel_->queue.clear();
}

std::optional<Event> EventHandler::next() {
  std::unique_lock lock(channel_->mutex);
  channel_->ready.wait(lock, [this] { return !channel_->queue.empty() || channel_->sender_gone; });
  if (channel_->queue.empty()) return std::nullopt;
  Event event = std::move(channel_->queue.front());
  channel_->queue.pop_front();
  return event;
}

std::size_t EventHandler::pending() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->queue.size();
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
