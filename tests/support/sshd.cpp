/*
 * Brings up a throwaway sshd and the client files that go with it. The constructor looks up the
 * user, makes the keys once, then calls start up to five times; each start picks a port, rewrites
 * the files that contain it, launches the server and polls until it accepts. pid_ is positive only
 * while there is a child to stop, which the destructor relies on.
 */
#include "support/sshd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "support/process.hpp"

namespace support {
namespace {

constexpr const char* sshd_program = "/usr/sbin/sshd";
constexpr const char* keygen_program = "/usr/bin/ssh-keygen";

bool executable(const char* path) {
  return ::access(path, X_OK) == 0;
}

// A port nothing listens on now (the server binds it a moment later; a clash is retried).
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Leaves the private key at `key` and the public half beside it with .pub appended, which
// write_keys and start read back.
void keygen(const std::filesystem::path& key) {
  const auto made =
      run_process({keygen_program, "-q", "-t", "ed25519", "-N", "", "-C", "mirn-test", "-f", key});
  if (made.status != 0) throw std::runtime_error("ssh-keygen failed: " + made.err);
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.native());
}

// The agent and the user's default identities are shut out, so the login depends on `identity`
// alone. Strict checking turns an unknown or changed host key into a failure instead of a
// question, and without connection sharing each ssh run logs in for itself.
std::string config_text(std::uint16_t port, const std::string& user, const std::filesystem::path& identity,
                        const std::filesystem::path& known_hosts) {
  return fmt::format(R"(Host node 127.0.0.1
  HostName 127.0.0.1
  Port {}
  User {}
  IdentityFile {}
  IdentitiesOnly yes
  IdentityAgent none
  UserKnownHostsFile {}
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  UpdateHostKeys no
Host *
  ControlMaster no
  ControlPath none
  LogLevel ERROR
)",
                     port, user, identity.native(), known_hosts.native());
}

}  // namespace

std::optional<std::string> Sshd::unavailable() {
  if (!executable(sshd_program)) return std::string(sshd_program) + " not found (install openssh-server)";
  if (!executable(keygen_program)) return std::string(keygen_program) + " not found (install openssh-client)";
  return std::nullopt;
}

Sshd::Sshd(const std::filesystem::path& remote_bin) {
  const passwd* pw = ::getpwuid(::geteuid());
  if (pw == nullptr) throw std::runtime_error("the test's user has no passwd entry");
  user_ = pw->pw_name;
  // sshd run as root insists on its privilege separation directory (made by the package's service,
  // which may never have run here).
  if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);
  // The keys must exist before start, which reads the public halves. They do not depend on the
  // port, so all attempts share them.
  write_keys();
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start(remote_bin)) return;
  }
  throw std::runtime_error("sshd did not start: " + log());
}

Sshd::~Sshd() {
  if (pid_ > 0) (void)stop_child(pid_, SIGTERM, std::chrono::seconds(5));
}

std::string Sshd::log() const {
  return read_file(dir_ / "sshd.log");
}

void Sshd::write_keys() {
  const auto& d = dir_.path();
  keygen(d / "host_key");
  keygen(d / "other_host_key");
  keygen(d / "client_key");
  keygen(d / "wrong_key");
  // Only client_key is authorized. wrong_key stays out so that its logins are refused, and
  // other_host_key serves only as the false entry in changed_known_hosts.
  write(d / "authorized_keys", read_file(d / "client_key.pub"));
}

bool Sshd::start(const std::filesystem::path& remote_bin) {
  const auto& d = dir_.path();
  port_ = free_port();
  // StrictModes no stops sshd from rejecting authorized_keys over the ownership or modes of the
  // directories above it.
  write(d / "sshd_config", fmt::format(R"(Port {}
ListenAddress 127.0.0.1
HostKey {}
PidFile none
AuthorizedKeysFile {}
AuthenticationMethods publickey
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
AllowUsers {}
PrintMotd no
PermitUserEnvironment no
SetEnv PATH={}:/usr/local/bin:/usr/bin:/bin
LogLevel INFO
)",
                                       port_, (d / "host_key").native(), (d / "authorized_keys").native(),
                                       user_, remote_bin.native()));
  const std::string host_key = read_file(d / "host_key.pub");
  const std::string other_key = read_file(d / "other_host_key.pub");
  const std::string known_as = "[127.0.0.1]:" + std::to_string(port_) + " ";
  write(d / "known_hosts", known_as + host_key);
  write(d / "changed_known_hosts", known_as + other_key);
  write(client_config(), config_text(port_, user_, d / "client_key", d / "known_hosts"));
  write(wrong_key_config(), config_text(port_, user_, d / "wrong_key", d / "known_hosts"));
  write(changed_host_key_config(), config_text(port_, user_, d / "client_key", d / "changed_known_hosts"));

  // With -D sshd does not detach, so the pid is the server's own and can be waited for and
  // signalled. With -e its log goes to standard error, the text that log() returns.
  auto started = start_background({sshd_program, "-D", "-e", "-f", (d / "sshd_config").native()},
                                  d / "sshd.out", d / "sshd.log");
  if (!started) throw std::runtime_error(started.error());
  pid_ = *started;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts(port_)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has already reaped the child. Keeping the old pid would let the destructor signal
      // whatever process gets that number next.
      pid_ = -1;
      return false;  // most likely the port was taken meanwhile
    }
    if (std::chrono::steady_clock::now() > deadline) {
      (void)stop_child(pid_, SIGKILL, std::chrono::seconds(1));
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Counts successful public key logins; an empty log gives 0.
std::size_t accepted_sessions(const std::string& log) {
  std::size_t accepted = 0;
  for (auto at = log.find("Accepted publickey"); at != std::string::npos; at = log.find("Accepted publickey", at + 1)) {
    ++accepted;
  }
  return accepted;
}

}  // namespace support
