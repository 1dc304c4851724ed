/*
 * Writes a file by way of a temporary neighbour that is renamed into place. The order of the steps
 * carries the guarantee: content is flushed before the rename shows it, and the directory after.
 * The overload for pieces only wraps them in a `write` callback.
 */
#include "mirnctl/textfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "mirn/fd.hpp"
#include "mirn/os_error.hpp"

namespace mirnctl {

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              const std::function<int(int fd)>& write) {
  const auto fail = [&](std::string_view step, int error) -> std::expected<void, std::string> {
    return std::unexpected(
        fmt::format("cannot write {}: {}: {}", path.native(), step, mirn::os_error_text(error)));
  };
  // An empty path or one ending in a slash has no file name to build the temporary name from.
  if (path.filename().empty()) return fail("not a file name", EISDIR);
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // mkostemp replaces the six X in place, so the string must be writable and is later the name to
  // rename or unlink.
  std::string temp = (dir / ("." + path.filename().native() + ".tmp.XXXXXX")).native();

  mirn::UniqueFd file(::mkostemp(temp.data(), O_CLOEXEC));
  if (!file) return fail("creating a temporary file", errno);
  // The error number comes in by value, so close and unlink cannot change it before it is
  // reported.
  const auto abandon = [&](std::string_view step, int error) {
    (void)file.close();
    ::unlink(temp.c_str());
    return fail(step, error);
  };
  // mkostemp creates the file with mode 0600; readers such as node_exporter run as another user.
  if (::fchmod(file.get(), 0644) != 0) return abandon("setting its mode", errno);
  if (const int error = write(file.get()); error != 0) return abandon("writing", error);
  if (::fsync(file.get()) != 0) return abandon("flushing", errno);
  // Some file systems report a failed write only at close, so this is checked before the rename
  // too.
  if (auto closed = file.close(); !closed) return abandon("closing", closed.error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("renaming", errno);

  // From here on the new file is in place and the temporary name is gone, so a failure is reported
  // with `fail`, with nothing left to unlink.
  auto directory = mirn::open_fd(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!directory) return fail("flushing its directory", directory.error());
  if (::fsync(directory->get()) != 0) return fail("flushing its directory", errno);
  return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::span<const std::string_view> content) {
  return replace_file(path, [&](int fd) {
    for (const std::string_view piece : content) {
      if (auto written = mirn::write_all(fd, piece); !written) return written.error();
    }
    return 0;
  });
}

}  // namespace mirnctl
