/*
 * Keeps one child process for the life of the link and runs one request at a time through it. The
 * first exchange starts the child; each exchange writes its line, then polls output and standard
 * error together until the reader has a whole answer or the deadline passes. A broken exchange
 * stores its error in failure_, which later exchanges return at once, so a second child is never
 * started.
 */
#include "mirn/remote/ssh_link.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>


#include "mirn/os_error.hpp"
#include "mirn/query_failure.hpp"
#include "mirn/remote/ssh_failure.hpp"

namespace mirn::remote {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = control::QueryError::Kind;

// Only the end of ssh's errors is shown; a chatty banner cannot grow it without bound.
constexpr std::size_t kept_error_bytes = 64 * 1024;
// How long an ended child is given to close its error stream and exit.
constexpr std::chrono::seconds end_grace{2};

// Rounded up, so that a last fraction of a millisecond does not become a zero wait and a busy
// loop. A deadline already past gives 0, and a far one is cut to a minute, after which exchange
// simply polls again.
int poll_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

SshLink::SshLink(std::vector<std::string> argv, LinkFailureText failure_text)
    : argv_(std::move(argv)), failure_text_(std::move(failure_text)) {}

SshLink::~SshLink() {
  if (!child_) return;
  // The input is closed before the wait, since its end is what tells the remote side to finish.
  child_->input = UniqueFd();
  (void)reap_child(child_->pid, end_grace);
}

control::QueryError SshLink::failed(control::QueryError error) {
  failure_ = error;
  return error;
}

std::optional<control::QueryError> SshLink::start() {
  auto child = spawn_child(argv_);
  if (!child) return failed({Kind::Unreachable, describe_spawn_failure(child.error(), argv_.at(0))});
  child_ = std::move(*child);
  return std::nullopt;
}

void SshLink::take_errors() {
  char buffer[4096];
  const ssize_t n = ::read(child_->errors.get(), buffer, sizeof buffer);
  if (n <= 0) {
    // End of file or a real error closes the stream, which takes it out of later polls; an
    // interrupted read leaves it open for the next one.
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) child_->errors = UniqueFd();
    return;
  }
  errors_.append(buffer, static_cast<std::size_t>(n));
  // Cut from the front, because describe_ssh_failure quotes one of the last lines.
  if (errors_.size() > kept_error_bytes) errors_.erase(0, errors_.size() - kept_error_bytes);
}

control::QueryError SshLink::ended() {
  child_->input = UniqueFd();
  const auto deadline = Clock::now() + end_grace;
  // The output may close before the last error text has arrived, so standard error is read to its
  // end, for at most end_grace.
  while (child_->errors) {
    pollfd fd{child_->errors.get(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, poll_ms(deadline));
    if (ready == 0) break;
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) take_errors();
  }
  // The pid lives in child_, so the child is reaped before the reset; errors_ belongs to the link
  // and outlasts it.
  const int status = reap_child(child_->pid, end_grace);
  child_.reset();
  return failed({Kind::Unreachable,
                 describe_ssh_failure(status, errors_, failure_text_.host, failure_text_.remote_mirnctl)});
}

std::expected<std::string, control::QueryError> SshLink::exchange(Service service, std::string_view request,
                                                                  std::chrono::milliseconds answer_limit) {
  if (failure_) return std::unexpected(*failure_);
  // Taken before the child starts, so the time ssh needs to connect counts against the limit.
  const auto deadline = Clock::now() + answer_limit;
  if (!child_) {
    if (auto error = start()) return std::unexpected(std::move(*error));
  }

  // A new child is asked for compressed answers first, in the same write as the request.
  std::string line;
  if (!asked_compression_) {
    asked_compression_ = true;
    line = std::string(compress_request) + '\n';
  }
  line += dial_request(service, request);
  std::string_view unsent = line;
  while (!unsent.empty()) {
    // MSG_NOSIGNAL turns a write to a child that has gone into an error here; the SIGPIPE it would
    // raise ends the process by default.
    const ssize_t n = ::send(child_->input.get(), unsent.data(), unsent.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The child has gone (or never got going): its errors say why.
      return std::unexpected(ended());
    }
    unsent.remove_prefix(static_cast<std::size_t>(n));
  }

  for (;;) {
    // The reader is asked before polling: one read may have brought both the greeting and the
    // answer, and poll would then wait for bytes that are already here.
    if (auto answer = reader_.next()) {
      if (!*answer) {
        (void)reap_child(child_->pid, std::chrono::milliseconds(0));
        child_.reset();
        return std::unexpected(failed(std::move(answer->error())));
      }
      if (!greeted_) {
        // The answer to compress_request: an older remote end's is an error from its daemon.
        greeted_ = true;
        // Must be switched on before next() is called again, as the following bytes may already be
        // a frame.
        if (**answer == compress_accepted) reader_.accept_frames();
        continue;
      }
      // An error the remote end reports in its answer line is returned without setting failure_,
      // so the link stays usable.
      return read_dial_answer(std::move(**answer));
    }
    if (Clock::now() >= deadline) {
      (void)reap_child(child_->pid, std::chrono::milliseconds(0));
      child_.reset();
      return std::unexpected(failed(
          {Kind::Timeout, control::answer_deadline_text(answer_limit)}));
    }
    pollfd fds[2] = {{child_->output.get(), POLLIN, 0}, {child_->errors.get(), POLLIN, 0}};
    const nfds_t count = child_->errors ? 2 : 1;
    const int ready = ::poll(fds, count, poll_ms(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      // child_ stays set here, and the destructor reaps it.
      return std::unexpected(failed({Kind::Read, control::read_failure_text(os_error_text(errno))}));
    }
    // Drained while waiting for the answer too, or a child with much to say could block on a full
    // stream and never answer.
    if (count == 2 && fds[1].revents != 0) take_errors();
    if (fds[0].revents == 0) continue;
    constexpr std::size_t read_bytes = 65536;
    const ssize_t n = ::recv(child_->output.get(), reader_.room(read_bytes), read_bytes, 0);
    // Saved at once, since the call to the reader may change errno.
    const int read_error = errno;
    reader_.received(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n == 0 || (n < 0 && read_error != EINTR && read_error != EAGAIN)) return std::unexpected(ended());
  }
}

}  // namespace mirn::remote
