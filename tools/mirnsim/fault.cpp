/*
 * Parses the fault names and carries out the two faults that concern writing and waiting on a
 * client's socket: answering slowly and holding a connection open. The calls block, so a
 * connection needs a thread that can wait.
 */
#include "mirnsim/fault.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace mirnsim {
namespace {

// Loops because send may accept only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE.
bool write_some(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Matches exact lower-case names; anything else gives nullopt.
std::optional<Fault> parse_fault(std::string_view name) {
  if (name == "none") return Fault::None;
  if (name == "hang") return Fault::Hang;
  if (name == "close") return Fault::Close;
  if (name == "garbage") return Fault::Garbage;
  if (name == "slow") return Fault::Slow;
  if (name == "error") return Fault::Error;
  if (name == "huge") return Fault::Huge;
  return std::nullopt;
}

bool send_answer(int fd, Fault fault, std::string_view answer) {
  if (fault != Fault::Slow) return write_some(fd, answer);
  // Spreads slow_answer_ms over the bytes: 100 bytes pause 30 ms each. The cap of 200 ms makes
  // answers under 15 bytes finish sooner, and max() avoids dividing by zero for an empty one.
  const auto pause = std::chrono::microseconds(std::clamp<long long>(
      slow_answer_ms * 1000LL / static_cast<long long>(std::max<std::size_t>(answer.size(), 1)), 1, 200'000));
  for (std::size_t i = 0; i < answer.size(); ++i) {
    if (!write_some(fd, answer.substr(i, 1))) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

void hold_open(int fd) {
  // With no events asked for, poll reports only the hang-up (or an error) of the connection.
  pollfd p{fd, 0, 0};
  while (true) {
    // A timeout of -1 waits without limit; an interrupted wait starts again.
    const int n = ::poll(&p, 1, -1);
    if (n > 0 || (n < 0 && errno != EINTR)) return;
  }
}

}  // namespace mirnsim
