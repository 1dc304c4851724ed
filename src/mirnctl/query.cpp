#include "mirnctl/query.hpp"

#include <cerrno>
#include <unistd.h>

#include <string>

#include "mirn/control.hpp"
#include "mirn/response_text.hpp"

namespace mirnctl {
namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int fail(std::string_view text) {
  std::string line = "error: ";
  line += text;
  line += '\n';
  (void)write_all(STDERR_FILENO, line);
  return 1;
}

int query_and_print(const std::filesystem::path& socket, std::string_view request) {
  const auto line = mirn::control::exchange(socket, request);
  if (!line) return fail(line.error().message);
  // Pieces go out as they are written; the final line feed only after the whole payload.
  const auto written = mirn::response_text::write_pretty_payload(
      *line, [](std::string_view piece) { return write_all(STDOUT_FILENO, piece); });
  if (!written) return fail(written.error());
  if (!*written || !write_all(STDOUT_FILENO, "\n")) return 1;  // the reader went away; nothing more to say
  return 0;
}

}  // namespace mirnctl
