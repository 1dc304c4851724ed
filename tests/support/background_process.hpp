#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace support {

// A program started in the background with its standard output and error in files; the destructor stops
// it (SIGTERM, then SIGKILL after five seconds).
class BackgroundProcess {
 public:
  BackgroundProcess(std::vector<std::string> argv, const std::filesystem::path& log_dir);
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  ~BackgroundProcess();

  // False once the process has ended.
  bool running();
  void stop();
  // What it wrote to standard error so far.
  std::string errors() const;

 private:
  std::filesystem::path err_;
  pid_t pid_ = -1;
};

}  // namespace support
