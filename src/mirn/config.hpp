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

  // Syncs the directory, so that names given in it survive a crash. A failure is KeyFileWrite naming
  // the directory.
  std::expected<void, ConfigError> sync() const;

  // True when anything is at `name`, a dangling symbolic link included.
  bool holds(std::string_view name) const;

 private:
  KeyDirectory(std::filesystem::path path, UniqueFd dir, UniqueFd lock)
      : path_(std::move(path)), dir_(std::move(dir)), lock_(std::move(lock)) {}

  std::filesystem::path path_;
  UniqueFd dir_;
  UniqueFd lock_;
};

// How a new file takes its name: only while the name is free, or replacing the regular file there.
enum class Placement { IfFree, Replace };

// A key file written in full to a new temporary file in its directory (created exclusively) and synced,
// waiting to take its name. Writing every file of a pair before any takes its name means a full disk or
// a file size limit leaves the old pair as it was. Dropped without being placed, the temporary file is
// removed. It refers to its KeyDirectory, which must outlive it where it is (not moved).
class StagedFile {
 public:
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Renames the file to its name; IfFree fails with "File exists" when something took the name. A
  // symbolic link put there meanwhile is replaced itself, never followed.
  std::expected<void, ConfigError> place(Placement placement);

 private:
  friend std::expected<StagedFile, ConfigError> stage_file(const KeyDirectory&, std::string_view,
                                                           std::string_view, unsigned, bool);
  StagedFile(const KeyDirectory& dir, std::string_view name, std::string temp)
      : dir_(&dir), name_(name), temp_(std::move(temp)) {}

  const KeyDirectory* dir_;
  std::string name_;
  std::string temp_;  // empty once placed
};

// The text and a line feed, staged for "mirn.key" (mode 0600) or "mirn.pub" (0644 less the umask, or
// the mode of the file it will replace). Anything at the name that is not a regular file is refused
// first (KeyFileWrite naming it); any other failure is KeyFileWrite with the file's path and the
// system error.
std::expected<StagedFile, ConfigError> stage_key_file(const KeyDirectory& dir, std::string_view nsec);
std::expected<StagedFile, ConfigError> stage_pub_file(const KeyDirectory& dir, std::string_view npub);

// One file on its own: staged, placed and the directory synced.
std::expected<void, ConfigError> write_key_file(const KeyDirectory& dir, std::string_view nsec,
                                                Placement placement);
std::expected<void, ConfigError> write_pub_file(const KeyDirectory& dir, std::string_view npub,
                                                Placement placement);

}  // namespace mirn::config
