/*
 * Creates a private directory with mkdtemp and, when the object goes, deletes the whole tree,
 * ignoring errors because a destructor must not throw.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace support {

TempDir::TempDir() {
  std::string pattern = "/tmp/mirn-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so `pattern` holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave directories without permissions behind; give them back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a directory only on the next increment, after its permissions are
    // restored. With nofollow, a symbolic link does not pass the change on to its target.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow,
                                 ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace support
