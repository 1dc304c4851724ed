#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "mirn/fd.hpp"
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
    KeyDirLock,      // "cannot lock key directory {path}: {system error}"
  };

  static ConfigError config_read(const std::filesystem::path& path, std::string_view system_error);
  static ConfigError config_parse(const std::filesystem::path& path, std::string_view reader_error);
  static ConfigError key_file_empty(const std::filesystem::path& path);
  static ConfigError key_file_write(const std::filesystem::path& path, std::string_view system_error);
  static ConfigError identity_failed(const identity::IdentityError& error);
  static ConfigError key_dir_lock(const std::filesystem::path& path, std::string_view system_error);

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
inline constexpr std::string_view key_file_name = "mirn.key";
inline constexpr std::string_view pub_file_name = "mirn.pub";
// Held with flock while the key files are written, so that runs on one directory take turns and the
// pair on disk is always one identity. It stays in place: removing a lock file races with its users.
inline constexpr std::string_view lock_file_name = ".mirn.lock";
inline constexpr std::chrono::seconds lock_wait{10};

// The directory of the key files, open and locked against other writers of key files while this lives.
// Every name in it is reached through the open directory and no symbolic link at a name is followed,
// so what is checked is what is written.
class KeyDirectory {
 public:
  // Opens an existing directory and takes the lock, waiting at most `wait` for another holder.
  static std::expected<KeyDirectory, ConfigError> open_locked(const std::filesystem::path& dir,
                                                              std::chrono::milliseconds wait = lock_wait);

  const std::filesystem::path& path() const { return path_; }
  // The path of a name in the directory, as messages show it.
  std::filesystem::path path_of(std::string_view name) const { return path_ / name; }
  int fd() const { return dir_.get(); }

  // True when anything is at `name`, a dangling symbolic link included.
  bool holds(std::string_view name) const;
  // Nothing, or a regular file, is at `name`; anything else (a symbolic link, a FIFO, a directory, a
  // device) gives KeyFileWrite naming it, and a file written there would be refused too.
  std::expected<void, ConfigError> check_replaceable(std::string_view name) const;

 private:
  KeyDirectory(std::filesystem::path path, UniqueFd dir, UniqueFd lock)
      : path_(std::move(path)), dir_(std::move(dir)), lock_(std::move(lock)) {}

  std::filesystem::path path_;
  UniqueFd dir_;
  UniqueFd lock_;
};

// How a new file takes its name: only while the name is free, or replacing the regular file there.
enum class Placement { IfFree, Replace };

// Both write the text and a line feed to a new temporary file in the directory (created exclusively;
// the key file with mode 0600, the public key file with 0644 less the umask, or the mode of the file it
// replaces), sync it, move it to its name and sync the directory. A failure at any step leaves the old
// file as it was and removes the temporary file; the error is KeyFileWrite with the file's path.
std::expected<void, ConfigError> write_key_file(const KeyDirectory& dir, std::string_view nsec,
                                                Placement placement);
std::expected<void, ConfigError> write_pub_file(const KeyDirectory& dir, std::string_view npub,
                                                Placement placement);

}  // namespace mirn::config
