#pragma once

#include <expected>
#include <random>
#include <string>

// The names a simulated node is known by. Each node gets a real public key, drawn from the
// simulation's generator, so the same seed always gives the same nodes and every npub decodes.
namespace mirnsim {

struct NodeId {
  std::string npub;
  std::string node_addr;  // 16 bytes in lower-case hexadecimal
  std::string ipv6_addr;  // its fd00::/8 address, in the usual short text form
};

NodeId make_node_id(std::mt19937_64& rng);

// The names that belong to an npub, or why the text is not one.
std::expected<NodeId, std::string> node_id_of(const std::string& npub);

}  // namespace mirnsim
