#include "mirn/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "mirn/os_error.hpp"

namespace mirn::config {
namespace {

// 0 on success, else the error number.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::expected<void, ConfigError> write_line_file(const std::filesystem::path& path, std::string_view text,
                                                 unsigned mode, bool owner_only) {
  const auto error = [&](int number) {
    return std::unexpected(ConfigError::key_file_write(path, os_error_text(number)));
  };
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return error(errno);

  int failure = 0;
  if (owner_only) {
    // An existing file keeps its mode on open; the secret must not land in a file others can read.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      failure = errno;
    } else if (S_ISREG(st.st_mode) && (st.st_mode & 07777 & ~static_cast<mode_t>(mode)) != 0 &&
               ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      failure = errno;
    }
  }
  if (failure == 0) failure = write_all(fd, text);
  if (failure == 0) failure = write_all(fd, "\n");
  // Closed in every case; a failing close after good writes can mean the data never reached the file.
  if (::close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (failure != 0) return error(failure);
  return {};
}

}  // namespace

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
  }
  return {};
}

std::expected<void, ConfigError> write_key_file(const std::filesystem::path& path, std::string_view nsec) {
  return write_line_file(path, nsec, key_file_mode, true);
}

std::expected<void, ConfigError> write_pub_file(const std::filesystem::path& path, std::string_view npub) {
  return write_line_file(path, npub, pub_file_mode, false);
}

}  // namespace mirn::config
