/*
 * Words the end of an ssh child as one line for the user. The exit status decides who is to blame,
 * ssh or the remote program, and that choice decides which line of the captured standard error is
 * quoted and how it is trimmed. Statuses without a usable line fall back to a text made from the
 * number.
 */
#include "mirn/remote/ssh_failure.hpp"

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "mirn/os_error.hpp"
#include "mirn/visible_text.hpp"

namespace mirn::remote {
namespace {

constexpr std::string_view blanks = " \t\r\n";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The last line that says something: not blank, and not one of the notes ssh adds on success. With
// `prefer_errors`, the last "error: " line of a program of ours wins over the hints after it.
std::string_view last_meaningful_line(std::string_view text, bool prefer_errors = false) {
  std::string_view found;
  bool found_error = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    const bool error = line.starts_with("error: ");
    // Without prefer_errors each line that passes replaces the one before. With it, plain lines do
    // so only until an error line is found: "a", "error: b", "hint" gives "error: b".
    if (!line.empty() && !line.starts_with("Warning: Permanently added") &&
        (!prefer_errors || error || !found_error)) {
      found = line;
      found_error = error;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return found;
}

// "user@host: Permission denied (publickey)." reads "Permission denied (publickey)".
std::string_view without_destination(std::string_view line) {
  const auto colon = line.find(": ");
  if (colon != std::string_view::npos) {
    const std::string_view head = line.substr(0, colon);
    // The head must be a single word with an '@' in it; a message that merely contains ": "
    // further on keeps its beginning.
    if (head.find('@') != std::string_view::npos && head.find(' ') == std::string_view::npos) {
      line.remove_prefix(colon + 2);
    }
  }
  // The caller puts its own "ssh: " in front, so ssh's is dropped to avoid saying it twice.
  if (line.starts_with("ssh: ")) line.remove_prefix(5);
  if (line.ends_with('.')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string describe_ssh_failure(int exit_status, std::string_view ssh_errors, std::string_view host,
                                 std::string_view remote_mirnctl) {
  // Decided by the status alone, before standard error is looked at, so the remote shell's own
  // wording is not shown.
  if (exit_status == 127) {
    return fmt::format("remote: {} not found (install mirn-tools on {})", visible_text::show(remote_mirnctl),
                       visible_text::show(host));
  }
  // Status 255 is ssh's own failure, where the "error: " form of our programs has no special
  // standing.
  const std::string_view line = last_meaningful_line(ssh_errors, exit_status != 255);
  if (exit_status == 255) {
    if (line.empty()) return "ssh: failed with status 255";
    return "ssh: " + visible_text::show(without_destination(line));
  }
  if (!line.empty()) {
    std::string_view said = line;
    if (said.starts_with("error: ")) said.remove_prefix(7);
    return "remote: " + visible_text::show(said);
  }
  // Reached only when nothing was written that could be quoted. A status of 143 reads as signal
  // 15.
  if (exit_status > 128) return fmt::format("ssh: ended by signal {}", exit_status - 128);
  return fmt::format("remote: {} dial-stdio ended with status {} without answering",
                     visible_text::show(remote_mirnctl), exit_status);
}

std::string describe_spawn_failure(int error_number, std::string_view program) {
  if (error_number == ENOENT) {
    return fmt::format("ssh: not found: '{}' (install openssh-client or set MIRN_SSH)",
                       visible_text::show(program));
  }
  return fmt::format("ssh: cannot start '{}': {}", visible_text::show(program), os_error_text(error_number));
}

}  // namespace mirn::remote
