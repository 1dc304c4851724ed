#include "mirntop/recorder.hpp"

namespace mirntop {

std::expected<Recorder, std::string> Recorder::open(const std::filesystem::path& path,
                                                    std::uint64_t max_bytes) {
  // Faster than the writer's default, for larger files: the monitor's refresh pays for recording. Most
  // frames are the edits from the answer before, stored as they are (compressing them would cost more
  // than writing them); the whole frames, at most one a minute per command at the usual intervals, are
  // compressed at one of zstd's faster levels.
  auto writer = mirn::recording::Writer::open(path, {.max_bytes = max_bytes,
                                                     .level = -3,
                                                     .hash_log = 11,
                                                     .min_match = 7,
                                                     .whole_every = 30,
                                                     .whole_after_ms = 60'000,
                                                     .compress_edits = false});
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
