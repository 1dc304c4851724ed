/*
 * Checks how a key pair is written to a directory: file contents, permission bits, error texts and
 * what is left on disk after a refusal. The fixture tests work in a temporary directory under a
 * fixed umask, open it through KeyDirectory::open_locked and pass the resulting handle to the
 * write or stage functions. Staging and placing are separate steps, so one test looks at the
 * directory between them. The handle holds a lock while it lives, so a second open of the same
 * directory succeeds only once the first handle is gone.
 */
#include "mirn/config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using mirn::config::ConfigError;
using mirn::config::KeyDirectory;
using mirn::config::Placement;

using support::read_file;

// Keeps the permission, set-id and sticky bits and drops the file type, so a regular file's
// 0100600 compares as 0600. A failed stat marks the test as failed but does not stop it.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class KeyFiles : public ::testing::Test {
 protected:
  // The umask belongs to the whole process. A known value makes the expected modes independent of
  // the caller's shell, since 022 takes nothing from 0600 or 0644, and TearDown must restore the
  // old one for later tests.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  support::TempDir tmp_;
  mode_t old_umask_ = 0;
};

TEST_F(KeyFiles, NewFilesGetTheirModesAndOneLine) {
  const auto dir = KeyDirectory::open_locked(tmp_.path());
  ASSERT_TRUE(dir.has_value()) << dir.error().message();
  ASSERT_TRUE(mirn::config::write_key_file(*dir, "nsec1secret", Placement::IfFree).has_value());
  ASSERT_TRUE(mirn::config::write_pub_file(*dir, "npub1public", Placement::IfFree).has_value());
  // The text is passed in without a line feed, so the one at the end comes from the writer.
  EXPECT_EQ(read_file(tmp_ / "mirn.key"), "nsec1secret\n");
  EXPECT_EQ(read_file(tmp_ / "mirn.pub"), "npub1public\n");
  EXPECT_EQ(mode_of(tmp_ / "mirn.key"), 0600u);
  EXPECT_EQ(mode_of(tmp_ / "mirn.pub"), 0644u);
  EXPECT_EQ(dir->path_of("mirn.key"), tmp_ / "mirn.key");
}

TEST_F(KeyFiles, PlacementDecidesWhetherAnExistingFileIsReplaced) {
  std::ofstream(tmp_ / "mirn.key") << "old key\n";
  std::ofstream(tmp_ / "mirn.pub") << "old pub\n";
  ::chmod((tmp_ / "mirn.key").c_str(), 0644);
  ::chmod((tmp_ / "mirn.pub").c_str(), 0640);
  const auto dir = KeyDirectory::open_locked(tmp_.path());
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(dir->holds("mirn.key"));
  EXPECT_FALSE(dir->holds("absent"));

  // IfFree reports the name as taken (EEXIST, 17 on Linux), and the old contents must survive the
  // refusal.
  const auto refused = mirn::config::write_key_file(*dir, "new", Placement::IfFree);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "failed to write key file " + (tmp_ / "mirn.key").native() + ": File exists (os error 17)");
  EXPECT_EQ(read_file(tmp_ / "mirn.key"), "old key\n");

  ASSERT_TRUE(mirn::config::write_key_file(*dir, "new", Placement::Replace).has_value());
  ASSERT_TRUE(mirn::config::write_pub_file(*dir, "new", Placement::Replace).has_value());
  EXPECT_EQ(read_file(tmp_ / "mirn.key"), "new\n");
  EXPECT_EQ(read_file(tmp_ / "mirn.pub"), "new\n");
  EXPECT_EQ(mode_of(tmp_ / "mirn.key"), 0600u);  // a new private file, not the old readable one
  EXPECT_EQ(mode_of(tmp_ / "mirn.pub"), 0640u);  // the public key file keeps the mode it had
}

// The names in the directory, the lock file aside.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename() != ".mirn.lock") names.push_back(entry.path().filename());
  }
  // directory_iterator gives no fixed order, so the names are sorted to be comparable with a
  // literal list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(KeyFiles, AStagedFileTakesItsNameOnlyWhenPlaced) {
  const auto dir = KeyDirectory::open_locked(tmp_.path());
  ASSERT_TRUE(dir.has_value());
  {
    auto staged = mirn::config::stage_key_file(*dir, "first");
    ASSERT_TRUE(staged.has_value());
    // The contents are already on disk, but under a temporary name only: one entry, and it is not
    // mirn.key. Placing it then leaves mirn.key as the sole entry.
    const auto names = names_in(tmp_.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with(".mirn.key.tmp-")) << names[0];
    EXPECT_EQ(mode_of(tmp_ / names[0]), 0600u);
    EXPECT_EQ(read_file(tmp_ / names[0]), "first\n");  // complete and synced before it has a name
    ASSERT_TRUE(staged->place(Placement::IfFree).has_value());
  }
  EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{"mirn.key"});
  {
    // Dropped without being placed: gone again, and the file at the name is as it was.
    auto staged = mirn::config::stage_key_file(*dir, "second");
    ASSERT_TRUE(staged.has_value());
    // Two entries are mirn.key from the block above and the new temporary file.
    EXPECT_EQ(names_in(tmp_.path()).size(), 2u);
  }
  EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{"mirn.key"});
  EXPECT_EQ(read_file(tmp_ / "mirn.key"), "first\n");
}

TEST_F(KeyFiles, OnlyRegularFilesAreReplaceable) {
  // The link's target does not exist, so a write that followed the link would create it and be
  // noticed below.
  std::filesystem::create_symlink(tmp_ / "elsewhere", tmp_ / "mirn.pub");
  std::filesystem::create_directory(tmp_ / "mirn.key");
  const auto dir = KeyDirectory::open_locked(tmp_.path());
  ASSERT_TRUE(dir.has_value());

  const auto link = mirn::config::write_pub_file(*dir, "x", Placement::Replace);
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().kind(), ConfigError::Kind::KeyFileWrite);
  EXPECT_EQ(link.error().message(), "failed to write key file " + (tmp_ / "mirn.pub").native() +
                                        ": not a regular file (a symbolic link)");
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "elsewhere"));

  // A directory at the name is refused with the system's own error, EISDIR, even under Replace,
  // while the link above gets a text of its own.
  const auto directory = mirn::config::write_key_file(*dir, "x", Placement::Replace);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().message(),
            "failed to write key file " + (tmp_ / "mirn.key").native() + ": Is a directory (os error 21)");
}

TEST_F(KeyFiles, TheLockIsHeldWhileTheDirectoryIsOpen) {
  {
    const auto first = KeyDirectory::open_locked(tmp_.path());
    ASSERT_TRUE(first.has_value());
    // Both handles are in one process, so the lock has to conflict between handles and not just
    // between processes. The 50 ms given here is the wait that the message quotes.
    const auto second = KeyDirectory::open_locked(tmp_.path(), std::chrono::milliseconds(50));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind(), ConfigError::Kind::KeyDirLock);
    EXPECT_EQ(second.error().message(), "cannot lock key directory " + tmp_.path().native() +
                                            ": another run held .mirn.lock for more than 50 ms");
  }
  // With no time to wait, this succeeds only if the end of the block above has already released
  // the lock.
  EXPECT_TRUE(KeyDirectory::open_locked(tmp_.path(), std::chrono::milliseconds(0)).has_value());

  // A lock name that is a symbolic link is not opened through.
  const auto linked = tmp_ / "linked";
  std::filesystem::create_directory(linked);
  std::filesystem::create_symlink(tmp_ / "target", linked / ".mirn.lock");
  const auto refused = KeyDirectory::open_locked(linked);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "cannot lock key directory " + linked.native() +
                                           ": .mirn.lock: not a regular file (a symbolic link)");
  // Creating the lock file through the dangling link would have made this target.
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "target"));

  // A missing directory is reported, not created.
  const auto missing = KeyDirectory::open_locked(tmp_ / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "cannot lock key directory " + (tmp_ / "missing").native() +
                                           ": No such file or directory (os error 2)");
}

// Key generation produces KeyFileWrite and KeyDirLock.
TEST(ConfigError, DisplayTexts) {
  EXPECT_EQ(ConfigError::key_file_write("/k", "Is a directory (os error 21)").message(),
            "failed to write key file /k: Is a directory (os error 21)");
  EXPECT_EQ(ConfigError::key_dir_lock("/etc/mirn", "Permission denied (os error 13)").message(),
            "cannot lock key directory /etc/mirn: Permission denied (os error 13)");
}

}  // namespace
