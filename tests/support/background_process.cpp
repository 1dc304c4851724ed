#include "support/background_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/process.hpp"

extern char** environ;

namespace support {

BackgroundProcess::BackgroundProcess(std::vector<std::string> argv, const std::filesystem::path& log_dir) {
  const std::string name = std::filesystem::path(argv.at(0)).filename();
  const std::filesystem::path out = log_dir / (name + ".out");
  err_ = log_dir / (name + ".err");
  std::vector<char*> argp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const int rc = ::posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
}

BackgroundProcess::~BackgroundProcess() {
  stop();
}

bool BackgroundProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

void BackgroundProcess::stop() {
  if (!running()) return;
  (void)stop_child(pid_, SIGTERM, std::chrono::seconds(5));
  pid_ = -1;
}

std::string BackgroundProcess::errors() const {
  std::ifstream in(err_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace support
