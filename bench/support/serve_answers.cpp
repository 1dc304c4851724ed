// A stand-in node for the benchmarks: answers each command with answers read from files, so that what
// is measured is the client, not the server. DIR holds COMMAND.N.json (N = 0, 1, ...) or COMMAND.json;
// the requests for one command get those answers in turn, so that every refresh brings new bytes of
// the same size, or the same bytes every time with one file per command; a command without a file gets
// an error answer. Each request served appends its command and a line feed to LOG, when one is given,
// for counting refreshes. "ready" on standard output once the socket listens.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

struct Answers {
  std::vector<std::string> texts;
  std::size_t next = 0;
};

std::map<std::string, Answers> read_answers(const std::filesystem::path& dir) {
  std::map<std::string, Answers> answers;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".json")) continue;
    // COMMAND.json or COMMAND.N.json
    const std::string stem = name.substr(0, name.size() - std::string(".json").size());
    const auto dot = stem.find('.');
    const std::string command = stem.substr(0, dot);
    std::size_t index = 0;
    if (dot != std::string::npos) {
      const std::string digits = stem.substr(dot + 1);
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
      if (error != std::errc() || end != digits.data() + digits.size()) continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.ends_with('\n')) text += '\n';
    auto& texts = answers[command].texts;
    if (texts.size() <= index) texts.resize(index + 1);
    texts[index] = std::move(text);
  }
  return answers;
}

// The command of a bare request line, `{"command":"NAME"}`.
std::string command_of(const std::string& request) {
  const std::string key = "\"command\":\"";
  const auto at = request.find(key);
  if (at == std::string::npos) return {};
  const auto start = at + key.size();
  return request.substr(start, request.find('"', start) - start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: serve_answers SOCKET DIR [LOG]\n");
    return 2;
  }
  auto answers = read_answers(argv[2]);
  std::FILE* log = argc == 4 ? std::fopen(argv[3], "a") : nullptr;
  if (argc == 4 && log == nullptr) {
    std::perror("serve_answers");
    return 1;
  }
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
  const std::string unknown = "{\"message\":\"unknown command\",\"status\":\"error\"}\n";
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
    const std::string command = command_of(request);
    const std::string* answer = &unknown;
    if (auto it = answers.find(command); it != answers.end() && !it->second.texts.empty()) {
      Answers& a = it->second;
      answer = &a.texts[a.next];
      a.next = (a.next + 1) % a.texts.size();
    }
    for (std::size_t sent = 0; sent < answer->size();) {
      const ssize_t n = ::send(client, answer->data() + sent, answer->size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(client);
    if (log != nullptr) {
      std::fprintf(log, "%s\n", command.c_str());
      std::fflush(log);
    }
  }
}
