#include "mirnsim/node_id.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>

#include "mirn/identity/encoding.hpp"
#include "mirn/identity/node_addr.hpp"

namespace mirnsim {
namespace {

NodeId names_of(const mirn::identity::XOnlyPublicKey& key) {
  NodeId id;
  id.npub = mirn::identity::encode_npub(key);
  const auto addr = mirn::identity::NodeAddr::from_pubkey(key).bytes;
  static constexpr char hex[] = "0123456789abcdef";
  for (const std::uint8_t byte : addr) {
    id.node_addr += hex[byte >> 4];
    id.node_addr += hex[byte & 0x0f];
  }
  std::array<std::uint8_t, 16> ip{};
  ip[0] = 0xfd;
  for (std::size_t i = 1; i < ip.size(); ++i) ip[i] = addr[i - 1];
  char text[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET6, ip.data(), text, sizeof text) != nullptr) id.ipv6_addr = text;
  return id;
}

}  // namespace

NodeId make_node_id(std::mt19937_64& rng) {
  // About half of all 32-byte strings are the X coordinate of a point on the curve; a simulated
  // node needs only its public key, never a secret.
  while (true) {
    std::array<std::uint8_t, 32> x{};
    for (std::size_t i = 0; i < x.size(); i += 8) {
      const std::uint64_t word = rng();
      for (std::size_t j = 0; j < 8; ++j) x[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    if (auto key = mirn::identity::XOnlyPublicKey::parse(x)) return names_of(*key);
  }
}

std::expected<NodeId, std::string> node_id_of(const std::string& npub) {
  auto key = mirn::identity::decode_npub(npub);
  if (!key) return std::unexpected(key.error().message());
  NodeId id = names_of(*key);
  id.npub = npub;  // as given, so that it matches what the client sends later
  return id;
}

}  // namespace mirnsim
