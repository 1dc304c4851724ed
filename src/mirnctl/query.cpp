#include "mirnctl/query.hpp"

#include <cerrno>
#include <unistd.h>

#include <string>

#include <fmt/format.h>

#include "mirn/control.hpp"
#include "mirn/fd.hpp"
#include "mirn/os_error.hpp"

namespace mirnctl {

int fail(std::string_view text) {
  std::string line = "error: ";
  line += text;
  line += '\n';
  (void)mirn::write_all(STDERR_FILENO, line);  // nowhere left to report a failure to
  return 1;
}

int output_failure(int error_number) {
  // A reader that went away (only seen as EPIPE when SIGPIPE is ignored) ends the run quietly, as Unix
  // tools do; any other failure means the output is incomplete, and says so.
  if (error_number == EPIPE) return 1;
  return fail(fmt::format("cannot write to standard output: {}", mirn::os_error_text(error_number)));
}

int print(std::string_view text) {
  if (const auto written = mirn::write_all(STDOUT_FILENO, text); !written) return output_failure(written.error());
  return 0;
}

int query_and_print(const std::filesystem::path& socket, std::string_view request,
                    mirn::response_text::Layout layout) {
  const auto line = mirn::control::exchange(socket, request);
  if (!line) return fail(line.error().message);
  // Pieces go out as they are written; the final line feed only after the whole payload.
  int write_error = 0;
  const auto written = mirn::response_text::write_payload(*line, layout, [&](std::string_view piece) {
    const auto result = mirn::write_all(STDOUT_FILENO, piece);
    if (!result) write_error = result.error();
    return result.has_value();
  });
  if (!written) return fail(written.error());
  if (!*written) return output_failure(write_error);
  return print("\n");
}

}  // namespace mirnctl
