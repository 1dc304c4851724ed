#include "mirn/remote/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace mirn::remote {
namespace {

// Frees the spawn attributes and file actions however spawn_child returns.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::expected<std::pair<UniqueFd, UniqueFd>, int> stream_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::unexpected(errno);
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 255;
}

std::expected<Child, int> spawn_child(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(EINVAL);
  // Sockets for the two streams we speak through: a write to a child that has gone fails with EPIPE
  // (send with MSG_NOSIGNAL) instead of raising SIGPIPE in the program, which is not ours to change.
  auto in = stream_pair();
  if (!in) return std::unexpected(in.error());
  auto out = stream_pair();
  if (!out) return std::unexpected(out.error());
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd err_read(err[0]);
  UniqueFd err_write(err[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, in->second.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, out->second.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
  if (rc != 0) return std::unexpected(rc);
  return Child{pid, std::move(in->first), std::move(out->first), std::move(err_read)};
}

int reap_child(pid_t pid, std::chrono::milliseconds grace) {
  using Clock = std::chrono::steady_clock;
  int status = 0;
  const auto wait_until = [&](Clock::time_point deadline) {
    for (;;) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  if (wait_until(Clock::now() + grace)) return exit_status_of(status);
  ::kill(pid, SIGTERM);
  if (wait_until(Clock::now() + std::chrono::seconds(1))) return exit_status_of(status);
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return exit_status_of(status);
}

}  // namespace mirn::remote
