#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "mirn/identity/error.hpp"

// The node's key files: "mirn.key" (the nsec, readable by its owner only) and "mirn.pub" (the npub).
namespace mirn::config {

// The error type of the config module; each value renders one fixed text.
class ConfigError {
 public:
  enum class Kind {
    ConfigRead,      // "failed to read config file {path}: {system error}"
    ConfigParse,     // "failed to parse config file {path}: {reader error}"
    KeyFileEmpty,    // "key file is empty: {path}"
    KeyFileWrite,    // "failed to write key file {path}: {system error}"
    IdentityFailed,  // "identity error: {identity error}"
  };

  static ConfigError config_read(const std::filesystem::path& path, std::string_view system_error);
  static ConfigError config_parse(const std::filesystem::path& path, std::string_view reader_error);
  static ConfigError key_file_empty(const std::filesystem::path& path);
  static ConfigError key_file_write(const std::filesystem::path& path, std::string_view system_error);
  static ConfigError identity_failed(const identity::IdentityError& error);

  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  // The system error, the reader's error or the identity error's text.
  const std::string& detail() const { return detail_; }

  std::string message() const;

 private:
  ConfigError(Kind kind, std::filesystem::path path, std::string detail)
      : kind_(kind), path_(std::move(path)), detail_(std::move(detail)) {}

  Kind kind_;
  std::filesystem::path path_;
  std::string detail_;
};

inline constexpr unsigned key_file_mode = 0600;
inline constexpr unsigned pub_file_mode = 0644;

// Both create the file with their mode if it is absent, truncate it if present, write the text and a
// line feed, and close it. A key file that exists with any permission bit beyond 0600 is narrowed to
// 0600 before the secret is written. A failed write leaves what was written in place.
std::expected<void, ConfigError> write_key_file(const std::filesystem::path& path, std::string_view nsec);
std::expected<void, ConfigError> write_pub_file(const std::filesystem::path& path, std::string_view npub);

}  // namespace mirn::config
