#include "mirn/recording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>

#include <fmt/format.h>

#include "mirn/fd.hpp"
#include "mirn/os_error.hpp"
#include "mirn/recording_delta.hpp"
#include "mirn/visible_text.hpp"

namespace mirn::recording {
namespace {

constexpr std::string_view frame_magic{"MRFR"};

void put_u16(std::string& out, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_i64(std::string& out, std::int64_t value) {
  const auto v = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
std::uint64_t get_le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The low 32 bits of XXH3-64 of a, or of b seeded with that: fast on a 36-byte header, where the index
// pass spends most of its time.
std::uint32_t checksum(std::string_view a, std::string_view b = {}) {
  const XXH64_hash_t first = XXH3_64bits(a.data(), a.size());
  if (b.empty()) return static_cast<std::uint32_t>(first);
  return static_cast<std::uint32_t>(XXH3_64bits_withSeed(b.data(), b.size(), first));
}

std::string file_header() {
  std::string out{file_magic};
  put_u32(out, format_version);
  put_u32(out, 0);
  return out;
}

bool is_command_name(std::string_view name) {
  return !name.empty() && name.size() <= max_command_bytes &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// Reads exactly `size` bytes at `offset`; false at the end of the file. The error is the error number.
std::expected<bool, int> read_at(int fd, std::uint64_t offset, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

RecordingError os_failure(RecordingError::Kind kind, const std::filesystem::path& path, int error_number) {
  return RecordingError{.kind = kind, .path = path, .error_number = error_number};
}

// Checks the 16 bytes at the start of a file; the format version it names.
std::expected<std::uint32_t, RecordingError> check_file_header(std::string_view header,
                                                               const std::filesystem::path& path) {
  if (header.size() < file_header_bytes || !header.starts_with(file_magic)) {
    return std::unexpected(RecordingError{.kind = RecordingError::Kind::NotARecording, .path = path});
  }
  const auto version = static_cast<std::uint32_t>(
      get_le(reinterpret_cast<const unsigned char*>(header.data()) + file_magic.size(), 4));
  if (version == 0 || version > format_version) {
    return std::unexpected(RecordingError{
        .kind = RecordingError::Kind::UnsupportedVersion, .path = path, .detail = std::to_string(version)});
  }
  return version;
}

struct ScanResult {
  std::uint64_t end = file_header_bytes;  // just past the last whole frame
  std::optional<std::string> damage;      // why the bytes after `end` are no frame
};

// Walks the frame headers from the file header to the end of the file, handing each whole frame to
// `found`. Runs of small frames are read ahead in large blocks (no system call per frame); past a large
// frame only a page is read at the next header, so the answers' bytes are mostly never read.
template <typename Found>
std::expected<ScanResult, int> scan_frames(int fd, std::uint64_t file_size, std::uint32_t version,
                                           Found&& found) {
  // Version 1 knows no flags; version 2 marks the frames written against the one before.
  const std::uint64_t known_flags = version >= 2 ? frame_against_last | frame_edits_as_they_are : 0;
  constexpr std::size_t block = std::size_t{256} << 10;
  constexpr std::size_t page = 4096;
  std::string buffer;
  std::uint64_t buffer_offset = 0;
  const auto view = [&](std::uint64_t offset, std::size_t size) -> std::expected<const unsigned char*, int> {
    if (offset < buffer_offset || offset + size > buffer_offset + buffer.size()) {
      const bool jumped = offset > buffer_offset + buffer.size() + page;
      const std::uint64_t want =
          std::min<std::uint64_t>(std::max(jumped ? page : block, size), file_size - offset);
      buffer.resize(static_cast<std::size_t>(want));
      buffer_offset = offset;
      const auto read = read_at(fd, offset, buffer.data(), buffer.size());
      if (!read) return std::unexpected(read.error());
      if (!*read) buffer.clear();  // the file shrank under us: what is left is no frame
      if (buffer.size() < size) return nullptr;
    }
    return reinterpret_cast<const unsigned char*>(buffer.data()) + (offset - buffer_offset);
  };

  ScanResult result;
  std::uint64_t offset = file_header_bytes;
  while (offset < file_size) {
    result.end = offset;
    if (file_size - offset < frame_header_bytes) {
      result.damage = "frame cut short";
      return result;
    }
    const auto header = view(offset, frame_header_bytes);
    if (!header) return std::unexpected(header.error());
    if (*header == nullptr) {
      result.damage = "frame cut short";
      return result;
    }
    const unsigned char* h = *header;
    if (std::memcmp(h, frame_magic.data(), frame_magic.size()) != 0) {
      result.damage = "no frame header";
      return result;
    }
    const std::string_view header_text(reinterpret_cast<const char*>(h), frame_header_bytes);
    if (checksum(header_text.substr(0, 36)) != get_le(h + 36, 4)) {
      result.damage = "frame header checksum mismatch";
      return result;
    }
    FrameInfo frame;
    frame.offset = offset;
    const auto command_bytes = static_cast<std::size_t>(get_le(h + 4, 2));
    const auto flags = get_le(h + 6, 2);
    frame.stored_bytes = static_cast<std::uint32_t>(get_le(h + 8, 4));
    frame.answer_bytes = static_cast<std::uint32_t>(get_le(h + 12, 4));
    frame.stamp.wall_ms = static_cast<std::int64_t>(get_le(h + 16, 8));
    frame.stamp.mono_ms = static_cast<std::int64_t>(get_le(h + 24, 8));
    frame.against_last = (flags & frame_against_last) != 0;
    frame.edits_as_they_are = (flags & frame_edits_as_they_are) != 0;
    if ((flags & ~known_flags) != 0 || (frame.edits_as_they_are && !frame.against_last) ||
        command_bytes == 0 || command_bytes > max_command_bytes || frame.answer_bytes > max_answer_bytes ||
        frame.stored_bytes > ZSTD_compressBound(max_answer_bytes)) {
      result.damage = "frame header out of range";
      return result;
    }
    const std::uint64_t frame_end = offset + frame_header_bytes + command_bytes + frame.stored_bytes;
    if (frame_end > file_size) {
      result.damage = "frame cut short";
      return result;
    }
    const auto command = view(offset + frame_header_bytes, command_bytes);
    if (!command) return std::unexpected(command.error());
    if (*command == nullptr) {
      result.damage = "frame cut short";
      return result;
    }
    const std::string_view name(reinterpret_cast<const char*>(*command), command_bytes);
    if (!is_command_name(name)) {
      result.damage = "frame header out of range";
      return result;
    }
    found(frame, name);
    offset = frame_end;
  }
  result.end = offset;
  return result;
}

std::expected<std::uint64_t, int> file_size_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::string RecordingError::message() const {
  const std::string shown = visible_text::show(path.string());
  switch (kind) {
    case Kind::Open:
      return fmt::format("cannot open recording '{}': {}", shown,
                         error_number != 0 ? os_error_text(error_number) : detail);
    case Kind::NotARecording:
      return fmt::format("'{}' is not a mirn recording", shown);
    case Kind::UnsupportedVersion:
      return fmt::format("recording '{}' has format version {}; this program reads versions 1 to {}", shown,
                         detail, format_version);
    case Kind::Write:
      return fmt::format("cannot write to recording '{}': {}", shown,
                         error_number != 0 ? os_error_text(error_number) : detail);
    case Kind::Rotate:
      return fmt::format("cannot move recording '{}' aside: {}", shown, os_error_text(error_number));
    case Kind::Read:
      return fmt::format("cannot read recording '{}': {}", shown, os_error_text(error_number));
    case Kind::Damaged:
      return fmt::format("recording '{}' is damaged: {}", shown, detail);
    case Kind::BadAnswer:
      return fmt::format("cannot record into '{}': {}", shown, detail);
  }
  return "recording error";
}

std::string Damage::message() const {
  std::string text = fmt::format("recording '{}' is damaged at byte {} ({})",
                                 visible_text::show(path.string()), offset, reason);
  if (last_wall_ms) {
    text += fmt::format("; it stops at {}", format_wall_ms(*last_wall_ms));
  } else {
    text += "; it holds no whole frame before that";
  }
  return text;
}

Stamp now() {
  using namespace std::chrono;
  return Stamp{
      .wall_ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(),
      .mono_ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count(),
  };
}

std::filesystem::path rotated_path(const std::filesystem::path& path) {
  std::filesystem::path rotated = path;
  rotated += ".1";
  return rotated;
}

std::string format_wall_ms(std::int64_t wall_ms) {
  const std::int64_t seconds = wall_ms >= 0 ? wall_ms / 1000 : (wall_ms - 999) / 1000;
  const auto millis = static_cast<int>(wall_ms - seconds * 1000);
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr) return fmt::format("{} ms", wall_ms);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

// ---- Writer ----

struct Writer::State {
  std::filesystem::path path;
  WriterOptions options;
  UniqueFd fd;
  std::uint64_t size = 0;
  bool tail_unknown = false;  // a failed write could not be undone yet
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx{ZSTD_createCCtx(), &ZSTD_freeCCtx};
  // The frame being built, kept between appends and never cleared: at 10,000 peers an answer is
  // megabytes, and zeroing its room on every append would cost a fair part of compressing it.
  std::unique_ptr<char[]> frame;
  std::size_t frame_room = 0;
  std::uint64_t frames = 0;
  std::uint64_t answer_total = 0;
  std::uint64_t stored_total = 0;
  std::uint32_t version = format_version;  // of the file: a version 1 file gets only whole frames
  // Per command, the last answer in the file, which the next one may be written against.
  struct Chain {
    std::string command;
    std::string last;
    bool usable = false;
    std::uint32_t since_whole = 0;  // frames written against it since the last whole one
    std::int64_t whole_wall_ms = 0;
  };
  std::vector<Chain> chains;
  std::string edits;

  Chain& chain(std::string_view command) {
    for (auto& c : chains) {
      if (c.command == command) return c;
    }
    chains.push_back({.command = std::string(command)});
    return chains.back();
  }
  // A new file: its first frame of every command stands alone.
  void break_chains() {
    for (auto& c : chains) c.usable = false;
  }
  std::expected<std::size_t, std::string> build_frame(const Answer& answer, Chain& chain, bool& against_last);
};

namespace {

struct Prepared {
  std::uint64_t size = 0;
  std::uint32_t version = format_version;
};

// Opens or creates the file and leaves it ending in a whole frame (or the bare file header).
std::expected<Prepared, RecordingError> prepare_file(const std::filesystem::path& path, UniqueFd& out) {
  auto fd = open_fd(path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
  if (!fd) return std::unexpected(os_failure(RecordingError::Kind::Open, path, fd.error()));
  auto size = file_size_of(fd->get());
  if (!size) return std::unexpected(os_failure(RecordingError::Kind::Open, path, size.error()));
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(*size, file_header_bytes)), '\0');
  if (const auto read = read_at(fd->get(), 0, head.data(), head.size()); !read) {
    return std::unexpected(os_failure(RecordingError::Kind::Read, path, read.error()));
  }
  const std::string header = file_header();
  if (*size < file_header_bytes) {
    // Empty, or a header that a crash cut: start afresh. Anything else is someone else's file.
    if (!std::string_view(header).starts_with(head)) {
      return std::unexpected(RecordingError{.kind = RecordingError::Kind::NotARecording, .path = path});
    }
    if (::ftruncate(fd->get(), 0) != 0)
      return std::unexpected(os_failure(RecordingError::Kind::Write, path, errno));
    if (const auto written = write_all(fd->get(), header); !written) {
      (void)::ftruncate(fd->get(), 0);
      return std::unexpected(os_failure(RecordingError::Kind::Write, path, written.error()));
    }
    out = std::move(*fd);
    return Prepared{.size = file_header_bytes};
  }
  const auto version = check_file_header(head, path);
  if (!version) return std::unexpected(version.error());
  const auto scanned = scan_frames(fd->get(), *size, *version, [](const FrameInfo&, std::string_view) {});
  if (!scanned) return std::unexpected(os_failure(RecordingError::Kind::Read, path, scanned.error()));
  if (scanned->end < *size && ::ftruncate(fd->get(), static_cast<off_t>(scanned->end)) != 0) {
    return std::unexpected(os_failure(RecordingError::Kind::Write, path, errno));
  }
  out = std::move(*fd);
  return Prepared{.size = scanned->end, .version = *version};
}

}  // namespace

Writer::Writer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

std::expected<Writer, RecordingError> Writer::open(const std::filesystem::path& path,
                                                   const WriterOptions& options) {
  auto state = std::make_unique<State>();
  state->path = path;
  state->options = options;
  if (state->cctx == nullptr) {
    return std::unexpected(
        RecordingError{.kind = RecordingError::Kind::Open, .path = path, .error_number = ENOMEM});
  }
  // Set once: every frame is compressed with them, and each frame still stands alone.
  ZSTD_CCtx* cctx = state->cctx.get();
  for (const auto& [parameter, value] :
       {std::pair{ZSTD_c_compressionLevel, options.level}, std::pair{ZSTD_c_hashLog, options.hash_log},
        std::pair{ZSTD_c_minMatch, options.min_match}}) {
    if (const std::size_t set = ZSTD_CCtx_setParameter(cctx, parameter, value); ZSTD_isError(set)) {
      return std::unexpected(
          RecordingError{.kind = RecordingError::Kind::Open,
                         .path = path,
                         .detail = fmt::format("compression: {}", ZSTD_getErrorName(set))});
    }
  }
  const auto prepared = prepare_file(path, state->fd);
  if (!prepared) return std::unexpected(prepared.error());
  state->size = prepared->size;
  state->version = prepared->version;
  return Writer(std::move(state));
}

namespace {

void put_frame_header(char* out, std::string_view command, std::uint16_t flags, std::string_view stored,
                      std::size_t answer_bytes, const Stamp& stamp) {
  std::string header{frame_magic};
  put_u16(header, static_cast<std::uint16_t>(command.size()));
  put_u16(header, flags);
  put_u32(header, static_cast<std::uint32_t>(stored.size()));
  put_u32(header, static_cast<std::uint32_t>(answer_bytes));
  put_i64(header, stamp.wall_ms);
  put_i64(header, stamp.mono_ms);
  put_u32(header, checksum(command, stored));
  put_u32(header, checksum(header));
  std::memcpy(out, header.data(), frame_header_bytes);
}

}  // namespace

// Builds the frame of `answer` in the kept buffer: written against the last answer of its command when
// `chain` allows it and the edits are small, else whole. The frame's size, or zstd's error.
std::expected<std::size_t, std::string> Writer::State::build_frame(const Answer& answer, Chain& chain,
                                                                   bool& against_last) {
  State& s = *this;
  const std::size_t stored_at = frame_header_bytes + answer.command.size();
  const WriterOptions& o = s.options;
  against_last = s.version >= 2 && chain.usable && o.whole_every > 1 &&
                 chain.since_whole + 1 < o.whole_every &&
                 (o.whole_after_ms <= 0 || answer.stamp.wall_ms - chain.whole_wall_ms < o.whole_after_ms) &&
                 answer.stamp.wall_ms >= chain.whole_wall_ms;
  std::string_view input = answer.line;
  if (against_last) {
    s.edits.clear();
    against_last = delta::encode(chain.last, answer.line, s.edits);
    if (against_last) input = s.edits;
  }
  const std::size_t room = stored_at + ZSTD_compressBound(input.size());
  if (room > s.frame_room) {
    // With room to spare, so that an answer a few bytes longer than the last does not move it again.
    s.frame_room = room + room / 8;
    s.frame = std::make_unique_for_overwrite<char[]>(s.frame_room);
  }
  char* const frame = s.frame.get();
  char* const stored = frame + stored_at;
  const bool as_they_are = against_last && !o.compress_edits;
  std::size_t stored_size = input.size();
  if (as_they_are) {
    std::memcpy(stored, input.data(), input.size());
  } else {
    stored_size = ZSTD_compress2(s.cctx.get(), stored, s.frame_room - stored_at, input.data(), input.size());
    if (ZSTD_isError(stored_size)) return std::unexpected(ZSTD_getErrorName(stored_size));
  }
  std::memcpy(frame + frame_header_bytes, answer.command.data(), answer.command.size());
  const std::uint16_t flags =
      (against_last ? frame_against_last : 0) | (as_they_are ? frame_edits_as_they_are : 0);
  put_frame_header(frame, answer.command, flags, std::string_view(stored, stored_size), answer.line.size(),
                   answer.stamp);
  return stored_at + stored_size;
}

std::expected<void, RecordingError> Writer::append(const Answer& answer) {
  State& s = *state_;
  if (!is_command_name(answer.command)) {
    return std::unexpected(
        RecordingError{.kind = RecordingError::Kind::BadAnswer,
                       .path = s.path,
                       .detail = "the command name is not one of lower-case letters and '_'"});
  }
  if (answer.line.size() > max_answer_bytes) {
    return std::unexpected(RecordingError{
        .kind = RecordingError::Kind::BadAnswer, .path = s.path, .detail = "the answer is too long"});
  }
  State::Chain& chain = s.chain(answer.command);
  const auto compress_failure = [&](const std::string& why) {
    return std::unexpected(
        RecordingError{.kind = RecordingError::Kind::Write, .path = s.path, .detail = why});
  };
  // The frame, built whole so that it goes out in one write.
  bool against_last = false;
  auto frame_size = s.build_frame(answer, chain, against_last);
  if (!frame_size) return compress_failure(frame_size.error());

  if (s.tail_unknown) {
    if (::ftruncate(s.fd.get(), static_cast<off_t>(s.size)) != 0) {
      return std::unexpected(os_failure(RecordingError::Kind::Write, s.path, errno));
    }
    s.tail_unknown = false;
  }
  if (s.options.max_bytes != 0 && s.size > file_header_bytes && s.size + *frame_size > s.options.max_bytes) {
    // ENOENT: moved aside already, by an earlier rotation whose new file could not be made.
    if (::rename(s.path.c_str(), rotated_path(s.path).c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(os_failure(RecordingError::Kind::Rotate, s.path, errno));
    }
    s.break_chains();
    UniqueFd fresh;
    const auto prepared = prepare_file(s.path, fresh);
    if (!prepared) return std::unexpected(prepared.error());
    s.fd = std::move(fresh);
    s.size = prepared->size;
    s.version = prepared->version;
    if (against_last) {
      // The frame it was written against stays in FILE.1: this one must stand alone.
      frame_size = s.build_frame(answer, chain, against_last);
      if (!frame_size) return compress_failure(frame_size.error());
    }
  }
  if (const auto written = write_all(s.fd.get(), std::string_view(s.frame.get(), *frame_size)); !written) {
    // Part of the frame may be on disk: cut it off so the file ends in a whole frame again. The chain
    // goes on from the last answer that is in the file.
    if (::ftruncate(s.fd.get(), static_cast<off_t>(s.size)) != 0) s.tail_unknown = true;
    return std::unexpected(os_failure(RecordingError::Kind::Write, s.path, written.error()));
  }
  if (against_last) {
    chain.since_whole += 1;
  } else {
    chain.since_whole = 0;
    chain.whole_wall_ms = answer.stamp.wall_ms;
  }
  chain.last.assign(answer.line);
  chain.usable = true;
  s.size += *frame_size;
  s.frames += 1;
  s.answer_total += answer.line.size();
  s.stored_total += *frame_size;
  return {};
}

const std::filesystem::path& Writer::path() const {
  return state_->path;
}
std::uint64_t Writer::size() const {
  return state_->size;
}
std::uint64_t Writer::frames_written() const {
  return state_->frames;
}
std::uint64_t Writer::answer_bytes() const {
  return state_->answer_total;
}
std::uint64_t Writer::stored_bytes() const {
  return state_->stored_total;
}

// ---- Reader ----

struct Reader::State {
  std::vector<std::filesystem::path> files;
  std::vector<UniqueFd> fds;
  std::vector<FrameInfo> frames;
  std::vector<Damage> damage;
  // The commands' names, each stored once (a deque keeps them in place), and their frames in order.
  std::deque<std::string> commands;
  std::vector<std::vector<std::size_t>> by_command;
  bool in_time_order = true;
  // Per frame: its command, and for a frame written against the last the frame it needs (no_base when
  // its file holds none before it).
  static constexpr std::size_t no_base = static_cast<std::size_t>(-1);
  std::vector<std::size_t> command_of;
  std::vector<std::size_t> base_of;
  // Per command, the answer read last: reading a recording forward applies one frame's edits a frame.
  struct Decoded {
    std::size_t frame = no_base;
    std::string line;
  };
  std::vector<Decoded> decoded;

  std::size_t command_id(std::string_view name) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (commands[i] == name) return i;
    }
    commands.emplace_back(name);
    by_command.emplace_back();
    decoded.emplace_back();
    return commands.size() - 1;
  }

  std::expected<std::string, RecordingError> stored_payload(std::size_t index) const;
  std::expected<std::string, RecordingError> decode(std::size_t index);
};

namespace {

std::expected<void, RecordingError> add_file(Reader::State& s, const std::filesystem::path& path) {
  auto fd = open_fd(path.c_str(), O_RDONLY);
  if (!fd) return std::unexpected(os_failure(RecordingError::Kind::Open, path, fd.error()));
  const auto size = file_size_of(fd->get());
  if (!size) return std::unexpected(os_failure(RecordingError::Kind::Open, path, size.error()));
  std::string head(file_header_bytes, '\0');
  const auto read = read_at(fd->get(), 0, head.data(), head.size());
  if (!read) return std::unexpected(os_failure(RecordingError::Kind::Read, path, read.error()));
  if (!*read) head.clear();
  const auto version = check_file_header(head, path);
  if (!version) return std::unexpected(version.error());

  const std::size_t file = s.files.size();
  const std::size_t first = s.frames.size();
  std::string_view last_name;
  std::size_t last_id = 0;
  const auto scanned = scan_frames(fd->get(), *size, *version, [&](FrameInfo frame, std::string_view name) {
    if (name != last_name || s.commands.empty()) {
      last_id = s.command_id(name);
      last_name = s.commands[last_id];
    }
    frame.file = file;
    frame.command = s.commands[last_id];
    auto& list = s.by_command[last_id];
    if (!list.empty() && s.frames[list.back()].stamp.wall_ms > frame.stamp.wall_ms) s.in_time_order = false;
    const bool base_in_file = !list.empty() && list.back() >= first;
    s.base_of.push_back(frame.against_last && base_in_file ? list.back() : Reader::State::no_base);
    s.command_of.push_back(last_id);
    list.push_back(s.frames.size());
    s.frames.push_back(frame);
  });
  if (!scanned) return std::unexpected(os_failure(RecordingError::Kind::Read, path, scanned.error()));
  if (scanned->damage) {
    Damage damage{.path = path, .offset = scanned->end, .reason = *scanned->damage};
    if (s.frames.size() > first) damage.last_wall_ms = s.frames.back().stamp.wall_ms;
    s.damage.push_back(std::move(damage));
  }
  s.files.push_back(path);
  s.fds.push_back(std::move(*fd));
  return {};
}

}  // namespace

Reader::Reader(std::unique_ptr<State> state) : state_(std::move(state)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

std::expected<Reader, RecordingError> Reader::open(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  if (const auto added = add_file(*state, path); !added) return std::unexpected(added.error());
  return Reader(std::move(state));
}

std::expected<Reader, RecordingError> Reader::open_rotated(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  const auto older = rotated_path(path);
  std::error_code ec;
  const bool has_older = std::filesystem::exists(older, ec);
  if (has_older) {
    if (const auto added = add_file(*state, older); !added) return std::unexpected(added.error());
  }
  if (const auto added = add_file(*state, path); !added) {
    // Between moving the full file aside and creating the next one, only FILE.1 is there.
    if (!(has_older && added.error().kind == RecordingError::Kind::Open &&
          added.error().error_number == ENOENT)) {
      return std::unexpected(added.error());
    }
  }
  return Reader(std::move(state));
}

const std::vector<FrameInfo>& Reader::frames() const {
  return state_->frames;
}
const std::vector<std::filesystem::path>& Reader::files() const {
  return state_->files;
}
const std::vector<Damage>& Reader::damage() const {
  return state_->damage;
}

namespace {

RecordingError damaged_frame(const std::filesystem::path& path, const FrameInfo& frame,
                             std::string_view why) {
  return RecordingError{.kind = RecordingError::Kind::Damaged,
                        .path = path,
                        .detail = fmt::format("frame at byte {}: {}", frame.offset, why)};
}

// Longer chains than a writer makes are damage, not work to do.
constexpr std::size_t longest_chain = 100'000;

}  // namespace

// The zstd frame of a frame, decompressed and checked against its checksums: the answer of a whole
// frame, the edits of one written against the last.
std::expected<std::string, RecordingError> Reader::State::stored_payload(std::size_t index) const {
  const FrameInfo& frame = frames[index];
  const std::filesystem::path& path = files.at(frame.file);
  const int fd = fds.at(frame.file).get();
  const std::size_t command_bytes = frame.command.size();
  std::string stored(command_bytes + frame.stored_bytes, '\0');
  const auto read = read_at(fd, frame.offset + frame_header_bytes, stored.data(), stored.size());
  if (!read) return std::unexpected(os_failure(RecordingError::Kind::Read, path, read.error()));
  if (!*read) return std::unexpected(damaged_frame(path, frame, "cut short"));
  std::string header(frame_header_bytes, '\0');
  const auto header_read = read_at(fd, frame.offset, header.data(), header.size());
  if (!header_read) return std::unexpected(os_failure(RecordingError::Kind::Read, path, header_read.error()));
  if (!*header_read) return std::unexpected(damaged_frame(path, frame, "cut short"));
  const std::string_view all(stored);
  if (checksum(all.substr(0, command_bytes), all.substr(command_bytes)) !=
      get_le(reinterpret_cast<const unsigned char*>(header.data()) + 32, 4)) {
    return std::unexpected(damaged_frame(path, frame, "answer checksum mismatch"));
  }
  const char* const compressed = stored.data() + command_bytes;
  if (frame.edits_as_they_are) return stored.substr(command_bytes);
  std::size_t expected_size = frame.answer_bytes;
  if (frame.against_last) {
    // A writer's edits are smaller than three quarters of the answer (else it writes the answer whole).
    const unsigned long long size = ZSTD_getFrameContentSize(compressed, frame.stored_bytes);
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN ||
        size > std::uint64_t{frame.answer_bytes} + 4096) {
      return std::unexpected(damaged_frame(path, frame, "answer does not decompress"));
    }
    expected_size = static_cast<std::size_t>(size);
  }
  std::string out(expected_size, '\0');
  const std::size_t size = ZSTD_decompress(out.data(), out.size(), compressed, frame.stored_bytes);
  if (ZSTD_isError(size) || size != expected_size) {
    return std::unexpected(damaged_frame(path, frame, "answer does not decompress"));
  }
  return out;
}

std::expected<std::string, RecordingError> Reader::State::decode(std::size_t index) {
  Decoded& last = decoded[command_of[index]];
  if (last.frame == index) return last.line;
  // Back along the chain to a whole frame, or to the answer read last.
  std::vector<std::size_t> chain{index};
  while (frames[chain.back()].against_last && chain.back() != last.frame) {
    const std::size_t base = base_of[chain.back()];
    if (base == no_base) {
      return std::unexpected(damaged_frame(files.at(frames[index].file), frames[chain.back()],
                                           "written against a frame the file does not hold"));
    }
    if (chain.size() > longest_chain) {
      return std::unexpected(damaged_frame(files.at(frames[index].file), frames[index], "chain too long"));
    }
    chain.push_back(base);
  }
  std::string line;
  if (chain.back() == last.frame) {
    line = std::move(last.line);
  } else {
    auto whole = stored_payload(chain.back());
    if (!whole) return std::unexpected(whole.error());
    line = std::move(*whole);
  }
  last.frame = no_base;
  std::string next;
  for (std::size_t k = chain.size() - 1; k-- > 0;) {
    const FrameInfo& frame = frames[chain[k]];
    auto edits = stored_payload(chain[k]);
    if (!edits) return std::unexpected(edits.error());
    if (const auto applied = delta::apply(line, *edits, frame.answer_bytes, next); !applied) {
      return std::unexpected(damaged_frame(files.at(frame.file), frame, applied.error()));
    }
    std::swap(line, next);
  }
  last.frame = index;
  last.line = line;
  return line;
}

std::expected<std::string, RecordingError> Reader::answer(const FrameInfo& frame) const {
  State& s = *state_;
  // Frames are in file order: the one asked for is found by its file and offset.
  const auto it =
      std::lower_bound(s.frames.begin(), s.frames.end(), frame, [](const FrameInfo& a, const FrameInfo& b) {
        return a.file != b.file ? a.file < b.file : a.offset < b.offset;
      });
  if (it == s.frames.end() || it->file != frame.file || it->offset != frame.offset) {
    return std::unexpected(
        RecordingError{.kind = RecordingError::Kind::Read,
                       .path = frame.file < s.files.size() ? s.files[frame.file] : s.files.front(),
                       .error_number = EINVAL});
  }
  return s.decode(static_cast<std::size_t>(it - s.frames.begin()));
}

std::optional<std::size_t> Reader::find(std::string_view command, std::int64_t wall_ms) const {
  const State& s = *state_;
  const auto it = std::find(s.commands.begin(), s.commands.end(), command);
  if (it == s.commands.end()) return std::nullopt;
  const auto& list = s.by_command[static_cast<std::size_t>(it - s.commands.begin())];
  if (s.in_time_order) {
    const auto after =
        std::upper_bound(list.begin(), list.end(), wall_ms,
                         [&](std::int64_t t, std::size_t i) { return t < s.frames[i].stamp.wall_ms; });
    if (after == list.begin()) return std::nullopt;
    return *(after - 1);
  }
  // The wall clock went back during the recording: the last frame in file order at or before the time.
  std::optional<std::size_t> best;
  for (const std::size_t i : list) {
    if (s.frames[i].stamp.wall_ms <= wall_ms) best = i;
  }
  return best;
}

}  // namespace mirn::recording
