#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "mirn/fd.hpp"

// A program run beside ours with its standard streams connected to us: the ssh child of a remote link.
namespace mirn::remote {

struct Child {
  pid_t pid = -1;
  UniqueFd input;   // its standard input (a stream socket we write to)
  UniqueFd output;  // its standard output (a stream socket we read from)
  UniqueFd errors;  // its standard error (a pipe we read from)
};

// Starts argv[0] (looked up on PATH when it has no slash) with the arguments, without a shell, with
// default signal handling and an empty signal mask. Our ends of its streams are close-on-exec. The
// error is the error number (ENOENT: no such program).
std::expected<Child, int> spawn_child(const std::vector<std::string>& argv);

// Waits up to `grace` for the child to end, then sends SIGTERM and, a second later, SIGKILL. Returns
// its exit status, or 128 + the signal that ended it.
int reap_child(pid_t pid, std::chrono::milliseconds grace);

// The exit status as the shell reports it: the code, or 128 + the signal.
int exit_status_of(int wait_status);

}  // namespace mirn::remote
