#include "support/stuck_listener.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace support {

StuckListener::StuckListener() : dir_(std::make_unique<TempDir>()), path_(*dir_ / "stuck.sock") {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path_.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A backlog of 0 holds one connection that nobody accepts; the next connect has to wait.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 0) != 0) {
    throw std::runtime_error("cannot listen on " + path_.native());
  }
  queued_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (queued_fd_ < 0 || ::connect(queued_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot fill the backlog of " + path_.native());
  }
  // Proof that the backlog is full: one more connect without waiting is refused for now.
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const bool full = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EAGAIN;
  ::close(probe);
  if (!full) throw std::runtime_error("the backlog of " + path_.native() + " is not full");
}

StuckListener::~StuckListener() {
  if (queued_fd_ >= 0) ::close(queued_fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

}  // namespace support
