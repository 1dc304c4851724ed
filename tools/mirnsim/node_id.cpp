#include "mirnsim/node_id.hpp"

#include <arpa/inet.h>

#include <array>
#include <string_view>

namespace mirnsim {
namespace {

constexpr std::string_view bech32_alphabet = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::size_t npub_data_chars = 58;  // 52 for 32 bytes, 6 of checksum

}  // namespace

NodeId make_node_id(std::mt19937_64& rng) {
  NodeId id;
  id.npub = "npub1";
  for (std::size_t i = 0; i < npub_data_chars; ++i)
    id.npub += bech32_alphabet[rng() % bech32_alphabet.size()];

  std::array<unsigned char, 16> addr{};
  for (auto& byte : addr) byte = static_cast<unsigned char>(rng() & 0xff);
  static constexpr char hex[] = "0123456789abcdef";
  for (const unsigned char byte : addr) {
    id.node_addr += hex[byte >> 4];
    id.node_addr += hex[byte & 0x0f];
  }

  std::array<unsigned char, 16> ip{};
  ip[0] = 0xfd;
  for (std::size_t i = 1; i < ip.size(); ++i) ip[i] = addr[i - 1];
  char text[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET6, ip.data(), text, sizeof text) != nullptr) id.ipv6_addr = text;
  return id;
}

bool looks_like_npub(const std::string& text) {
  if (text.size() != 5 + npub_data_chars || !text.starts_with("npub1")) return false;
  for (std::size_t i = 5; i < text.size(); ++i) {
    if (bech32_alphabet.find(text[i]) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace mirnsim
