#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace support {

// The test's own OpenSSH server on 127.0.0.1 at a free port, run as the test's user with its own host
// key and authorized key, and a client configuration beside it: nothing of the machine's sshd or of
// ~/.ssh is used. `MIRN_SSH_OPTIONS=-F client_config()` points mirnctl's ssh at it, where the host
// `node` is the server. Remote sessions find `remote_bin` first on their PATH.
class Sshd {
 public:
  // Why no server can run here (no sshd or ssh-keygen), or nothing when one can.
  static std::optional<std::string> unavailable();

  explicit Sshd(const std::filesystem::path& remote_bin);
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;
  ~Sshd();

  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // The client configuration with the authorized key and the server's host key known.
  std::filesystem::path client_config() const { return dir_ / "ssh_config"; }
  // The same server, but offering a key it does not accept.
  std::filesystem::path wrong_key_config() const { return dir_ / "ssh_config_wrong_key"; }
  // The same server, but another host key recorded for it.
  std::filesystem::path changed_host_key_config() const { return dir_ / "ssh_config_changed_host_key"; }

  // What the server logged so far.
  std::string log() const;

 private:
  void write_keys();
  bool start(const std::filesystem::path& remote_bin);

  TempDir dir_;
  std::string user_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// How many ssh sessions a server's log says it let in.
std::size_t accepted_sessions(const std::string& log);

}  // namespace support
