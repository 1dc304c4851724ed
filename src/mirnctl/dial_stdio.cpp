#include "mirnctl/dial_stdio.hpp"

#include <cerrno>
#include <string>

#include "mirn/control.hpp"
#include "mirn/fd.hpp"
#include "mirn/remote/answer_frames.hpp"
#include "mirn/remote/dial_protocol.hpp"

namespace mirnctl {
namespace {

namespace remote = mirn::remote;

// Answers one request line; false when the answer cannot be written.
bool answer(std::string_view line, const std::filesystem::path& daemon_socket,
            const std::filesystem::path& gateway_socket, remote::AnswerWriter& writer, int out) {
  if (line == remote::compress_request) {
    writer.use_frames();
    return mirn::write_all(out, writer.encode(std::string(remote::compress_accepted))).has_value();
  }
  const auto [service, request] = remote::parse_dial_request(line);
  const auto& socket = service == remote::Service::Gateway ? gateway_socket : daemon_socket;
  std::string text(request);
  text += '\n';
  auto reply = mirn::control::exchange(socket, text);
  if (!reply && service == remote::Service::Gateway)
    reply = std::unexpected(mirn::control::naming_gateway(reply.error()));
  // The answer is the socket's first line, so it holds no line feed of its own.
  const std::string written =
      writer.encode(reply ? std::move(*reply) : remote::dial_error_line(reply.error(), socket));
  return mirn::write_all(out, written).has_value();
}

}  // namespace

int run_dial_stdio(const std::filesystem::path& daemon_socket, const std::filesystem::path& gateway_socket,
                   int in, int out) {
  // When the client has gone, a write fails (EPIPE: main ignores SIGPIPE) and the loop ends.
  remote::AnswerWriter writer;
  std::string pending;    // the start of a line whose end has not arrived
  bool skipping = false;  // inside a line over the limit, until its line feed
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto newline = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, newline);
      if (!skipping) pending += piece;
      if (!skipping && pending.size() > remote::max_request_bytes) {
        skipping = true;
        pending.clear();
      }
      if (newline == std::string_view::npos) break;
      chunk.remove_prefix(newline + 1);
      if (skipping) {
        skipping = false;
        if (!mirn::write_all(out, remote::dial_oversized_line() + "\n")) return 1;
        continue;
      }
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      if (!answer(pending, daemon_socket, gateway_socket, writer, out)) return 1;
      pending.clear();
    }
  }
  // A last request without its line feed is still a request.
  if (skipping) return mirn::write_all(out, remote::dial_oversized_line() + "\n") ? 0 : 1;
  if (!pending.empty() && !answer(pending, daemon_socket, gateway_socket, writer, out)) return 1;
  return 0;
}

}  // namespace mirnctl
