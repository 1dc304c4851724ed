// An answer line as the daemon might send it: the printed text (or the error) must be the same on the
// fast path and through the value model, and nothing may crash. The parsed response must also
// survive response_payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mirn/control.hpp"
#include "mirn/json_text.hpp"
#include "mirn/response_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  line.reserve(size + 64);
  for (const auto layout : {mirn::response_text::Layout::Pretty, mirn::response_text::Layout::Compact}) {
    const auto reference = mirn::response_text::reference_payload_text(line, layout);
    if (mirn::response_text::payload_text(line, layout) != reference) std::abort();
    // The fast path alone: what it takes, it writes as the value model does, and it never takes a line
    // that the value model refuses.
    std::string text;
    const auto fast = mirn::response_text::write_payload_fast(line, layout, [&](std::string_view piece) {
      text.append(piece);
      return true;
    });
    if (fast) {
      if (!reference && reference.error().starts_with("invalid response JSON: ")) std::abort();
      if (fast->has_value()) {
        if (!reference || text != *reference) std::abort();
      } else if (reference || fast->error() != reference.error()) {
        std::abort();
      }
    }
  }

  if (auto parsed = mirn::json_text::parse(line)) {
    if (mirn::control::response_error(*parsed)) return 0;
    auto payload = mirn::control::response_payload(std::move(*parsed));
    if (!payload) std::abort();
    (void)mirn::json_text::compact(*payload);
  }
  return 0;
}
