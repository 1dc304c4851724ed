#include "mirnctl/textfile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "mirn/os_error.hpp"

namespace mirnctl {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; false (errno set) when the close reports an error.
  bool close() {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::span<const std::string_view> content) {
  const auto fail = [&](std::string_view step) -> std::expected<void, std::string> {
    return std::unexpected(fmt::format("cannot write {}: {}: {}", path.native(), step, mirn::os_error_text(errno)));
  };
  if (path.filename().empty()) {
    errno = EISDIR;
    return fail("not a file name");
  }
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string temp = (dir / ("." + path.filename().native() + ".tmp.XXXXXX")).native();

  Fd file(::mkostemp(temp.data(), O_CLOEXEC));
  if (!file.valid()) return fail("creating a temporary file");
  const auto abandon = [&](std::string_view step) {
    const int error = errno;
    file.close();
    ::unlink(temp.c_str());
    errno = error;
    return fail(step);
  };
  // mkostemp creates the file with mode 0600; readers such as node_exporter run as another user.
  if (::fchmod(file.get(), 0644) != 0) return abandon("setting its mode");
  for (const std::string_view piece : content) {
    if (!write_all(file.get(), piece)) return abandon("writing");
  }
  if (::fsync(file.get()) != 0) return abandon("flushing");
  if (!file.close()) return abandon("closing");
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("renaming");

  Fd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid() || ::fsync(directory.get()) != 0) return fail("flushing its directory");
  return {};
}

}  // namespace mirnctl
