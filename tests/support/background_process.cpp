/*
 * Runs a helper program for as long as the object lives, with a positive pid_ marking a child not
 * yet known to have been reaped.
 */
#include "support/background_process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <stdexcept>

#include "support/process.hpp"

namespace support {

BackgroundProcess::BackgroundProcess(std::vector<std::string> argv, const std::filesystem::path& log_dir) {
  // For "/opt/bin/tool" the files are tool.out and tool.err; an empty argv throws here, before
  // anything starts.
  const std::string name = std::filesystem::path(argv.at(0)).filename();
  const std::filesystem::path out = log_dir / (name + ".out");
  err_ = log_dir / (name + ".err");
  auto started = start_background(argv, out, err_);
  if (!started) throw std::runtime_error(started.error());
  pid_ = *started;
}

BackgroundProcess::~BackgroundProcess() {
  stop();
}

bool BackgroundProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG keeps this from blocking, and clearing pid_ after the reap keeps stop() from
  // signalling a reused pid.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

void BackgroundProcess::stop() {
  if (!running()) return;
  (void)stop_child(pid_, SIGTERM, std::chrono::seconds(5));
  pid_ = -1;
}

std::string BackgroundProcess::errors() const {
  return read_file(err_);
}

}  // namespace support
