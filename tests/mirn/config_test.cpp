#include "mirn/config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/temp_dir.hpp"

namespace {

using mirn::config::ConfigError;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class KeyFiles : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  support::TempDir tmp_;
  mode_t old_umask_ = 0;
};

TEST_F(KeyFiles, NewFilesGetTheirModesAndOneLine) {
  const auto key = tmp_ / "mirn.key";
  const auto pub = tmp_ / "mirn.pub";
  ASSERT_TRUE(mirn::config::write_key_file(key, "nsec1secret").has_value());
  ASSERT_TRUE(mirn::config::write_pub_file(pub, "npub1public").has_value());
  EXPECT_EQ(read_file(key), "nsec1secret\n");
  EXPECT_EQ(read_file(pub), "npub1public\n");
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(pub), 0644u);
}

TEST_F(KeyFiles, ExistingFilesAreTruncatedAndAKeyFileIsNarrowed) {
  const auto key = tmp_ / "mirn.key";
  const auto pub = tmp_ / "mirn.pub";
  std::ofstream(key) << "an older and much longer text than the new one\n";
  std::ofstream(pub) << "an older and much longer text than the new one\n";
  ::chmod(key.c_str(), 0644);
  ::chmod(pub.c_str(), 0640);
  ASSERT_TRUE(mirn::config::write_key_file(key, "new").has_value());
  ASSERT_TRUE(mirn::config::write_pub_file(pub, "new").has_value());
  EXPECT_EQ(read_file(key), "new\n");
  EXPECT_EQ(read_file(pub), "new\n");
  EXPECT_EQ(mode_of(key), 0600u);  // readable by others no longer
  EXPECT_EQ(mode_of(pub), 0640u);  // a public key file keeps the mode it has

  // Narrower modes are left alone.
  ::chmod(key.c_str(), 0200);
  ASSERT_TRUE(mirn::config::write_key_file(key, "again").has_value());
  EXPECT_EQ(mode_of(key), 0200u);
}

TEST_F(KeyFiles, FailuresNameThePathAndTheSystemError) {
  const auto missing = tmp_ / "missing" / "mirn.key";
  const auto key_error = mirn::config::write_key_file(missing, "x");
  ASSERT_FALSE(key_error.has_value());
  EXPECT_EQ(key_error.error().kind(), ConfigError::Kind::KeyFileWrite);
  EXPECT_EQ(key_error.error().message(),
            "failed to write key file " + missing.native() + ": No such file or directory (os error 2)");

  std::filesystem::create_directory(tmp_ / "dir.pub");
  const auto pub_error = mirn::config::write_pub_file(tmp_ / "dir.pub", "x");
  ASSERT_FALSE(pub_error.has_value());
  // The public key file's error says "key file" as well.
  EXPECT_EQ(pub_error.error().message(),
            "failed to write key file " + (tmp_ / "dir.pub").native() + ": Is a directory (os error 21)");

  // A failing write after a successful open.
  const auto full = mirn::config::write_pub_file("/dev/full", "x");
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().message(),
            "failed to write key file /dev/full: No space left on device (os error 28)");
}

// Key generation produces only KeyFileWrite.
TEST(ConfigError, DisplayTexts) {
  const auto error = ConfigError::key_file_write("/k", "Is a directory (os error 21)");
  EXPECT_EQ(error.kind(), ConfigError::Kind::KeyFileWrite);
  EXPECT_EQ(error.message(), "failed to write key file /k: Is a directory (os error 21)");
}

}  // namespace
