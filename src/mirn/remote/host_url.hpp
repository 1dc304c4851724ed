#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Where a node is: its control socket on this machine, or a machine reached with the system's ssh.
namespace mirn::remote {

// `unix:///path/to/control.sock`, or `ssh://[user@]host[:port][/path/to/control.sock]`. Percent escapes
// (%20 for a blank) are decoded in the user and the path.
struct HostUrl {
  enum class Scheme { Unix, Ssh };
  Scheme scheme = Scheme::Unix;
  std::optional<std::string> user;              // ssh only
  std::string host;                             // ssh only; an IPv6 address without its brackets
  std::optional<std::uint16_t> port;            // ssh only
  std::optional<std::filesystem::path> socket;  // unix: always; ssh: the remote socket, when named

  bool operator==(const HostUrl&) const = default;
};

struct HostUrlError {
  enum class Kind {
    UnknownScheme,  // neither unix:// nor ssh://
    RelativePath,   // unix:// without an absolute path
    EmptyHost,
    BadHost,    // a character no host name has, or a leading '-'
    BadUser,    // empty, a leading '-', blanks or controls
    BadPort,    // not a number from 1 to 65535
    BadEscape,  // '%' not followed by two hexadecimal digits, or an escaped NUL
  };
  Kind kind;
  std::string url;  // as given

  // "invalid host URL 'URL': WHY"; the URL shown through visible_text.
  std::string message() const;
};

std::expected<HostUrl, HostUrlError> parse_host_url(std::string_view text);

}  // namespace mirn::remote
