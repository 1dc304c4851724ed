// A stand-in daemon for benchmarks of commands that ask several things: answers each request on a Unix
// socket with the bytes of DIR/COMMAND.json (a line feed added), or an error answer for a command that
// has no file, so that what is measured is the client, not the server.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: serve_answers SOCKET DIR\n");
    return 2;
  }
  std::map<std::string, std::string, std::less<>> answers;
  for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (answer.empty() || answer.back() != '\n') answer += '\n';
    answers[entry.path().stem().string()] = std::move(answer);
  }
  const std::string unknown = "{\"status\":\"error\",\"message\":\"unknown command\"}\n";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  ::unlink(argv[1]);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("serve_answers");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    char buffer[4096];
    std::string request;
    while (request.find('\n') == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // {"command":"NAME",...}: the name is the string after the first colon.
    std::string name;
    if (const auto colon = request.find(':'); colon != std::string::npos) {
      const auto open = request.find('"', colon);
      const auto close = open == std::string::npos ? open : request.find('"', open + 1);
      if (close != std::string::npos) name = request.substr(open + 1, close - open - 1);
    }
    const auto found = answers.find(name);
    const std::string& answer = found == answers.end() ? unknown : found->second;
    for (std::size_t sent = 0; sent < answer.size();) {
      const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(client);
  }
}
