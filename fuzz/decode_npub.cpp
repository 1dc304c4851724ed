// decode_npub on any text: never crashes, and whatever it accepts encodes back to a key it accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mirn/identity/encoding.hpp"
#include "mirn/identity/node_addr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto key = mirn::identity::decode_npub(text);
  if (!key) {
    (void)key.error().message();
    return 0;
  }
  const std::string npub = mirn::identity::encode_npub(*key);
  const auto again = mirn::identity::decode_npub(npub);
  if (npub.size() != 63 || !again || !(*again == *key)) __builtin_trap();
  (void)mirn::identity::NodeAddr::from_pubkey(*key);
  return 0;
}
