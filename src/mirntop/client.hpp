#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "mirntop/app.hpp"
#include "mirntop/model/value.hpp"

namespace mirntop {

// Every step of a query (connect, write, read) is given this long.
inline constexpr std::chrono::seconds query_timeout{5};
// Capacity of the buffer the answer line is read through.
inline constexpr std::size_t read_buffer_bytes = 8192;
// An answer line longer than this is refused, so a peer that never ends its line cannot make the
// monitor exhaust memory.
inline constexpr std::size_t max_answer_bytes = std::size_t{256} << 20;

// A client of one control socket. It keeps no connection: every query opens its own.
class ControlClient {
 public:
  explicit ControlClient(std::filesystem::path socket_path) : socket_path_(std::move(socket_path)) {}

  const std::filesystem::path& socket_path() const { return socket_path_; }

  // Sends `{"command":"NAME"}` and returns the answer narrowed to its "data" (null when it has none),
  // or the error text: a connection or I/O failure, a time-out, a parse error, or the daemon's own
  // message. The client must outlive the returned coroutine.
  asio::awaitable<std::expected<model::Document, std::string>> query(std::string command) const;

 private:
  std::filesystem::path socket_path_;
};

// One refresh: "show_status", then the commands of the active tab, run to completion one after the
// other on `runtime` (which must not be running elsewhere); the answers are stored in `app`.
void fetch_data(asio::io_context& runtime, const ControlClient& control, const ControlClient& gateway,
                App& app);

}  // namespace mirntop
