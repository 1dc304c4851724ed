#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tui/error.hpp"
#include "tui/rect.hpp"

namespace tui {

struct Size {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend constexpr bool operator==(const Size&, const Size&) = default;
};

// Where frames go: something that knows its size in cells and takes bytes.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::expected<Size, IoError> size() = 0;
  // Takes the bytes of one frame (queued until flush()).
  virtual std::expected<void, IoError> write(std::string_view bytes) = 0;
  virtual std::expected<void, IoError> flush() = 0;
};

// Collects everything written, for tests and measurements; its size is whatever was set last.
class MemoryBackend final : public Backend {
 public:
  explicit MemoryBackend(Size size) : size_(size) {}

  std::expected<Size, IoError> size() override { return size_; }
  std::expected<void, IoError> write(std::string_view bytes) override;
  std::expected<void, IoError> flush() override;

  void set_size(Size s) { size_ = s; }
  // Everything flushed so far, and what the last flush() delivered.
  const std::string& output() const { return output_; }
  const std::string& last_flush() const { return last_flush_; }
  void clear_output() {
    output_.clear();
    last_flush_.clear();
  }

 private:
  Size size_;
  std::string pending_;
  std::string output_;
  std::string last_flush_;
};

// Writes to a terminal file descriptor (standard output by default); the size comes from the terminal.
class FdBackend final : public Backend {
 public:
  explicit FdBackend(int fd = 1) : fd_(fd) {}

  std::expected<Size, IoError> size() override;
  std::expected<void, IoError> write(std::string_view bytes) override;
  std::expected<void, IoError> flush() override;

 private:
  int fd_;
  std::string pending_;
};

}  // namespace tui
