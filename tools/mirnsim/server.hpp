#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <thread>

#include "mirnsim/simulator.hpp"

// A listening Unix-domain socket with its own thread. Each accepted connection is served on a
// thread of its own: one request line in, one answer line out (or what the fault mode does).
namespace mirnsim {

class Listener {
 public:
  Listener(std::filesystem::path path, Service service, Simulator& simulator);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Removes a stale socket file at the path, binds, listens and starts accepting. Refuses a path
  // that holds anything but a socket, or a socket someone still answers on.
  std::expected<void, std::string> start();
  // Stops accepting and removes the socket file. Connections already accepted are still served.
  void stop();
  bool running() const { return listen_fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

 private:
  void accept_loop();

  std::filesystem::path path_;
  Service service_;
  Simulator& simulator_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace mirnsim
