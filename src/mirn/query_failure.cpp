/*
 * Builds failure texts as a fixed prefix plus a cause; the time-out, deadline and length texts
 * pass through the general send or read function, so those two prefixes are each worded once.
 */
#include "mirn/query_failure.hpp"

#include <fmt/format.h>

namespace mirn::control {

std::string no_response_text() {
  return "no response from daemon";
}

std::string send_failure_text(std::string_view reason) {
  return fmt::format("failed to send request: {}", reason);
}

std::string send_timeout_text() {
  return send_failure_text("timed out");
}

std::string read_failure_text(std::string_view reason) {
  return fmt::format("failed to read response: {}", reason);
}

std::string read_timeout_text() {
  return read_failure_text("timed out");
}

std::string answer_deadline_text(std::chrono::milliseconds limit) {
  // Counting in double keeps fractions of a second, and {:g} drops trailing zeros: 1500 ms reads
  // as 1.5, 30000 ms as 30.
  return read_failure_text(
      fmt::format("no complete answer within {:g} seconds", std::chrono::duration<double>(limit).count()));
}

std::string answer_too_long_text(std::size_t max_bytes) {
  // The shift rounds down to whole MiB: 4194304 bytes reads as 4, 1572864 as 1.
  return read_failure_text(fmt::format("response line longer than {} MiB", max_bytes >> 20));
}

std::string invalid_json_text(std::string_view reason) {
  return fmt::format("invalid response JSON: {}", reason);
}

}  // namespace mirn::control
