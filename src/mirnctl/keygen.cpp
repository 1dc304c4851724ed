#include "mirnctl/keygen.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "mirn/config.hpp"
#include "mirn/fd.hpp"
#include "mirn/identity/encoding.hpp"
#include "mirn/identity/local.hpp"
#include "mirn/os_error.hpp"
#include "mirnctl/query.hpp"

namespace mirnctl {
namespace {

bool names_directory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `dir` and every missing parent with mode 0777 (less the umask). 0 on success, else the error
// number of the first directory that could not be made.
int make_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return 0;
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error == ENOENT) {
    const auto parent = dir.parent_path();
    if (parent != dir && !parent.empty()) {
      if (const int parent_error = make_directories(parent); parent_error != 0) return parent_error;
      if (::mkdir(dir.c_str(), 0777) == 0) return 0;
      error = errno;
    }
  }
  // Another process may have made it meanwhile, or it existed already.
  if (names_directory(dir)) return 0;
  return error;
}

}  // namespace

int run_keygen(const Keygen& options) {
  const auto identity = mirn::identity::Identity::generate();
  const auto nsec = mirn::identity::encode_nsec(identity.secret_key().bytes());
  const std::string npub = identity.npub();

  if (options.stdout) {
    // Written straight to the descriptor so that no stream buffer keeps a copy of the secret.
    auto written = mirn::write_all(STDOUT_FILENO, nsec.view());
    if (written) written = mirn::write_all(STDOUT_FILENO, "\n");
    if (written) written = mirn::write_all(STDOUT_FILENO, npub + "\n");
    if (!written)
      return fail(fmt::format("cannot write to standard output: {}", mirn::os_error_text(written.error())));
    return 0;
  }

  const auto key_path = options.dir / "mirn.key";
  const auto pub_path = options.dir / "mirn.pub";

  struct stat st {};
  if (!options.force && ::stat(key_path.c_str(), &st) == 0) {
    return fail(fmt::format("key file already exists: {}\nUse --force to overwrite.", key_path.native()));
  }

  if (const int error = make_directories(options.dir); error != 0) {
    return fail(
        fmt::format("cannot create directory {}: {}", options.dir.native(), mirn::os_error_text(error)));
  }

  if (auto written = mirn::config::write_key_file(key_path, nsec.view()); !written) {
    return fail(fmt::format("failed to write key file: {}", written.error().message()));
  }
  if (auto written = mirn::config::write_pub_file(pub_path, npub); !written) {
    return fail(fmt::format("failed to write pub file: {}", written.error().message()));
  }

  const std::string report = fmt::format(
      "{}\nKey files written to: {}/\n\nNOTE: Set 'node.identity.persistent: true' in mirn.yaml\n"
      "      or these keys will be overwritten on next daemon start.\n",
      npub, options.dir.native());
  (void)mirn::write_all(STDERR_FILENO, report);
  return 0;
}

}  // namespace mirnctl
