/*
 * Gives tests a small TCP and HTTP/1.0 client bound to 127.0.0.1. A port from free_loopback_port
 * can be handed to a server under test and then to http_get, which opens one connection per call,
 * sends the whole request through write_all and reads until the peer closes. The target is pasted
 * into the request line as it is, so parameter values must pass through url_encode first.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

#include "support/fake_server.hpp"

namespace support {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// Binding to port 0 lets the kernel choose, and getsockname then writes the choice back into
// `address`. The socket is closed before the return, so nothing reserves the port for the caller.
std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

std::optional<HttpResponse> http_get(std::uint16_t port, std::string_view target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // The limit applies to each read separately; a read that stalls for 10 seconds returns -1, which
  // ends the loop below like a close.
  timeval timeout{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // Asking for a close matters because end of file is the only sign of a complete reply;
  // Content-Length is not looked at.
  write_all(fd, "GET " + std::string(target) + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string reply;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto head_end = reply.find("\r\n\r\n");
  const auto space = reply.find(' ');
  // In "HTTP/1.0 200 OK\r\n\r\nhi" the first space is at 8 and the head ends at 15, so the status
  // is parsed from 9 and the body starts at 19. A first space beyond the head means there is no
  // status line.
  if (head_end == std::string::npos || space == std::string::npos || space > head_end) return std::nullopt;
  return HttpResponse{std::atoi(reply.c_str() + space + 1), reply.substr(head_end + 4)};
}

std::string url_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Bytes from 0x80 up may be negative as plain char, which would make `c >> 4` a negative
    // index. Unsigned, the UTF-8 bytes C3 A9 become %C3%A9.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace support
