// The hosts-file parser on any content, with a log capture attached: never crashes, every name it keeps
// is a valid hostname found again in any case, every npub decodes, and every log record reads back.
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
  mirn::log::Capture capture;
  const auto map = mirn::upper::hosts::HostMap::parse_hosts_text(text, "/etc/mirn/hosts");
  for (const auto& [name, npub] : map.by_name()) {
    if (!mirn::upper::hosts::validate_hostname(name)) __builtin_trap();
    std::string upper = name;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (map.lookup_npub(upper) != npub) __builtin_trap();
    if (!mirn::identity::decode_npub(npub)) __builtin_trap();
  }
  for (const auto& record : capture.records()) {
    if (record.target != mirn::upper::hosts::log_target) __builtin_trap();
    if (record.field("path") != "/etc/mirn/hosts") __builtin_trap();
    const std::string& m = record.message;
    if (m != "Failed to read hosts file" && m != "Expected 'hostname npub', skipping" &&
        m != "Skipping invalid hosts file entry" && m != "Loaded hosts file") {
      __builtin_trap();
    }
  }
  return 0;
}
