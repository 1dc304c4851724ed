#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A recording: the answers a client fetched from a node, each with the time it was fetched, in a file
// that a crash or a full disk can cut anywhere and that still reads up to the last whole frame.
//
// Layout (integers little-endian):
//   file header, 16 bytes: "MIRNREC\n", u32 format version, u32 zero
//   frames, one after the other:
//     header, 40 bytes: "MRFR", u16 command length, u16 flags, u32 stored length, u32 answer length,
//       i64 wall clock ms (Unix time), i64 monotonic ms, u32 checksum of command and stored bytes, u32
//       checksum of the 36 header bytes before it (checksums: the low 32 bits of XXH3-64; of the stored
//       bytes seeded with the command's)
//     the command name (e.g. "show_peers"), then one zstd frame: the answer line itself (a whole
//       frame), or with flag 1 the edits (mirn/recording_delta.hpp) that make it of the answer of the
//       previous frame of its command in the same file; with flags 1 and 2 those edits as they are,
//       not in a zstd frame
// The header's own checksum lets an index be built from the headers alone, without decompressing.
// A whole frame stands alone; one written against the last needs the chain back to a whole one. A
// writer starts every file and every command with a whole frame and writes one again at least every
// `whole_every` frames of a command and every `whole_after_ms`, so a damaged frame loses only the
// frames up to the next whole one of its command, and reading any moment decodes a bounded chain.
// Version 1 (every frame whole, flags zero) is read as it is; a writer appending to such a file
// writes whole frames only.
namespace mirn::recording {

inline constexpr std::string_view file_magic{"MIRNREC\n"};
inline constexpr std::uint32_t format_version = 2;
// Frame flags.
inline constexpr std::uint16_t frame_against_last = 1;       // the edits from the previous answer
inline constexpr std::uint16_t frame_edits_as_they_are = 2;  // with 1: the edits stored uncompressed
inline constexpr std::size_t file_header_bytes = 16;
inline constexpr std::size_t frame_header_bytes = 40;
// An answer longer than the control client accepts cannot have been fetched: a frame claiming more is
// damage, and a reader never allocates more than this for one answer.
inline constexpr std::uint32_t max_answer_bytes = std::uint32_t{256} << 20;
inline constexpr std::size_t max_command_bytes = 64;

struct RecordingError {
  enum class Kind {
    Open,                // the file could not be opened or created
    NotARecording,       // the file holds something else
    UnsupportedVersion,  // a recording of a newer format
    Write,               // a frame could not be written (it was dropped; the file is whole)
    Rotate,              // the full file could not be moved aside
    Read,                // reading failed
    Damaged,             // a frame's bytes do not match their checksum or do not decompress
    BadAnswer,           // what was asked to be recorded cannot be (command name, size)
  };
  Kind kind;
  std::filesystem::path path;
  int error_number = 0;  // the system's error, when there is one
  std::string detail;    // what else is known (the version found, the frame's offset)

  // One line, e.g. "cannot write to recording '/var/x.rec': No space left on device (os error 28)".
  std::string message() const;
};

// When an answer was fetched: the wall clock for people and the monotonic clock for intervals. A
// client gives every answer of one refresh the time the refresh began, so that the frames at or before
// a moment are one consistent refresh.
struct Stamp {
  std::int64_t wall_ms = 0;
  std::int64_t mono_ms = 0;
};
Stamp now();

// One fetched answer: the command and the answer line exactly as the daemon sent it.
struct Answer {
  std::string_view command;
  Stamp stamp;
  std::string_view line;
};

struct WriterOptions {
  // When a frame would take the file past this many bytes, the file is renamed to FILE.1 (replacing an
  // older FILE.1) and a new FILE begins. Zero: no bound.
  std::uint64_t max_bytes = 0;
  // How each answer is compressed (zstd), set once for every frame. The default keeps files small: at
  // 10,000 peers tables that fit the cache (hash_log) with longer matches (min_match) find the repeated
  // keys of these answers as well as zstd's own choice for the level does, and sooner. Negative levels
  // are faster still and larger (bench/README.md). Zero for hash_log or min_match: zstd's choice.
  int level = 1;
  int hash_log = 12;
  int min_match = 7;
  // A frame of a command is written as the edits from the previous answer of that command, but whole
  // at least every this many frames of the command (1: every frame whole) and when this much of the
  // wall clock has passed since its last whole frame (zero: no such bound). Whole frames are what a
  // reader starts from: they bound how far it decodes to reach a moment, and how much a damaged frame
  // takes with it.
  // At 10,000 peers reading the end of a chain of 30 takes about 100 ms (bench/README.md).
  std::uint32_t whole_every = 30;
  std::int64_t whole_after_ms = 30'000;
  // False: the edits are stored as they are, larger and sooner written (they are mostly the digits of
  // the values that changed, which compress by half at best).
  bool compress_edits = true;
};

// Appends frames to a recording. Opening creates the file (mode 0600) or appends to an existing
// recording, first cutting off a damaged tail that a crash left, so later frames stay reachable.
// Each frame is one write; a write that fails (ENOSPC, EFBIG, EIO) is undone by truncating the file to
// its last whole frame and reported, and the next append tries again. A process with a file size limit
// gets SIGXFSZ on EFBIG: a recorder that wants to keep going ignores that signal.
class Writer {
 public:
  static std::expected<Writer, RecordingError> open(const std::filesystem::path& path,
                                                    const WriterOptions& options = {});
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();

  std::expected<void, RecordingError> append(const Answer& answer);

  const std::filesystem::path& path() const;
  std::uint64_t size() const;  // bytes in the current file
  // Totals over this writer's life: frames written, answer bytes they held, bytes they took on disk.
  std::uint64_t frames_written() const;
  std::uint64_t answer_bytes() const;
  std::uint64_t stored_bytes() const;

 private:
  struct State;
  explicit Writer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One frame as the index knows it, from its header.
struct FrameInfo {
  std::size_t file = 0;      // which file of the reader (0 for a single file; FILE.1 before FILE)
  std::uint64_t offset = 0;  // of the frame header
  Stamp stamp;
  std::string_view command;  // lives as long as the reader
  std::uint32_t answer_bytes = 0;
  std::uint32_t stored_bytes = 0;
  bool against_last = false;       // written as the edits from the previous frame of its command
  bool edits_as_they_are = false;  // those edits not compressed
};

// Where a recording stops being readable. The frames before it are whole.
struct Damage {
  std::filesystem::path path;
  std::uint64_t offset = 0;                  // of the first byte that is not part of a whole frame
  std::optional<std::int64_t> last_wall_ms;  // the last whole frame's time, none when there is none
  std::string reason;

  // e.g. "recording 'x.rec' is damaged at byte 1234 (frame header checksum mismatch); it stops at
  // 2026-12-31 17:20:01 UTC"
  std::string message() const;
};

// Reads a recording: opening checks the file header and builds the index from the frame headers in
// one pass (no decompression); the answers are read and checked on demand.
class Reader {
 public:
  static std::expected<Reader, RecordingError> open(const std::filesystem::path& path);
  // FILE.1 (when it exists and is a recording) followed by FILE, as a bounded writer leaves them.
  static std::expected<Reader, RecordingError> open_rotated(const std::filesystem::path& path);
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  const std::vector<FrameInfo>& frames() const;
  const std::vector<std::filesystem::path>& files() const;
  // A damaged tail of any of the files (frames after it in that file are not indexed).
  const std::vector<Damage>& damage() const;

  // The answer line of a frame, decompressed and checked against its checksums; for a frame written
  // against the last, rebuilt along its chain (from the answer read last of its command when that is on
  // the way, so reading forward costs one frame a frame). Keeps that answer: one thread at a time.
  std::expected<std::string, RecordingError> answer(const FrameInfo& frame) const;

  // The position in frames() of the last frame of `command` fetched at or before `wall_ms`, or none
  // when the first such frame is later (or there is none).
  std::optional<std::size_t> find(std::string_view command, std::int64_t wall_ms) const;

  struct State;  // opaque; public so that the file's helpers can fill it

 private:
  explicit Reader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// "FILE.1" beside FILE.
std::filesystem::path rotated_path(const std::filesystem::path& path);

// A wall clock time in milliseconds as "2026-12-31 17:20:01.250 UTC".
std::string format_wall_ms(std::int64_t wall_ms);

}  // namespace mirn::recording
