/*
 * Checks mirnctl::replace_file against a real directory: the content and mode a replacement
 * leaves, the text of its errors, and what a concurrent reader sees. The fixture gives each test
 * its own temporary directory and holds the umask at 077 while it runs. The tests write through
 * replace and then look at the disk with read, mode_of and entries; the directory listing is what
 * exposes a leftover temporary file.
 */
#include "mirnctl/textfile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The content in one piece or several, as the metrics come.
std::expected<void, std::string> replace(const fs::path& path, std::vector<std::string_view> pieces) {
  return mirnctl::replace_file(path, pieces);
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The mask drops the file type bits, so a regular file compares equal to plain 0644. A failed stat
// records a test failure and yields 0.
mode_t mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class TextfileTest : public testing::Test {
 protected:
  // A strict mask: the file must still be readable by the node_exporter user.
  void SetUp() override { old_umask_ = ::umask(077); }
  // The umask belongs to the whole process, so without this later tests would inherit 077.
  void TearDown() override { ::umask(old_umask_); }
  support::TempDir dir_;
  mode_t old_umask_ = 0;
};

TEST_F(TextfileTest, ReplacesTheFileWithMode0644AndLeavesNothingElse) {
  const fs::path file = dir_ / "mirn.prom";
  // The empty piece adds nothing and must not end the write: the three pieces join to "first\n".
  ASSERT_TRUE(replace(file, {"fir", "", "st\n"}));
  EXPECT_EQ(read(file), "first\n");
  EXPECT_EQ(mode_of(file), 0644u);

  ::chmod(file.c_str(), 0600);
  // The 0600 of the old file must not carry over to its replacement.
  ASSERT_TRUE(replace(file, {"second\n"}));
  EXPECT_EQ(read(file), "second\n");
  EXPECT_EQ(mode_of(file), 0644u);
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"mirn.prom"});
}

TEST_F(TextfileTest, FailuresNameThePathAndLeaveNoTemporaryFile) {
  const auto missing = replace(dir_ / "no" / "such" / "mirn.prom", {"x"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find((dir_ / "no" / "such" / "mirn.prom").native()), std::string::npos);
  EXPECT_NE(missing.error().find("No such file or directory (os error 2)"), std::string::npos) << missing.error();

  // The rename fails when the path is a directory: the temporary file must go.
  fs::create_directory(dir_ / "taken.prom");
  const auto taken = replace(dir_ / "taken.prom", {"x"});
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("renaming"), std::string::npos) << taken.error();
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"taken.prom"});

  EXPECT_FALSE(replace(dir_.path() / "", {"x"})) << "a directory name is no file name";
}

// A reader that opens the file over and over while it is replaced sees one whole version every time.
TEST_F(TextfileTest, AReaderRacingTheWriterSeesOnlyWholeFiles) {
  const fs::path file = dir_ / "mirn.prom";
  const std::string small = "mirn_up 1\n";
  const std::string large(1 << 20, 'x');
  // The file has to exist before the reader starts: a failed open reads as an empty string, which
  // counts as torn.
  ASSERT_TRUE(replace(file, {small}));

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const std::string seen = read(file);
      if (seen != small && seen != large) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(replace(file, {i % 2 == 0 ? large : small}));
  while (reads < 50) std::this_thread::yield();
  // Stopping only after 50 reads keeps the test from passing with a reader that hardly ran.
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"mirn.prom"});
}

}  // namespace
