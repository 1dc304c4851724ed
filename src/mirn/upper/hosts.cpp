/*
 * Reads a hosts file into a map from hostname to npub, with a second map from node address to
 * name. The file is read whole under a size limit, then walked line by line, and each entry is
 * checked completely before either map changes. A bad line costs only itself: it is logged,
 * reported to the observer and passed over, while a failure to read the file ends the load with an
 * empty map and a read error. Names are folded to ASCII lower case both when stored and when
 * looked up, and the two must stay alike.
 */
#include "mirn/upper/hosts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "mirn/fd.hpp"
#include "mirn/identity/encoding.hpp"
#include "mirn/log.hpp"
#include "mirn/os_error.hpp"
#include "mirn/utf8.hpp"

namespace mirn::upper::hosts {
namespace {

// Changes only A to Z, whatever the locale, and leaves the bytes of UTF-8 characters alone.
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

// A line of valid UTF-8 seen as fields separated by runs of white space, in one pass and without
// allocating: a file of millions of lines is read at the speed of its bytes.
struct Fields {
  // Goes on counting past two, although only the first two fields are kept, so that the error can
  // tell how many there were.
  std::size_t count = 0;
  std::string_view first;
  std::string_view second;
  std::string_view trimmed;  // from the start of the first field to the end of the last
};

// The views point into `line` and live no longer than its text. For " a  b " the fields are a at 1
// and b at 4, and `trimmed` runs from 1 to 5, giving "a  b" with the inner blanks kept.
Fields split_fields(std::string_view line) {
  Fields out;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  std::size_t trimmed_begin = 0;
  std::size_t trimmed_end = 0;
  const auto end_field = [&](std::size_t end) {
    const std::string_view field = line.substr(start, end - start);
    if (out.count == 0) {
      out.first = field;
      trimmed_begin = start;
    } else if (out.count == 1) {
      out.second = field;
    }
    ++out.count;
    trimmed_end = end;
    // npos in `start` means that the scan is between fields; the loop relies on this to see where
    // the next one begins.
    start = std::string_view::npos;
  };
  while (pos < line.size()) {
    const auto c = static_cast<unsigned char>(line[pos]);
    bool space;
    std::size_t length = 1;
    if (c < 0x80) {
      space = (c >= 0x09 && c <= 0x0d) || c == 0x20;
    } else {
      const auto decoded = utf8::decode(line, pos);
      // A byte that does not decode counts as one byte of a field, so the scan moves on in any
      // case.
      length = decoded ? decoded->length : 1;
      space = decoded && is_white_space(decoded->code_point);
    }
    if (space && start != std::string_view::npos) {
      end_field(pos);
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += length;
  }
  // A field that reaches the end of the line has no white space behind it to close it.
  if (start != std::string_view::npos) end_field(line.size());
  // Without any field both marks are still 0 and `trimmed` is empty, which is how the caller knows
  // a blank line.
  out.trimmed = line.substr(trimmed_begin, trimmed_end - trimmed_begin);
  return out;
}

// Why a hosts file was not read: the error number (ENOENT: there is none) and the text to show.
struct ReadFailure {
  // 0 when the refusal comes from a check made here and not from a system call.
  int number;
  std::string reason;
};

// The whole file, if it is a regular file of at most `max_hosts_file_size` bytes.
std::expected<std::string, ReadFailure> read_text(const std::filesystem::path& path) {
  const auto os_failure = [](int number) {
    return std::unexpected(ReadFailure{number, os_error_text(number)});
  };
  // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
  const auto fd = open_fd(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return os_failure(fd.error());
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the file read even if the
  // path is replaced meanwhile.
  if (::fstat(fd->get(), &st) != 0) return os_failure(errno);
  // Opening a directory for reading succeeds, so it has to be caught here; it gets the system's
  // own error text.
  if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{0, "not a regular file"});
  // The shift turns bytes into whole MiB: 1048576 >> 20 is 1.
  const std::string too_large = fmt::format("larger than {} MiB", max_hosts_file_size >> 20);
  if (static_cast<std::size_t>(st.st_size) > max_hosts_file_size) {
    return std::unexpected(ReadFailure{0, too_large});
  }

  std::string text;
  // Only a hint to avoid regrowing; the loop reads to the end of the file, whatever size was
  // reported.
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (text.size() + static_cast<std::size_t>(n) > max_hosts_file_size) {
      // Refused before the piece is appended, so `text` never grows past the limit.
      return std::unexpected(ReadFailure{0, too_large});
    }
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
    case Kind::LineError: {
      // Written out by hand: hosts check renders one of these per skipped line, millions for a large
      // bad file.
      const fmt::format_int number(number_);
      std::string out;
      // The 3 stands for the ':' before the number and the ": " after it: "hosts", 12 and "bad"
      // take 5 + 2 + 3 + 3 = 13 bytes as hosts:12: bad.
      out.reserve(subject_.size() + number.size() + detail_.size() + 3);
      out.append(subject_).append(":").append(number.data(), number.size()).append(": ").append(detail_);
      return out;
    }
  }
  return {};
}

std::expected<void, HostMapError> validate_hostname(std::string_view hostname) {
  const auto reject = [&](std::string_view reason) {
    return std::unexpected(HostMapError::invalid_hostname(hostname, reason));
  };
  // Must come first, as front() and back() below are undefined on an empty view. The order also
  // decides which reason is given when several apply: "-a_" is refused for its hyphen, not for the
  // underscore.
  if (hostname.empty()) return reject("empty hostname");
  if (hostname.size() > max_hostname_length) return reject("exceeds 63 characters");
  // Folded first, so NPUB1 is refused as well. A name shorter than five characters just yields a
  // shorter piece.
  if (ascii_lower(hostname.substr(0, 5)) == "npub1") {
    return reject("must not start with 'npub1' (ambiguous with npub resolution)");
  }
  if (hostname.front() == '-') return reject("must not start with a hyphen");
  if (hostname.back() == '-') return reject("must not end with a hyphen");
  // Stepping by bytes is enough: the first byte outside the allowed ASCII set ends the loop, so
  // `pos` never stands inside a longer character.
  for (std::size_t pos = 0; pos < hostname.size(); ++pos) {
    if (is_hostname_char(hostname[pos])) continue;
    // Name the whole character; a byte that does not start valid UTF-8 shows as U+FFFD.
    const auto decoded = utf8::decode(hostname, pos);
    const std::string_view shown = decoded ? hostname.substr(pos, decoded->length) : "\xef\xbf\xbd";
    return reject(fmt::format("invalid character '{}'", shown));
  }
  return {};
}

// Both arguments are checked before either map is touched, so a failed insert leaves the map as it
// was. A repeated hostname takes the new npub; with two names for one npub both can be looked up,
// but the address keeps the later name.
std::expected<void, HostMapError> HostMap::insert(std::string_view hostname, std::string_view npub) {
  if (auto valid = validate_hostname(hostname); !valid) return std::unexpected(valid.error());
  const auto key = identity::decode_npub(npub);
  if (!key) return std::unexpected(HostMapError::invalid_npub(npub, key.error()));
  std::string name = ascii_lower(hostname);
  // Copies the name, so it has to stand before the next line, which moves it away.
  by_addr_.insert_or_assign(identity::NodeAddr::from_pubkey(*key), name);
  by_name_.insert_or_assign(std::move(name), std::string(npub));
  return {};
}

std::optional<std::string> HostMap::lookup_npub(std::string_view hostname) const {
  // The name is not validated; one that could never be inserted is simply not found.
  const auto it = by_name_.find(ascii_lower(hostname));
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

std::string LineIssue::reason() const {
  switch (kind) {
    case Kind::NotUtf8:
      return "line is not valid UTF-8";
    case Kind::FieldCount: {
      std::string out = "expected 'hostname npub', found ";
      out += fmt::format_int(fields).c_str();
      // One field gives "found 1 field", three give "found 3 fields".
      out += fields == 1 ? " field" : " fields";
      return out;
    }
    case Kind::InvalidEntry:
      return error ? error->message() : std::string();
  }
  return {};
}

HostMap HostMap::load_hosts_file(const std::filesystem::path& path) {
  // The read error and the count of skipped lines are dropped here; a caller that must tell a
  // missing file from an empty one needs load.
  return load(path).map;
}

HostsLoad HostMap::load(const std::filesystem::path& path, const LineIssueObserver& on_issue) {
  HostsLoad result;
  const auto text = read_text(path);
  if (!text) {
    // Set for a missing file too; `file` tells the two cases apart. Absence is logged at debug
    // level and other failures as warnings.
    result.read_error = HostMapError::read_failed(path, text.error().reason);
    if (text.error().number == ENOENT) {
      result.file = HostsLoad::File::Missing;
      log::event(log_target, spdlog::level::debug, "No hosts file found, skipping",
                 {{"path", path.native()}});
    } else {
      result.file = HostsLoad::File::Unreadable;
      log::event(log_target, spdlog::level::warn, "Failed to read hosts file",
                 {{"path", path.native()}, {"error", text.error().reason}});
    }
    return result;
  }
  result.map = parse_hosts_text(*text, path, [&](const LineIssue& issue) {
    // Counted whether or not the caller passed an observer.
    ++result.skipped_lines;
    if (on_issue) on_issue(issue);
  });
  return result;
}

// `path` is used only in log records; nothing is read from it.
HostMap HostMap::parse_hosts_text(std::string_view content, const std::filesystem::path& path,
                                  const LineIssueObserver& on_issue) {
  HostMap map;
  const std::string shown_path = path.native();
  const auto skipped = [&](const LineIssue& issue) {
    if (on_issue) on_issue(issue);
  };

  std::size_t line_number = 0;
  std::size_t start = 0;
  // A last line without a line feed is still read, while a line feed at the very end starts no
  // further line: "a\n" is one line, as is "a".
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    // Counted before any line is passed over, so blank lines and comments are included and the
    // number matches what an editor shows.
    ++line_number;
    // Removes the '\r' of a CRLF ending only. One at the end of a file without a line feed stays,
    // and split_fields treats it as white space.
    if (end < content.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    // One line that is not UTF-8 (a Latin-1 comment, say) costs only that line.
    if (!utf8::is_valid(line)) {
      log::event(log_target, spdlog::level::warn, "Skipping hosts file line that is not valid UTF-8",
                 {{"path", shown_path}, {"line", line_number}});
      // `content` points into the text being parsed, which load releases when it returns; an
      // observer that keeps it longer must copy it.
      skipped({.kind = LineIssue::Kind::NotUtf8, .line = line_number, .content = line});
      continue;
    }
    const auto fields = split_fields(line);
    const std::string_view trimmed = fields.trimmed;
    // '#' marks a comment only at the start of a line. In "name npub # note" it counts as a field,
    // which makes four, and the line is refused below.
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (fields.count != 2) {
      log::event(log_target, spdlog::level::warn, "Expected 'hostname npub', skipping",
                 {{"path", shown_path}, {"line", line_number}, {"content", trimmed}});
      skipped({.kind = LineIssue::Kind::FieldCount,
               .line = line_number,
               .content = trimmed,
               .fields = fields.count});
      continue;
    }
    if (auto inserted = map.insert(fields.first, fields.second); !inserted) {
      log::event(log_target, spdlog::level::warn, "Skipping invalid hosts file entry",
                 {{"path", shown_path}, {"line", line_number}, {"error", inserted.error().message()}});
      // Reported after logging, because the error is moved into the issue here and its message is
      // needed above.
      skipped({.kind = LineIssue::Kind::InvalidEntry,
               .line = line_number,
               .content = trimmed,
               .error = std::move(inserted.error())});
    }
  }

  // The count is of distinct names, so repeated entries count once. A file that yields no entry
  // logs nothing here.
  if (!map.by_name_.empty()) {
    log::event(log_target, spdlog::level::info, "Loaded hosts file",
               {{"path", shown_path}, {"count", map.by_name_.size()}});
  }
  return map;
}

}  // namespace mirn::upper::hosts
