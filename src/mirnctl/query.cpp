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
  auto out = mirn::response_text::pretty_payload(*line);
  if (!out) return fail(out.error());
  *out += '\n';
  if (!write_all(STDOUT_FILENO, *out)) return 1;  // the reader went away; nothing more to say
  return 0;
}

}  // namespace mirnctl
