// Answer edits both ways. The input is split in two (at its first byte's share of the rest): the edits
// found from the first part to the second must rebuild the second exactly, and any bytes taken as edits
// of the first part either fail with a reason or rebuild an answer of exactly the length asked for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mirn/recording_delta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = rest.size() * data[0] / 255;
  const std::string_view base = rest.substr(0, split);
  const std::string_view next = rest.substr(split);
  namespace delta = mirn::recording::delta;

  std::string edits;
  std::string rebuilt;
  if (delta::encode(base, next, edits)) {
    if (!delta::apply(base, edits, next.size(), rebuilt) || rebuilt != next) __builtin_trap();
  }

  // The second part as edits of the first, for an answer as long as the input.
  const auto applied = delta::apply(base, next, rest.size(), rebuilt);
  if (applied ? rebuilt.size() != rest.size() : applied.error().empty()) __builtin_trap();
  return 0;
}
