// The real mirnctl binary: `keygen` files, modes, sizes, streams and statuses.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "mirn/bech32.hpp"
#include "mirn/identity/local.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using support::ProcessResult;

using support::read_file;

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

  // Checks the files of a successful run (a matching pair of 64-byte lines) and returns the npub.
  std::string expect_written_files(const ProcessResult& result, const std::filesystem::path& dir) {
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string key = read_file(dir / "mirn.key");
    const std::string pub = read_file(dir / "mirn.pub");
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(pub.size(), 64u);
    const std::string npub = pub.substr(0, 63);
    EXPECT_EQ(npub_of_nsec(key.substr(0, 63)), npub);
    EXPECT_EQ(result.err, success_report(npub, dir.native()));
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
  EXPECT_EQ(mode_of(tmp_ / "a"), 0755u);
  EXPECT_EQ(mode_of(dir), 0755u);

  // A directory written with a final slash is shown with it, and one more.
  const auto slash = tmp_ / "s";
  expect_written(keygen({"-d", slash.native() + "/"}), slash, slash.native() + "/");
  EXPECT_NE(keygen({"-d", slash.native() + "/"}).err.find(slash.native() + "/mirn.key"), std::string::npos);

  // A directory whose name holds control characters or bytes that are no UTF-8 is shown with them visible.
  const auto hostile = tmp_ / "t\x1b]0;title\x07\xe2\x80\xae\xff";
  expect_written(keygen({"-d", hostile.native()}), hostile,
                 tmp_.path().native() + "/t<U+001B>]0;title<U+0007><U+202E><0xFF>");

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

  // With --force both are replaced; a key file others could read is replaced by a private one.
  ::chmod((dir / "mirn.key").c_str(), 0644);
  const std::string new_npub = expect_written(keygen({"--dir", dir.native(), "--force"}), dir, dir.native());
  EXPECT_NE(new_npub, old_npub);
  EXPECT_NE(read_file(dir / "mirn.key"), old_key);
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

  // The public key file path is a directory: nothing is written, so no key is left without its partner.
  const auto pub_dir = tmp_ / "p";
  std::filesystem::create_directories(pub_dir / "mirn.pub");
  const auto pub_failed = keygen({"--dir", pub_dir.native()});
  EXPECT_EQ(pub_failed.status, 1);
  EXPECT_EQ(pub_failed.out, "");
  EXPECT_EQ(pub_failed.err, "error: failed to write pub file: failed to write key file " +
                                (pub_dir / "mirn.pub").native() + ": Is a directory (os error 21)\n");
  EXPECT_FALSE(std::filesystem::exists(pub_dir / "mirn.key"));
}

// The names in a directory after a run: the key files and the lock, and no temporary file left behind.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Keygen, WhatIsAtEitherNameIsNeverFollowedNorWrittenThrough) {
  // What a test puts at the name. `victim` is a file outside the directory that must stay as it is.
  enum class At { Nothing, Regular, SymlinkToFile, DanglingSymlink, Fifo, Directory, HardLink };
  struct Case {
    const char* label;
    At at;
    std::string without_force;  // for the key file name; "" is success
    std::string with_force;
  };
  const std::string exists = "already exists";
  const Case cases[] = {
      {"nothing", At::Nothing, "", ""},
      {"regular file", At::Regular, exists, ""},
      {"symlink to a file", At::SymlinkToFile, exists, "not a regular file (a symbolic link)"},
      {"dangling symlink", At::DanglingSymlink, exists, "not a regular file (a symbolic link)"},
      {"FIFO", At::Fifo, exists, "not a regular file (a FIFO)"},
      {"directory", At::Directory, exists, "Is a directory (os error 21)"},
      {"hard link", At::HardLink, exists, ""},
  };
  const std::string old_text = "the old file's text, which must survive\n";
  int round = 0;
  for (const char* name : {"mirn.key", "mirn.pub"}) {
    const bool key_name = std::string(name) == "mirn.key";
    for (const auto& c : cases) {
      for (const bool force : {false, true}) {
        SCOPED_TRACE(std::string(name) + " is " + c.label + (force ? ", --force" : ""));
        const auto dir = tmp_ / ("d" + std::to_string(++round));
        const auto victim = tmp_ / ("victim" + std::to_string(round));
        std::filesystem::create_directory(dir);
        const auto at = dir / name;
        switch (c.at) {
          case At::Nothing:
            break;
          case At::Regular:
            std::ofstream(at) << old_text;
            ::chmod(at.c_str(), 0640);
            break;
          case At::SymlinkToFile:
            std::ofstream(victim) << old_text;
            std::filesystem::create_symlink(victim, at);
            break;
          case At::DanglingSymlink:
            std::filesystem::create_symlink(victim, at);
            break;
          case At::Fifo:
            ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
            break;
          case At::Directory:
            std::filesystem::create_directory(at);
            break;
          case At::HardLink:
            std::ofstream(victim) << old_text;
            std::filesystem::create_hard_link(victim, at);
            break;
        }
        std::vector<std::string> args = {"--dir", dir.native()};
        if (force) args.push_back("--force");
        const auto result = keygen(args);

        // The pub name only ever fails for what is not a regular file, with or without --force.
        std::string expected = key_name ? (force ? c.with_force : c.without_force) : c.with_force;
        if (expected.empty()) {
          const std::string npub = expect_written_files(result, dir);
          if (!key_name && c.at == At::Regular) {
            EXPECT_EQ(mode_of(at), 0640u);  // an existing public key file keeps its mode
          } else {
            EXPECT_EQ(mode_of(at), key_name ? 0600u : 0644u);
          }
          EXPECT_FALSE(npub.empty());
        } else {
          EXPECT_EQ(result.status, 1);
          EXPECT_EQ(result.out, "");
          if (expected == exists) {
            EXPECT_EQ(result.err,
                      "error: key file already exists: " + at.native() + "\nUse --force to overwrite.\n");
          } else {
            EXPECT_EQ(result.err, std::string("error: failed to write ") + (key_name ? "key" : "pub") +
                                      " file: failed to write key file " + at.native() + ": " + expected +
                                      "\n");
          }
          // Nothing was written: not the other file of the pair either.
          const char* other = key_name ? "mirn.pub" : "mirn.key";
          EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / other))) << other;
          // What is at the name is as it was.
          const auto status = std::filesystem::symlink_status(at);
          switch (c.at) {
            case At::Regular:
              EXPECT_EQ(read_file(at), old_text);
              break;
            case At::SymlinkToFile:
            case At::DanglingSymlink:
              EXPECT_TRUE(std::filesystem::is_symlink(status));
              break;
            case At::Fifo:
              EXPECT_TRUE(std::filesystem::is_fifo(status));
              break;
            case At::Directory:
              EXPECT_TRUE(std::filesystem::is_empty(at));
              break;
            default:
              break;
          }
        }
        // A file outside the directory is never written through a name inside it.
        if (c.at == At::SymlinkToFile || c.at == At::HardLink) {
          EXPECT_EQ(read_file(victim), old_text);
        }
        if (c.at == At::DanglingSymlink) {
          EXPECT_FALSE(std::filesystem::exists(victim));
        }
        for (const auto& entry : names_in(dir)) EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
      }
    }
  }
}

TEST_F(Keygen, ForceReplacesTheFileInsteadOfRewritingIt) {
  const auto dir = tmp_.path();
  expect_written(keygen({"--dir", dir.native()}), dir, dir.native());
  const std::string old_key = read_file(dir / "mirn.key");
  // A descriptor opened on the old key keeps reading the old key: the new secret is a new file.
  std::ifstream old_open(dir / "mirn.key", std::ios::binary);
  expect_written(keygen({"--dir", dir.native(), "--force"}), dir, dir.native());
  const std::string through_old((std::istreambuf_iterator<char>(old_open)), std::istreambuf_iterator<char>());
  EXPECT_EQ(through_old, old_key);
  EXPECT_NE(read_file(dir / "mirn.key"), old_key);
}

TEST_F(Keygen, AFailedWriteKeepsTheOldPair) {
  const auto dir = tmp_.path();
  expect_written(keygen({"--dir", dir.native()}), dir, dir.native());
  const std::string old_key = read_file(dir / "mirn.key");
  const std::string old_pub = read_file(dir / "mirn.pub");
  // No file may grow: the first write fails with EFBIG rather than killing the process.
  const auto result = support::run_process(
      {"/bin/sh", "-c", "ulimit -f 0; exec \"$0\" keygen --force --dir \"$1\"", MIRNCTL_PATH, dir.native()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "error: failed to write key file: failed to write key file " +
                            (dir / "mirn.key").native() + ": File too large (os error 27)\n");
  EXPECT_EQ(read_file(dir / "mirn.key"), old_key);
  EXPECT_EQ(read_file(dir / "mirn.pub"), old_pub);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{".mirn.lock", "mirn.key", "mirn.pub"}));
}

TEST_F(Keygen, ConcurrentRunsLeaveOneMatchingPair) {
  const auto run_two = [&](const std::vector<std::string>& args) {
    ProcessResult a, b;
    std::thread first([&] { a = keygen(args); });
    std::thread second([&] { b = keygen(args); });
    first.join();
    second.join();
    return std::pair{a, b};
  };
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    const auto dir = tmp_ / ("r" + std::to_string(round));
    // Into a fresh directory without --force exactly one run succeeds.
    const auto [a, b] = run_two({"--dir", dir.native()});
    ASSERT_EQ((a.status == 0) + (b.status == 0), 1) << a.err << b.err;
    const auto& winner = a.status == 0 ? a : b;
    const auto& loser = a.status == 0 ? b : a;
    EXPECT_EQ(loser.err, "error: key file already exists: " + (dir / "mirn.key").native() +
                             "\nUse --force to overwrite.\n");
    EXPECT_EQ(npub_of_nsec(read_file(dir / "mirn.key").substr(0, 63)), winner.err.substr(0, 63));
    EXPECT_EQ(read_file(dir / "mirn.pub").substr(0, 63), winner.err.substr(0, 63));

    // With --force both succeed, one after the other: the pair on disk is the last one's.
    const auto [c, d] = run_two({"--dir", dir.native(), "--force"});
    ASSERT_EQ(c.status, 0) << c.err;
    ASSERT_EQ(d.status, 0) << d.err;
    const std::string npub = read_file(dir / "mirn.pub").substr(0, 63);
    EXPECT_EQ(npub_of_nsec(read_file(dir / "mirn.key").substr(0, 63)), npub);
    EXPECT_TRUE(npub == c.err.substr(0, 63) || npub == d.err.substr(0, 63));
  }
}

TEST_F(Keygen, NewDirectoriesAreNeverGroupOrWorldWritable) {
  ::umask(0);
  const auto dir = tmp_ / "open" / "mirn";
  const auto result = keygen({"--dir", dir.native()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(mode_of(tmp_ / "open"), 0755u);
  EXPECT_EQ(mode_of(dir), 0755u);
  EXPECT_EQ(mode_of(dir / "mirn.key"), 0600u);
  EXPECT_EQ(mode_of(dir / "mirn.pub"), 0644u);
}

TEST_F(Keygen, AnEmptyDirectoryIsTheWorkingDirectoryShownByItsPath) {
  const auto result = support::run_process({MIRNCTL_PATH, "keygen", "--dir", ""}, {.cwd = tmp_.path()});
  expect_written(result, tmp_.path(), tmp_.path().native());
}

TEST_F(Keygen, StdoutIntoAFileOthersCanReadWarns) {
  const std::string warning =
      "warning: writing the secret key to a file that group or others can read\n"
      "Consider setting the umask to 077 and trying again.\n";
  struct Case {
    const char* redirect;
    std::string err;
  };
  const auto file = (tmp_ / "keys").native();
  for (const auto& [redirect, err] : {Case{"umask 022; exec \"$0\" keygen --stdout >\"$1\"", warning},
                                      Case{"umask 077; exec \"$0\" keygen --stdout >\"$1\"", ""},
                                      Case{"exec \"$0\" keygen --stdout | cat >/dev/null", ""}}) {
    SCOPED_TRACE(redirect);
    std::filesystem::remove(file);
    const auto result = support::run_process({"/bin/sh", "-c", redirect, MIRNCTL_PATH, file});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, err);
  }
  EXPECT_EQ(read_file(file).size(), 0u);  // the last run wrote to the pipe
}

}  // namespace
