// The floor of any client: connects, sends one request line, and reads the whole answer into one
// reused buffer without looking at it. What a client spends beyond this is its own work.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: read_socket SOCKET REQUEST\n");
    return 2;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("read_socket");
    return 1;
  }
  const std::string request = std::string(argv[2]) + "\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return 1;
  ::shutdown(fd, SHUT_WR);
  std::vector<char> buffer(1 << 20);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) return 1;
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  std::printf("%zu\n", total);
  return 0;
}
