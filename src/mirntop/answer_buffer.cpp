/*
 * Digests answers with XXH3 and manages the malloc block that holds their bytes. A buffer that was
 * moved from is empty and can grow again, since realloc of null allocates.
 */
#include "mirntop/answer_buffer.hpp"

#include <cstdlib>
#include <utility>

#include <xxhash.h>

namespace mirntop {

AnswerDigest AnswerDigest::of(std::string_view bytes) {
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
  return {.low = hash.low64, .high = hash.high64};
}

AnswerBuffer::AnswerBuffer(AnswerBuffer&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

AnswerBuffer& AnswerBuffer::operator=(AnswerBuffer&& other) noexcept {
  if (this != &other) {
    std::free(bytes_);
    bytes_ = std::exchange(other.bytes_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

AnswerBuffer::~AnswerBuffer() {
  std::free(bytes_);
}

bool AnswerBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  // The padding is not counted in capacity_: a capacity of 1000 takes 1064 bytes. A failed realloc
  // leaves the old block valid, so bytes_ changes only after the check.
  void* grown = std::realloc(bytes_, capacity + padding);
  if (grown == nullptr) return false;
  bytes_ = static_cast<char*>(grown);
  capacity_ = capacity;
  return true;
}

}  // namespace mirntop
