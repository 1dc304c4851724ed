#include "mirnctl/hosts_check.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iostream>
#include <optional>

#include <fmt/format.h>

#include "mirn/log.hpp"
#include "mirn/os_error.hpp"
#include "mirn/utf8.hpp"

namespace mirnctl {
namespace {

namespace hosts = mirn::upper::hosts;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

std::size_t line_number(const mirn::log::Record& record) {
  const auto text = record.field("line");
  std::size_t number = 0;
  if (text) std::from_chars(text->data(), text->data() + text->size(), number);
  return number;
}

std::string plural(std::size_t n, std::string_view word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

}  // namespace

std::size_t count_fields(std::string_view line) {
  std::size_t count = 0;
  bool in_field = false;
  for (std::size_t pos = 0; pos < line.size();) {
    const auto decoded = mirn::utf8::decode(line, pos);
    const bool space = decoded && is_white_space(decoded->code_point);
    if (!space && !in_field) ++count;
    in_field = !space;
    pos += decoded ? decoded->length : 1;
  }
  return count;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = mirn::utf8::decode(text, pos);
    if (!decoded) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
      ++pos;
      continue;
    }
    const char32_t c = decoded->code_point;
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else if (c >= 0x80 && c <= 0x9f) {
      out += fmt::format("\\u{{{:02x}}}", static_cast<unsigned>(c));
    } else {
      out.append(text.substr(pos, decoded->length));
    }
    pos += decoded->length;
  }
  return out;
}

std::expected<HostsReport, hosts::HostMapError> check_hosts_file(const std::filesystem::path& path) {
  HostsReport report;
  std::vector<mirn::log::Record> records;
  {
    const mirn::log::Capture capture;
    report.map = hosts::HostMap::load_hosts_file(path);
    records = capture.records(hosts::log_target);
  }

  const std::string shown_path = path.native();
  for (const auto& record : records) {
    if (record.message == "No hosts file found, skipping") {
      return std::unexpected(hosts::HostMapError::read_failed(path, mirn::os_error_text(ENOENT)));
    }
    if (record.message == "Failed to read hosts file") {
      return std::unexpected(
          hosts::HostMapError::read_failed(path, record.field("error").value_or("unknown error")));
    }
    if (record.message == "Expected 'hostname npub', skipping") {
      const std::size_t fields = count_fields(record.field("content").value_or(""));
      report.skipped.push_back(hosts::HostMapError::line_error(
          shown_path, line_number(record),
          fmt::format("expected 'hostname npub', found {}", plural(fields, "field"))));
    } else if (record.message == "Skipping invalid hosts file entry") {
      report.skipped.push_back(hosts::HostMapError::line_error(shown_path, line_number(record),
                                                               record.field("error").value_or("")));
    }
  }
  return report;
}

int run_hosts_check(const HostsCheck& command) {
  const auto report = check_hosts_file(command.file);
  if (!report) {
    std::cerr << "error: " << printable(report.error().message()) << '\n' << std::flush;
    return 1;
  }

  std::string out;
  for (const auto& error : report->skipped) out += printable(error.message()) + '\n';
  const auto& names = report->map.by_name();
  out += fmt::format("{}: {} loaded, {} skipped\n", printable(command.file.native()),
                     plural(names.size(), "hostname"), plural(report->skipped.size(), "line"));
  std::size_t width = 0;
  for (const auto& [name, npub] : names) width = std::max(width, name.size());
  // Hostnames passed the hostname rules and npubs decoded, so both are plain ASCII letters and digits.
  for (const auto& [name, npub] : names) out += fmt::format("  {:<{}}  {}\n", name, width, npub);
  std::cout << out << std::flush;
  return report->skipped.empty() ? 0 : 1;
}

}  // namespace mirnctl
