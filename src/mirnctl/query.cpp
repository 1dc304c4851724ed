#include "mirnctl/query.hpp"

#include <cerrno>
#include <unistd.h>

#include <string>

#include <fmt/format.h>

#include "mirn/control.hpp"
#include "mirn/fd.hpp"
#include "mirn/os_error.hpp"
#include "mirn/visible_text.hpp"
#include "mirnctl/node.hpp"

namespace mirnctl {

namespace {

// Each line goes through visible_text, whatever its source: no byte of a path, an argument or an
// answer quoted in a message can reach the terminal as a control sequence. The line breaks between a
// text and its hints stay. The parts quoted from outside are cut already; the wider limit here keeps a
// line that quotes several of them whole.
void print_lines(std::string_view prefix, std::string_view text) {
  std::string out(prefix);
  for (;;) {
    const auto end = text.find('\n');
    out += mirn::visible_text::show(text.substr(0, end), 4 * mirn::visible_text::default_limit);
    out += '\n';
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  (void)mirn::write_all(STDERR_FILENO, out);  // nowhere left to report a failure to
}

}  // namespace

int fail(std::string_view text) {
  print_lines("error: ", text);
  return 1;
}

void warn(std::string_view text) {
  print_lines("warning: ", text);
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

int query_and_print(Node& node, std::string_view request, mirn::response_text::Layout layout,
                    mirn::remote::Service service) {
  const auto line = node.exchange(service, request);
  if (!line) return fail(line.error().message);
  return print_answer(*line, layout);
}

int print_answer(const std::string& line, mirn::response_text::Layout layout) {
  // Pieces go out as they are written; the final line feed only after the whole payload.
  int write_error = 0;
  const auto written = mirn::response_text::write_payload(line, layout, [&](std::string_view piece) {
    const auto result = mirn::write_all(STDOUT_FILENO, piece);
    if (!result) write_error = result.error();
    return result.has_value();
  });
  if (!written) return fail(written.error());
  if (!*written) return output_failure(write_error);
  return print("\n");
}

}  // namespace mirnctl
