#include "mirnctl/hosts_check.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "mirn/fd.hpp"
#include "mirn/upper/hosts.hpp"
#include "mirn/visible_text.hpp"
#include "mirnctl/query.hpp"

namespace mirnctl {
namespace {

namespace hosts = mirn::upper::hosts;

std::string plural(std::size_t n, std::string_view word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

// Standard output in pieces of about 64 KiB, so a report on millions of bad lines is never held whole.
// The first failing write is kept and ends the output.
class Output {
 public:
  void add(std::string_view text) {
    if (failure_ != 0) return;
    buffer_ += text;
    if (buffer_.size() >= 65536) flush();
  }
  void flush() {
    if (failure_ != 0 || buffer_.empty()) return;
    if (auto written = mirn::write_all(STDOUT_FILENO, buffer_); !written) failure_ = written.error();
    buffer_.clear();
  }
  int failure() const { return failure_; }

 private:
  std::string buffer_;
  int failure_ = 0;
};

}  // namespace

int run_hosts_check(const HostsCheck& command) {
  Output out;
  const std::string shown_path = mirn::visible_text::show(command.file.native());
  const auto loaded = hosts::HostMap::load(command.file, [&](const hosts::LineIssue& issue) {
    // Only an entry's error quotes the file's text; the other reasons are fixed texts.
    const std::string reason = issue.kind == hosts::LineIssue::Kind::InvalidEntry
                                   ? mirn::visible_text::show(issue.reason())
                                   : issue.reason();
    out.add(hosts::HostMapError::line_error(shown_path, issue.line, reason).message());
    out.add("\n");
  });
  if (loaded.read_error) return fail(loaded.read_error->message());

  const auto& names = loaded.map.by_name();
  out.add(fmt::format("{}: {} loaded, {} skipped\n", shown_path, plural(names.size(), "hostname"),
                      plural(loaded.skipped_lines, "line")));
  std::size_t width = 0;
  for (const auto& [name, npub] : names) width = std::max(width, name.size());
  // Hostnames passed the hostname rules and npubs decoded, so both are plain ASCII letters and digits.
  for (const auto& [name, npub] : names) out.add(fmt::format("  {:<{}}  {}\n", name, width, npub));
  out.flush();
  if (out.failure() != 0) return output_failure(out.failure());
  return loaded.skipped_lines == 0 ? 0 : 1;
}

}  // namespace mirnctl
