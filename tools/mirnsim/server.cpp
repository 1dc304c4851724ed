/*
 * Serves the simulator's answers over a Unix-domain socket. One thread waits in poll for clients
 * and for a wake-up pipe, and hands every accepted connection to a detached thread. That thread
 * reads a single request, passes it to the shared Simulator and writes the pieces of the answer
 * back as they come, unless the fault mode says to close or hang. Stopping ends the accepting
 * thread first and then releases the descriptors it was polling.
 */
#include "mirnsim/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "mirn/os_error.hpp"

namespace mirnsim {
namespace {

constexpr std::size_t max_request_bytes = 1 << 20;

bool fill_address(sockaddr_un& address, const std::filesystem::path& path) {
  const std::string& text = path.native();
  // A path as long as sun_path is refused too, because the copy below includes the terminating
  // zero: with 108 bytes, the longest path accepted has 107.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Whether something accepts connections on the socket at the path.
bool someone_listens(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// The request: everything up to the first line feed or the client's half close.
std::string read_request(int fd) {
  std::string request;
  char buffer[4096];
  // The limit is tested before each read, so a request can exceed it by part of one buffer. A
  // timeout or an error ends the loop like a half close, and whatever arrived so far becomes the
  // request.
  while (request.size() < max_request_bytes) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
    if (const auto eol = request.find('\n'); eol != std::string::npos) {
      request.resize(eol);
      break;
    }
  }
  return request;
}

// Owns fd and closes it on every path through the switch.
void serve_connection(Simulator& simulator, Service service, int fd) {
  // These limits apply to each single recv or send, not to the whole exchange.
  const timeval receive_limit{5, 0}, send_limit{10, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive_limit, sizeof receive_limit);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  const std::string request = read_request(fd);
  switch (simulator.fault()) {
    case Fault::Close:
      break;
    case Fault::Hang:
      hold_open(fd);
      break;
    default: {
      // Once the client has gone (or stopped reading), the rest of a large answer is dropped.
      bool gone = false;
      simulator.answer(service, request, [&](std::string_view piece) {
        if (!gone) gone = !send_answer(fd, simulator.fault(), piece);
      });
      break;
    }
  }
  ::close(fd);
}

}  // namespace

Listener::Listener(std::filesystem::path path, Service service, Simulator& simulator)
    : path_(std::move(path)), service_(service), simulator_(simulator) {}

Listener::~Listener() {
  stop();
}

std::expected<void, std::string> Listener::start() {
  if (running()) return {};
  sockaddr_un address{};
  if (!fill_address(address, path_))
    return std::unexpected("socket path '" + path_.native() + "' is too long");

  struct stat info {};
  if (::lstat(path_.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode))
      return std::unexpected("'" + path_.native() + "' exists and is not a socket");
    if (someone_listens(address))
      return std::unexpected("'" + path_.native() + "' is in use by another process");
    ::unlink(path_.c_str());
  }

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("socket: " + mirn::os_error_text(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    // Kept before close, which may change errno.
    const int error = errno;
    ::close(fd);
    return std::unexpected("cannot listen on '" + path_.native() + "': " + mirn::os_error_text(error));
  }
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(path_.c_str());
    return std::unexpected("pipe: " + mirn::os_error_text(error));
  }
  // running() looks at this descriptor, so it is set once nothing can fail any more but the start
  // of the thread.
  listen_fd_ = fd;
  thread_ = std::thread([this] { accept_loop(); });
  return {};
}

void Listener::stop() {
  if (!running()) return;
  // The byte makes poll return in accept_loop. The join must come before the closes, or the loop
  // could poll descriptor numbers that have been closed or reused.
  const char byte = 0;
  (void)!::write(wake_pipe_[1], &byte, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
  listen_fd_ = -1;
  wake_pipe_[0] = wake_pipe_[1] = -1;
  ::unlink(path_.c_str());
}

void Listener::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or the like: give the connections being served a moment to finish.
      if (errno != EINTR && errno != ECONNABORTED) ::poll(nullptr, 0, 10);
      continue;
    }
    // Captures the simulator and the service but not this, so a connection can outlast the
    // Listener. The Simulator must outlive all these threads, as nothing joins them.
    std::thread([&simulator = simulator_, service = service_, fd] {
      serve_connection(simulator, service, fd);
    }).detach();
  }
}

}  // namespace mirnsim
