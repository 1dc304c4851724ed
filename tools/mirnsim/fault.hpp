#pragma once

#include <optional>
#include <string>
#include <string_view>

// Ways of misbehaving on purpose, so that clients can be tested against a daemon that fails.
namespace mirnsim {

enum class Fault {
  None,
  Hang,     // accept and read the request, never answer
  Close,    // close the connection without writing
  Garbage,  // answer with a line that is not JSON
  Slow,     // answer one byte at a time, spread over several seconds
  Error,    // answer every request with an error
  Huge,     // very large answers: a hundred thousand peers (and links) unless --peers says otherwise
};

std::optional<Fault> parse_fault(std::string_view name);

// The names accepted on the command line, for its help text.
inline constexpr const char* fault_names = "hang, close, garbage, slow, error, huge";

// The line sent in garbage mode.
inline constexpr std::string_view garbage_answer = "{\"data\":{\"state\":running},\"status\":\"ok\"}\n";

// The message of every answer in error mode.
inline constexpr std::string_view error_message = "simulated failure";

// How long a slow answer takes in all, whatever its length.
inline constexpr int slow_answer_ms = 3000;

// Sends an answer in the way the fault says (all at once, or byte by byte when slow). False when
// the client has gone away or stopped reading.
bool send_answer(int fd, Fault fault, std::string_view answer);

// Holds a connection open without answering until the client closes it.
void hold_open(int fd);

}  // namespace mirnsim
