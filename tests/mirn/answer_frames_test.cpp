// The answer stream of dial-stdio: what the remote end writes, read back from reads split anywhere, and
// the streams a broken or hostile remote end could write instead.
#include "mirn/remote/answer_frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zstd.h>

namespace {

using mirn::remote::AnswerReader;
using mirn::remote::AnswerWriter;
using Answer = std::expected<std::string, mirn::control::QueryError>;

// Everything `stream` holds, fed `chunk` bytes a read, until the reader has nothing more to give.
std::vector<Answer> read_all(AnswerReader& reader, const std::string& stream, std::size_t chunk) {
  std::vector<Answer> answers;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    const std::size_t n = std::min(chunk, stream.size() - at);
    // A read gets at most what it asked for; ask for more than comes, as a real read often does.
    std::memcpy(reader.room(n + 100), stream.data() + at, n);
    reader.received(n);
    while (auto answer = reader.next()) answers.push_back(std::move(*answer));
  }
  return answers;
}

// What a peers answer looks like to zstd: long, and much the same from row to row.
std::string peers_answer(std::size_t rows) {
  std::string answer = "{\"peers\":[";
  for (std::size_t i = 0; i < rows; ++i) {
    answer += fmt::format("{}{{\"npub\":\"npub1{:058x}\",\"rtt_ms\":{},\"state\":\"up\"}}", i ? "," : "",
                          i * 2654435761u, i % 97);
  }
  return answer + "]}";
}

std::string zstd_of(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 1));
  return out;
}

TEST(AnswerFrames, WhatTheRemoteWritesReadsBackWhereverTheReadsSplitIt) {
  const std::string big = peers_answer(20'000);
  // Bytes that are not UTF-8 pass: the client's parser checks them.
  const std::string binary_ish = std::string(5000, 'q') + "\xff\xfe";
  const std::vector<std::string> answers = {std::string(mirn::remote::compress_accepted),
                                            big,
                                            "{\"status\":\"ok\"}",
                                            "#z 3 3",
                                            "",
                                            binary_ish,
                                            big};
  AnswerWriter writer;
  EXPECT_EQ(writer.encode("{\"a\":1}"), "{\"a\":1}\n");  // lines as ever until frames are asked for
  writer.use_frames();
  std::string stream;
  std::vector<std::string> encoded;
  for (const auto& answer : answers) {
    encoded.push_back(writer.encode(answer));
    stream += encoded.back();
  }
  // Long answers go as frames, much shorter; short ones as lines, except one that would read as a header.
  EXPECT_TRUE(encoded[1].starts_with("#z ")) << encoded[1].substr(0, 40);
  EXPECT_LT(encoded[1].size() * 4, big.size());
  EXPECT_EQ(encoded[2], "{\"status\":\"ok\"}\n");
  EXPECT_TRUE(encoded[3].starts_with("#z ")) << encoded[3];
  EXPECT_EQ(encoded[4], "\n");

  for (const std::size_t chunk :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65536}, stream.size()}) {
    SCOPED_TRACE(chunk);
    AnswerReader reader;
    reader.accept_frames();
    const auto read = read_all(reader, stream, chunk);
    ASSERT_EQ(read.size(), answers.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      ASSERT_TRUE(read[i].has_value()) << i << ": " << read[i].error().message;
      EXPECT_TRUE(*read[i] == answers[i]) << i << ": " << read[i]->size() << " bytes";
      EXPECT_GE(read[i]->capacity(), read[i]->size() + 64) << i;
    }
  }
}

TEST(AnswerFrames, BeforeTheRemoteAcceptedAHeaderIsJustALine) {
  AnswerReader reader;
  const auto read = read_all(reader, "#z 3 3\nabc\r\n{\"x\":1}\n", 5);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].value(), "#z 3 3");
  EXPECT_EQ(read[1].value(), "abc");
  EXPECT_EQ(read[2].value(), "{\"x\":1}");
}

TEST(AnswerFrames, AFrameThatIsNotWhatItsHeaderSaysEndsTheStreamWithAnError) {
  const std::string text = peers_answer(500);
  const std::string stored = zstd_of(text);
  const auto frame = [&](std::size_t stored_bytes, std::size_t answer_bytes, const std::string& bytes) {
    return fmt::format("#z {} {}\n", stored_bytes, answer_bytes) + bytes;
  };
  struct Case {
    const char* what;
    std::string stream;
    std::string error;
  };
  const std::string wrong_size = fmt::format(
      "failed to read response: a compressed answer does not hold the {} bytes it announced", text.size());
  const std::string bad_header =
      "failed to read response: a compressed answer's header is not \"#z LEN RAWLEN\"";
  const std::string too_long = "failed to read response: response line longer than 256 MiB";
  const std::vector<Case> cases = {
      {"a length one short", frame(stored.size() - 1, text.size(), stored) + "\n", wrong_size},
      {"a length one long", frame(stored.size() + 1, text.size(), stored) + "{}\n", wrong_size},
      {"an answer size one short", frame(stored.size(), text.size() - 1, stored),
       fmt::format("failed to read response: a compressed answer does not hold the {} bytes it announced",
                   text.size() - 1)},
      {"an answer size one long", frame(stored.size(), text.size() + 1, stored),
       fmt::format("failed to read response: a compressed answer does not hold the {} bytes it announced",
                   text.size() + 1)},
      {"garbage for a frame", frame(10, 100, "0123456789"),
       "failed to read response: a compressed answer does not hold the 100 bytes it announced"},
      {"an empty frame", frame(0, 0, ""), bad_header},
      {"an answer over the client's limit",
       "#z 10 " + std::to_string(mirn::control::max_response_bytes + 1) + "\n", too_long},
      {"a frame over what that limit needs", fmt::format("#z {} 10\n", mirn::remote::max_stored_bytes() + 1),
       too_long},
      {"words for numbers", "#z ten 10\n", bad_header},
      {"one number", "#z 10\n", bad_header},
      {"three numbers", "#z 10 10 10\n", bad_header},
      {"a sign", "#z -1 5\n", bad_header},
      {"too many digits", "#z 1 99999999999999999999\n", bad_header},
      {"a blank too many", "#z  1 5\n", bad_header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::size_t chunk : {std::size_t{3}, c.stream.size() + 10}) {
      AnswerReader reader;
      reader.accept_frames();
      // A good answer before, one after: the first comes out, nothing after the error.
      const auto read = read_all(reader, "{\"before\":1}\n" + c.stream + "{\"after\":1}\n", chunk);
      ASSERT_EQ(read.size(), 2u) << chunk;
      EXPECT_EQ(read[0].value(), "{\"before\":1}");
      ASSERT_FALSE(read[1].has_value());
      EXPECT_EQ(read[1].error().kind, mirn::control::QueryError::Kind::Read);
      EXPECT_EQ(read[1].error().message, c.error);
      // Reads after the error give nothing either.
      EXPECT_TRUE(read_all(reader, "{\"later\":1}\n", 100).empty());
    }
  }
}

}  // namespace
