#include "mirn/config.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "mirn/os_error.hpp"

namespace mirn::config {
namespace {

// Why something at a key file's name is not taken: a directory reads as the system's own error; the
// other kinds are named, since the system's errors for them (ELOOP, ENXIO) would mislead.
std::string not_regular_reason(mode_t mode) {
  if (S_ISDIR(mode)) return os_error_text(EISDIR);
  const char* kind = S_ISLNK(mode)    ? "a symbolic link"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : "an unknown kind of file";
  return fmt::format("not a regular file ({})", kind);
}

// The attributes of what is at `name` (not following a symbolic link), nothing when the name is free,
// or the error number.
std::expected<std::optional<struct stat>, int> entry_at(int dir_fd, std::string_view name) {
  struct stat st {};
  if (::fstatat(dir_fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return st;
  if (errno == ENOENT) return std::nullopt;
  return std::unexpected(errno);
}

// A name nobody else will pick: ".mirn.key.tmp-" and 16 random hex digits.
std::string temporary_name(std::string_view name) {
  unsigned char random[8] = {};
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // O_EXCL still keeps a clash from overwriting anything
    got += static_cast<std::size_t>(n);
  }
  std::string out = fmt::format(".{}.tmp-", name);
  for (const unsigned char byte : random) out += fmt::format("{:02x}", byte);
  return out;
}

// Moves `from` to `to` only if `to` is free. renameat2 does it in one step; where the file system lacks
// it, a hard link (which also fails on an existing name) and removing the old name do the same.
int rename_if_free(int dir_fd, const char* from, const char* to) {
  if (::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(dir_fd, from, dir_fd, to, 0) != 0) return errno;
  (void)::unlinkat(dir_fd, from, 0);
  return 0;
}

}  // namespace

std::expected<StagedFile, ConfigError> stage_file(const KeyDirectory& dir, std::string_view name,
                                                  std::string_view text, unsigned new_mode,
                                                  bool keep_old_mode) {
  const auto failed = [&](std::string_view reason) {
    return std::unexpected(ConfigError::key_file_write(dir.path_of(name), reason));
  };
  const auto failed_errno = [&](int number) { return failed(os_error_text(number)); };

  const auto old = entry_at(dir.fd(), name);
  if (!old) return failed_errno(old.error());
  if (*old && !S_ISREG((*old)->st_mode)) return failed(not_regular_reason((*old)->st_mode));

  std::string temp = temporary_name(name);
  auto fd = open_fd_at(dir.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, new_mode);
  if (!fd) return failed_errno(fd.error());
  // From here on the staged file owns the temporary name and removes it unless it is placed.
  StagedFile staged(dir, name, std::move(temp));

  std::expected<void, int> done;
  if (*old && keep_old_mode && ::fchmod(fd->get(), (*old)->st_mode & 07777) != 0) {
    done = std::unexpected(errno);
  }
  if (done) done = write_all(fd->get(), text);
  if (done) done = write_all(fd->get(), "\n");
  if (done && ::fsync(fd->get()) != 0) done = std::unexpected(errno);
  if (done) done = fd->close();
  if (!done) return failed_errno(done.error());
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : dir_(other.dir_), name_(std::move(other.name_)), temp_(std::exchange(other.temp_, {})) {}

StagedFile::~StagedFile() {
  if (!temp_.empty()) (void)::unlinkat(dir_->fd(), temp_.c_str(), 0);
}

std::expected<void, ConfigError> StagedFile::place(Placement placement) {
  int error = 0;
  if (placement == Placement::IfFree) {
    error = rename_if_free(dir_->fd(), temp_.c_str(), name_.c_str());
  } else if (::renameat(dir_->fd(), temp_.c_str(), dir_->fd(), name_.c_str()) != 0) {
    error = errno;
  }
  if (error != 0)
    return std::unexpected(ConfigError::key_file_write(dir_->path_of(name_), os_error_text(error)));
  temp_.clear();
  return {};
}

ConfigError ConfigError::config_read(const std::filesystem::path& path, std::string_view system_error) {
  return {Kind::ConfigRead, path, std::string(system_error)};
}
ConfigError ConfigError::config_parse(const std::filesystem::path& path, std::string_view reader_error) {
  return {Kind::ConfigParse, path, std::string(reader_error)};
}
ConfigError ConfigError::key_file_empty(const std::filesystem::path& path) {
  return {Kind::KeyFileEmpty, path, {}};
}
ConfigError ConfigError::key_file_write(const std::filesystem::path& path, std::string_view system_error) {
  return {Kind::KeyFileWrite, path, std::string(system_error)};
}
ConfigError ConfigError::identity_failed(const identity::IdentityError& error) {
  return {Kind::IdentityFailed, {}, error.message()};
}
ConfigError ConfigError::key_dir_lock(const std::filesystem::path& path, std::string_view system_error) {
  return {Kind::KeyDirLock, path, std::string(system_error)};
}

std::string ConfigError::message() const {
  switch (kind_) {
    case Kind::ConfigRead:
      return fmt::format("failed to read config file {}: {}", path_.native(), detail_);
    case Kind::ConfigParse:
      return fmt::format("failed to parse config file {}: {}", path_.native(), detail_);
    case Kind::KeyFileEmpty:
      return fmt::format("key file is empty: {}", path_.native());
    case Kind::KeyFileWrite:
      return fmt::format("failed to write key file {}: {}", path_.native(), detail_);
    case Kind::IdentityFailed:
      return fmt::format("identity error: {}", detail_);
    case Kind::KeyDirLock:
      return fmt::format("cannot lock key directory {}: {}", path_.native(), detail_);
  }
  return {};
}

std::expected<KeyDirectory, ConfigError> KeyDirectory::open_locked(const std::filesystem::path& dir,
                                                                   std::chrono::milliseconds wait) {
  const auto failed = [&](std::string_view reason) {
    return std::unexpected(ConfigError::key_dir_lock(dir, reason));
  };
  auto dir_fd = open_fd(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (!dir_fd) return failed(os_error_text(dir_fd.error()));

  const std::string lock_name(lock_file_name);
  auto lock = open_fd_at(dir_fd->get(), lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!lock) {
    if (lock.error() == ELOOP) return failed(fmt::format("{}: {}", lock_name, not_regular_reason(S_IFLNK)));
    return failed(fmt::format("{}: {}", lock_name, os_error_text(lock.error())));
  }
  struct stat st {};
  if (::fstat(lock->get(), &st) != 0) return failed(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return failed(fmt::format("{}: {}", lock_name, not_regular_reason(st.st_mode)));

  // Polled rather than blocking, so a stuck holder ends this run with an error instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return failed(os_error_text(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      return failed(fmt::format("another run held {} for more than {} ms", lock_name, wait.count()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return KeyDirectory(dir, std::move(*dir_fd), std::move(*lock));
}

std::expected<void, ConfigError> KeyDirectory::sync() const {
  // The files' data were synced before they took their names; the names are durable once this is.
  if (::fsync(dir_.get()) != 0)
    return std::unexpected(ConfigError::key_file_write(path_, os_error_text(errno)));
  return {};
}

bool KeyDirectory::holds(std::string_view name) const {
  const auto entry = entry_at(dir_.get(), name);
  return !entry || entry->has_value();  // an entry that cannot be examined is not taken as free
}

std::expected<StagedFile, ConfigError> stage_key_file(const KeyDirectory& dir, std::string_view nsec) {
  return stage_file(dir, key_file_name, nsec, key_file_mode, false);
}

std::expected<StagedFile, ConfigError> stage_pub_file(const KeyDirectory& dir, std::string_view npub) {
  return stage_file(dir, pub_file_name, npub, pub_file_mode, true);
}

namespace {

std::expected<void, ConfigError> write_one(const KeyDirectory& dir,
                                           std::expected<StagedFile, ConfigError> staged,
                                           Placement placement) {
  if (!staged) return std::unexpected(staged.error());
  if (auto placed = staged->place(placement); !placed) return placed;
  return dir.sync();
}

}  // namespace

std::expected<void, ConfigError> write_key_file(const KeyDirectory& dir, std::string_view nsec,
                                                Placement placement) {
  return write_one(dir, stage_key_file(dir, nsec), placement);
}

std::expected<void, ConfigError> write_pub_file(const KeyDirectory& dir, std::string_view npub,
                                                Placement placement) {
  return write_one(dir, stage_pub_file(dir, npub), placement);
}

}  // namespace mirn::config
