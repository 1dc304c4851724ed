#pragma once

#include <expected>
#include <string_view>

// File descriptors: one owner that closes, and the write loop every writer uses.
namespace mirn {

// Owns one descriptor and closes it when it goes out of scope. Negative means none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept;
  // Closes now and reports what close said: a failing close after good writes can mean the data never
  // reached the file. EINTR counts as closed (Linux has released the descriptor by then).
  std::expected<void, int> close();

 private:
  int fd_ = -1;
};

// open(2) and openat(2), retried after EINTR; the error is the error number.
std::expected<UniqueFd, int> open_fd(const char* path, int flags, unsigned mode = 0);
std::expected<UniqueFd, int> open_fd_at(int dir_fd, const char* path, int flags, unsigned mode = 0);

// Writes all of `data`, resuming after short writes and EINTR; the error is the error number.
std::expected<void, int> write_all(int fd, std::string_view data);

}  // namespace mirn
