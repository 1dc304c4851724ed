#include "mirn/remote/host_url.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "mirn/visible_text.hpp"

namespace mirn::remote {
namespace {

constexpr std::string_view unix_prefix = "unix://";
constexpr std::string_view ssh_prefix = "ssh://";

// Callers pass the whole URL, not the piece at fault, so that the message can show what the user
// typed.
std::unexpected<HostUrlError> error(HostUrlError::Kind kind, std::string_view url) {
  return std::unexpected(HostUrlError{kind, std::string(url)});
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded; nothing when an escape is broken or stands for NUL (no path or name holds one).
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%2" at the end has i + 2 equal to the size and is
    // refused, while "%20" just fits.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, the '/'. The decoded byte is not looked at again, so "%2541"
    // becomes "%41" and not "A".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

bool is_ipv6_char(char c) {
  return hex_value(c) >= 0 || c == ':' || c == '.';
}

}  // namespace

std::string HostUrlError::message() const {
  const char* why = "";
  switch (kind) {
    case Kind::UnknownScheme:
      why = "expected unix:///PATH or ssh://[USER@]HOST[:PORT][/PATH]";
      break;
    case Kind::RelativePath:
      why = "a unix URL names an absolute socket path (unix:///PATH)";
      break;
    case Kind::EmptyHost:
      why = "no host name";
      break;
    case Kind::BadHost:
      why =
          "the host name may hold letters, digits, '.', '-' and '_' (an IPv6 address in brackets) and must "
          "not start with '-'";
      break;
    case Kind::BadUser:
      why = "the user name must not be empty, start with '-' or hold blanks or control characters";
      break;
    case Kind::BadPort:
      why = "the port must be a number from 1 to 65535";
      break;
    case Kind::BadEscape:
      why = "'%' must be followed by two hexadecimal digits (and not stand for NUL)";
      break;
  }
  // The URL may hold control characters, since a refused one is quoted too; visible_text makes
  // them printable.
  return fmt::format("invalid host URL '{}': {}", visible_text::show(url), why);
}

std::expected<HostUrl, HostUrlError> parse_host_url(std::string_view text) {
  if (text.starts_with(unix_prefix)) {
    const auto path = percent_decode(text.substr(unix_prefix.size()));
    if (!path) return error(HostUrlError::Kind::BadEscape, text);
    if (!path->starts_with('/')) return error(HostUrlError::Kind::RelativePath, text);
    return HostUrl{.scheme = HostUrl::Scheme::Unix, .socket = std::filesystem::path(*path)};
  }
  if (!text.starts_with(ssh_prefix)) return error(HostUrlError::Kind::UnknownScheme, text);

  HostUrl url{.scheme = HostUrl::Scheme::Ssh};
  std::string_view rest = text.substr(ssh_prefix.size());
  const auto slash = rest.find('/');
  // Without a slash the position is npos, and substr then takes all of the rest as the authority.
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    const auto path = percent_decode(rest.substr(slash));
    if (!path) return error(HostUrlError::Kind::BadEscape, text);
    // "ssh://host/" names no socket: the remote end finds its default.
    if (*path != "/") url.socket = std::filesystem::path(*path);
  }

  // The last '@' ends the user: a user name may hold one, a host name never does.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto user = percent_decode(authority.substr(0, at));
    if (!user) return error(HostUrlError::Kind::BadEscape, text);
    // Tested on the decoded name, so "%2Droot" is refused like "-root". The cast to unsigned
    // matters where char is signed: bytes of 0x80 and up would be negative there and count as
    // control characters.
    const bool bad = user->empty() || user->starts_with('-') ||
                     std::any_of(user->begin(), user->end(),
                                 [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; });
    if (bad) return error(HostUrlError::Kind::BadUser, text);
    url.user = *user;
    authority.remove_prefix(at + 1);
  }

  std::string_view port_text;
  bool has_port = false;
  // An IPv6 address holds colons itself, so the port's colon is looked for only after the bracket:
  // "[::1]:22" gives the host "::1" and the port text "22".
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return error(HostUrlError::Kind::BadHost, text);
    const std::string_view address = authority.substr(1, close - 1);
    if (address.empty()) return error(HostUrlError::Kind::EmptyHost, text);
    // Only the characters are checked, not the form of the address: "[1:2]" passes here and is
    // left for ssh to judge.
    if (!std::all_of(address.begin(), address.end(), is_ipv6_char)) {
      return error(HostUrlError::Kind::BadHost, text);
    }
    url.host = address;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return error(HostUrlError::Kind::BadHost, text);
      has_port = true;
      port_text = after.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty()) return error(HostUrlError::Kind::EmptyHost, text);
    // ssh_argv puts the host before its "--", where a leading '-' would make ssh read it as an
    // option. The host is not decoded, so a '%' in it is a bad character.
    if (host.starts_with('-') || !std::all_of(host.begin(), host.end(), is_name_char)) {
      return error(HostUrlError::Kind::BadHost, text);
    }
    url.host = host;
    if (colon != std::string_view::npos) {
      // Noted apart from the text, so that "host:" is a bad port and not the same as "host".
      has_port = true;
      port_text = authority.substr(colon + 1);
    }
  }
  if (has_port) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // from_chars stops at the first character that is no digit, so the end must be reached: "22x"
    // and "22:3" fail there. 70000 fits an unsigned and is caught by the range; a number too big
    // even for that sets ec.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port_text.empty() || value == 0 ||
        value > 65535) {
      return error(HostUrlError::Kind::BadPort, text);
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  return url;
}

}  // namespace mirn::remote
