#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The control protocol shared by both programs: one connection per request, one compact JSON request
// line out, one JSON response line back.
namespace mirn::control {

// Where the sockets are looked for when the user names none.
struct SocketDefaults {
  const char* run_path;    // used when the run directory exists
  const char* xdg_suffix;  // appended to XDG_RUNTIME_DIR
  const char* fallback;    // last resort
};
inline constexpr SocketDefaults daemon_socket{"/run/mirn/control.sock", "/mirn/control.sock",
                                              "/tmp/mirn-control.sock"};
inline constexpr SocketDefaults gateway_socket{"/run/mirn/gateway.sock", "/mirn/gateway.sock",
                                               "/tmp/mirn-gateway.sock"};
inline constexpr const char* run_directory = "/run/mirn";

// Discovery with its inputs made explicit: the run directory to test and the value of
// XDG_RUNTIME_DIR (nothing when unset).
std::filesystem::path discover_socket_path(const SocketDefaults& defaults, const std::filesystem::path& run_dir,
                                           const char* xdg_runtime_dir);

// The named path unchanged, or the discovered default ("/run/mirn" and the environment).
std::filesystem::path control_socket_path(const std::optional<std::filesystem::path>& named);
std::filesystem::path gateway_socket_path(const std::optional<std::filesystem::path>& named);

// `{"command":"NAME"}` and a line feed. Command names are lower-case letters and underscores.
std::string bare_request(std::string_view command);

// `{"command":"NAME","params":PARAMS}` written compactly with sorted keys, and a line feed.
std::string build_command(std::string_view command, const nlohmann::json& params);

// Why a query failed; `message` is the complete text shown to the user.
struct QueryError {
  enum class Kind {
    PermissionDenied,  // connect failed with EACCES or EPERM
    Unreachable,       // connect failed otherwise (no socket, refused, path too long)
    Timeout,           // connect found the backlog full, no byte came for a read's time-out, or the answer missed its deadline
    Send,
    NoResponse,
    Read,
    InvalidJson,
  };
  Kind kind;
  std::string message;
  int system_error = 0;  // the error number of a failed connect, 0 otherwise
};

// The errors of exchange() name the daemon; for a request to the gateway's socket this gives the same
// error naming the gateway service instead (its hint and "no response from gateway").
QueryError naming_gateway(QueryError error);

// Connecting, each write and each read wait at most this long.
inline constexpr std::chrono::seconds io_timeout{5};

// A whole answer must have arrived by then, however steadily a slow peer keeps sending.
inline constexpr std::chrono::seconds answer_deadline{60};

// A response line longer than this is refused: a peer that never ends its line cannot make the
// client exhaust memory.
inline constexpr std::size_t max_response_bytes = std::size_t{256} << 20;

// Connects, sends the request, half-closes, and returns the first line of the answer (without its
// line feed and one carriage return before it), checked to be UTF-8. The string keeps at least 64
// bytes of spare capacity, which lets a SIMD parser read it in place. The whole answer must arrive
// within `answer_limit` of the call. The socket path in error texts goes through `visible_text::show`.
std::expected<std::string, QueryError> exchange(const std::filesystem::path& socket, std::string_view request,
                                                std::chrono::milliseconds answer_limit = answer_deadline);

// exchange() followed by parsing the line as one JSON value.
std::expected<nlohmann::json, QueryError> control_query(const std::filesystem::path& socket,
                                                        std::string_view request);

// The error text the clients show for a parsed response whose "status" is "error", or nothing. The
// daemon's message is made visible and cut (visible_text::show).
std::optional<std::string> response_error(const nlohmann::json& response);

// The daemon's payload ("data", or the whole response when it has none), or its error message.
// Takes the response by value so callers can move a large answer in without a copy.
std::expected<nlohmann::json, std::string> response_payload(nlohmann::json response);

}  // namespace mirn::control
