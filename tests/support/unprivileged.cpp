/*
 * Runs a callback in a forked child with reduced rights and brings its text back through a pipe;
 * changes the callback makes in memory stay in the child.
 */
#include "support/unprivileged.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

std::optional<std::string> run_without_access(const std::filesystem::path& socket,
                                              const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group goes first, because setgid would fail once the root uid is given up.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    if (::geteuid() != 0) ::chmod(socket.c_str(), 0);
    const std::string text = body();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    // _exit skips the exit handlers and buffered output inherited from the test program.
    _exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  // Reading to the end before waitpid keeps a child with a full pipe from blocking forever.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace support
