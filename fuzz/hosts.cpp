// The hosts-file parser on any content, with a log capture attached: never crashes, every name it keeps
// is a valid hostname found again in any case, every npub decodes, every skipped line reaches the
// observer once, in order, with a reason, and every log record reads back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mirn/identity/encoding.hpp"
#include "mirn/log.hpp"
#include "mirn/upper/hosts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace hosts = mirn::upper::hosts;
  mirn::log::Capture capture;
  std::size_t issues = 0;
  std::size_t last_line = 0;
  const auto map =
      hosts::HostMap::parse_hosts_text(text, "/etc/mirn/hosts", [&](const hosts::LineIssue& issue) {
        if (issue.line <= last_line) __builtin_trap();
        last_line = issue.line;
        if (issue.reason().empty()) __builtin_trap();
        if (issue.kind == hosts::LineIssue::Kind::InvalidEntry && !issue.error) __builtin_trap();
        if (issue.content.data() < text.data() ||
            issue.content.data() + issue.content.size() > text.data() + text.size())
          __builtin_trap();
        ++issues;
      });
  for (const auto& [name, npub] : map.by_name()) {
    if (!hosts::validate_hostname(name)) __builtin_trap();
    std::string upper = name;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (map.lookup_npub(upper) != npub) __builtin_trap();
    if (!mirn::identity::decode_npub(npub)) __builtin_trap();
  }
  std::size_t skipped_records = 0;
  for (const auto& record : capture.records()) {
    if (record.target != hosts::log_target) __builtin_trap();
    if (record.field("path") != "/etc/mirn/hosts") __builtin_trap();
    const std::string& m = record.message;
    if (m == "Expected 'hostname npub', skipping" || m == "Skipping invalid hosts file entry" ||
        m == "Skipping hosts file line that is not valid UTF-8") {
      ++skipped_records;
    } else if (m != "Loaded hosts file") {
      __builtin_trap();
    }
  }
  if (skipped_records != issues) __builtin_trap();
  return 0;
}
