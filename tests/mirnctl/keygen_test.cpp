// The real mirnctl binary: `keygen` files, modes, sizes, streams and statuses.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "mirn/bech32.hpp"
#include "mirn/identity/local.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using support::ProcessResult;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The npub of the identity an nsec text stands for, or "" when the text is no valid nsec.
std::string npub_of_nsec(const std::string& nsec) {
  const auto decoded = mirn::bech32::decode(nsec);
  if (!decoded || decoded->hrp != "nsec" || decoded->variant != mirn::bech32::Variant::Bech32) return "";
  const auto bytes = mirn::bech32::values_to_bytes(decoded->values);
  if (!bytes || bytes->size() != 32) return "";
  const auto secret =
      mirn::identity::SecretKey::from_bytes(std::span<const std::uint8_t, 32>(bytes->data(), 32));
  if (!secret) return "";
  return mirn::identity::Identity::from_secret_key(*secret).npub();
}

std::string success_report(const std::string& npub, const std::string& dir) {
  return npub + "\nKey files written to: " + dir +
         "/\n\nNOTE: Set 'node.identity.persistent: true' in mirn.yaml\n"
         "      or these keys will be overwritten on next daemon start.\n";
}

class Keygen : public ::testing::Test {
 protected:
  // The child inherits the file-creation mask; fix it so the modes are known.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  ProcessResult keygen(std::vector<std::string> args) {
    args.insert(args.begin(), {MIRNCTL_PATH, "keygen"});
    return support::run_process(args);
  }

  // Checks a complete successful run in `dir` and returns the npub it wrote.
  std::string expect_written(const ProcessResult& result, const std::filesystem::path& dir,
                             const std::string& shown_dir) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    const std::string key = read_file(dir / "mirn.key");
    const std::string pub = read_file(dir / "mirn.pub");
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(pub.size(), 64u);
    EXPECT_EQ(key.back(), '\n');
    EXPECT_EQ(pub.back(), '\n');
    const std::string npub = pub.substr(0, 63);
    EXPECT_TRUE(npub.starts_with("npub1"));
    EXPECT_EQ(npub_of_nsec(key.substr(0, 63)), npub);  // the two files hold one identity
    EXPECT_EQ(mode_of(dir / "mirn.key"), 0600u);
    EXPECT_EQ(mode_of(dir / "mirn.pub"), 0644u);
    EXPECT_EQ(result.err, success_report(npub, shown_dir));
    return npub;
  }

  support::TempDir tmp_;
  mode_t old_umask_ = 0;
};

TEST_F(Keygen, StdoutPrintsTheKeysAndTouchesNothing) {
  const auto dir = tmp_ / "never" / "made";
  const auto first = keygen({"--stdout", "--dir", dir.native()});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "");
  ASSERT_EQ(first.out.size(), 128u);
  const std::string nsec = first.out.substr(0, 63);
  const std::string npub = first.out.substr(64, 63);
  EXPECT_EQ(first.out[63], '\n');
  EXPECT_EQ(first.out[127], '\n');
  EXPECT_TRUE(nsec.starts_with("nsec1"));
  EXPECT_EQ(npub_of_nsec(nsec), npub);
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "never"));

  // -s is --stdout here; --force changes nothing. Each run is a new identity.
  const auto second = keygen({"-s", "--force"});
  EXPECT_EQ(second.status, 0);
  ASSERT_EQ(second.out.size(), 128u);
  EXPECT_NE(second.out, first.out);
}

TEST_F(Keygen, StdoutWriteFailureIsAnError) {
  const auto result = support::run_process(
      {"/bin/sh", "-c", std::string("exec \"") + MIRNCTL_PATH + "\" keygen --stdout >/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "error: cannot write to standard output: No space left on device (os error 28)\n");
}

TEST_F(Keygen, WritesBothFilesCreatingMissingDirectories) {
  const auto dir = tmp_ / "a" / "b" / "c";
  expect_written(keygen({"--dir", dir.native()}), dir, dir.native());
  EXPECT_EQ(mode_of(tmp_ / "a"), 0755u);  // 0777 less the mask
  EXPECT_EQ(mode_of(dir), 0755u);

  // A directory written with a final slash is shown with it, and one more.
  const auto slash = tmp_ / "s";
  expect_written(keygen({"-d", slash.native() + "/"}), slash, slash.native() + "/");
  EXPECT_NE(keygen({"-d", slash.native() + "/"}).err.find(slash.native() + "/mirn.key"), std::string::npos);

  // A relative directory is taken from the working directory.
  const auto relative = support::run_process({MIRNCTL_PATH, "keygen", "--dir", "rel"}, {.cwd = tmp_.path()});
  expect_written(relative, tmp_ / "rel", "rel");
}

TEST_F(Keygen, ExistingKeyFileNeedsForce) {
  const auto dir = tmp_.path();
  const std::string old_npub = expect_written(keygen({"--dir", dir.native()}), dir, dir.native());
  const std::string old_key = read_file(dir / "mirn.key");

  const auto refused = keygen({"--dir", dir.native()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "error: key file already exists: " + (dir / "mirn.key").native() +
                             "\nUse --force to overwrite.\n");
  EXPECT_EQ(read_file(dir / "mirn.key"), old_key);
  EXPECT_EQ(read_file(dir / "mirn.pub").substr(0, 63), old_npub);

  // With --force both are replaced; a key file others could read is made private.
  ::chmod((dir / "mirn.key").c_str(), 0644);
  const std::string new_npub = expect_written(keygen({"--dir", dir.native(), "--force"}), dir, dir.native());
  EXPECT_NE(new_npub, old_npub);
  EXPECT_NE(read_file(dir / "mirn.key"), old_key);

  // A dangling symbolic link does not count as an existing key file.
  const auto linked = tmp_ / "linked";
  std::filesystem::create_directory(linked);
  std::filesystem::create_symlink(tmp_ / "nowhere", linked / "mirn.key");
  const auto through_link = keygen({"--dir", linked.native()});
  EXPECT_EQ(through_link.status, 0) << through_link.err;
  EXPECT_EQ(read_file(tmp_ / "nowhere").size(), 64u);
}

TEST_F(Keygen, AnExistingPubFileAloneIsReplaced) {
  const auto dir = tmp_.path();
  std::ofstream(dir / "mirn.pub")
      << "old public key file that is longer than sixty-four bytes, to see truncation\n";
  expect_written(keygen({"--dir", dir.native()}), dir, dir.native());
}

TEST_F(Keygen, Failures) {
  const auto file = tmp_ / "file";
  std::ofstream(file) << "x";
  const auto under_file = keygen({"--dir", (file / "sub").native()});
  EXPECT_EQ(under_file.status, 1);
  EXPECT_EQ(under_file.out, "");
  EXPECT_EQ(under_file.err, "error: cannot create directory " + (file / "sub").native() +
                                ": Not a directory (os error 20)\n");
  const auto is_file = keygen({"--dir", file.native()});
  EXPECT_EQ(is_file.err, "error: cannot create directory " + file.native() + ": File exists (os error 17)\n");

  // The key file path is a directory: it exists; forced, writing it fails.
  const auto dir = tmp_ / "d";
  std::filesystem::create_directories(dir / "mirn.key");
  const auto exists = keygen({"--dir", dir.native()});
  EXPECT_EQ(exists.status, 1);
  EXPECT_EQ(exists.err, "error: key file already exists: " + (dir / "mirn.key").native() +
                            "\nUse --force to overwrite.\n");
  const auto forced = keygen({"--dir", dir.native(), "--force"});
  EXPECT_EQ(forced.status, 1);
  EXPECT_EQ(forced.out, "");
  EXPECT_EQ(forced.err, "error: failed to write key file: failed to write key file " +
                            (dir / "mirn.key").native() + ": Is a directory (os error 21)\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "mirn.pub"));

  // The public key file path is a directory: the key file is written and stays.
  const auto pub_dir = tmp_ / "p";
  std::filesystem::create_directories(pub_dir / "mirn.pub");
  const auto pub_failed = keygen({"--dir", pub_dir.native()});
  EXPECT_EQ(pub_failed.status, 1);
  EXPECT_EQ(pub_failed.out, "");
  EXPECT_EQ(pub_failed.err, "error: failed to write pub file: failed to write key file " +
                                (pub_dir / "mirn.pub").native() + ": Is a directory (os error 21)\n");
  EXPECT_EQ(read_file(pub_dir / "mirn.key").size(), 64u);
  EXPECT_EQ(mode_of(pub_dir / "mirn.key"), 0600u);
}

}  // namespace
