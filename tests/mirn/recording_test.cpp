/*
 * Exercises the recording writer and reader end to end on real files in temporary directories. A
 * test builds a list of answers, appends them through a writer that closes at the end of its
 * scope, then opens the file with a reader whose index of frames leads back to the answer bytes.
 * Several tests cut or alter the file's bytes between those two steps and check what can still be
 * read. Answer generators give the same bytes for the same argument, so expected answers are made
 * again instead of being kept. The later tests cover rotation at a size bound, frames stored as
 * edits against the previous one of their command, and the older file version.
 */
#include "mirn/recording.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace rec = mirn::recording;

// One answer in the form the tests compare: what goes into append() and what read_all() rebuilds
// from a reader's frames.
struct Sample {
  std::string command;
  // Wall clock and monotonic milliseconds. Lookups by time use the wall clock; several tests put a
  // counter in the monotonic part to tell which answer a frame holds.
  rec::Stamp stamp;
  std::string line;
};

// A few answers as a monitor fetches them: two refreshes of the daemon and one of the gateway.
std::vector<Sample> samples() {
  // The positions matter to the lookup test: show_status is at 0 and 3, show_peers at 1 and 4,
  // show_gateway at 2. No two share both command and wall time, so that pair identifies a sample.
  return {
      {"show_status",
       {1'767'200'000'000, 5'000},
       R"({"data":{"npub":"npub1x","uptime_secs":7},"status":"ok"})"},
      {"show_peers",
       {1'767'200'000'010, 5'010},
       R"({"data":{"peers":[{"npub":"npub1a","srtt_ms":12.5}]},"status":"ok"})"},
      {"show_gateway", {1'767'200'000'020, 5'020}, R"({"data":{"mappings":3},"status":"ok"})"},
      {"show_status",
       {1'767'200'002'000, 7'000},
       R"({"data":{"npub":"npub1x","uptime_secs":9},"status":"ok"})"},
      {"show_peers", {1'767'200'002'010, 7'010}, R"({"message":"busy","status":"error"})"},
  };
}

// Opens path for appending, so a second call on the same path adds to what is there. An ASSERT
// here leaves only this helper; the calling test runs on with a shorter file. The writer is
// destroyed on return, before any reader opens the file.
void write_samples(const std::filesystem::path& path, const std::vector<Sample>& list) {
  auto writer = rec::Writer::open(path);
  ASSERT_TRUE(writer) << writer.error().message();
  for (const auto& s : list) {
    const auto appended = writer->append({s.command, s.stamp, s.line});
    ASSERT_TRUE(appended) << appended.error().message();
  }
}

// Replaces the whole content of path. The stream is a temporary, so it is flushed and closed by
// the end of the statement and a reader opened next sees all the bytes.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every indexed frame of the reader, read back.
std::vector<Sample> read_all(const rec::Reader& reader) {
  std::vector<Sample> out;
  for (const auto& frame : reader.frames()) {
    const auto answer = reader.answer(frame);
    EXPECT_TRUE(answer) << answer.error().message();
    // A failed frame becomes an empty line instead of being skipped, so later frames keep their
    // positions in the comparison.
    out.push_back({std::string(frame.command), frame.stamp, answer.value_or("")});
  }
  return out;
}

void expect_same(const std::vector<Sample>& got, const std::vector<Sample>& want) {
  // A fatal check, because the loop below indexes want by the positions of got.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].command, want[i].command) << i;
    EXPECT_EQ(got[i].stamp.wall_ms, want[i].stamp.wall_ms) << i;
    EXPECT_EQ(got[i].stamp.mono_ms, want[i].stamp.mono_ms) << i;
    EXPECT_EQ(got[i].line, want[i].line) << i;
  }
}

TEST(Recording, RoundTripKeepsEveryAnswerItsCommandAndTimes) {
  support::TempDir dir;
  const auto path = dir / "node.rec";
  write_samples(path, samples());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask strips the file type bits, leaving the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto reader = rec::Reader::open(path);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_TRUE(reader->damage().empty());
  expect_same(read_all(*reader), samples());
}

TEST(Recording, AnExistingRecordingIsAppendedTo) {
  support::TempDir dir;
  const auto path = dir / "node.rec";
  auto all = samples();
  // Two writers in turn, with two samples and then three. The second has to continue after the
  // frames it finds, and the reader must see five in order.
  write_samples(path, {all.begin(), all.begin() + 2});
  write_samples(path, {all.begin() + 2, all.end()});
  auto reader = rec::Reader::open(path);
  ASSERT_TRUE(reader) << reader.error().message();
  expect_same(read_all(*reader), all);
}

// Every compression setting writes frames the reader takes back byte for byte, each on its own; a
// setting zstd refuses is refused when the writer opens, not frame by frame.
TEST(Recording, CompressionSettingsKeepTheAnswersAndBadOnesFailAtOpen) {
  support::TempDir dir;
  std::string long_answer = R"({"data":{"peers":[)";
  // 2000 entries with a 58-digit hex field each, far larger than the sample answers, so
  // compression has something to work on.
  for (int i = 0; i < 2000; ++i) {
    long_answer += fmt::format(R"({{"npub":"npub1{:058x}","srtt_ms":{}.{}}},)", i * 7919, i % 300, i % 10);
  }
  // The loop leaves a trailing comma; the empty object after it keeps the text valid JSON.
  long_answer += R"({}]},"status":"ok"})";
  auto all = samples();
  all.push_back({"show_peers", {1'767'200'004'000, 9'000}, long_answer});
  all.push_back({"show_status", {1'767'200'004'010, 9'010}, "{}"});
  for (const rec::WriterOptions& options :
       {rec::WriterOptions{}, rec::WriterOptions{.level = 1, .hash_log = 0, .min_match = 0},
        rec::WriterOptions{.level = -7, .hash_log = 10, .min_match = 5},
        rec::WriterOptions{.level = 19, .hash_log = 0, .min_match = 0}}) {
    SCOPED_TRACE(
        fmt::format("level {} hash_log {} min_match {}", options.level, options.hash_log, options.min_match));
    // One file per setting, since a writer opened on an existing recording would append to the
    // frames of the previous setting.
    const auto path = dir / fmt::format("{}-{}-{}.rec", options.level, options.hash_log, options.min_match);
    {
      auto writer = rec::Writer::open(path, options);
      ASSERT_TRUE(writer) << writer.error().message();
      for (const auto& s : all) ASSERT_TRUE(writer->append({s.command, s.stamp, s.line}));
      // Compared over the whole file: the long answer outweighs the few tiny ones, whose frames
      // need not be smaller than their answers.
      EXPECT_LT(writer->stored_bytes(), writer->answer_bytes());
    }
    auto reader = rec::Reader::open(path);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_TRUE(reader->damage().empty());
    expect_same(read_all(*reader), all);
  }

  for (const rec::WriterOptions& options :
       {rec::WriterOptions{.hash_log = 99}, rec::WriterOptions{.min_match = 1}}) {
    const auto path = dir / "refused.rec";
    const auto writer = rec::Writer::open(path, options);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().kind, rec::RecordingError::Kind::Open);
    EXPECT_TRUE(
        writer.error().message().starts_with("cannot open recording '" + path.string() + "': compression: "))
        << writer.error().message();
    // The settings have to be tried before the file is created, or a refused one would leave an
    // empty file behind.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(Recording, FindTakesTheLastFrameOfTheCommandAtOrBeforeTheTime) {
  support::TempDir dir;
  const auto path = dir / "node.rec";
  write_samples(path, samples());
  auto reader = rec::Reader::open(path);
  ASSERT_TRUE(reader);
  struct Case {
    const char* command;
    std::int64_t at;
    std::optional<std::size_t> frame;
  };
  // The result is an index into frames(), over all commands: show_gateway gives 2 although frames
  // 3 and 4 are also before the time asked for, because they belong to other commands.
  const std::vector<Case> cases = {
      {"show_peers", 1'767'200'000'009, std::nullopt},  // before its first frame
      {"show_peers", 1'767'200'000'010, 1},             // exactly at it
      {"show_peers", 1'767'200'002'009, 1},             // between two
      {"show_peers", 1'767'200'002'010, 4},
      {"show_peers", 1'900'000'000'000, 4},  // after the end: the last
      {"show_status", 1'767'200'001'000, 0},
      {"show_gateway", 1'767'200'009'000, 2},
      {"show_tree", 1'767'200'009'000, std::nullopt},  // never recorded
  };
  for (const auto& c : cases) EXPECT_EQ(reader->find(c.command, c.at), c.frame) << c.command << " " << c.at;
}

// A crash or a full disk can stop the file at any byte: it reads up to the last whole frame, says where
// it stops, and a writer opening it again cuts the broken tail off and carries on.
TEST(Recording, ACutAtEveryByteReadsToTheLastWholeFrame) {
  support::TempDir dir;
  const auto whole_path = dir / "whole.rec";
  const auto all = samples();
  write_samples(whole_path, all);
  const std::string whole = support::read_file(whole_path);
  auto whole_reader = rec::Reader::open(whole_path);
  ASSERT_TRUE(whole_reader);
  std::vector<std::uint64_t> ends;  // where each frame ends
  for (const auto& f : whole_reader->frames()) {
    // A frame is its fixed header, the command name and then the stored bytes, so the end follows
    // from the index entry alone.
    ends.push_back(f.offset + rec::frame_header_bytes + f.command.size() + f.stored_bytes);
  }
  // Nothing follows the last frame, so the computed ends account for the file to its last byte.
  ASSERT_EQ(ends.back(), whole.size());

  const auto cut_path = dir / "cut.rec";
  // Runs to one byte short of the whole file, so the last frame is never complete and at most four
  // of the five can be read.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    write_bytes(cut_path, std::string_view(whole).substr(0, cut));
    auto reader = rec::Reader::open(cut_path);
    // With less than a full file header there is nothing to recognise, and this includes the empty
    // file at cut 0.
    if (cut < rec::file_header_bytes) {
      ASSERT_FALSE(reader);
      EXPECT_EQ(reader.error().kind, rec::RecordingError::Kind::NotARecording);
    } else {
      ASSERT_TRUE(reader) << reader.error().message();
      std::size_t whole_frames = 0;
      while (whole_frames < ends.size() && ends[whole_frames] <= cut) ++whole_frames;
      expect_same(read_all(*reader), {all.begin(), all.begin() + static_cast<long>(whole_frames)});
      // A cut right after the file header or right after a frame looks just like a shorter
      // recording, so no damage can be reported there.
      const bool at_boundary =
          cut == rec::file_header_bytes || (whole_frames > 0 && ends[whole_frames - 1] == cut);
      if (at_boundary) {
        EXPECT_TRUE(reader->damage().empty());
      } else {
        // One entry however much is missing: its offset is where the last whole frame ended, not
        // where the cut fell. With frames ending at 100 and 180 and a cut at 150, that is 100.
        ASSERT_EQ(reader->damage().size(), 1u);
        const auto& damage = reader->damage().front();
        EXPECT_EQ(damage.offset, whole_frames == 0 ? rec::file_header_bytes : ends[whole_frames - 1]);
        if (whole_frames == 0) {
          // The time in the damage report comes from the last whole frame, so without one there is
          // none.
          EXPECT_FALSE(damage.last_wall_ms);
        } else {
          EXPECT_EQ(damage.last_wall_ms, all[whole_frames - 1].stamp.wall_ms);
        }
      }
    }

    // Appending after the crash: the tail goes, the new frame is reachable.
    {
      // This also runs for cuts inside the file header, which the reader just refused: the writer
      // takes such a file and must leave a complete recording. The scope closes it before the file
      // is read again.
      auto writer = rec::Writer::open(cut_path);
      ASSERT_TRUE(writer) << writer.error().message();
      ASSERT_TRUE(writer->append({"show_routing", {42, 43}, "{}"}));
    }
    auto again = rec::Reader::open(cut_path);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->damage().empty());
    ASSERT_FALSE(again->frames().empty());
    // None of the samples uses this command, so a last frame with it can only be the one just
    // appended.
    EXPECT_EQ(again->frames().back().command, "show_routing");
  }
}

// Changes one byte at a time over the whole file. Frames may go missing from the index, which this
// test does not count, but one that is offered must have its true command and time and must not
// return wrong text.
TEST(Recording, ADamagedByteIsDetectedNeverMisread) {
  support::TempDir dir;
  const auto whole_path = dir / "whole.rec";
  const auto all = samples();
  write_samples(whole_path, all);
  const std::string whole = support::read_file(whole_path);
  const auto path = dir / "flipped.rec";
  for (std::size_t at = 0; at < whole.size(); ++at) {
    SCOPED_TRACE(at);
    std::string bytes = whole;
    // XOR with a value other than zero changes the byte whatever it was: '{' (0x7b) becomes '!'
    // (0x21).
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    write_bytes(path, bytes);
    auto reader = rec::Reader::open(path);
    // A change in the last four bytes of the file header does not stop the file from opening, so
    // those positions go through the frame checks below.
    if (at < rec::file_header_bytes - 4) {
      ASSERT_FALSE(reader);  // magic or version
      continue;
    }
    ASSERT_TRUE(reader) << reader.error().message();
    // Every frame the index offers either reads back as it was written, or fails as damaged.
    for (const auto& frame : reader->frames()) {
      const auto answer = reader->answer(frame);
      // Looks the sample up by command and wall time instead of by position, since a damaged frame
      // may be missing from the index and shift the ones after it.
      const auto original = std::find_if(all.begin(), all.end(), [&](const Sample& s) {
        return s.command == frame.command && s.stamp.wall_ms == frame.stamp.wall_ms;
      });
      ASSERT_NE(original, all.end()) << "a frame header was misread";
      if (answer) {
        EXPECT_EQ(*answer, original->line);
      } else {
        EXPECT_EQ(answer.error().kind, rec::RecordingError::Kind::Damaged);
      }
    }
  }
}

TEST(Recording, AForeignFileGivesOneClearErrorAndIsLeftAlone) {
  support::TempDir dir;
  std::string newer{rec::file_magic};
  // The explicit length keeps the zero bytes, which would otherwise end the string. The version
  // follows the magic with its low byte first, so these bytes read as 3, one above the newest
  // version the reader takes.
  newer += std::string("\x03\0\0\0\0\0\0\0", 8);
  struct Case {
    const char* name;
    std::string bytes;
    rec::RecordingError::Kind kind;
    std::string message;  // after the path
  };
  const std::vector<Case> cases = {
      {"empty", "", rec::RecordingError::Kind::NotARecording, "' is not a mirn recording"},
      {"text", "peers: 12\nlinks: 3\nand some more lines of text\n", rec::RecordingError::Kind::NotARecording,
       "' is not a mirn recording"},
      {"json", R"({"data":{},"status":"ok"})", rec::RecordingError::Kind::NotARecording,
       "' is not a mirn recording"},
      {"newer", newer, rec::RecordingError::Kind::UnsupportedVersion,
       "' has format version 3; this program reads versions 1 to 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    write_bytes(path, c.bytes);
    const auto reader = rec::Reader::open(path);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().kind, c.kind);
    EXPECT_TRUE(reader.error().message().ends_with(c.message)) << reader.error().message();
    if (c.bytes.empty()) continue;  // a writer may start a recording in an empty file
    // The writer must refuse for the same reason as the reader, and before it changes anything:
    // the bytes are compared afterwards to show that no tail was cut off and no header written.
    const auto writer = rec::Writer::open(path);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().kind, c.kind);
    EXPECT_EQ(support::read_file(path), c.bytes);
  }
  const auto missing = rec::Reader::open(dir / "missing.rec");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "cannot open recording '" + (dir / "missing.rec").string() +
                                           "': No such file or directory (os error 2)");
}

// Random bytes that zstd cannot shrink, so the size on disk follows from the size asked for. The
// same size and seed give the same bytes, so readers' results are checked by calling this again.
std::string incompressible(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

// A file that cannot grow (a file size limit gives EFBIG, as a full disk gives ENOSPC): each failed
// frame is dropped and reported, the writer keeps going, and the file stays whole.
TEST(Recording, AFullFileDropsFramesAndStaysReadable) {
  support::TempDir dir;
  const auto path = dir / "full.rec";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The size limit holds for a whole process, so it is set in a child and not in the test runner.
  // SIGXFSZ is ignored because its default action would kill the child before write could return
  // EFBIG.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{.rlim_cur = 8192, .rlim_max = 8192};
    // _exit leaves without running the test framework's or the parent's exit handlers in the
    // child. Codes from 100 up name the step that failed; a lower code is the number of large
    // frames written.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
    auto writer = rec::Writer::open(path);
    if (!writer) ::_exit(101);
    int written = 0;
    int efbig = 0;
    // Six answers of 1500 bytes already make 9000, more than the limit of 8192, so at most five of
    // the twenty fit and the rest must fail with EFBIG.
    for (unsigned i = 0; i < 20; ++i) {
      const auto result = writer->append({"show_peers", {1000 + i, i}, incompressible(1500, i)});
      if (result) {
        ++written;
      } else if (result.error().kind == rec::RecordingError::Kind::Write &&
                 result.error().error_number == EFBIG) {
        ++efbig;
      } else {
        ::_exit(102);
      }
    }
    // Still going: a small answer fits in what is left.
    if (!writer->append({"show_status", {5000, 50}, "{}"})) ::_exit(103);
    ::_exit(efbig > 0 ? written : 104);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int written = WEXITSTATUS(status);
  // At most 20 writes are tried and the child's failure codes start at 100, so one comparison
  // separates a count from a failure.
  ASSERT_LT(written, 20) << "child failed with " << written;
  ASSERT_GT(written, 0);

  auto reader = rec::Reader::open(path);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_TRUE(reader->damage().empty());
  // The large frames the child counted, plus the small show_status one appended after the
  // failures.
  ASSERT_EQ(reader->frames().size(), static_cast<std::size_t>(written) + 1);
  for (std::size_t i = 0; i + 1 < reader->frames().size(); ++i) {
    const auto& frame = reader->frames()[i];
    // The monotonic stamp was set to the seed, so it tells which answer this frame should hold
    // even where others were dropped.
    EXPECT_EQ(reader->answer(frame).value_or(""),
              incompressible(1500, static_cast<unsigned>(frame.stamp.mono_ms)));
  }
  EXPECT_EQ(reader->frames().back().command, "show_status");
  EXPECT_LE(std::filesystem::file_size(path), 8192u);
}

// With a bound the full file becomes FILE.1 (an older FILE.1 goes); FILE.1 then FILE read as one.
TEST(Recording, ABoundRotatesToFileDotOne) {
  support::TempDir dir;
  const auto path = dir / "node.rec";
  constexpr std::uint64_t bound = 4096;
  // 40 answers of 500 bytes are 20000 bytes, while two files of 4096 hold at most 16 of them, so
  // the oldest must be gone by the end.
  constexpr unsigned count = 40;
  {
    auto writer = rec::Writer::open(path, {.max_bytes = bound});
    ASSERT_TRUE(writer);
    for (unsigned i = 0; i < count; ++i) {
      ASSERT_TRUE(writer->append({"show_peers", {1000 + i, i}, incompressible(500, i)}));
      // Checked after every append: the writer has to rotate before a frame would cross the bound,
      // not after.
      EXPECT_LE(writer->size(), bound);
    }
  }
  EXPECT_LE(std::filesystem::file_size(path), bound);
  EXPECT_LE(std::filesystem::file_size(rec::rotated_path(path)), bound);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto reader = rec::Reader::open_rotated(path);
  ASSERT_TRUE(reader) << reader.error().message();
  ASSERT_EQ(reader->files().size(), 2u);
  const auto& frames = reader->frames();
  // One file holds at most 8 of these answers (9 would take 4500 bytes), so more than 8 frames
  // means both files contributed.
  ASSERT_GT(frames.size(), 8u);
  // The newest frames, in order and without a gap, up to the last one written.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Counts back from the last answer written: if 14 frames remain, they must be numbers 26 to
    // 39.
    const auto expected = count - frames.size() + i;
    EXPECT_EQ(frames[i].stamp.mono_ms, static_cast<std::int64_t>(expected));
    EXPECT_EQ(reader->answer(frames[i]).value_or(""), incompressible(500, static_cast<unsigned>(expected)));
  }
  // Wall times are 1000 plus the number, so with 14 frames left the oldest is at 1026: that time
  // finds frame 0, and 1025 finds nothing because older frames were rotated away.
  EXPECT_EQ(reader->find("show_peers", 1000 + count - frames.size()), 0u);
  EXPECT_FALSE(reader->find("show_peers", 999 + count - frames.size()));
}

// Answers larger than the index pass reads ahead, among small ones: the pass jumps over their bytes.
TEST(Recording, LargeFramesAmongSmallOnesIndexAndCutAlike) {
  support::TempDir dir;
  const auto path = dir / "large.rec";
  std::vector<Sample> all;
  for (unsigned i = 0; i < 12; ++i) {
    // Frames 0, 3, 6 and 9 are 300,000 to 309,000 bytes, with two of about 100 bytes after each.
    const std::size_t size = i % 3 == 0 ? 300'000 + i * 1000 : 100 + i;
    all.push_back({i % 3 == 0 ? "show_peers" : "show_status", {2000 + i, i}, incompressible(size, i)});
  }
  write_samples(path, all);
  auto reader = rec::Reader::open(path);
  ASSERT_TRUE(reader) << reader.error().message();
  expect_same(read_all(*reader), all);
  std::vector<std::uint64_t> ends;
  for (const auto& f : reader->frames())
    ends.push_back(f.offset + rec::frame_header_bytes + f.command.size() + f.stored_bytes);

  const std::string whole = support::read_file(path);
  std::vector<std::size_t> cuts;
  for (const auto end : ends) {
    // Places just before, at and just after the end of each frame, and some thousands of bytes
    // further on, which after a small frame can fall deep inside a large one. Cuts outside the
    // file are dropped below.
    for (const long delta : {-41L, -1L, 0L, 1L, 39L, 40L, 4096L, 5000L}) {
      const long cut = static_cast<long>(end) + delta;
      if (cut >= static_cast<long>(rec::file_header_bytes) && cut <= static_cast<long>(whole.size()))
        cuts.push_back(static_cast<std::size_t>(cut));
    }
  }
  const auto cut_path = dir / "cut.rec";
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    write_bytes(cut_path, std::string_view(whole).substr(0, cut));
    auto cut_reader = rec::Reader::open(cut_path);
    ASSERT_TRUE(cut_reader);
    std::size_t whole_frames = 0;
    while (whole_frames < ends.size() && ends[whole_frames] <= cut) ++whole_frames;
    ASSERT_EQ(cut_reader->frames().size(), whole_frames);
    // The first frame alone is about 300,000 bytes and the smallest cut is 41 before its end, so a
    // cut right after the file header cannot occur and needs no case here.
    EXPECT_EQ(cut_reader->damage().empty(), whole_frames > 0 && ends[whole_frames - 1] == cut);
    if (whole_frames > 0) {
      EXPECT_EQ(cut_reader->answer(cut_reader->frames().back()).value_or(""), all[whole_frames - 1].line);
    }
  }
}

// A show_peers answer whose counters and times move with `i`, as a node's do between refreshes.
std::string drifting_answer(unsigned i) {
  std::string out = R"({"data":{"peers":[)";
  for (unsigned e = 0; e < 24; ++e) {
    if (e > 0) out += ',';
    // 3'7 is just 37. For i = 2, entry 0 has bytes_recv 1000074, srtt_ms 26.2 and a last_seen_ms
    // 2000 later than for i = 0; the text between the numbers stays the same, which makes edits
    // small.
    out +=
        fmt::format(R"({{"display_name":"peer{}","bytes_recv":{},"srtt_ms":{}.{},"last_seen_ms":{}}})", e,
                    1'000'000 + i * (e + 1) * 3'7, (i * 13 + e) % 97, i % 10, 1'767'200'000'000 + i * 1000);
  }
  return out + R"(]},"status":"ok"})";
}

// Frames written against the one before: whole ones come as often as the options say (per command),
// and every frame reads back byte for byte in any order, from a fresh reader or one that read others.
TEST(Recording, ChainedFramesReadBackInAnyOrderWithWholeOnesAsOftenAsAsked) {
  struct Case {
    const char* name;
    rec::WriterOptions options;
    std::vector<bool> whole;  // of the twelve show_peers frames
  };
  // The expected pattern when every nth frame is whole, counted from the first: every(4) is true
  // at 0, 4 and 8.
  const auto every = [](unsigned n) {
    std::vector<bool> out;
    for (unsigned k = 0; k < 12; ++k) out.push_back(k % n == 0);
    return out;
  };
  // A whole_after_ms of 0 turns the clock rule off: these frames are 1 s apart, yet only the count
  // decides. In the last case the count of 100 is out of reach for twelve frames, so whole ones
  // come at 0, 3, 6 and 9 s.
  const std::vector<Case> cases = {
      {"every 4th whole", {.whole_every = 4, .whole_after_ms = 0}, every(4)},
      {"edits as they are", {.whole_every = 4, .whole_after_ms = 0, .compress_edits = false}, every(4)},
      {"every frame whole", {.whole_every = 1}, every(1)},
      // Frames 1 s apart: a whole one when 3 s have passed since the last.
      {"by the clock", {.whole_every = 100, .whole_after_ms = 3000}, every(3)},
  };
  support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / fmt::format("{}.rec", c.name);
    std::vector<Sample> all;
    for (unsigned i = 0; i < 12; ++i) {
      const std::int64_t t = 1'767'200'000'000 + i * 1000;
      // The two commands alternate, so show_peers frame k is at index 2k, and a frame written
      // against the last one has a frame of the other command between it and its base.
      all.push_back({"show_peers", {t, i * 1000}, drifting_answer(i)});
      all.push_back({"show_status", {t, i * 1000}, fmt::format(R"({{"data":{{"uptime_secs":{}}}}})", i)});
    }
    {
      auto writer = rec::Writer::open(path, c.options);
      ASSERT_TRUE(writer);
      for (const auto& s : all) ASSERT_TRUE(writer->append({s.command, s.stamp, s.line}));
      // Stored frames must take less than half the size of the answers. The comparison gives 1
      // only for the case with every frame whole, which therefore gets 2000 bytes of leeway.
      EXPECT_LT(writer->stored_bytes() * 2, writer->answer_bytes() + 2000 * (c.options.whole_every == 1));
    }
    auto reader = rec::Reader::open(path);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->frames().size(), all.size());
    for (std::size_t k = 0; k < 12; ++k) {
      const auto& frame = reader->frames()[2 * k];
      EXPECT_EQ(!frame.against_last, c.whole[k]) << k;
      // The flag belongs to chained frames only: a whole frame does not carry it even when
      // compress_edits is off.
      EXPECT_EQ(frame.edits_as_they_are, frame.against_last && !c.options.compress_edits) << k;
    }
    expect_same(read_all(*reader), all);
    for (const unsigned seed : {1u, 2u, 3u}) {
      // A new reader for each order, so nothing left from earlier reads can help. Shuffling asks
      // for chained frames before their bases, and the reader has to go back to the whole frame by
      // itself.
      auto fresh = rec::Reader::open(path);
      ASSERT_TRUE(fresh);
      std::vector<std::size_t> order(all.size());
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
      std::shuffle(order.begin(), order.end(), std::mt19937(seed));
      for (const std::size_t k : order) {
        EXPECT_EQ(fresh->answer(fresh->frames()[k]).value_or("(failed)"), all[k].line) << k;
      }
    }
  }
}

// A frame whose bytes were damaged takes with it the frames written against it, up to the next whole
// frame of its command; the other commands and the rest of the recording read as before.
TEST(Recording, ADamagedFrameLosesItsChainUpToTheNextWholeFrame) {
  support::TempDir dir;
  const auto path = dir / "node.rec";
  std::vector<Sample> all;
  // With a whole frame every fourth, show_peers has whole ones at 0, 4 and 8, and the chain that
  // starts at 0 runs to 3.
  for (unsigned i = 0; i < 10; ++i) {
    all.push_back({"show_peers", {1000 + i, i}, drifting_answer(i)});
    all.push_back({"show_status", {1000 + i, i}, fmt::format(R"({{"data":{{"uptime_secs":{}}}}})", i)});
  }
  {
    auto writer = rec::Writer::open(path, {.whole_every = 4, .whole_after_ms = 0});
    ASSERT_TRUE(writer);
    for (const auto& s : all) ASSERT_TRUE(writer->append({s.command, s.stamp, s.line}));
  }
  std::string bytes = support::read_file(path);
  {
    auto reader = rec::Reader::open(path);
    ASSERT_TRUE(reader);
    const auto& second_peers = reader->frames()[2];
    ASSERT_TRUE(second_peers.against_last);
    // Flips a bit in the second stored byte of show_peers frame 1, past the header and the command
    // name, so the index entry itself stays intact.
    bytes[second_peers.offset + rec::frame_header_bytes + second_peers.command.size() + 1] ^= 0x20;
  }
  write_bytes(path, bytes);
  // Frames 1 to 3 of show_peers are lost; 0 and 4 to 9 are whole or chained to whole ones.
  const std::vector<std::size_t> reading_orders[] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 3, 5, 2, 0, 1, 4}};
  for (const auto& order : reading_orders) {
    auto reader = rec::Reader::open(path);
    ASSERT_TRUE(reader);
    // Opening reports no damage, as the frame headers are all in order; the changed byte only
    // shows when an answer that needs it is read.
    EXPECT_TRUE(reader->damage().empty());
    for (const std::size_t k : order) {
      SCOPED_TRACE(k);
      const auto peers = reader->answer(reader->frames()[2 * k]);
      // The bytes of frames 2 and 3 are untouched, but they can only be rebuilt through frame 1.
      // Frame 4 is whole and starts afresh.
      if (k >= 1 && k <= 3) {
        ASSERT_FALSE(peers);
        EXPECT_EQ(peers.error().kind, rec::RecordingError::Kind::Damaged);
      } else {
        EXPECT_EQ(peers.value_or("(failed)"), all[2 * k].line);
      }
      EXPECT_EQ(reader->answer(reader->frames()[2 * k + 1]).value_or("(failed)"), all[2 * k + 1].line);
    }
  }
}

// A recording of the first format (every frame whole) still reads; a writer appending to it keeps
// to that format, so that what read it before still does.
TEST(Recording, AVersionOneRecordingReadsAndIsAppendedToInItsFormat) {
  support::TempDir dir;
  const auto path = dir / "old.rec";
  std::vector<Sample> all;
  for (unsigned i = 0; i < 6; ++i) all.push_back({"show_peers", {1000 + i, i}, drifting_answer(i)});
  {
    // Only whole frames, which is all the first format has, so changing the version byte below is
    // enough to make a version 1 file.
    auto writer = rec::Writer::open(path, {.whole_every = 1});
    ASSERT_TRUE(writer);
    for (unsigned i = 0; i < 3; ++i) ASSERT_TRUE(writer->append({all[i].command, all[i].stamp, all[i].line}));
  }
  std::string bytes = support::read_file(path);
  // The low byte of the version comes right after the magic.
  bytes[rec::file_magic.size()] = 1;
  write_bytes(path, bytes);
  {
    // This writer is not told to keep every frame whole, so it has to take that from the version
    // of the file it opens.
    auto writer = rec::Writer::open(path);
    ASSERT_TRUE(writer) << writer.error().message();
    for (unsigned i = 3; i < 6; ++i) ASSERT_TRUE(writer->append({all[i].command, all[i].stamp, all[i].line}));
  }
  EXPECT_EQ(support::read_file(path)[rec::file_magic.size()], 1);
  auto reader = rec::Reader::open(path);
  ASSERT_TRUE(reader) << reader.error().message();
  for (const auto& frame : reader->frames()) EXPECT_FALSE(frame.against_last);
  expect_same(read_all(*reader), all);
}

// After the bound moves the full file aside, the new file starts with a whole frame of each command:
// it reads alone, without FILE.1.
TEST(Recording, ARotatedFileStartsWithWholeFrames) {
  support::TempDir dir;
  const auto path = dir / "node.rec";
  // Room for about three whole answers, so that rotation comes while the edits are still being
  // chained.
  const std::uint64_t bound = 3 * drifting_answer(0).size();
  unsigned written = 0;
  {
    // With a count of 1000 and the clock rule off, neither option asks for a second whole frame
    // early on; the one at the start of the new file has to come from the rotation.
    auto writer = rec::Writer::open(path, {.max_bytes = bound, .whole_every = 1000, .whole_after_ms = 0});
    ASSERT_TRUE(writer);
    // Edits are small, so the number of frames before the first rotation is not known ahead; the
    // loop runs until it has happened and at least 40 are written.
    while (!std::filesystem::exists(rec::rotated_path(path)) || written < 40) {
      ASSERT_TRUE(writer->append({"show_peers", {1000 + written, written}, drifting_answer(written)}));
      ++written;
    }
  }
  // Opens the current file alone, not together with the rotated one, so a first frame chained to
  // the old file could not be rebuilt.
  auto reader = rec::Reader::open(path);
  ASSERT_TRUE(reader);
  const auto& frames = reader->frames();
  ASSERT_GT(frames.size(), 2u);
  EXPECT_FALSE(frames.front().against_last);
  EXPECT_TRUE(frames.back().against_last);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    // The last frame holds answer written - 1 and the others count back from it: with 40 written
    // and 10 frames in this file, frame 0 holds answer 30.
    EXPECT_EQ(reader->answer(frames[k]).value_or("(failed)"),
              drifting_answer(written - static_cast<unsigned>(frames.size() - k)));
  }
}

// The input is milliseconds since the Unix epoch, and the remainder below a second is shown with
// three digits: 250 gives .250 and 0 gives .000.
TEST(Recording, TimesAreShownInUtc) {
  EXPECT_EQ(rec::format_wall_ms(1'767'200'000'250), "2025-12-31 16:53:20.250 UTC");
  EXPECT_EQ(rec::format_wall_ms(0), "1970-01-01 00:00:00.000 UTC");
}

}  // namespace
