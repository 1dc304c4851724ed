#include "mirn/remote/answer_frames.hpp"

#include <zstd.h>

#include <algorithm>

#include <fmt/format.h>

namespace mirn::remote {
namespace {

using Kind = control::QueryError::Kind;

// Room kept past an answer for a SIMD parser to read, as read_dial_answer leaves it.
constexpr std::size_t answer_padding = 64;
// The fastest level: the remote end pays it for every answer, and it already takes the most off.
constexpr int compression_level = 1;

}  // namespace

std::size_t max_stored_bytes() {
  return ZSTD_compressBound(control::max_response_bytes);
}

struct AnswerWriter::Context {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx{ZSTD_createCCtx(), &ZSTD_freeCCtx};
};

AnswerWriter::AnswerWriter() : context_(std::make_unique<Context>()) {}
AnswerWriter::~AnswerWriter() = default;

std::string AnswerWriter::encode(std::string answer) {
  const bool must_frame = answer.starts_with('#');
  if (frames_ && (must_frame || answer.size() >= min_framed_bytes)) {
    // The header goes in front of the frame once its length is known; this is more room than it needs.
    constexpr std::size_t header_room = 48;
    std::string out;
    std::size_t stored = 0;
    bool compressed = false;
    if (context_->cctx) {
      out.resize_and_overwrite(
          header_room + ZSTD_compressBound(answer.size()), [&](char* data, std::size_t size) {
            stored = ZSTD_compressCCtx(context_->cctx.get(), data + header_room, size - header_room,
                                       answer.data(), answer.size(), compression_level);
            compressed = !ZSTD_isError(stored);
            return compressed ? header_room + stored : std::size_t{0};
          });
    }
    if (compressed && (must_frame || stored < answer.size())) {
      const std::string header = frame_header_line({stored, answer.size()}) + "\n";
      const std::size_t at = header_room - header.size();
      out.replace(at, header.size(), header);
      out.erase(0, at);
      return out;
    }
    // A frame no shorter than the line goes as the line; one starting with '#' has no other form, so
    // failing to compress it (no memory for zstd) is the remote end's error.
    if (must_frame) return dial_error_line({Kind::Read, "the answer could not be compressed"}, {}) + "\n";
  }
  answer += '\n';
  return answer;
}

struct AnswerReader::Context {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx{ZSTD_createDCtx(), &ZSTD_freeDCtx};
};

AnswerReader::AnswerReader() : context_(std::make_unique<Context>()) {}
AnswerReader::~AnswerReader() = default;

char* AnswerReader::room(std::size_t bytes) {
  if (broken_) received_.clear();
  if (start_ > 0) {
    received_.erase(0, start_);
    scanned_ -= std::min(scanned_, start_);
    start_ = 0;
  }
  const std::size_t old_size = received_.size();
  if (received_.capacity() < old_size + bytes + answer_padding) {
    received_.reserve(std::max(old_size + bytes + answer_padding, 2 * received_.capacity()));
  }
  // The read writes the new room; `received` cuts the string to what came.
  received_.resize_and_overwrite(old_size + bytes, [](char*, std::size_t size) { return size; });
  pending_room_ = old_size;
  return received_.data() + old_size;
}

void AnswerReader::received(std::size_t bytes) {
  received_.resize(pending_room_ + bytes);
}

std::optional<std::expected<std::string, control::QueryError>> AnswerReader::broken(std::string message) {
  broken_ = true;
  received_.clear();
  start_ = scanned_ = 0;
  return std::unexpected(control::QueryError{Kind::Read, std::move(message)});
}

// The line from start_ to `newline`, taken out; start_ moves past it. A line that is most of the buffer
// (an answer read in many pieces) keeps the buffer, with its spare room, and only the bytes after it are
// copied; a short one is copied out.
std::string AnswerReader::take_line(std::size_t newline) {
  std::string line;
  if (start_ == 0 && newline > received_.size() - newline) {
    std::string rest(received_, newline + 1);
    line = std::move(received_);
    line.resize(newline);
    received_ = std::move(rest);
    start_ = 0;
  } else {
    line.reserve(newline - start_ + answer_padding);
    line.assign(received_, start_, newline - start_);
    start_ = newline + 1;
  }
  scanned_ = start_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.capacity() < line.size() + answer_padding) line.reserve(line.size() + answer_padding);
  return line;
}

std::optional<std::expected<std::string, control::QueryError>> AnswerReader::next() {
  if (broken_) return std::nullopt;
  if (frame_) {
    if (received_.size() - start_ < frame_->stored_bytes) return std::nullopt;
    std::string answer;
    std::size_t size = 0;
    answer.reserve(frame_->answer_bytes + answer_padding);
    answer.resize_and_overwrite(frame_->answer_bytes, [&](char* data, std::size_t room) {
      size = ZSTD_decompressDCtx(context_->dctx.get(), data, room, received_.data() + start_,
                                 frame_->stored_bytes);
      return ZSTD_isError(size) ? std::size_t{0} : std::min(size, room);
    });
    const FrameHeader header = *frame_;
    frame_.reset();
    if (ZSTD_isError(size) || size != header.answer_bytes) {
      return broken(
          fmt::format("failed to read response: a compressed answer does not hold the {} bytes "
                      "it announced",
                      header.answer_bytes));
    }
    start_ += header.stored_bytes;
    scanned_ = start_;
    return answer;
  }
  const auto newline = received_.find('\n', scanned_);
  if (newline == std::string::npos) {
    scanned_ = received_.size();
    if (received_.size() - start_ > control::max_response_bytes) {
      return broken(fmt::format("failed to read response: response line longer than {} MiB",
                                control::max_response_bytes >> 20));
    }
    return std::nullopt;
  }
  if (frames_ && std::string_view(received_).substr(start_).starts_with(frame_prefix)) {
    std::string_view line(received_.data() + start_, newline - start_);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto header = parse_frame_header(line);
    // Even a frame of nothing has a header of its own.
    if (!header || header->stored_bytes == 0)
      return broken("failed to read response: a compressed answer's header is not \"#z LEN RAWLEN\"");
    if (header->answer_bytes > control::max_response_bytes || header->stored_bytes > max_stored_bytes()) {
      return broken(fmt::format("failed to read response: response line longer than {} MiB",
                                control::max_response_bytes >> 20));
    }
    start_ = scanned_ = newline + 1;
    frame_ = header;
    return next();
  }
  return take_line(newline);
}

}  // namespace mirn::remote
