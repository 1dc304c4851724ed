/*
 * Runs the simulator as a background child and talks to it over its two Unix sockets. start()
 * spawns it and probes the sockets until they accept; queries then go through request(), and
 * stop() reaps the process so that start() may be called again. The state they share is `pid_`,
 * which is above 0 just while there is a child to signal or reap. The two free wait functions use
 * the same probe on any socket path.
 */
#include "support/sim.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "mirn/control.hpp"
#include "support/process.hpp"

namespace support {
namespace {

// Probes by connecting and hanging up at once, so the listener sees a connection without a
// request. A path that fills sun_path completely is turned down, because the terminating null must
// fit too.
bool accepts(const std::filesystem::path& socket) {
  sockaddr_un address{};
  if (socket.native().size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// The probe comes before the deadline check, so even a limit of 0 makes one attempt.
bool wait_until_accepts(const std::filesystem::path& socket, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!accepts(socket)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A failed probe counts as refusal whatever the cause, so a socket file that has been removed ends
// the wait as well.
bool wait_until_refuses(const std::filesystem::path& socket, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (accepts(socket)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The socket paths are built from `dir_`, which therefore has to be declared before them. If
// start() throws, the destructor does not run, so start() itself reaps a child that failed to come
// up.
Sim::Sim(std::string program, std::vector<std::string> args)
    : program_(std::move(program)),
      args_(std::move(args)),
      socket_(dir_ / "control.sock"),
      gateway_socket_(dir_ / "gateway.sock") {
  start();
}

Sim::~Sim() {
  if (running()) stop();
}

void Sim::start() {
  if (running()) throw std::logic_error("mirnsim is already running");
  std::vector<std::string> argv = {program_, "--socket", socket_, "--gateway-socket", gateway_socket_};
  argv.insert(argv.end(), args_.begin(), args_.end());
  // Both logs are appended to, so after a restart output() and errors() still contain the text of
  // earlier runs.
  auto started = start_background(argv, dir_ / "stdout.log", dir_ / "stderr.log");
  if (!started) throw std::runtime_error(started.error());
  pid_ = *started;

  // With --no-gateway the second socket is not waited for; otherwise the loop would run into its
  // 60-second deadline.
  const bool with_gateway = std::find(args_.begin(), args_.end(), "--no-gateway") == args_.end();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!accepts(socket_) || (with_gateway && !accepts(gateway_socket_))) {
    int status = 0;
    // Noticing an early exit here reports the real cause at once. This waitpid has reaped the
    // child, so `pid_` must be cleared: the number may now belong to another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("mirnsim exited before listening: " + errors());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      throw std::runtime_error("mirnsim did not start listening: " + errors());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Sim::signal(int signal_number) const {
  // The check is essential: kill() with a pid of -1 would signal every process this user may
  // signal.
  if (running()) ::kill(pid_, signal_number);
}

// Returns -1 when nothing is running, which no real exit status can be. Clearing `pid_` afterwards
// is what allows another start().
int Sim::stop(int signal_number, std::chrono::milliseconds grace) {
  if (!running()) return -1;
  const int status = stop_child(pid_, signal_number, grace);
  pid_ = -1;
  return status;
}

std::string Sim::output() const {
  return read_file(dir_ / "stdout.log");
}
std::string Sim::errors() const {
  return read_file(dir_ / "stderr.log");
}

nlohmann::json Sim::request(const std::filesystem::path& socket, std::string_view line) {
  auto answer = mirn::control::control_query(socket, line);
  if (!answer) throw std::runtime_error("query failed: " + answer.error().message);
  return *answer;
}

nlohmann::json Sim::query(std::string_view command) const {
  return request(socket_, mirn::control::bare_request(command));
}

nlohmann::json Sim::query_gateway(std::string_view command) const {
  return request(gateway_socket_, mirn::control::bare_request(command));
}

}  // namespace support
