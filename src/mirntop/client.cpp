#include "mirntop/client.hpp"

#include "mirntop/ui/tabs.hpp"

#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <utility>
#include <optional>
#include <tuple>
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

// The answer line (blanks around it left out) as the document of its "data" (null when it has none), or
// the error: a parse error or the daemon's own message. `readable_end` is where the memory that may be
// read past the line ends.
QueryResult answer_of(const std::string& command, std::string_view line, const char* readable_end,
                      const ControlClient::Tap& tap) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = line.find_first_not_of(space);
  line = first == std::string_view::npos ? std::string_view() : line.substr(first);
  line = line.substr(0, line.find_last_not_of(space) + 1);
  // What the daemon said, as it said it (a recording keeps it).
  if (tap) tap(command, line);
  const auto readable_after = static_cast<std::size_t>(readable_end - (line.data() + line.size()));
  auto parsed = mirn::json::Document::parse(line, readable_after);
  if (!parsed) return std::unexpected(mirn::control::invalid_json_text(parsed.error()));
  if (auto message = mirn::json::response_error(parsed->root())) return std::unexpected(std::move(*message));
  if (const mirn::json::Value data = parsed->root().member("data")) return std::move(*parsed).narrowed(data);
  return mirn::json::Document::null();
}

asio::awaitable<QueryResult> run_query(const std::filesystem::path& path, const std::string& command,
                                       ControlClient::Limits limits, const ControlClient::Tap& tap) {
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

  // Read piece by piece up to the first line feed (or the end of the stream), watched by one timer:
  // the read fails when no byte came for a step's time, or the whole answer's deadline passed. What
  // follows the line feed is dropped. `received` grows by doubling (never filled in beforehand: only
  // the pages the answer reaches are touched), with room for the parser to read a little past the
  // line's end; its first `filled` bytes are read.
  std::unique_ptr<char[]> received;
  std::size_t room = 0;
  std::size_t filled = 0;
  std::size_t line_end = std::string::npos;
  auto last_progress = std::chrono::steady_clock::now();
  const auto read_line = [&]() -> asio::awaitable<std::optional<std::string>> {
    while (line_end == std::string::npos) {
      if (filled == room) {
        if (filled >= max_answer_bytes) co_return mirn::control::answer_too_long_text(max_answer_bytes);
        const std::size_t grown = std::min(std::max(read_buffer_bytes, 2 * filled), max_answer_bytes);
        auto larger = std::make_unique_for_overwrite<char[]>(grown + mirn::json::readable_padding);
        if (filled > 0) std::memcpy(larger.get(), received.get(), filled);
        received = std::move(larger);
        room = grown;
      }
      const auto [ec, n] =
          co_await socket.async_read_some(asio::buffer(received.get() + filled, room - filled), use_tuple);
      last_progress = std::chrono::steady_clock::now();
      const std::size_t from = filled;
      filled += n;
      if (const auto newline = std::string_view(received.get(), filled).find('\n', from);
          newline != std::string_view::npos) {
        line_end = newline;
      } else if (ec == asio::error::eof) {
        if (filled == 0) co_return mirn::control::no_response_text();
        // The end of the stream ends the line too.
        line_end = filled;
      } else if (ec) {
        co_return mirn::control::read_failure_text(error_text(ec));
      }
    }
    co_return std::nullopt;
  };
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
  auto outcome = co_await (read_line() || watch());
  if (abandoned(co_await asio::this_coro::cancellation_state)) co_return std::unexpected(std::string("cancelled"));
  if (outcome.index() == 1) co_return std::unexpected(std::move(std::get<1>(outcome)));
  if (auto& failure = std::get<0>(outcome)) co_return std::unexpected(std::move(*failure));
  std::error_code ignored;
  socket.close(ignored);

  // The bytes after the line stay readable in the buffer's capacity.
  QueryResult result = answer_of(command, std::string_view(received.get(), line_end),
                                 received.get() + room + mirn::json::readable_padding, tap);
  received.reset();
  co_return result;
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

// The query, with `app.query_started` set while it waits; nothing when the fetch was cancelled meanwhile.
asio::awaitable<std::optional<QueryResult>> ask(const ControlClient& client, std::string command, App& app) {
  const auto started = std::chrono::steady_clock::now();
  app.query_started = started;
  auto result = co_await client.query(std::move(command));
  // A fetch started after this one was cancelled may have a query of its own waiting.
  if (app.query_started == started) app.query_started.reset();
  if (cancelled(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
  co_return result;
}

asio::awaitable<void> fetch(const ControlClient& control, const ControlClient& gateway, App& app, Tab tab) {
  co_await asio::this_coro::throw_if_cancelled(false);
  // Every refresh has its slot in the history, so a refresh that got nothing is a gap.
  app.history.begin(std::chrono::steady_clock::now());
  auto status = co_await ask(control, "show_status", app);
  if (!status) co_return;
  if (!*status) {
    app.status_error = std::move(status->error());
    co_return;
  }
  store_answer(app, Answer::Status, std::move(**status));
  app.status_error.reset();

  // The tab's answers in order; the fetch ends early when it is cancelled. A failed daemon query keeps
  // the answer there was; the gateway's answers go with a failure, and when its first query fails the
  // gateway is not running.
  const ui::TabDescription& described = ui::tab_description(tab);
  const bool from_gateway = described.source == ui::Source::Gateway;
  const ControlClient& client = from_gateway ? gateway : control;
  for (std::size_t i = 0; i < described.fetches.size(); ++i) {
    const Answer answer = described.fetches[i];
    auto result = co_await ask(client, std::string(command_of(answer)), app);
    if (!result) co_return;
    if (*result) {
      store_answer(app, answer, std::move(**result));
      if (from_gateway && i == 0) app.set_gateway_available(true);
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

void store_answer(App& app, Answer answer, mirn::json::Document document, std::chrono::steady_clock::time_point fetched) {
  if (const auto kind = sampled(answer)) app.history.record(*kind, document.root(), fetched);
  app.put(answer, std::move(document));
}

asio::awaitable<QueryResult> ControlClient::query(std::string command) const {
  try {
    if (channel_) {
      // Over the node's channel: the same request line, the same answer line.
      auto line = co_await channel_->query(mirn::control::bare_request(command), service_);
      if (!line) co_return std::unexpected(std::move(line.error()));
      co_return answer_of(command, *line, line->data() + line->capacity(), tap_);
    }
    co_return co_await run_query(socket_path_, command, limits_, tap_);
  } catch (const std::exception& e) {
    // Asio reports a few set-up failures (no file descriptors left, for one) by throwing.
    co_return std::unexpected(std::string(e.what()));
  }
}

asio::awaitable<void> fetch_data(const ControlClient& control, const ControlClient& gateway, App& app) {
  return fetch(control, gateway, app, app.current_tab);
}

asio::awaitable<void> fetch_data(const ControlClient& control, const ControlClient& gateway, App& app,
                                 Tab tab) {
  return fetch(control, gateway, app, tab);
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
