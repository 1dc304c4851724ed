#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// The words both programs use for a query that failed after it was sent, so that the control client and
// the monitor name one cause the same way.
namespace mirn::control {

// The peer closed the connection before sending a byte.
std::string no_response_text();
// The request could not be written.
std::string send_failure_text(std::string_view reason);
// The request could not be written within the time-out.
std::string send_timeout_text();
// A read failed; `reason` is the system's error text or one of the texts below.
std::string read_failure_text(std::string_view reason);
// No byte arrived for a whole read time-out.
std::string read_timeout_text();
// The whole answer did not arrive in time.
std::string answer_deadline_text(std::chrono::milliseconds limit);
// The answer line outgrew what is accepted.
std::string answer_too_long_text(std::size_t max_bytes);
// The answer line is not one JSON value; `reason` is the parser's text.
std::string invalid_json_text(std::string_view reason);

}  // namespace mirn::control
