#include "mirn/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "mirn/fd.hpp"
#include "mirn/os_error.hpp"

namespace mirn::config {
namespace {

std::expected<void, ConfigError> write_line_file(const std::filesystem::path& path, std::string_view text,
                                                 unsigned mode, bool owner_only) {
  const auto error = [&](int number) {
    return std::unexpected(ConfigError::key_file_write(path, os_error_text(number)));
  };
  auto fd = open_fd(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!fd) return error(fd.error());

  if (owner_only) {
    // An existing file keeps its mode on open; the secret must not land in a file others can read.
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return error(errno);
    if (S_ISREG(st.st_mode) && (st.st_mode & 07777 & ~static_cast<mode_t>(mode)) != 0 &&
        ::fchmod(fd->get(), static_cast<mode_t>(mode)) != 0) {
      return error(errno);
    }
  }
  auto written = write_all(fd->get(), text);
  if (written) written = write_all(fd->get(), "\n");
  if (written) written = fd->close();
  if (!written) return error(written.error());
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
