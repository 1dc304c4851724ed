#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace support {

// A running mirnsim on a daemon socket and a gateway socket in a private temporary directory.
// The constructor returns once the daemon socket (and, unless --no-gateway is among the
// arguments, the gateway socket) accepts connections; the destructor stops the
// process (SIGTERM, then SIGKILL if it lingers) and removes the directory.
class Sim {
 public:
  // `program` is the path of mirnsim; `args` are added after --socket and --gateway-socket.
  explicit Sim(std::string program, std::vector<std::string> args = {});
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;
  ~Sim();

  const std::filesystem::path& socket() const { return socket_; }
  const std::filesystem::path& gateway_socket() const { return gateway_socket_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // Sends a signal to the process.
  void signal(int signal_number) const;
  // Stops the process with the signal and waits for it (SIGKILL after `grace`); returns its exit
  // status (128 + signal when killed).
  int stop(int signal_number = SIGTERM, std::chrono::milliseconds grace = std::chrono::seconds(5));
  // Starts the process again with the same sockets and arguments (a fresh simulation).
  void start();
  // What the process wrote to its standard output and standard error so far.
  std::string output() const;
  std::string errors() const;

  // Sends one request to a socket and returns the parsed answer (throws when the query fails).
  static nlohmann::json request(const std::filesystem::path& socket, std::string_view line);
  // The parsed answer of the daemon (or gateway) to a command without parameters.
  nlohmann::json query(std::string_view command) const;
  nlohmann::json query_gateway(std::string_view command) const;

 private:
  TempDir dir_;
  std::string program_;
  std::vector<std::string> args_;
  std::filesystem::path socket_;
  std::filesystem::path gateway_socket_;
  pid_t pid_ = -1;
};

// Waits until something accepts connections on the socket, or until `limit` passes.
bool wait_until_accepts(const std::filesystem::path& socket, std::chrono::milliseconds limit);
// Waits until nothing accepts connections on the socket any more.
bool wait_until_refuses(const std::filesystem::path& socket, std::chrono::milliseconds limit);

}  // namespace support
