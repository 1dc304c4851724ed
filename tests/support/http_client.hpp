#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// A TCP port on 127.0.0.1 that was free a moment ago (the kernel's pick for port 0).
std::uint16_t free_loopback_port();

struct HttpResponse {
  int status = 0;
  std::string body;
};

// GET http://127.0.0.1:PORT/TARGET over HTTP/1.0; nothing when the connection fails.
std::optional<HttpResponse> http_get(std::uint16_t port, std::string_view target);

// Percent-encoding of everything but the unreserved characters, for query parameters.
std::string url_encode(std::string_view text);

}  // namespace support
