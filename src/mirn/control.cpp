#include "mirn/control.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "mirn/json_text.hpp"
#include "mirn/os_error.hpp"
#include "mirn/utf8.hpp"
#include "mirn/visible_text.hpp"

namespace mirn::control {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

QueryError connect_error(const std::filesystem::path& socket, int error_number, std::string_view system_text) {
  if (error_number == EACCES || error_number == EPERM) {
    return {QueryError::Kind::PermissionDenied,
            fmt::format("cannot connect to {}: {}\nHint: add your user to the 'mirn' group: sudo usermod -aG mirn "
                        "$USER\nThen log out and back in for the change to take effect.",
                        socket.native(), system_text)};
  }
  return {QueryError::Kind::Unreachable,
          fmt::format("cannot connect to {}: {}\nIs the MIRN daemon running?", socket.native(), system_text)};
}

void set_timeout(int fd, int option) {
  timeval tv{};
  tv.tv_sec = io_timeout_seconds;
  // A failure only costs the time-out; the query goes on without it.
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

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
  if (::stat(run_dir.c_str(), &st) == 0) return defaults.run_path;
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

std::string bare_request(std::string_view command) { return fmt::format("{{\"command\":\"{}\"}}\n", command); }

std::string build_command(std::string_view command, const nlohmann::json& params) {
  nlohmann::json request = nlohmann::json::object();
  request["command"] = command;
  request["params"] = params;
  std::string out = json_text::compact(request);
  out += '\n';
  return out;
}

std::expected<std::string, QueryError> exchange(const std::filesystem::path& socket, std::string_view request) {
  const std::string& path = socket.native();
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    return std::unexpected(connect_error(socket, 0, "path must be shorter than SUN_LEN"));
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    const int error_number = errno;
    return std::unexpected(connect_error(socket, error_number, os_error_text(error_number)));
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error_number = errno;
    return std::unexpected(connect_error(socket, error_number, os_error_text(error_number)));
  }
  set_timeout(fd.get(), SO_RCVTIMEO);
  set_timeout(fd.get(), SO_SNDTIMEO);

  if (auto sent = send_all(fd.get(), request); !sent) {
    return std::unexpected(
        QueryError{QueryError::Kind::Send, fmt::format("failed to send request: {}", os_error_text(sent.error()))});
  }
  (void)::shutdown(fd.get(), SHUT_WR);  // the peer sees the end of the request; a failure changes nothing

  std::string line;
  std::size_t scanned = 0;
  std::size_t chunk = 64 * 1024;
  for (;;) {
    if (line.size() >= max_response_bytes) {
      return std::unexpected(QueryError{
          QueryError::Kind::Read,
          fmt::format("failed to read response: response line longer than {} MiB", max_response_bytes >> 20)});
    }
    const std::size_t old_size = line.size();
    line.resize(old_size + chunk);
    const ssize_t n = ::recv(fd.get(), line.data() + old_size, chunk, 0);
    if (n < 0) {
      const int error_number = errno;
      line.resize(old_size);
      if (error_number == EINTR) continue;
      return std::unexpected(
          QueryError{QueryError::Kind::Read, fmt::format("failed to read response: {}", os_error_text(error_number))});
    }
    line.resize(old_size + static_cast<std::size_t>(n));
    if (n == 0) {
      if (line.empty()) return std::unexpected(QueryError{QueryError::Kind::NoResponse, "no response from daemon"});
      break;
    }
    if (const void* nl = std::memchr(line.data() + scanned, '\n', line.size() - scanned)) {
      line.resize(static_cast<std::size_t>(static_cast<const char*>(nl) - line.data()));
      break;
    }
    scanned = line.size();
    chunk = std::min<std::size_t>(chunk * 2, 4 << 20);  // large answers arrive in fewer calls
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  line.reserve(line.size() + 64);
  if (!utf8::is_valid(line)) {
    return std::unexpected(
        QueryError{QueryError::Kind::Read, "failed to read response: stream did not contain valid UTF-8"});
  }
  return line;
}

std::expected<nlohmann::json, QueryError> control_query(const std::filesystem::path& socket,
                                                        std::string_view request) {
  auto line = exchange(socket, request);
  if (!line) return std::unexpected(std::move(line.error()));
  auto parsed = json_text::parse(*line);
  if (!parsed) {
    return std::unexpected(
        QueryError{QueryError::Kind::InvalidJson, fmt::format("invalid response JSON: {}", parsed.error())});
  }
  return std::move(*parsed);
}

std::optional<std::string> response_error(const nlohmann::json& response) {
  if (!response.is_object()) return std::nullopt;
  const auto status = response.find("status");
  if (status == response.end() || !status->is_string() || status->get_ref<const std::string&>() != "error") {
    return std::nullopt;
  }
  const auto message = response.find("message");
  if (message != response.end() && message->is_string()) {
    return visible_text::show(message->get_ref<const std::string&>());
  }
  return "unknown error";
}

std::expected<nlohmann::json, std::string> response_payload(nlohmann::json response) {
  if (auto error = response_error(response)) return std::unexpected(std::move(*error));
  if (response.is_object()) {
    if (const auto data = response.find("data"); data != response.end()) return std::move(*data);
  }
  return response;
}

}  // namespace mirn::control
