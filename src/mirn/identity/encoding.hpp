#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "mirn/identity/error.hpp"
#include "mirn/identity/node_addr.hpp"

// The text forms of keys: Bech32 with the human-readable parts "npub" (x-only public key) and "nsec"
// (secret key), 63 lower-case characters each.
namespace mirn::identity {

inline constexpr std::string_view npub_hrp = "npub";
inline constexpr std::string_view nsec_hrp = "nsec";

// Text that holds secret material: wiped when destroyed, never copied.
class SecretText {
 public:
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(SecretText&& other) noexcept { text_.swap(other.text_); }
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  std::string_view view() const { return text_; }

 private:
  void wipe();
  std::string text_;
};

std::string encode_npub(const XOnlyPublicKey& key);
SecretText encode_nsec(std::span<const std::uint8_t, 32> secret);

// Checks, in order: the Bech32 text (Bech32Decode), the prefix "npub" in any case (NpubPrefix), 32 data
// bytes (NpubLength), a point on the curve (Curve).
std::expected<XOnlyPublicKey, IdentityError> decode_npub(std::string_view text);

}  // namespace mirn::identity
