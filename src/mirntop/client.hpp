#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "mirn/json/document.hpp"
#include "mirn/remote/channel.hpp"
#include "mirntop/answer_buffer.hpp"
#include "mirntop/app.hpp"
#include "mirntop/history/readout.hpp"
#include "mirntop/store.hpp"
#include "mirntop/worker.hpp"

namespace mirntop {

// Connecting, writing the request and each read of the answer are given this long.
inline constexpr std::chrono::seconds query_timeout{5};
// The whole query, however the daemon spreads its answer over time, is given this long.
inline constexpr std::chrono::seconds answer_deadline{60};
// The answer is read in pieces of at least this size, straight into the client's buffer.
inline constexpr std::size_t read_buffer_bytes = std::size_t{1} << 20;
// An answer line longer than this is refused, so a peer that never ends its line cannot make the
// monitor exhaust memory.
inline constexpr std::size_t max_answer_bytes = std::size_t{256} << 20;

// A client of one control socket. It keeps no connection: every query opens its own.
class ControlClient {
 public:
  struct Limits {
    std::chrono::milliseconds step = query_timeout;
    std::chrono::milliseconds deadline = answer_deadline;
  };

  // What a query may reuse of the answer before, and what it makes of the new one on the worker.
  struct Reuse {
    // The digest of the answer before: an answer of the same bytes is not parsed again.
    std::optional<AnswerDigest> same_as;
    // Room to parse and derive into (Store::take_spare).
    Store::Spare spare;
    // The answer whose tables Store::derive makes of the document, when there is one.
    std::optional<Answer> derive_for;
    // The answer the history samples of the document, when there is one, and the readout (a spare one)
    // to read it into.
    std::optional<history::Answer> read_for;
    history::Readout readout;
  };
  struct Received {
    // The document of the answer's "data"; nothing when its bytes are those of Reuse::same_as.
    std::optional<mirn::json::Document> document;
    AnswerDigest digest;
    // What Store::derive made of the document for Reuse::derive_for.
    Store::Derived derived;
    // Reuse::spare when it was not needed.
    Store::Spare unused;
    // What the history samples of the document for Reuse::read_for (its keys borrowed from the
    // document); else Reuse::readout as it was given.
    history::Readout readout;
  };

  explicit ControlClient(std::filesystem::path socket_path) : socket_path_(std::move(socket_path)) {}
  // A client of a service on a node reached through a channel (ssh to `mirnctl dial-stdio` there); the
  // channel keeps its own time limits.
  ControlClient(std::shared_ptr<mirn::remote::Channel> channel, mirn::remote::Service service)
      : channel_(std::move(channel)), service_(service) {}
  ControlClient(std::filesystem::path socket_path, Limits limits)
      : socket_path_(std::move(socket_path)), limits_(limits) {}

  const std::filesystem::path& socket_path() const { return socket_path_; }

  // The worker the client parses on (by default one of its own): the clients of a fleet share one, so
  // that answers are parsed one at a time whatever the number of nodes.
  void set_worker(std::shared_ptr<Worker> worker) { worker_ = std::move(worker); }

  // Called with the command and the answer line, as received, of every query that got one.
  using Tap = std::function<void(std::string_view command, std::string_view line)>;
  void set_tap(Tap tap) { tap_ = std::move(tap); }

  // Sends `{"command":"NAME"}` and returns the answer narrowed to its "data" (null when it has none),
  // or the error text: a connection or I/O failure, a time-out, a parse error, or the daemon's own
  // message. Cancelling the coroutine abandons the query and closes its socket. The client must
  // outlive the returned coroutine.
  asio::awaitable<std::expected<mirn::json::Document, std::string>> query(std::string command) const;
  // The same, parsed (and derived, and compared with the answer before) on the client's worker thread,
  // so that the runtime's thread goes on with keys and frames meanwhile.
  asio::awaitable<std::expected<Received, std::string>> receive(std::string command, Reuse reuse) const;

  // The line of an answer as it came: in the client's buffer, or as the channel handed it over.
  struct Line {
    AnswerBuffer buffer;
    std::string text;
    bool in_buffer = false;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view view() const {
      return in_buffer ? buffer.view().substr(begin, end - begin)
                       : std::string_view(text).substr(begin, end - begin);
    }
    // How many bytes after the line may be read.
    std::size_t readable_after() const {
      return in_buffer ? buffer.capacity() + AnswerBuffer::padding - end : text.capacity() - end;
    }
  };

 private:
  asio::awaitable<std::expected<Line, std::string>> read_answer(const std::string& command) const;

  // The block answers are read into, handed to the worker with the answer and back with the result;
  // only the runtime's thread touches it. Empty while a query has it.
  mutable AnswerBuffer buffer_;
  // Made at the first query when none was set.
  mutable std::shared_ptr<Worker> worker_;
  std::filesystem::path socket_path_;
  Limits limits_;
  Tap tap_;
  std::shared_ptr<mirn::remote::Channel> channel_;
  mirn::remote::Service service_ = mirn::remote::Service::Daemon;
};

// One refresh: "show_status", then the commands of the active tab, one after the other; the answers
// are stored in `app`, and `app.query_started` tells while a query waits. When the coroutine is
// cancelled, the query in progress is abandoned and nothing more is stored.
asio::awaitable<void> fetch_data(const ControlClient& control, const ControlClient& gateway, App& app);
// The same for the commands of `tab` in place of the active tab's: a node that is not shown is fetched
// for its Fleet row.
asio::awaitable<void> fetch_data(const ControlClient& control, const ControlClient& gateway, App& app,
                                 Tab tab);

// The same, calling `stored` after each answer of the tab is stored, so that what came is drawn before
// the rest of the refresh.
asio::awaitable<void> fetch_data(const ControlClient& control, const ControlClient& gateway, App& app,
                                 Tab tab, std::function<void()> stored);

// The same refresh run to completion on `runtime` (which must not be running elsewhere).
void fetch_data(asio::io_context& runtime, const ControlClient& control, const ControlClient& gateway,
                App& app);

// Stores an answer as the fetch does: sampled into the history first, so that the tables arranged when
// it is stored sort and filter by the new rates, then stored.
void store_answer(App& app, Answer answer, mirn::json::Document document);
// The same with the time it was fetched (a replay's recorded time).
void store_answer(App& app, Answer answer, mirn::json::Document document, std::chrono::steady_clock::time_point fetched);

// What a fetch ended with when it threw (nothing, or an allocation failure): shown like a failed status.
void report_fetch_failure(std::exception_ptr failure, App& app);

}  // namespace mirntop
