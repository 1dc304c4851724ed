#pragma once

#include <cstdint>
#include <random>
#include <string>

// The names a simulated node is known by. They are drawn from the simulation's generator, so the
// same seed always gives the same nodes.
namespace mirnsim {

struct NodeId {
  std::string npub;       // "npub1" and 58 characters of the Bech32 alphabet
  std::string node_addr;  // 16 bytes in lower-case hexadecimal
  std::string ipv6_addr;  // fd00::/8, the node address shifted in after the 0xfd byte
};

NodeId make_node_id(std::mt19937_64& rng);

// Whether a text has the shape of an npub: "npub1" and 58 Bech32 characters.
bool looks_like_npub(const std::string& text);

}  // namespace mirnsim
