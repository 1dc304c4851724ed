#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/control.hpp"
#include "mirn/remote/answer_frames.hpp"
#include "mirn/remote/child_process.hpp"
#include "mirn/remote/dial_protocol.hpp"

// A blocking request/answer link through one child process speaking the dial-stdio lines: the ssh
// client for a remote node (or, given that command line, any program that speaks them). Like Channel,
// it asks for compressed answers first and reads lines alone from a remote end that cannot.
namespace mirn::remote {

// The text the user sees when the child cannot be started or ends without answering.
struct LinkFailureText {
  std::string host;                        // named in "install mirn-tools on HOST"
  std::string remote_mirnctl = "mirnctl";  // named in "MIRNCTL not found"
};

class SshLink {
 public:
  // Nothing runs until the first exchange.
  SshLink(std::vector<std::string> argv, LinkFailureText failure_text);
  SshLink(const SshLink&) = delete;
  SshLink& operator=(const SshLink&) = delete;
  // Closes the child's input, which ends the remote end and then ssh, and reaps the child.
  ~SshLink();

  // Sends one request line and waits for its answer line, at most `answer_limit` (the child is ended
  // after that). Once the child has failed, every later exchange gives the same error.
  std::expected<std::string, control::QueryError> exchange(
      Service service, std::string_view request,
      std::chrono::milliseconds answer_limit = control::answer_deadline);
  // Whether the child has failed, so that every exchange from now on gives that error.
  bool failed() const { return failure_.has_value(); }

 private:
  std::optional<control::QueryError> start();
  control::QueryError failed(control::QueryError error);
  // The child has closed its output: read the rest of its errors, reap it, and say why.
  control::QueryError ended();
  void take_errors();

  std::vector<std::string> argv_;
  LinkFailureText failure_text_;
  std::optional<Child> child_;
  std::optional<control::QueryError> failure_;
  AnswerReader reader_;             // what the child wrote after the last answer
  bool asked_compression_ = false;  // compress_request has been sent
  bool greeted_ = false;            // and its answer read
  std::string errors_;              // the tail of the child's standard error
};

}  // namespace mirn::remote
