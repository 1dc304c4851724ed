#include "mirntop/recorder.hpp"

namespace mirntop {

std::expected<Recorder, std::string> Recorder::open(const std::filesystem::path& path,
                                                    std::uint64_t max_bytes) {
  // Faster than the writer's default, for larger files: the monitor's refresh pays for recording. Most
  // frames are the edits from the answer before, stored as they are; the whole frames (one a minute per
  // command) are compressed at zstd's faster levels.
  auto writer = mirn::recording::Writer::open(
      path, {.max_bytes = max_bytes, .level = -3, .hash_log = 11, .min_match = 7, .compress_edits = false});
  if (!writer) return std::unexpected(writer.error().message());
  return Recorder(std::move(*writer));
}

void Recorder::answer(std::string_view command, std::string_view line) {
  if (command == "show_status" || !started_) {
    refresh_ = mirn::recording::now();
    started_ = true;
  }
  if (auto written = writer_.append({.command = command, .stamp = refresh_, .line = line}); !written) {
    last_error_ = written.error().message();
  } else {
    last_error_.reset();
  }
}

}  // namespace mirntop
