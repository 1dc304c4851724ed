#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mirn/recording.hpp"

namespace mirntop {

// Writes what the monitor fetched to a recording: every answer line as the daemon or the gateway sent
// it, under the time its refresh began (a refresh begins with "show_status"), so that one moment of the
// recording holds one refresh. A failed write (a full disk) is kept as the last error and the monitor
// goes on; the file stays readable up to its last whole frame.
class Recorder {
 public:
  static std::expected<Recorder, std::string> open(const std::filesystem::path& path, std::uint64_t max_bytes);

  void answer(std::string_view command, std::string_view line);
  const std::optional<std::string>& last_error() const { return last_error_; }

 private:
  explicit Recorder(mirn::recording::Writer writer) : writer_(std::move(writer)) {}

  mirn::recording::Writer writer_;
  mirn::recording::Stamp refresh_;
  bool started_ = false;
  std::optional<std::string> last_error_;
};

}  // namespace mirntop
