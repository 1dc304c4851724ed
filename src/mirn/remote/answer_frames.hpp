#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mirn/control.hpp"
#include "mirn/remote/dial_protocol.hpp"

// The answer stream of `mirnctl dial-stdio` in both directions: the remote end writes each answer as a
// line or, once the client asked for it, as a compressed frame; the client reads them back from
// whatever pieces the reads deliver.
namespace mirn::remote {

// Answers shorter than this go as lines even when frames are on: compressing them saves next to nothing.
inline constexpr std::size_t min_framed_bytes = 4096;
// The largest frame a client accepts: what zstd may need for the longest answer it accepts.
std::size_t max_stored_bytes();

// The remote end's side: the bytes to write for one answer line (without its line feed).
class AnswerWriter {
 public:
  AnswerWriter();
  ~AnswerWriter();
  AnswerWriter(const AnswerWriter&) = delete;
  AnswerWriter& operator=(const AnswerWriter&) = delete;

  // From now on, long answers go as frames.
  void use_frames() { frames_ = true; }
  bool frames() const { return frames_; }
  // The answer as a line, or as a frame when frames are on and it is long (or starts with '#', which a
  // client reading frames would otherwise take for a header).
  std::string encode(std::string answer);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool frames_ = false;
};

// The client's side: bytes as they were read, answers out.
class AnswerReader {
 public:
  AnswerReader();
  ~AnswerReader();
  AnswerReader(const AnswerReader&) = delete;
  AnswerReader& operator=(const AnswerReader&) = delete;

  // Room for the next read, `bytes` long; then `received` says how many the read wrote into it. The room
  // is not filled in beforehand, and stays valid until `received`.
  char* room(std::size_t bytes);
  void received(std::size_t bytes);

  // Lines starting with frame_prefix are frame headers from now on (once the remote end accepted).
  void accept_frames() { frames_ = true; }

  // The next answer whole in what has been received: its line (a frame's decompressed), without the
  // line feed or a carriage return before it, with 64 bytes of spare capacity for a SIMD parser; nothing
  // while more must be read. An error when the stream cannot be read on (a line or a frame over the
  // limits, a frame that is not what its header says); after one, nothing more comes.
  std::optional<std::expected<std::string, control::QueryError>> next();

 private:
  std::optional<std::expected<std::string, control::QueryError>> broken(std::string message);
  std::string take_line(std::size_t newline);

  struct Context;
  std::unique_ptr<Context> context_;
  std::string received_;              // from the start of the first answer not yet given out
  std::size_t start_ = 0;             // where that answer starts, when the buffer has not been moved up yet
  std::size_t scanned_ = 0;           // bytes from start_ known to hold no line feed
  std::size_t pending_room_ = 0;      // where the room of the read under way starts
  std::optional<FrameHeader> frame_;  // a header read, its frame still coming
  bool frames_ = false;
  bool broken_ = false;
};

}  // namespace mirn::remote
