#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "mirn/control.hpp"
#include "mirn/remote/dial_protocol.hpp"
#include "mirn/remote/ssh_link.hpp"

// The asynchronous, persistent form of SshLink for a program that polls a node for its whole life:
// one child process (ssh, running `mirnctl dial-stdio` on the node) carries every query, request
// lines out and answer lines back in order (long ones compressed when the remote end can, as
// dial_protocol.hpp says), on the caller's io_context, which it never blocks.
namespace mirn::remote {

class Channel {
 public:
  struct Options {
    // The child's command line: ssh_argv(...), or a local `mirnctl dial-stdio` for tests.
    std::vector<std::string> argv;
    LinkFailureText failure_text;  // for the messages of describe_ssh_failure
    // One query's answer must have arrived by then; the child is ended after that (the remote end's
    // own deadline comes first, so a merely slow socket reads as its own error).
    std::chrono::milliseconds query_limit = control::answer_deadline + control::io_timeout;
    // After the child has ended (or could not start), queries are answered with its error without a
    // new start for this long, doubling with each failure up to `max_backoff`; an answer resets it.
    std::chrono::milliseconds first_backoff{500};
    std::chrono::milliseconds max_backoff{30'000};
  };

  // Nothing starts until the first query.
  Channel(asio::any_io_executor executor, Options options);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  // Ends the child (SIGKILL) and reaps it.
  ~Channel();

  // Sends one request (a request line as bare_request or build_command make it) to the node's daemon
  // or gateway and gives back its answer line, with 64 bytes of spare capacity for a SIMD parser (which
  // checks that it is UTF-8: the channel does not), or
  // the error text: "ssh: ..." and "remote: ..." as from mirnctl, or a time-out. Queries may overlap;
  // they are answered in the order they were sent. A cancelled query is abandoned: its answer, when it
  // comes, is dropped, and the queries after it still get theirs. The channel must outlive the query.
  asio::awaitable<std::expected<std::string, std::string>> query(std::string request,
                                                                 Service service = Service::Daemon);

  struct State;  // shared with the coroutines that read the child's streams

 private:
  static asio::awaitable<std::expected<std::string, std::string>> ask(std::shared_ptr<State> state,
                                                                      std::string request, Service service);
  std::shared_ptr<State> state_;
};

}  // namespace mirn::remote
