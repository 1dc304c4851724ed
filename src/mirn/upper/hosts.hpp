#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "mirn/identity/error.hpp"
#include "mirn/identity/node_addr.hpp"

// The hosts file: short hostnames for npubs, one "hostname npub" pair per line.
namespace mirn::upper::hosts {

// The logging target of this module.
inline constexpr std::string_view log_target = "mirn::upper::hosts";

// The error type of the hosts module; each value renders one fixed text.
class HostMapError {
 public:
  enum class Kind {
    InvalidHostname,  // "invalid hostname '{hostname}': {reason}"
    InvalidNpub,      // "invalid npub '{npub}': {identity error}"
    ReadFailed,       // "I/O error reading {path}: {system error}"
    LineError,        // "{text}:{number}: {text}"
  };

  static HostMapError invalid_hostname(std::string_view hostname, std::string_view reason);
  static HostMapError invalid_npub(std::string_view npub, const identity::IdentityError& error);
  static HostMapError read_failed(const std::filesystem::path& path, std::string_view system_error);
  static HostMapError line_error(std::string_view first, std::size_t number, std::string_view second);

  Kind kind() const { return kind_; }
  // The hostname, npub, path or first text as carried.
  const std::string& subject() const { return subject_; }
  // The reason, the identity error's text, the system error or the second text.
  const std::string& detail() const { return detail_; }
  std::size_t number() const { return number_; }

  std::string message() const;

 private:
  HostMapError(Kind kind, std::string subject, std::string detail, std::size_t number = 0)
      : kind_(kind), subject_(std::move(subject)), detail_(std::move(detail)), number_(number) {}

  Kind kind_;
  std::string subject_;
  std::string detail_;
  std::size_t number_;
};

inline constexpr std::size_t max_hostname_length = 63;

// A hosts file is a few lines per node; anything larger than this is not read (it would be a mistake,
// such as /dev/zero or a log file, and holding it costs memory).
inline constexpr std::size_t max_hosts_file_size = 16 << 20;

// A line the loader skipped, and why. The views point into the text being loaded and are valid only
// while the issue is handed to its observer.
struct LineIssue {
  enum class Kind {
    NotUtf8,       // the line's bytes are not UTF-8
    FieldCount,    // not exactly two fields
    InvalidEntry,  // two fields that `HostMap::insert` refused
  };
  Kind kind;
  std::size_t line;                   // numbered from 1, blank and comment lines included
  std::string_view content;           // the trimmed line (NotUtf8: the line as it is)
  std::size_t fields = 0;             // FieldCount: how many fields the line has
  std::optional<HostMapError> error;  // InvalidEntry: why insert refused it

  // "line is not valid UTF-8", "expected 'hostname npub', found 3 fields", or the entry's error text.
  std::string reason() const;
};

// Sees each skipped line as the loader finds it, in line order.
using LineIssueObserver = std::function<void(const LineIssue&)>;

// What loading a hosts file came to.
struct HostsLoad;

// A single label of ASCII letters, digits and inner hyphens, at most 63 bytes, not starting with
// "npub1" in any case. The first rule broken decides the reason (InvalidHostname).
std::expected<void, HostMapError> validate_hostname(std::string_view hostname);

// Hostnames and the npubs they stand for. Hostnames are kept in ASCII lower case; npubs as written.
class HostMap {
 public:
  // Never fails: a missing or unreadable file gives an empty map, bad lines are skipped. What happened
  // is reported through log events on the target "mirn::upper::hosts".
  static HostMap load_hosts_file(const std::filesystem::path& path);

  // The same, and what happened as values: the read failure if any, and every skipped line handed to
  // `on_issue` (each is logged too). A file that is not a regular file (a FIFO, a device) or is larger
  // than `max_hosts_file_size` is a read failure; it is never waited on nor read to its end.
  static HostsLoad load(const std::filesystem::path& path, const LineIssueObserver& on_issue = {});

  // Loads file content already read; `path` names the file in the log events.
  static HostMap parse_hosts_text(std::string_view text, const std::filesystem::path& path,
                                  const LineIssueObserver& on_issue = {});

  // Validates the hostname and decodes the npub; a later entry for a hostname or node replaces the
  // earlier one.
  std::expected<void, HostMapError> insert(std::string_view hostname, std::string_view npub);

  // Case-insensitive (A to Z only); no validation.
  std::optional<std::string> lookup_npub(std::string_view hostname) const;

  const std::map<std::string, std::string, std::less<>>& by_name() const { return by_name_; }
  const std::map<identity::NodeAddr, std::string>& by_addr() const { return by_addr_; }

 private:
  std::map<std::string, std::string, std::less<>> by_name_;
  std::map<identity::NodeAddr, std::string> by_addr_;
};

struct HostsLoad {
  enum class File {
    Read,        // the file was read; bad lines, if any, were skipped
    Missing,     // no file at the path: an empty map
    Unreadable,  // anything else that kept it from being read: an empty map
  };
  HostMap map;
  File file = File::Read;
  std::optional<HostMapError> read_error;  // ReadFailed with the path and the reason, unless Read
  std::size_t skipped_lines = 0;
};

}  // namespace mirn::upper::hosts
