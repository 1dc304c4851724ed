#include "mirnctl/keygen.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "mirn/config.hpp"
#include "mirn/fd.hpp"
#include "mirn/identity/encoding.hpp"
#include "mirn/identity/local.hpp"
#include "mirn/os_error.hpp"
#include "mirn/visible_text.hpp"
#include "mirnctl/query.hpp"

namespace mirnctl {
namespace {

namespace config = mirn::config;

// New directories: never writable by group or others, whatever the umask allows.
constexpr mode_t new_directory_mode = 0755;

bool names_directory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `dir` and every missing parent with mode 0755 (less the umask). 0 on success, else the error
// number of the first directory that could not be made.
int make_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return 0;
  if (::mkdir(dir.c_str(), new_directory_mode) == 0) return 0;
  int error = errno;
  if (error == ENOENT) {
    const auto parent = dir.parent_path();
    if (parent != dir && !parent.empty()) {
      if (const int parent_error = make_directories(parent); parent_error != 0) return parent_error;
      if (::mkdir(dir.c_str(), new_directory_mode) == 0) return 0;
      error = errno;
    }
  }
  // Another process may have made it meanwhile, or it existed already.
  if (names_directory(dir)) return 0;
  return error;
}

// True when standard output is a regular file that group or others may read: the secret would stay
// there for them.
bool stdout_is_shared_file() {
  struct stat st {};
  return ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

int print_keys(std::string_view nsec, const std::string& npub) {
  if (stdout_is_shared_file()) {
    (void)mirn::write_all(STDERR_FILENO,
                          "warning: writing the secret key to a file that group or others can read\n"
                          "Consider setting the umask to 077 and trying again.\n");
  }
  // Written straight to the descriptor so that no stream buffer keeps a copy of the secret.
  auto written = mirn::write_all(STDOUT_FILENO, nsec);
  if (written) written = mirn::write_all(STDOUT_FILENO, "\n");
  if (written) written = mirn::write_all(STDOUT_FILENO, npub + "\n");
  if (!written) return output_failure(written.error());
  return 0;
}

}  // namespace

int run_keygen(const Keygen& options) {
  const auto identity = mirn::identity::Identity::generate();
  const auto nsec = mirn::identity::encode_nsec(identity.secret_key().bytes());
  const std::string npub = identity.npub();

  if (options.stdout) return print_keys(nsec.view(), npub);

  // An empty directory is the working directory; it is shown by its real path.
  std::filesystem::path dir = options.dir;
  if (dir.empty()) {
    std::error_code error;
    dir = std::filesystem::current_path(error);
    if (error) dir = ".";
  }
  const auto key_path = dir / config::key_file_name;

  const auto already_exists = [&] {
    return fail(fmt::format("key file already exists: {}\nUse --force to overwrite.", key_path.native()));
  };
  struct stat st {};
  if (!options.force && ::lstat(key_path.c_str(), &st) == 0) return already_exists();

  if (const int error = make_directories(dir); error != 0) {
    return fail(
        fmt::format("cannot create directory {}: {}", options.dir.native(), mirn::os_error_text(error)));
  }

  // A file size limit would otherwise kill the process mid-write; as an error the old files stay.
  ::signal(SIGXFSZ, SIG_IGN);

  // Under the lock nothing else that writes key files changes the directory: check, then write both.
  const auto locked = config::KeyDirectory::open_locked(dir);
  if (!locked) return fail(locked.error().message());
  if (!options.force && locked->holds(config::key_file_name)) return already_exists();
  // Both files are written in full before either takes its name: a full disk or a size limit leaves
  // the old pair as it was.
  auto key = config::stage_key_file(*locked, nsec.view());
  if (!key) return fail(fmt::format("failed to write key file: {}", key.error().message()));
  auto pub = config::stage_pub_file(*locked, npub);
  if (!pub) return fail(fmt::format("failed to write pub file: {}", pub.error().message()));

  const auto key_placement = options.force ? config::Placement::Replace : config::Placement::IfFree;
  if (auto placed = key->place(key_placement); !placed) {
    return fail(fmt::format("failed to write key file: {}", placed.error().message()));
  }
  // An existing public key file is replaced without --force: it is only the key file's partner.
  if (auto placed = pub->place(config::Placement::Replace); !placed) {
    return fail(fmt::format("failed to write pub file: {}", placed.error().message()));
  }
  if (auto synced = locked->sync(); !synced) {
    return fail(fmt::format("failed to write key file: {}", synced.error().message()));
  }

  // The directory as every other message shows outside text: its control characters made visible.
  const std::string report = fmt::format(
      "{}\nKey files written to: {}/\n\nNOTE: Set 'node.identity.persistent: true' in mirn.yaml\n"
      "      or these keys will be overwritten on next daemon start.\n",
      npub, mirn::visible_text::show(dir.native(), 4 * mirn::visible_text::default_limit));
  (void)mirn::write_all(STDERR_FILENO, report);
  return 0;
}

}  // namespace mirnctl
