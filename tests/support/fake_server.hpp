#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace support {

// A Unix-socket server on a temporary path that serves one connection at a time on its own thread.
// For each connection it reads the request up to the client's half close (or the first line feed,
// whichever comes first, so a client that never half-closes is served too), records it, and hands
// the connection to the handler, which writes what the test wants and returns; the connection is
// closed afterwards.
class FakeServer {
 public:
  using Handler = std::function<void(int fd, const std::string& request, FakeServer& server)>;

  explicit FakeServer(Handler handler);
  explicit FakeServer(const std::filesystem::path& socket_path, Handler handler);
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;
  ~FakeServer();

  const std::filesystem::path& path() const { return path_; }
  std::vector<std::string> requests() const;

  // For handlers that keep a connection open: waits until the server stops or `limit` passes.
  void wait_for_stop(std::chrono::milliseconds limit);

  // Handlers for the common cases.
  static Handler reply(std::string bytes);              // writes the bytes, then closes
  static Handler reply_to(std::function<std::string(const std::string&)> answer);
  static Handler silent();                              // writes nothing and keeps the connection open

 private:
  void start();
  void serve();

  std::unique_ptr<TempDir> dir_;
  std::filesystem::path path_;
  Handler handler_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Writes all of `data` to a socket, ignoring a peer that has gone away.
void write_all(int fd, std::string_view data);

}  // namespace support
