/*
 * Finds the local control socket of the daemon or the gateway, sends one request line over it and
 * turns the one answer line into JSON or an error text. A path from the discovery functions goes
 * to exchange(), which does all the socket work; control_query() adds the parsing, and
 * response_error() and response_payload() then interpret the parsed value. No state is kept
 * between calls: each query opens its own connection and closes it on return. Failures are worded
 * for the daemon, so a gateway caller passes the error through naming_gateway() afterwards.
 */
#include "mirn/control.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "mirn/fd.hpp"
#include "mirn/json_text.hpp"
#include "mirn/os_error.hpp"
#include "mirn/query_failure.hpp"
#include "mirn/utf8.hpp"
#include "mirn/visible_text.hpp"

namespace mirn::control {
namespace {

// naming_gateway() recognises this text at the end of a message and swaps it, so an Unreachable
// message must keep it as its very last part.
constexpr std::string_view daemon_hint = "\nIs the MIRN daemon running?";
constexpr std::string_view gateway_hint = "\nIs the MIRN gateway service running?";

// An error number of 0 stands for a failure found before any system call, such as a path that is
// too long; it ends up as Unreachable.
QueryError connect_error(const std::filesystem::path& socket, int error_number, std::string_view system_text) {
  if (error_number == EACCES || error_number == EPERM) {
    return {QueryError::Kind::PermissionDenied,
            fmt::format("cannot connect to {}: {}\nHint: add your user to the 'mirn' group: sudo usermod -aG mirn "
                        "$USER\nThen log out and back in for the change to take effect.",
                        visible_text::show(socket.native()), system_text),
            error_number};
  }
  if (error_number == EAGAIN) {
    // A stream socket whose listen backlog stays full for the whole send time-out.
    return {QueryError::Kind::Timeout,
            fmt::format("failed to connect to {}: timed out", visible_text::show(socket.native()))};
  }
  return {QueryError::Kind::Unreachable,
          fmt::format("cannot connect to {}: {}{}", visible_text::show(socket.native()), system_text,
                      daemon_hint),
          error_number};
}

// Splits the time into whole seconds and the remainder: 1,500,000 microseconds become 1 s and
// 500,000 us. Zero must not be passed, because the socket takes a zero time-out as no limit.
void set_timeout(int fd, int option, std::chrono::microseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000000);
  // A failure only costs the time-out; the query goes on without it.
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

QueryError read_error(std::string_view text) { return {QueryError::Kind::Read, read_failure_text(text)}; }

// A send may take only part of the data, so the sent part is cut off and the rest is tried again.
// MSG_NOSIGNAL turns a peer that has closed into an EPIPE error; without it SIGPIPE would end the
// program by default.
std::expected<void, int> send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::filesystem::path discover_socket_path(const SocketDefaults& defaults, const std::filesystem::path& run_dir,
                                           const char* xdg_runtime_dir) {
  struct stat st;
  // The directory alone decides: the run path is returned even when no socket exists in it, and
  // the other places are then not tried.
  if (::stat(run_dir.c_str(), &st) == 0) return defaults.run_path;
  // A value that is not valid UTF-8 is treated as if the variable were unset.
  if (xdg_runtime_dir != nullptr && utf8::is_valid(xdg_runtime_dir)) {
    return std::string(xdg_runtime_dir) + defaults.xdg_suffix;
  }
  return defaults.fallback;
}

std::filesystem::path control_socket_path(const std::optional<std::filesystem::path>& named) {
  if (named) return *named;
  return discover_socket_path(daemon_socket, run_directory, std::getenv("XDG_RUNTIME_DIR"));
}

std::filesystem::path gateway_socket_path(const std::optional<std::filesystem::path>& named) {
  if (named) return *named;
  return discover_socket_path(gateway_socket, run_directory, std::getenv("XDG_RUNTIME_DIR"));
}

// Only the wording changes; the kind and the system error stay. Other kinds, and an Unreachable
// message without the daemon's hint, pass through as they are.
QueryError naming_gateway(QueryError error) {
  if (error.kind == QueryError::Kind::NoResponse) {
    error.message = "no response from gateway";
  } else if (error.kind == QueryError::Kind::Unreachable && error.message.ends_with(daemon_hint)) {
    error.message.replace(error.message.size() - daemon_hint.size(), daemon_hint.size(), gateway_hint);
  }
  return error;
}

// The name is inserted without JSON escaping, so it must not hold quotes, backslashes or control
// characters.
std::string bare_request(std::string_view command) { return fmt::format("{{\"command\":\"{}\"}}\n", command); }

std::string build_command(std::string_view command, const nlohmann::json& params) {
  nlohmann::json request = nlohmann::json::object();
  request["command"] = command;
  request["params"] = params;
  std::string out = json_text::compact(request);
  out += '\n';
  return out;
}

std::expected<std::string, QueryError> exchange(const std::filesystem::path& socket, std::string_view request,
                                                std::chrono::milliseconds answer_limit) {
  using Clock = std::chrono::steady_clock;
  // Taken before connecting, so time spent connecting and sending counts against the answer too,
  // though it is first checked in the read loop.
  const auto deadline = Clock::now() + answer_limit;
  const std::string& path = socket.native();
  sockaddr_un address{};
  // The path needs room for its closing NUL: with the 108 bytes of Linux, 107 is the longest that
  // fits.
  if (path.size() >= sizeof address.sun_path) {
    return std::unexpected(connect_error(socket, 0, "path must be shorter than SUN_LEN"));
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    // Saved at once, since later calls may change errno.
    const int error_number = errno;
    return std::unexpected(connect_error(socket, error_number, os_error_text(error_number)));
  }
  // The send time-out also bounds a connect that waits for room in the listener's backlog.
  set_timeout(fd.get(), SO_SNDTIMEO, io_timeout);
  set_timeout(fd.get(), SO_RCVTIMEO, io_timeout);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error_number = errno;
    return std::unexpected(connect_error(socket, error_number, os_error_text(error_number)));
  }

  if (auto sent = send_all(fd.get(), request); !sent) {
    return std::unexpected(
        QueryError{QueryError::Kind::Send, sent.error() == EAGAIN || sent.error() == EWOULDBLOCK
                                               ? send_timeout_text()
                                               : send_failure_text(os_error_text(sent.error()))});
  }
  (void)::shutdown(fd.get(), SHUT_WR);  // the peer sees the end of the request; a failure changes nothing

  const auto past_deadline = [&] {
    return QueryError{QueryError::Kind::Timeout, answer_deadline_text(answer_limit)};
  };
  std::string line;
  // Bytes before this offset are known to hold no line feed, so each byte is searched once however
  // many reads the answer takes.
  std::size_t scanned = 0;
  std::size_t chunk = 64 * 1024;
  std::chrono::microseconds read_timeout = io_timeout;  // as set on the socket
  for (;;) {
    // Checked before each read, so the string never grows past the limit by more than one chunk.
    if (line.size() >= max_response_bytes) {
      return std::unexpected(QueryError{QueryError::Kind::Read, answer_too_long_text(max_response_bytes)});
    }
    // Each read waits at most the time-out, and never past the deadline of the whole answer.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    // Rounding up keeps a remaining fraction of a microsecond at 1, so the time-out set below is
    // never zero.
    if (left <= std::chrono::microseconds::zero()) return std::unexpected(past_deadline());
    // The socket option is touched only when the wait changes: with 60 s allowed it stays at 5 s
    // until less than that is left, then shrinks with each read.
    if (const auto wait = std::min<std::chrono::microseconds>(left, io_timeout); wait != read_timeout) {
      read_timeout = wait;
      set_timeout(fd.get(), SO_RCVTIMEO, wait);
    }
    // The string grows by what was received only: its new room is never filled in beforehand.
    const std::size_t old_size = line.size();
    ssize_t n = 0;
    int error_number = 0;
    // A failed read returns -1, which counts as 0 here, so the string keeps its old size. The
    // error number is saved inside the callback, before the string's own work can alter errno.
    line.resize_and_overwrite(old_size + chunk, [&](char* data, std::size_t) {
      n = ::recv(fd.get(), data + old_size, chunk, 0);
      error_number = errno;
      return old_size + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0) {
      if (error_number == EINTR) continue;
      if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
        // The receive time-out: no byte for a whole step, or the deadline of the whole answer.
        if (Clock::now() >= deadline) return std::unexpected(past_deadline());
        return std::unexpected(QueryError{QueryError::Kind::Timeout, read_timeout_text()});
      }
      return std::unexpected(read_error(os_error_text(error_number)));
    }
    // The peer has closed. Text without a line feed still counts as the answer; only a close
    // before the first byte is NoResponse.
    if (n == 0) {
      if (line.empty()) return std::unexpected(QueryError{QueryError::Kind::NoResponse, no_response_text()});
      break;
    }
    // Anything after the first line feed is dropped: "{}\nrest" is cut to the 2 bytes "{}".
    if (const void* nl = std::memchr(line.data() + scanned, '\n', line.size() - scanned)) {
      line.resize(static_cast<std::size_t>(static_cast<const char*>(nl) - line.data()));
      break;
    }
    scanned = line.size();
    chunk = std::min<std::size_t>(chunk * 2, 4 << 20);  // large answers arrive in fewer calls
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  line.reserve(line.size() + 64);
  // Checked on the whole line, because a multi-byte character may be split between two reads.
  if (!utf8::is_valid(line)) return std::unexpected(read_error("stream did not contain valid UTF-8"));
  return line;
}

std::expected<nlohmann::json, QueryError> control_query(const std::filesystem::path& socket,
                                                        std::string_view request) {
  auto line = exchange(socket, request);
  if (!line) return std::unexpected(std::move(line.error()));
  auto parsed = json_text::parse(*line);
  if (!parsed) {
    return std::unexpected(
        QueryError{QueryError::Kind::InvalidJson, invalid_json_text(parsed.error())});
  }
  return std::move(*parsed);
}

std::optional<std::string> response_error(const nlohmann::json& response) {
  if (!response.is_object()) return std::nullopt;
  const auto status = response.find("status");
  // The type is tested before get_ref, which throws on a value that is not a string.
  if (status == response.end() || !status->is_string() || status->get_ref<const std::string&>() != "error") {
    return std::nullopt;
  }
  const auto message = response.find("message");
  if (message != response.end() && message->is_string()) {
    return visible_text::show(message->get_ref<const std::string&>());
  }
  return "unknown error";
}

// The error check comes first, so "data" beside an error status is never returned. Otherwise the
// presence of "data" decides, even when it is null: {"status":"ok","data":[1]} gives [1], while
// {"status":"ok"} comes back whole.
std::expected<nlohmann::json, std::string> response_payload(nlohmann::json response) {
  if (auto error = response_error(response)) return std::unexpected(std::move(*error));
  if (response.is_object()) {
    if (const auto data = response.find("data"); data != response.end()) return std::move(*data);
  }
  return response;
}

}  // namespace mirn::control
