#include "mirntop/client.hpp"

#include <sys/un.h>

#include <exception>
#include <tuple>
#include <variant>

#include <fmt/format.h>
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "mirn/control.hpp"
#include "mirn/os_error.hpp"

namespace mirntop {
namespace {

using asio::local::stream_protocol;
using namespace asio::experimental::awaitable_operators;

using QueryResult = std::expected<model::Document, std::string>;

// Completion token that hands back the error code with the results instead of throwing.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Socket errors read like the rest of the tools ("No such file or directory (os error 2)").
std::string error_text(const std::error_code& ec) {
  if (ec.category() == asio::system_category()) return mirn::os_error_text(ec.value());
  return ec.message();
}

// Waits for `operation` or the time-out, whichever comes first; the other one is cancelled. The
// operation's error code is the result, or nothing on time-out.
template <typename Operation>
asio::awaitable<std::optional<std::error_code>> with_timeout(Operation operation) {
  asio::steady_timer timer(co_await asio::this_coro::executor, query_timeout);
  auto outcome = co_await (std::move(operation) || timer.async_wait(use_tuple));
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::get<0>(outcome));
}

asio::awaitable<QueryResult> run_query(const std::filesystem::path& path, const std::string& command) {
  const auto executor = co_await asio::this_coro::executor;
  stream_protocol::socket socket(executor);

  // The endpoint constructor throws on a path that does not fit the socket address.
  if (path.native().size() >= sizeof(sockaddr_un::sun_path)) {
    co_return std::unexpected(std::string("connect: path must be shorter than SUN_LEN"));
  }
  const stream_protocol::endpoint endpoint(path.native());
  {
    const auto ec = co_await with_timeout(socket.async_connect(endpoint, use_tuple));
    if (!ec) co_return std::unexpected(std::string("connection timed out"));
    if (*ec) co_return std::unexpected("connect: " + error_text(*ec));
  }

  const std::string request = mirn::control::bare_request(command);
  {
    auto write = [&]() -> asio::awaitable<std::tuple<std::error_code>> {
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(request), use_tuple);
      (void)n;
      co_return std::tuple<std::error_code>(ec);
    };
    const auto ec = co_await with_timeout(write());
    if (!ec) co_return std::unexpected(std::string("write timed out"));
    if (*ec) co_return std::unexpected("write: " + error_text(*ec));
  }

  {
    std::error_code ec;
    socket.shutdown(stream_protocol::socket::shutdown_send, ec);
    if (ec) co_return std::unexpected("shutdown: " + error_text(ec));
  }

  // The line read may take more bytes than the line itself; what follows the first line feed is
  // dropped with the buffer.
  std::string received;
  received.reserve(read_buffer_bytes);
  std::size_t line_end = 0;
  {
    auto read = [&]() -> asio::awaitable<std::tuple<std::error_code>> {
      auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(received, max_answer_bytes),
                                                     '\n', use_tuple);
      line_end = ec ? received.size() : n;
      co_return std::tuple<std::error_code>(ec);
    };
    const auto ec = co_await with_timeout(read());
    if (!ec) co_return std::unexpected(std::string("read timed out"));
    if (*ec == asio::error::not_found) {
      co_return std::unexpected(fmt::format("read: answer longer than {} bytes", max_answer_bytes));
    }
    // The end of the stream ends the line too.
    if (*ec && *ec != asio::error::eof) co_return std::unexpected("read: " + error_text(*ec));
  }
  std::error_code ignored;
  socket.close(ignored);

  std::string_view line(received.data(), line_end);
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = line.find_first_not_of(space);
  line = first == std::string_view::npos ? std::string_view() : line.substr(first);
  line = line.substr(0, line.find_last_not_of(space) + 1);

  // The bytes after the line stay readable in the buffer's capacity.
  const std::size_t readable_after =
      received.capacity() - static_cast<std::size_t>(line.data() + line.size() - received.data());
  auto parsed = model::Document::parse(line, readable_after);
  received = std::string();
  if (!parsed) co_return std::unexpected("parse: " + parsed.error());
  if (auto message = model::response_error(parsed->root())) co_return std::unexpected(std::move(*message));
  if (const model::Value data = parsed->root().member("data")) co_return std::move(*parsed).narrowed(data);
  co_return model::Document::null();
}

// Runs the query and stores a successful answer under `tab`; a failure leaves the old value.
asio::awaitable<void> refresh(const ControlClient& client, std::string command, Tab tab, App& app) {
  if (auto answer = co_await client.query(std::move(command))) app.put(tab, std::move(*answer));
}

asio::awaitable<void> fetch(const ControlClient& control, const ControlClient& gateway, App& app) {
  auto status = co_await control.query("show_status");
  if (!status) {
    app.status_error = std::move(status.error());
    co_return;
  }
  app.put(Tab::Node, std::move(*status));
  app.status_error.reset();

  switch (app.current_tab) {
    case Tab::Peers:
      co_await refresh(control, "show_peers", Tab::Peers, app);
      co_await refresh(control, "show_links", Tab::Links, app);
      co_await refresh(control, "show_transports", Tab::Transports, app);
      break;
    case Tab::Transports:
      co_await refresh(control, "show_transports", Tab::Transports, app);
      co_await refresh(control, "show_links", Tab::Links, app);
      co_await refresh(control, "show_peers", Tab::Peers, app);
      break;
    case Tab::Sessions:
      co_await refresh(control, "show_sessions", Tab::Sessions, app);
      break;
    case Tab::Tree:
      co_await refresh(control, "show_tree", Tab::Tree, app);
      break;
    case Tab::Filters:
      co_await refresh(control, "show_bloom", Tab::Filters, app);
      break;
    case Tab::Performance:
      co_await refresh(control, "show_mmp", Tab::Performance, app);
      break;
    case Tab::Routing:
      co_await refresh(control, "show_routing", Tab::Routing, app);
      co_await refresh(control, "show_cache", Tab::Cache, app);
      break;
    case Tab::Gateway: {
      auto status_answer = co_await gateway.query("show_gateway");
      if (!status_answer) {
        app.erase(Tab::Gateway);
        app.set_gateway_available(false);
        app.put_mappings(std::nullopt);
        break;
      }
      app.put(Tab::Gateway, std::move(*status_answer));
      app.set_gateway_available(true);
      auto mappings = co_await gateway.query("show_mappings");
      if (mappings) {
        app.put_mappings(std::move(*mappings));
      } else {
        app.put_mappings(std::nullopt);
      }
      break;
    }
    case Tab::Node:
    case Tab::Links:
    case Tab::Cache:
      break;
  }
  app.last_update = std::chrono::steady_clock::now();
}

}  // namespace

asio::awaitable<QueryResult> ControlClient::query(std::string command) const {
  try {
    co_return co_await run_query(socket_path_, command);
  } catch (const std::exception& e) {
    // Asio reports a few set-up failures (no file descriptors left, for one) by throwing.
    co_return std::unexpected(std::string(e.what()));
  }
}

void fetch_data(asio::io_context& runtime, const ControlClient& control, const ControlClient& gateway,
                App& app) {
  std::exception_ptr failure;
  asio::co_spawn(runtime, fetch(control, gateway, app), [&failure](std::exception_ptr e) { failure = e; });
  runtime.restart();
  runtime.run();
  if (failure) {
    // Only an allocation failure gets here; it is reported like a failed status query.
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      app.status_error = e.what();
    } catch (...) {
      app.status_error = "unknown error";
    }
  }
}

}  // namespace mirntop
