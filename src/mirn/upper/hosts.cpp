#include "mirn/upper/hosts.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <vector>

#include <fmt/format.h>

#include "mirn/fd.hpp"
#include "mirn/identity/encoding.hpp"
#include "mirn/log.hpp"
#include "mirn/os_error.hpp"
#include "mirn/utf8.hpp"

namespace mirn::upper::hosts {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_hostname_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Unicode White_Space.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

// The fields of a line of valid UTF-8, split at runs of white space (none at either end).
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < line.size()) {
    const auto decoded = utf8::decode(line, pos);
    const std::size_t length = decoded ? decoded->length : 1;
    const bool space = decoded && is_white_space(decoded->code_point);
    if (space && start != std::string_view::npos) {
      fields.push_back(line.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += length;
  }
  if (start != std::string_view::npos) fields.push_back(line.substr(start));
  return fields;
}

// The line without leading and trailing white space.
std::string_view trim(std::string_view line) {
  const auto fields = split_fields(line);
  if (fields.empty()) return {};
  const auto begin = static_cast<std::size_t>(fields.front().data() - line.data());
  const auto end = static_cast<std::size_t>(fields.back().data() + fields.back().size() - line.data());
  return line.substr(begin, end - begin);
}

// The whole file, or the error number.
std::expected<std::string, int> read_text(const std::filesystem::path& path) {
  const auto fd = open_fd(path.c_str(), O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

HostMapError HostMapError::invalid_hostname(std::string_view hostname, std::string_view reason) {
  return {Kind::InvalidHostname, std::string(hostname), std::string(reason)};
}
HostMapError HostMapError::invalid_npub(std::string_view npub, const identity::IdentityError& error) {
  return {Kind::InvalidNpub, std::string(npub), error.message()};
}
HostMapError HostMapError::read_failed(const std::filesystem::path& path, std::string_view system_error) {
  return {Kind::ReadFailed, path.native(), std::string(system_error)};
}
HostMapError HostMapError::line_error(std::string_view first, std::size_t number, std::string_view second) {
  return {Kind::LineError, std::string(first), std::string(second), number};
}

std::string HostMapError::message() const {
  switch (kind_) {
    case Kind::InvalidHostname:
      return fmt::format("invalid hostname '{}': {}", subject_, detail_);
    case Kind::InvalidNpub:
      return fmt::format("invalid npub '{}': {}", subject_, detail_);
    case Kind::ReadFailed:
      return fmt::format("I/O error reading {}: {}", subject_, detail_);
    case Kind::LineError:
      return fmt::format("{}:{}: {}", subject_, number_, detail_);
  }
  return {};
}

std::expected<void, HostMapError> validate_hostname(std::string_view hostname) {
  const auto reject = [&](std::string_view reason) {
    return std::unexpected(HostMapError::invalid_hostname(hostname, reason));
  };
  if (hostname.empty()) return reject("empty hostname");
  if (hostname.size() > max_hostname_length) return reject("exceeds 63 characters");
  if (ascii_lower(hostname.substr(0, 5)) == "npub1") {
    return reject("must not start with 'npub1' (ambiguous with npub resolution)");
  }
  if (hostname.front() == '-') return reject("must not start with a hyphen");
  if (hostname.back() == '-') return reject("must not end with a hyphen");
  for (std::size_t pos = 0; pos < hostname.size(); ++pos) {
    if (is_hostname_char(hostname[pos])) continue;
    // Name the whole character; a byte that does not start valid UTF-8 shows as U+FFFD.
    const auto decoded = utf8::decode(hostname, pos);
    const std::string_view shown = decoded ? hostname.substr(pos, decoded->length) : "\xef\xbf\xbd";
    return reject(fmt::format("invalid character '{}'", shown));
  }
  return {};
}

std::expected<void, HostMapError> HostMap::insert(std::string_view hostname, std::string_view npub) {
  if (auto valid = validate_hostname(hostname); !valid) return std::unexpected(valid.error());
  const auto key = identity::decode_npub(npub);
  if (!key) return std::unexpected(HostMapError::invalid_npub(npub, key.error()));
  std::string name = ascii_lower(hostname);
  by_addr_.insert_or_assign(identity::NodeAddr::from_pubkey(*key), name);
  by_name_.insert_or_assign(std::move(name), std::string(npub));
  return {};
}

std::optional<std::string> HostMap::lookup_npub(std::string_view hostname) const {
  const auto it = by_name_.find(ascii_lower(hostname));
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

HostMap HostMap::load_hosts_file(const std::filesystem::path& path) {
  const auto text = read_text(path);
  if (!text && text.error() == ENOENT) {
    log::event(log_target, spdlog::level::debug, "No hosts file found, skipping", {{"path", path.native()}});
    return {};
  }
  if (!text) {
    log::event(log_target, spdlog::level::warn, "Failed to read hosts file",
               {{"path", path.native()}, {"error", os_error_text(text.error())}});
    return {};
  }
  return parse_hosts_text(*text, path);
}

HostMap HostMap::parse_hosts_text(std::string_view content, const std::filesystem::path& path) {
  HostMap map;
  const std::string shown_path = path.native();
  if (!utf8::is_valid(content)) {
    log::event(log_target, spdlog::level::warn, "Failed to read hosts file",
               {{"path", shown_path}, {"error", "stream did not contain valid UTF-8"}});
    return map;
  }

  std::size_t line_number = 0;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    ++line_number;
    if (end < content.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string_view trimmed = trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const auto fields = split_fields(trimmed);
    if (fields.size() != 2) {
      log::event(log_target, spdlog::level::warn, "Expected 'hostname npub', skipping",
                 {{"path", shown_path}, {"line", line_number}, {"content", trimmed}});
      continue;
    }
    if (auto inserted = map.insert(fields[0], fields[1]); !inserted) {
      log::event(log_target, spdlog::level::warn, "Skipping invalid hosts file entry",
                 {{"path", shown_path}, {"line", line_number}, {"error", inserted.error().message()}});
    }
  }

  if (!map.by_name_.empty()) {
    log::event(log_target, spdlog::level::info, "Loaded hosts file",
               {{"path", shown_path}, {"count", map.by_name_.size()}});
  }
  return map;
}

}  // namespace mirn::upper::hosts
