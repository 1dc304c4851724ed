#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

struct ProcessOptions {
  // Variables to set (a value) or remove (nothing) on top of the test's own environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string input;                    // written to standard input, which is then closed
  std::optional<std::filesystem::path> cwd;
  std::chrono::seconds timeout{30};     // the process is killed after this
};

// Stops a child process with the signal and reaps it, with SIGKILL after `grace`; returns its exit
// status (128 + signal when killed).
int stop_child(pid_t pid, int signal_number, std::chrono::milliseconds grace);

// Runs a program with arguments (argv[0] is the program path) and collects what it prints.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace support
