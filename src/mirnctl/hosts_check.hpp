#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/upper/hosts.hpp"
#include "mirnctl/cli.hpp"

namespace mirnctl {

// What loading a hosts file did: the lines the loader skipped, as `LineError` values (path, line number,
// reason), and the names it took.
struct HostsReport {
  std::vector<mirn::upper::hosts::HostMapError> skipped;
  mirn::upper::hosts::HostMap map;
};

// Loads the file with the library's loader and turns the events it logs into a report. A file that is
// missing or cannot be read (or is not UTF-8) gives `ReadFailed` with the path and the reason.
std::expected<HostsReport, mirn::upper::hosts::HostMapError> check_hosts_file(
    const std::filesystem::path& path);

// The number of fields the loader sees in a trimmed line: runs of Unicode white space separate them.
std::size_t count_fields(std::string_view line);

// `text` with control characters written as escapes (\xHH for bytes below 0x20, DEL and bytes that are
// not UTF-8, \u{HH} for the C1 controls), so that a hosts file cannot drive the terminal it is checked on.
std::string printable(std::string_view text);

// `mirnctl hosts check [FILE]`: prints every skipped line and a summary of the names loaded on standard
// output; status 0 when no line was skipped, 1 otherwise or when the file cannot be read.
int run_hosts_check(const HostsCheck& command);

}  // namespace mirnctl
