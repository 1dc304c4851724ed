#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirntop {

// A 128-bit digest of an answer's bytes: two answers with the same digest are taken to be the same.
struct AnswerDigest {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  static AnswerDigest of(std::string_view bytes);
  bool operator==(const AnswerDigest&) const = default;
};

// The bytes of one answer as read from the socket, in one block that is kept from one answer to the
// next: it grows (by realloc, which moves the pages of a large block instead of copying them) and is
// never filled in beforehand, so reading an answer of the size of the last one touches no fresh memory.
// Room for `padding` bytes more stays after the capacity, readable by a parser that reads ahead.
class AnswerBuffer {
 public:
  static constexpr std::size_t padding = 64;

  AnswerBuffer() = default;
  AnswerBuffer(AnswerBuffer&& other) noexcept;
  AnswerBuffer& operator=(AnswerBuffer&& other) noexcept;
  AnswerBuffer(const AnswerBuffer&) = delete;
  AnswerBuffer& operator=(const AnswerBuffer&) = delete;
  ~AnswerBuffer();

  char* data() { return bytes_; }
  const char* data() const { return bytes_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return size_; }
  // The first `size` bytes are the answer read so far (at most the capacity).
  void set_size(std::size_t size) { size_ = size < capacity_ ? size : capacity_; }
  // At least `capacity` bytes, the first size() kept; false when the memory is not there.
  bool reserve(std::size_t capacity);
  std::string_view view() const { return {bytes_, size_}; }

 private:
  char* bytes_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace mirntop
