#include "mirntop/client.hpp"

#include "mirntop/ui/tabs.hpp"

#include <sys/un.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "mirn/control.hpp"
#include "mirn/os_error.hpp"
#include "mirn/query_failure.hpp"
#include "mirn/json/document.hpp"

namespace mirntop {
namespace {

using asio::local::stream_protocol;
using namespace asio::experimental::awaitable_operators;

using QueryResult = std::expected<mirn::json::Document, std::string>;

// Completion token that hands back the error code with the results instead of throwing.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Socket errors read like the rest of the tools ("No such file or directory (os error 2)").
std::string error_text(const std::error_code& ec) {
  if (ec.category() == asio::system_category()) return mirn::os_error_text(ec.value());
  return ec.message();
}

bool cancelled(asio::cancellation_state state) {
  return state.cancelled() != asio::cancellation_type::none;
}

// Waits for `operation` or `limit`, whichever comes first; the other one is cancelled. The operation's
// results are the result, or nothing on time-out.
template <typename Operation>
auto with_timeout(Operation operation, std::chrono::steady_clock::duration limit)
    -> asio::awaitable<std::optional<typename decltype(operation)::value_type>> {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(operation) || timer.async_wait(use_tuple));
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
}

// The line without the blanks around it.
std::string_view trimmed(std::string_view line) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = line.find_first_not_of(space);
  line = first == std::string_view::npos ? std::string_view() : line.substr(first);
  return line.substr(0, line.find_last_not_of(space) + 1);
}

// The answer line as the document of its "data" (null when it has none), or the error: a parse error or
// the daemon's own message. `readable_after` bytes after the line may be read. `spare` lends its room.
QueryResult answer_of(std::string_view line, std::size_t readable_after, mirn::json::Document&& spare) {
  auto parsed = mirn::json::Document::parse(line, readable_after, std::move(spare));
  if (!parsed) return std::unexpected(mirn::control::invalid_json_text(parsed.error()));
  if (auto message = mirn::json::response_error(parsed->root())) return std::unexpected(std::move(*message));
  if (const mirn::json::Value data = parsed->root().member("data")) return std::move(*parsed).narrowed(data);
  return mirn::json::Document::null();
}

// Reads piece by piece into `buffer` up to the first line feed (or the end of the stream), and sets
// `line_end`; `last_progress` is when a byte last came. What follows the line feed is dropped. The
// buffer keeps the room it had from the answers before and grows when a piece would not fit, so that
// every read asks for at least read_buffer_bytes; its first size() bytes are read.
asio::awaitable<std::optional<std::string>> read_line(asio::local::stream_protocol::socket& socket,
                                                      AnswerBuffer& buffer, std::size_t& line_end,
                                                      std::chrono::steady_clock::time_point& last_progress) {
  buffer.set_size(0);
  while (line_end == std::string::npos) {
    const std::size_t filled = buffer.size();
    if (buffer.capacity() - filled < read_buffer_bytes) {
      if (filled >= max_answer_bytes)
        co_return mirn::control::answer_too_long_text(max_answer_bytes);
      const std::size_t grown =
          std::min(std::max({2 * buffer.capacity(), filled + read_buffer_bytes, 4 * read_buffer_bytes}),
                   max_answer_bytes);
      if (!buffer.reserve(grown)) co_return mirn::control::read_failure_text("out of memory");
    }
    const auto [ec, n] = co_await socket.async_read_some(
        asio::buffer(buffer.data() + filled, buffer.capacity() - filled), use_tuple);
    last_progress = std::chrono::steady_clock::now();
    buffer.set_size(filled + n);
    if (const auto newline = buffer.view().find('\n', filled); newline != std::string_view::npos) {
      line_end = newline;
    } else if (ec == asio::error::eof) {
      if (buffer.size() == 0) co_return mirn::control::no_response_text();
      // The end of the stream ends the line too.
      line_end = buffer.size();
    } else if (ec) {
      co_return mirn::control::read_failure_text(error_text(ec));
    }
  }
  co_return std::nullopt;
}

using LineResult = std::expected<ControlClient::Line, std::string>;

// The answer line of `command` read into `buffer` (which goes with it), or the error text.
asio::awaitable<LineResult> run_query(const std::filesystem::path& path, const std::string& command,
                                      ControlClient::Limits limits, AnswerBuffer buffer) {
  // A cancelled query ends at its next step instead of throwing there.
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  // The time a step may take: its own limit, or what is left of the whole answer's.
  const auto step_limit = [&] {
    return std::min<std::chrono::steady_clock::duration>(limits.step, deadline - std::chrono::steady_clock::now());
  };
  const auto abandoned = [](auto state) { return cancelled(state); };
  stream_protocol::socket socket(executor);

  // The endpoint constructor throws on a path that does not fit the socket address.
  if (path.native().size() >= sizeof(sockaddr_un::sun_path)) {
    co_return std::unexpected(std::string("connect: path must be shorter than SUN_LEN"));
  }
  const stream_protocol::endpoint endpoint(path.native());
  {
    const auto done = co_await with_timeout(socket.async_connect(endpoint, use_tuple), step_limit());
    if (abandoned(co_await asio::this_coro::cancellation_state)) co_return std::unexpected(std::string("cancelled"));
    if (!done) co_return std::unexpected(std::string("connection timed out"));
    if (const auto [ec] = *done; ec) co_return std::unexpected("connect: " + error_text(ec));
  }

  const std::string request = mirn::control::bare_request(command);
  {
    const auto done =
        co_await with_timeout(asio::async_write(socket, asio::buffer(request), use_tuple), step_limit());
    if (abandoned(co_await asio::this_coro::cancellation_state)) co_return std::unexpected(std::string("cancelled"));
    if (!done) co_return std::unexpected(mirn::control::send_timeout_text());
    if (const auto& [ec, n] = *done; ec) co_return std::unexpected(mirn::control::send_failure_text(error_text(ec)));
  }

  {
    std::error_code ec;
    socket.shutdown(stream_protocol::socket::shutdown_send, ec);
    if (ec) co_return std::unexpected("shutdown: " + error_text(ec));
  }

  std::size_t line_end = std::string::npos;
  auto last_progress = std::chrono::steady_clock::now();
  const auto watch = [&]() -> asio::awaitable<std::string> {
    asio::steady_timer timer(executor);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        co_return mirn::control::answer_deadline_text(limits.deadline);
      }
      if (now - last_progress >= limits.step) co_return mirn::control::read_timeout_text();
      timer.expires_at(std::min(last_progress + limits.step, deadline));
      co_await timer.async_wait(use_tuple);
    }
  };
  auto outcome = co_await (read_line(socket, buffer, line_end, last_progress) || watch());
  if (abandoned(co_await asio::this_coro::cancellation_state)) co_return std::unexpected(std::string("cancelled"));
  if (outcome.index() == 1) co_return std::unexpected(std::move(std::get<1>(outcome)));
  if (auto& failure = std::get<0>(outcome)) co_return std::unexpected(std::move(*failure));
  std::error_code ignored;
  socket.close(ignored);

  ControlClient::Line line{.buffer = std::move(buffer), .in_buffer = true, .begin = 0, .end = line_end};
  co_return line;
}

// The history's name for an answer it samples.
std::optional<history::Answer> sampled(Answer answer) {
  switch (answer) {
    case Answer::Status:
      return history::Answer::Status;
    case Answer::Peers:
      return history::Answer::Peers;
    case Answer::Links:
      return history::Answer::Links;
    case Answer::Transports:
      return history::Answer::Transports;
    case Answer::Sessions:
      return history::Answer::Sessions;
    case Answer::Mmp:
      return history::Answer::Mmp;
    default:
      return std::nullopt;
  }
}

using ReceiveResult = std::expected<ControlClient::Received, std::string>;

// The history records an answer, and packs the blocks a refresh closed, in parts of about this long,
// letting the runtime turn between them (an item new to the history takes longer than one it holds),
// checking the time every few items.
constexpr std::chrono::microseconds record_turn{1500};
constexpr std::size_t record_step = 1024;
constexpr std::size_t pack_step = 256;

// Records elements of the readout from `from` on for about record_turn; returns where it stopped.
std::size_t record_for_a_turn(history::History& history, const history::Readout& readout,
                              std::chrono::steady_clock::time_point fetched, std::size_t from) {
  const auto until = std::chrono::steady_clock::now() + record_turn;
  const std::size_t total = readout.elements();
  do {
    from = history.record(readout, fetched, from, record_step);
  } while (from < total && std::chrono::steady_clock::now() < until);
  return from;
}

// Packs the blocks the last begin() closed for about record_turn; true once all are.
bool pack_for_a_turn(history::History& history) {
  const auto until = std::chrono::steady_clock::now() + record_turn;
  for (;;) {
    if (history.pack_closed(pack_step)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

// The query of `answer`'s command, with `app.query_started` set while it waits, reusing what the store
// last replaced and skipping the parse of an answer that came again byte for byte; nothing when the
// fetch was cancelled meanwhile.
asio::awaitable<std::optional<ReceiveResult>> ask(const ControlClient& client, Answer answer, App& app) {
  const auto started = std::chrono::steady_clock::now();
  app.query_started = started;
  const auto kind = sampled(answer);
  ControlClient::Reuse reuse{.same_as = app.store().digest(answer),
                             .spare = app.take_spare(answer),
                             .derive_for = answer,
                             .read_for = kind};
  if (kind) reuse.readout = app.history.take_readout(*kind);
  auto result = co_await client.receive(std::string(command_of(answer)), std::move(reuse));
  // A fetch started after this one was cancelled may have a query of its own waiting.
  if (app.query_started == started) app.query_started.reset();
  if (cancelled(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
  co_return result;
}

// Stores what a query received as store_answer does. An answer of the same bytes as the one stored is
// sampled again from the stored document (what parsing those bytes again would give), and only the
// tables' order, which may follow the rates, is made again. The history records the answer in turns,
// letting keys and frames through between them; when the fetch is cancelled meanwhile, the items not
// reached have a gap in this refresh and nothing more is stored (false).
//
// The first answer of a kind (a tab shown for the first time) is shown before it is sampled: its items
// have no history yet, so the frame lacks nothing, and taking in that many new items costs about as much
// as the parse did.
asio::awaitable<bool> store_received(App& app, Answer answer, ControlClient::Received received,
                                     const std::function<void()>& shown) {
  const auto fetched = std::chrono::steady_clock::now();
  const auto kind = sampled(answer);
  const bool first = received.document && kind && app.stored(answer) == nullptr;
  if (first) {
    // The readout's keys stay valid: they point into the document's storage, which moves with it.
    app.put(answer, std::move(*received.document), std::move(received.derived), received.digest);
    if (shown) shown();
  } else if (!received.document) {
    const mirn::json::Value* stored = app.stored(answer);
    if (stored == nullptr) {
      if (kind) app.history.keep_readout(std::move(received.readout));
      co_return true;
    }
    if (kind) history::read_out(*kind, *stored, received.readout);
  }
  if (kind) {
    const std::size_t total = received.readout.elements();
    std::size_t from = record_for_a_turn(app.history, received.readout, fetched, 0);
    while (from < total) {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      if (cancelled(co_await asio::this_coro::cancellation_state)) {
        app.history.keep_readout(std::move(received.readout));
        co_return false;
      }
      from = record_for_a_turn(app.history, received.readout, fetched, from);
    }
    app.history.keep_readout(std::move(received.readout));
  }
  if (first) {
    app.resampled(answer);
    co_return true;
  }
  if (!received.document) {
    app.resampled(answer);
    app.keep_spare(answer, std::move(received.unused));
    co_return true;
  }
  app.put(answer, std::move(*received.document), std::move(received.derived), received.digest);
  co_return true;
}

asio::awaitable<void> fetch(const ControlClient& control, const ControlClient& gateway, App& app, Tab tab,
                            std::function<void()> stored = {}) {
  co_await asio::this_coro::throw_if_cancelled(false);
  // Every refresh has its slot in the history, so a refresh that got nothing is a gap.
  app.history.begin(std::chrono::steady_clock::now());
  // The blocks that refresh closed are packed in turns.
  while (!pack_for_a_turn(app.history)) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
  }
  auto status = co_await ask(control, Answer::Status, app);
  if (!status) co_return;
  if (!*status) {
    app.status_error = std::move(status->error());
    co_return;
  }
  if (!co_await store_received(app, Answer::Status, std::move(**status), stored)) co_return;
  app.status_error.reset();

  // The tab's answers in order; the fetch ends early when it is cancelled. A failed daemon query keeps
  // the answer there was; the gateway's answers go with a failure, and when its first query fails the
  // gateway is not running.
  const ui::TabDescription& described = ui::tab_description(tab);
  const bool from_gateway = described.source == ui::Source::Gateway;
  const ControlClient& client = from_gateway ? gateway : control;
  for (std::size_t i = 0; i < described.fetches.size(); ++i) {
    const Answer answer = described.fetches[i];
    auto result = co_await ask(client, answer, app);
    if (!result) co_return;
    if (*result) {
      if (!co_await store_received(app, answer, std::move(**result), stored)) co_return;
      if (from_gateway && i == 0) app.set_gateway_available(true);
      if (stored && i + 1 < described.fetches.size()) stored();
      continue;
    }
    if (!from_gateway) continue;
    if (i == 0) {
      for (const Answer dropped : described.fetches) app.erase(dropped);
      app.set_gateway_available(false);
      break;
    }
    app.erase(answer);
  }
  app.last_update = std::chrono::steady_clock::now();
}

}  // namespace

void store_answer(App& app, Answer answer, mirn::json::Document document) {
  store_answer(app, answer, std::move(document), std::chrono::steady_clock::now());
}

void store_answer(App& app, Answer answer, mirn::json::Document document,
                  std::chrono::steady_clock::time_point fetched) {
  if (const auto kind = sampled(answer)) app.history.record(*kind, document.root(), fetched);
  app.put(answer, std::move(document));
}

asio::awaitable<QueryResult> ControlClient::query(std::string command) const {
  auto received = co_await receive(std::move(command), {});
  if (!received) co_return std::unexpected(std::move(received.error()));
  co_return std::move(*received->document);
}

namespace {

// What the worker makes of an answer line.
struct Prepared {
  // The line, whose buffer goes back to its client.
  ControlClient::Line line;
  AnswerDigest digest;
  // Nothing when the line's bytes are those of the answer before.
  std::optional<QueryResult> result;
  Store::Derived derived;
  Store::Spare unused;
  history::Readout readout;
};

}  // namespace

asio::awaitable<std::expected<ControlClient::Received, std::string>> ControlClient::receive(
    std::string command, Reuse reuse) const {
  LineResult line = std::unexpected(std::string());
  try {
    if (channel_) {
      // Over the node's channel: the same request line, the same answer line.
      auto text = co_await channel_->query(mirn::control::bare_request(command), service_);
      if (!text) co_return std::unexpected(std::move(text.error()));
      Line whole;
      whole.text = std::move(*text);
      whole.end = whole.text.size();
      line = std::move(whole);
    } else {
      line = co_await run_query(socket_path_, command, limits_, std::move(buffer_));
    }
  } catch (const std::exception& e) {
    // Asio reports a few set-up failures (no file descriptors left, for one) by throwing.
    co_return std::unexpected(std::string(e.what()));
  }
  if (!line) co_return std::unexpected(std::move(line.error()));
  {
    const std::string_view whole = line->view();
    const std::string_view kept = trimmed(whole);
    if (kept.empty()) {
      line->end = line->begin;
    } else {
      line->begin += static_cast<std::size_t>(kept.data() - whole.data());
      line->end = line->begin + kept.size();
    }
  }
  // What the daemon said, as it said it (a recording keeps it).
  if (tap_) tap_(command, line->view());

  // Named, not a temporary of the co_await expression: g++ 12 may destroy such temporaries twice.
  std::move_only_function<Prepared()> job = [line = std::move(*line), reuse = std::move(reuse)]() mutable {
    Prepared made;
    made.digest = AnswerDigest::of(line.view());
    if (reuse.same_as != made.digest) {
      made.result = reuse.spare.document
                        ? answer_of(line.view(), line.readable_after(), std::move(*reuse.spare.document))
                        : answer_of(line.view(), line.readable_after(), mirn::json::Document::null());
      if (*made.result && reuse.derive_for) {
        made.derived =
            Store::derive(*reuse.derive_for, &(*made.result)->root(), std::move(reuse.spare.derived));
      }
      if (*made.result && reuse.read_for)
        history::read_out(*reuse.read_for, (*made.result)->root(), reuse.readout);
    } else {
      made.unused = std::move(reuse.spare);
    }
    made.readout = std::move(reuse.readout);
    made.line = std::move(line);
    return made;
  };
  if (!worker_) worker_ = std::make_shared<Worker>();
  // The worker stays while the job runs, even if the client is given another meanwhile.
  const std::shared_ptr<Worker> worker = worker_;
  Prepared prepared = co_await worker->run<Prepared>(std::move(job));
  // The buffer is kept for the next answer.
  if (prepared.line.in_buffer) buffer_ = std::move(prepared.line.buffer);
  Received received{.digest = prepared.digest,
                    .derived = std::move(prepared.derived),
                    .unused = std::move(prepared.unused),
                    .readout = std::move(prepared.readout)};
  if (prepared.result) {
    if (!*prepared.result) co_return std::unexpected(std::move(prepared.result->error()));
    received.document.emplace(std::move(**prepared.result));
  }
  co_return received;
}

asio::awaitable<void> fetch_data(const ControlClient& control, const ControlClient& gateway, App& app) {
  return fetch(control, gateway, app, app.current_tab);
}

asio::awaitable<void> fetch_data(const ControlClient& control, const ControlClient& gateway, App& app,
                                 Tab tab) {
  return fetch(control, gateway, app, tab);
}

asio::awaitable<void> fetch_data(const ControlClient& control, const ControlClient& gateway, App& app,
                                 Tab tab, std::function<void()> stored) {
  return fetch(control, gateway, app, tab, std::move(stored));
}

void fetch_data(asio::io_context& runtime, const ControlClient& control, const ControlClient& gateway,
                App& app) {
  std::exception_ptr failure;
  asio::co_spawn(runtime, fetch(control, gateway, app, app.current_tab),
                 [&failure](std::exception_ptr e) { failure = e; });
  runtime.restart();
  runtime.run();
  report_fetch_failure(failure, app);
}

void report_fetch_failure(std::exception_ptr failure, App& app) {
  if (!failure) return;
  // Only an allocation failure gets here; it is reported like a failed status query.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    app.status_error = e.what();
  } catch (...) {
    app.status_error = "unknown error";
  }
}

}  // namespace mirntop
