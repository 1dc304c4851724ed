/*
 * Answers Unix-socket clients from a background thread, so a test can script the other end of a
 * connection. start() binds, listens and opens the stop pipe before the thread exists; serve()
 * then accepts, collects a request, records it and runs the handler before accepting again. The
 * mutex guards the recorded requests, which the test may read while the thread appends.
 */
#include "support/fake_server.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>

namespace support {

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process. A short send loops on: 3 of 10 bytes sent leaves 7.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

FakeServer::FakeServer(Handler handler) : dir_(std::make_unique<TempDir>()), handler_(std::move(handler)) {
  path_ = dir_->path() / "control.sock";
  start();
}

FakeServer::FakeServer(const std::filesystem::path& socket_path, Handler handler)
    : path_(socket_path), handler_(std::move(handler)) {
  start();
}

void FakeServer::start() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("fake server set-up failed: ") + std::strerror(errno));
  }
  thread_ = std::thread([this] { serve(); });
}

FakeServer::~FakeServer() {
  stopping_ = true;
  // The byte is never read, so the pipe stays readable and wakes each poll on it, in serve() as
  // well as in wait_for_stop(). The join waits for a running handler, so the descriptors close
  // only after the thread is done with them.
  const char byte = 0;
  (void)!::write(stop_pipe_[1], &byte, 1);
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  ::unlink(path_.c_str());
}

std::vector<std::string> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeServer::wait_for_stop(std::chrono::milliseconds limit) {
  pollfd p{stop_pipe_[0], POLLIN, 0};
  (void)::poll(&p, 1, static_cast<int>(limit.count()));
}

void FakeServer::serve() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;

    std::string request;
    char buffer[4096];
    for (;;) {
      pollfd p[2] = {{client, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      // Ten seconds without data ends the reading too, and whatever arrived, even nothing, still
      // goes to the handler.
      if (::poll(p, 2, 10000) <= 0 || p[1].revents != 0) break;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      if (request.find('\n') != std::string::npos) {
        // Keep reading what is already there (a client sends its line at once), then answer.
        pollfd more{client, POLLIN, 0};
        if (::poll(&more, 1, 20) <= 0) break;
      }
    }
    {
      // Recorded before the handler runs, so a client that has its reply finds its request in
      // requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    handler_(client, request, *this);
    ::close(client);
  }
}

FakeServer::Handler FakeServer::reply(std::string bytes) {
  return [bytes = std::move(bytes)](int fd, const std::string&, FakeServer&) { write_all(fd, bytes); };
}

FakeServer::Handler FakeServer::reply_to(std::function<std::string(const std::string&)> answer) {
  return [answer = std::move(answer)](int fd, const std::string& request, FakeServer&) {
    write_all(fd, answer(request));
  };
}

FakeServer::Handler FakeServer::silent() {
  return [](int, const std::string&, FakeServer& server) { server.wait_for_stop(std::chrono::seconds(30)); };
}

}  // namespace support
