#include "mirn/remote/dial_protocol.hpp"

#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mirn/json_text.hpp"
#include "mirn/utf8.hpp"
#include "mirn/visible_text.hpp"

namespace mirn::remote {
namespace {

using Kind = control::QueryError::Kind;

constexpr std::string_view error_start = "{\"dial_error\":";

struct KindName {
  Kind kind;
  const char* name;
};
constexpr KindName kind_names[] = {
    {Kind::PermissionDenied, "permission_denied"},
    {Kind::Unreachable, "unreachable"},
    {Kind::Timeout, "timeout"},
    {Kind::Send, "send"},
    {Kind::NoResponse, "no_response"},
    {Kind::Read, "read"},
    {Kind::InvalidJson, "invalid_json"},
};

const char* kind_name(Kind kind) {
  for (const auto& entry : kind_names) {
    if (entry.kind == kind) return entry.name;
  }
  return "unreachable";
}

Kind kind_of(std::string_view name) {
  for (const auto& entry : kind_names) {
    if (name == entry.name) return entry.kind;
  }
  return Kind::Unreachable;
}

std::string error_line(Kind kind, std::string message) {
  // Written by hand so that "dial_error" stands first, where the client looks for it.
  std::string line(error_start);
  json_text::write_string(line, kind_name(kind));
  line += ",\"message\":";
  json_text::write_string(line, message);
  line += ",\"status\":\"error\"}";
  return line;
}

// The system's description of an error number alone ("No such file or directory").
std::string system_words(int error_number) {
  char buffer[256];
  return ::strerror_r(error_number, buffer, sizeof buffer);
}

}  // namespace

std::string dial_request(Service service, std::string_view request) {
  std::string line;
  if (service == Service::Gateway) line = gateway_prefix;
  line += request;
  if (!line.ends_with('\n')) line += '\n';
  return line;
}

std::string frame_header_line(FrameHeader header) {
  return fmt::format("{}{} {}", frame_prefix, header.stored_bytes, header.answer_bytes);
}

std::optional<FrameHeader> parse_frame_header(std::string_view line) {
  if (!line.starts_with(frame_prefix)) return std::nullopt;
  line.remove_prefix(frame_prefix.size());
  // Digits only (no sign, no blanks), and few enough that they cannot overflow.
  const auto number = [&line](char end) -> std::optional<std::size_t> {
    const auto stop = end == '\0' ? line.size() : line.find(end);
    if (stop == 0 || stop == std::string_view::npos || stop > 15) return std::nullopt;
    std::size_t value = 0;
    for (const char c : line.substr(0, stop)) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    line.remove_prefix(stop == line.size() ? stop : stop + 1);
    return value;
  };
  const auto stored = number(' ');
  if (!stored) return std::nullopt;
  const auto answer = number('\0');
  if (!answer) return std::nullopt;
  return FrameHeader{*stored, *answer};
}

DialRequest parse_dial_request(std::string_view line) {
  if (line.starts_with(gateway_prefix)) return {Service::Gateway, line.substr(gateway_prefix.size())};
  return {Service::Daemon, line};
}

std::string dial_error_line(const control::QueryError& error, const std::filesystem::path& socket) {
  const bool connecting = error.kind == Kind::PermissionDenied || error.kind == Kind::Unreachable;
  if (!connecting) return error_line(error.kind, error.message);
  const std::string reason =
      error.system_error != 0 ? system_words(error.system_error) : "path must be shorter than SUN_LEN";
  std::string message = fmt::format("{}: {}", socket.native(), reason);
  if (error.kind == Kind::PermissionDenied) {
    message += "\nHint: add the remote user to the 'mirn' group there: sudo usermod -aG mirn $USER";
  }
  return error_line(error.kind, std::move(message));
}

std::string dial_oversized_line() {
  return error_line(Kind::Send, fmt::format("request line longer than {} bytes", max_request_bytes));
}

std::expected<std::string, control::QueryError> read_dial_answer(std::string line, Utf8Check check) {
  if (check == Utf8Check::Here && !utf8::is_valid(line)) {
    return std::unexpected(
        control::QueryError{Kind::Read, "failed to read response: stream did not contain valid UTF-8"});
  }
  if (!line.starts_with(error_start)) {
    line.reserve(line.size() + 64);
    return line;
  }
  const auto parsed = json_text::parse(line);
  std::string message = "unknown error";
  Kind kind = Kind::Unreachable;
  if (parsed && parsed->is_object()) {
    if (const auto k = parsed->find("dial_error"); k != parsed->end() && k->is_string()) {
      kind = kind_of(k->get_ref<const std::string&>());
    }
    if (const auto m = parsed->find("message"); m != parsed->end() && m->is_string()) {
      message = m->get_ref<const std::string&>();
    }
  }
  // Line by line, so that a hint stays on a line of its own.
  std::string shown = "remote: ";
  std::string_view rest = message;
  for (;;) {
    const auto end = rest.find('\n');
    shown += visible_text::show(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    shown += '\n';
    rest.remove_prefix(end + 1);
  }
  return std::unexpected(control::QueryError{kind, std::move(shown)});
}

}  // namespace mirn::remote
