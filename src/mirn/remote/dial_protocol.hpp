#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mirn/control.hpp"

// The lines spoken with `mirnctl dial-stdio` on a remote node. Each line in is one request, each line
// out its answer, in order. A request line goes to the daemon's socket, or to the gateway's when it
// starts with "@gateway " (a request itself starts with '{', so the two never meet). The answer is the
// socket's first line as it came; when the socket could not be asked, it is an error object whose first
// member is "dial_error" (naming the kind) with the usual "message" and "status":"error".
//
// Compressed answers: a client that sends the line compress_request (before its first request) and
// reads back compress_accepted gets its long answers as frames from then on: the line
// "#z LEN RAWLEN", then LEN bytes of one zstd frame holding the RAWLEN bytes of the answer line (without
// its line feed). A remote end of the older kind passes that request line to the daemon like any other,
// and whatever it answers (an error) is simply not compress_accepted: the lines stay as they were.
namespace mirn::remote {

enum class Service { Daemon, Gateway };

inline constexpr std::string_view gateway_prefix = "@gateway ";

// A request line longer than this (without its line feed) is answered with an error and skipped.
inline constexpr std::size_t max_request_bytes = std::size_t{1} << 20;

inline constexpr std::string_view compress_request = "@compress zstd";
inline constexpr std::string_view compress_accepted = R"({"dial_compress":"zstd"})";
inline constexpr std::string_view frame_prefix = "#z ";

// A frame's header line (without its line feed), and what it announces.
struct FrameHeader {
  std::size_t stored_bytes;  // LEN: the zstd frame that follows
  std::size_t answer_bytes;  // RAWLEN: the answer line it holds
};
std::string frame_header_line(FrameHeader header);
// The header of a line starting with frame_prefix, when it is exactly "#z LEN RAWLEN" in decimal.
std::optional<FrameHeader> parse_frame_header(std::string_view line);

// The line to send for a request (which ends in a line feed, as bare_request and build_command make it).
std::string dial_request(Service service, std::string_view request);

// Which socket a received line goes to, and the request for it (the line without the prefix).
struct DialRequest {
  Service service;
  std::string_view request;
};
DialRequest parse_dial_request(std::string_view line);

// The answer line (without its line feed) for a failed exchange with `socket`. Failing to connect
// reads "PATH: REASON" (the system's words, without the error number); other failures keep their text.
std::string dial_error_line(const control::QueryError& error, const std::filesystem::path& socket);
// The same for a request line over max_request_bytes.
std::string dial_oversized_line();

// Where the socket's answer is checked to be UTF-8: here, or by the client's own parser when that one
// checks every byte anyway (a second pass over megabytes of answer would only cost time).
enum class Utf8Check { Here, InTheParser };

// What an answer line means to the client: the socket's answer (with 64 bytes of spare capacity as
// control::exchange leaves it), or the remote end's error as "remote: MESSAGE" with the message made
// visible.
std::expected<std::string, control::QueryError> read_dial_answer(std::string line,
                                                                 Utf8Check check = Utf8Check::Here);

}  // namespace mirn::remote
