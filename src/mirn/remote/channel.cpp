#include "mirn/remote/channel.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <cerrno>

#include <algorithm>
#include <deque>
#include <optional>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "mirn/remote/answer_frames.hpp"
#include "mirn/remote/child_process.hpp"
#include "mirn/remote/ssh_failure.hpp"

namespace mirn::remote {
namespace {

using Clock = std::chrono::steady_clock;
using stream = asio::local::stream_protocol;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::size_t kept_error_bytes = 64 * 1024;
// How long an ended child is given to close its error stream and exit before it is killed.
constexpr std::chrono::seconds end_grace{2};

using Answer = std::expected<std::string, control::QueryError>;

// One query waiting for its line. The reader fills `result` and cancels `wake`.
struct Waiter {
  explicit Waiter(const asio::any_io_executor& executor) : wake(executor) {}
  asio::steady_timer wake;
  std::optional<Answer> result;
  bool abandoned = false;
};

// One child and its streams, for as long as it lives.
struct Link {
  Link(const asio::any_io_executor& executor, Child&& child)
      : pid(child.pid), input(executor), output(executor), errors(executor) {
    input.assign(stream(), child.input.release());
    output.assign(stream(), child.output.release());
    errors.assign(child.errors.release());
  }
  pid_t pid;
  stream::socket input;
  stream::socket output;
  asio::posix::stream_descriptor errors;
  std::string error_text;  // the tail of what it wrote to standard error
  bool errors_open = true;
  // Request lines not yet written: compression is asked for first, before every request.
  std::string outbox = std::string(compress_request) + '\n';
  bool greeted = false;  // the answer to compress_request has been read
  bool writing = false;
  bool ending = false;  // its output has closed (or it is being ended): no more requests
  std::optional<control::QueryError> forced;  // why we ended it, when we did
  std::deque<std::shared_ptr<Waiter>> pending;
};

}  // namespace

struct Channel::State {
  State(asio::any_io_executor e, Options o) : executor(std::move(e)), options(std::move(o)) {}
  asio::any_io_executor executor;
  Options options;
  std::shared_ptr<Link> link;
  std::optional<control::QueryError> last_error;  // while no child runs after a failure
  Clock::time_point restart_at{};
  std::chrono::milliseconds backoff{0};
  bool closed = false;

  void failed(control::QueryError error) {
    last_error = std::move(error);
    backoff = backoff.count() == 0 ? options.first_backoff : std::min(backoff * 2, options.max_backoff);
    restart_at = Clock::now() + backoff;
  }
};

namespace {

void deliver(const std::shared_ptr<Waiter>& waiter, Answer answer) {
  if (waiter->abandoned) return;
  waiter->result = std::move(answer);
  waiter->wake.cancel();
}

asio::awaitable<void> write_out(std::shared_ptr<Link> link) {
  link->writing = true;
  while (!link->outbox.empty() && !link->ending) {
    std::string chunk = std::move(link->outbox);
    link->outbox.clear();
    const auto [ec, n] = co_await asio::async_write(link->input, asio::buffer(chunk), use_tuple);
    // A child that stopped reading has ended or will: its output's end tells why.
    if (ec) break;
  }
  link->writing = false;
}

asio::awaitable<void> read_errors(std::shared_ptr<Link> link) {
  char buffer[4096];
  for (;;) {
    const auto [ec, n] = co_await link->errors.async_read_some(asio::buffer(buffer), use_tuple);
    link->error_text.append(buffer, n);
    if (link->error_text.size() > kept_error_bytes) {
      link->error_text.erase(0, link->error_text.size() - kept_error_bytes);
    }
    if (ec) break;
  }
  link->errors_open = false;
}

// After the child's output has ended: its errors are read to their end, it is reaped (killed when it
// lingers), and every query still waiting gets the reason.
asio::awaitable<void> finish(std::shared_ptr<Channel::State> state, std::shared_ptr<Link> link) {
  link->ending = true;
  std::error_code ignored;
  link->input.close(ignored);
  asio::steady_timer pause(state->executor);
  const auto deadline = Clock::now() + end_grace;
  int wait_status = 0;
  bool reaped = state->closed;  // the destructor has reaped it
  while (!reaped || link->errors_open) {
    if (!reaped) {
      const pid_t done = ::waitpid(link->pid, &wait_status, WNOHANG);
      reaped = done == link->pid || (done < 0 && errno == ECHILD);
    }
    if (Clock::now() >= deadline) break;
    pause.expires_after(std::chrono::milliseconds(5));
    co_await pause.async_wait(use_tuple);
  }
  if (!reaped) {
    ::kill(link->pid, SIGKILL);
    while (::waitpid(link->pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  link->errors.close(ignored);
  link->output.close(ignored);
  control::QueryError error =
      link->forced ? *link->forced
                   : control::QueryError{control::QueryError::Kind::Unreachable,
                                         describe_ssh_failure(exit_status_of(wait_status), link->error_text,
                                                              state->options.failure_text.host,
                                                              state->options.failure_text.remote_mirnctl)};
  for (const auto& waiter : link->pending) deliver(waiter, std::unexpected(error));
  link->pending.clear();
  if (state->link == link) {
    state->link.reset();
    state->failed(std::move(error));
  }
}

// Bytes asked for by one read of the child's output.
constexpr std::size_t read_bytes = 65536;

asio::awaitable<void> read_answers(std::shared_ptr<Channel::State> state, std::shared_ptr<Link> link) {
  AnswerReader reader;
  for (;;) {
    char* room = reader.room(read_bytes);
    const auto [ec, n] = co_await link->output.async_read_some(asio::buffer(room, read_bytes), use_tuple);
    reader.received(n);
    while (auto answer = reader.next()) {
      if (!*answer) {
        // The stream cannot be followed on: this child is given up, with the queries waiting on it.
        if (!link->forced) {
          link->forced = std::move(answer->error());
          ::kill(link->pid, SIGKILL);
        }
        break;
      }
      if (!link->greeted) {
        // The answer to compress_request: an older remote end's is an error from its daemon.
        link->greeted = true;
        if (**answer == compress_accepted) reader.accept_frames();
        continue;
      }
      // A line nobody asked for is not an answer to anyone.
      std::shared_ptr<Waiter> waiter;
      if (!link->pending.empty()) {
        waiter = std::move(link->pending.front());
        link->pending.pop_front();
      }
      if (!waiter || waiter->abandoned) continue;
      state->backoff = std::chrono::milliseconds(0);
      deliver(waiter, read_dial_answer(std::move(**answer), Utf8Check::InTheParser));
    }
    if (ec) break;
  }
  co_await finish(std::move(state), std::move(link));
}

}  // namespace

Channel::Channel(asio::any_io_executor executor, Options options)
    : state_(std::make_shared<State>(std::move(executor), std::move(options))) {}

Channel::~Channel() {
  state_->closed = true;
  if (auto link = std::move(state_->link)) {
    // The reader still holds the link; it sees the end of the output and finishes, without us.
    link->forced = control::QueryError{control::QueryError::Kind::Unreachable, "the channel was closed"};
    ::kill(link->pid, SIGKILL);
    // Reaped here: the io_context may never run again. The reader then finds nothing left to reap.
    int status = 0;
    while (::waitpid(link->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

asio::awaitable<std::expected<std::string, std::string>> Channel::query(std::string request,
                                                                        Service service) {
  try {
    co_return co_await ask(state_, std::move(request), service);
  } catch (const std::exception& e) {
    // Asio reports a few set-up failures (no file descriptors left, for one) by throwing.
    co_return std::unexpected(std::string(e.what()));
  }
}

asio::awaitable<std::expected<std::string, std::string>> Channel::ask(std::shared_ptr<State> state,
                                                                      std::string request, Service service) {
  co_await asio::this_coro::throw_if_cancelled(false);
  if (!state->link) {
    if (state->last_error && Clock::now() < state->restart_at)
      co_return std::unexpected(state->last_error->message);
    auto child = spawn_child(state->options.argv);
    if (!child) {
      state->failed(
          {control::QueryError::Kind::Unreachable,
           describe_spawn_failure(child.error(), state->options.argv.empty() ? "" : state->options.argv[0])});
      co_return std::unexpected(state->last_error->message);
    }
    state->link = std::make_shared<Link>(state->executor, std::move(*child));
    state->last_error.reset();
    asio::co_spawn(state->executor, read_answers(state, state->link), asio::detached);
    asio::co_spawn(state->executor, read_errors(state->link), asio::detached);
  }
  const std::shared_ptr<Link> link = state->link;
  auto waiter = std::make_shared<Waiter>(state->executor);
  link->pending.push_back(waiter);
  if (!link->ending) {
    link->outbox += dial_request(service, request);
    if (!link->writing) asio::co_spawn(state->executor, write_out(link), asio::detached);
  }

  const auto deadline = Clock::now() + state->options.query_limit;
  waiter->wake.expires_at(deadline);
  (void)co_await waiter->wake.async_wait(use_tuple);
  if (waiter->result) {
    if (*waiter->result) co_return std::move(**waiter->result);
    co_return std::unexpected(std::move(waiter->result->error().message));
  }
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none ||
      Clock::now() < deadline) {
    waiter->abandoned = true;
    co_return std::unexpected(std::string("cancelled"));
  }
  // No answer in time: this child is given up, and with it the queries behind this one.
  const std::string message = fmt::format("failed to read response: no complete answer within {:g} seconds",
                                          std::chrono::duration<double>(state->options.query_limit).count());
  waiter->abandoned = true;
  if (!link->forced) {
    link->forced = control::QueryError{control::QueryError::Kind::Timeout, message};
    ::kill(link->pid, SIGKILL);
  }
  co_return std::unexpected(message);
}

}  // namespace mirn::remote
