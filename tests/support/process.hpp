#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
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

// Starts a program with arguments (argv[0] is the program path) in the background, with standard input
// from /dev/null and its output and errors appended to the two files; its pid, or why it did not start.
std::expected<pid_t, std::string> start_background(const std::vector<std::string>& argv,
                                                   const std::filesystem::path& out,
                                                   const std::filesystem::path& err);

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// Runs a program with arguments (argv[0] is the program path) and collects what it prints.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace support
