#include "mirn/fd.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceWhereverOwnershipEnds) {
  int raw = -1;
  {
    auto opened = mirn::open_fd("/dev/null", O_RDONLY);
    ASSERT_TRUE(opened.has_value());
    raw = opened->get();
    EXPECT_NE(::fcntl(raw, F_GETFD) & FD_CLOEXEC, 0);  // never inherited by a child

    mirn::UniqueFd moved(std::move(*opened));
    EXPECT_FALSE(*opened);
    EXPECT_EQ(moved.get(), raw);

    mirn::UniqueFd other = std::move(moved);  // the descriptor moves; nothing closes it yet
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  // Assigning over an owner closes what it held; an explicit close leaves nothing for the destructor.
  auto first = mirn::open_fd("/dev/null", O_RDONLY);
  auto second = mirn::open_fd("/dev/null", O_RDONLY);
  ASSERT_TRUE(first && second);
  const int first_raw = first->get();
  *first = std::move(*second);
  EXPECT_FALSE(is_open(first_raw));
  EXPECT_TRUE(first->close().has_value());
  EXPECT_FALSE(*first);
  EXPECT_TRUE(first->close().has_value());
}

TEST(OpenFd, ReportsTheErrorNumber) {
  const auto missing = mirn::open_fd("/nonexistent/file", O_RDONLY);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST(WriteAll, DeliversEveryByteThroughShortWrites) {
  // A pipe holds 64 KiB, so a 1 MiB write is taken in many partial writes.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  mirn::UniqueFd reader(ends[0]);
  mirn::UniqueFd writer(ends[1]);
  std::string sent(1 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 % 251);

  std::string received;
  std::thread drain([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(reader.get(), buffer, sizeof buffer)) > 0)
      received.append(buffer, static_cast<std::size_t>(n));
  });
  const auto written = mirn::write_all(writer.get(), sent);
  (void)writer.close();
  drain.join();
  EXPECT_TRUE(written.has_value());
  EXPECT_EQ(received, sent);
}

TEST(WriteAll, ReportsTheErrorNumber) {
  auto full = mirn::open_fd("/dev/full", O_WRONLY);
  ASSERT_TRUE(full.has_value());
  const auto written = mirn::write_all(full->get(), "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), ENOSPC);
}

}  // namespace
