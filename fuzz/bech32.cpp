// The Bech32 decoder on any bytes: never crashes, and a text it accepts is re-encoded to the same text
// in lower case with the same checksum variant.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mirn/bech32.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = mirn::bech32::decode(text);
  if (!decoded) {
    (void)decoded.error().message();
    return 0;
  }
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto encoded = mirn::bech32::encode(decoded->hrp, decoded->values, decoded->variant);
  if (!encoded || *encoded != lower) __builtin_trap();
  const auto bytes = mirn::bech32::values_to_bytes(decoded->values);
  if (!bytes || bytes->size() != decoded->values.size() * 5 / 8) __builtin_trap();
  return 0;
}
