/*
 * Checks the table that maps hostnames to npub strings, from the rules for one name up to loading
 * a whole hosts file. HostMap::insert validates the name and decodes the npub, and keeps two
 * indexes, one by lower-case name and one by node address. The file tests write a hosts file, load
 * it and compare the resulting map with the log records captured during the load. A bad line costs
 * only that line, while a file that cannot be read gives an empty map and an error value.
 * HostMap::load returns those details and can pass skipped lines to a callback, whereas
 * load_hosts_file returns just the map.
 */
#include "mirn/upper/hosts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "mirn/identity/encoding.hpp"
#include "mirn/log.hpp"
#include "support/temp_dir.hpp"

namespace {

using mirn::log::Record;
using mirn::upper::hosts::HostMap;
using mirn::upper::hosts::HostMapError;
using mirn::upper::hosts::HostsLoad;
using mirn::upper::hosts::LineIssue;
using mirn::upper::hosts::validate_hostname;

// Two different keys are needed so that a replaced entry can be told from one that was kept.
const std::string npub_a = "npub180cvv07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwsyjh6w6";
const std::string npub_b = "npub10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8qzvjptg";
// This is well-formed bech32 with the wrong prefix, so it gets through decoding and is rejected by
// the prefix check.
const std::string nsec = "nsec1vl029mgpspedva04g90vltkh6fvh240zqtv9k0t9af8935ke9laqsnlfe5";

// bech32 allows all upper case but no mixture, so the prefix is converted along with the rest. The
// cast to unsigned char is needed because toupper is undefined for negative values.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(Hostnames, RulesInOrder) {
  const std::string max(63, 'a');
  // "npub" and "npub2" are accepted because only the prefix npub1 is reserved. max goes in as a C
  // string since the elements of a braced list must share one type.
  for (const std::string ok : {"gw1", "GW-1", "npub2", "npub", max.c_str(), "a", "0"}) {
    EXPECT_TRUE(validate_hostname(ok).has_value()) << ok;
  }
  // Several rows break two rules and so fix which one is reported: length before a leading hyphen,
  // the npub1 prefix before a trailing hyphen, and either hyphen before a bad character. For
  // example, "gw.lan-" is blamed on its hyphen and not on its dot. The bad character is the first
  // one, shown as a whole UTF-8 sequence, and a byte that is not UTF-8 is shown as U+FFFD.
  const std::pair<std::string, std::string> rejected[] = {
      {"", "empty hostname"},
      {std::string(64, 'a'), "exceeds 63 characters"},
      {"-" + std::string(63, 'a'), "exceeds 63 characters"},  // length before hyphen
      {"npub1abc", "must not start with 'npub1' (ambiguous with npub resolution)"},
      {"NPUB1ABC", "must not start with 'npub1' (ambiguous with npub resolution)"},
      {"nPuB1-", "must not start with 'npub1' (ambiguous with npub resolution)"},
      {"-gw", "must not start with a hyphen"},
      {"-gw.", "must not start with a hyphen"},
      {"gw-", "must not end with a hyphen"},
      {"gw.lan-", "must not end with a hyphen"},
      {"gw.lan", "invalid character '.'"},
      {"gw_1", "invalid character '_'"},
      {"caf\xc3\xa9", "invalid character '\xc3\xa9'"},
      {"a\xe2\x82\xac\xc3\xa9", "invalid character '\xe2\x82\xac'"},
      {"a\xff", "invalid character '\xef\xbf\xbd'"},
  };
  for (const auto& [name, reason] : rejected) {
    SCOPED_TRACE(name);
    const auto result = validate_hostname(name);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), HostMapError::Kind::InvalidHostname);
    EXPECT_EQ(result.error().subject(), name);
    // The name is quoted byte for byte, so for the last row the message has the raw 0xff in the
    // name and U+FFFD in the reason.
    EXPECT_EQ(result.error().message(), "invalid hostname '" + name + "': " + reason);
  }
}

// The errors are built straight from their factories, so only the joining of the parts is tested.
// The npub case also shows that the inner identity error's text is appended whole.
TEST(HostMapError, DisplayTexts) {
  EXPECT_EQ(HostMapError::invalid_hostname("gw_1", "invalid character '_'").message(),
            "invalid hostname 'gw_1': invalid character '_'");
  EXPECT_EQ(
      HostMapError::invalid_npub("npub1x", mirn::identity::IdentityError::bech32_decode("parsing failed"))
          .message(),
      "invalid npub 'npub1x': bech32 decoding error: parsing failed");
  EXPECT_EQ(HostMapError::read_failed("/etc/mirn/hosts", "Permission denied (os error 13)").message(),
            "I/O error reading /etc/mirn/hosts: Permission denied (os error 13)");
  EXPECT_EQ(HostMapError::line_error("/etc/mirn/hosts", 7, "bad line").message(),
            "/etc/mirn/hosts:7: bad line");
}

TEST(HostMap, InsertAndLookup) {
  HostMap map;
  ASSERT_TRUE(map.insert("Gw1", upper(npub_a)).has_value());
  // Any case finds it; the npub comes back as it was given.
  for (const char* name : {"gw1", "GW1", "Gw1", "gW1"})
    EXPECT_EQ(map.lookup_npub(name), upper(npub_a)) << name;
  EXPECT_EQ(map.lookup_npub("gw2"), std::nullopt);
  // A name that could never be inserted is simply not found, and lookup reports no error for it.
  EXPECT_EQ(map.lookup_npub("gw.lan"), std::nullopt);
  // Names are stored in lower case, whatever case insert was given.
  EXPECT_EQ(map.by_name().begin()->first, "gw1");

  // The key is decoded from the lower-case form although the upper-case one was inserted, and both
  // must lead to the same node address.
  const auto key = mirn::identity::decode_npub(npub_a).value();
  ASSERT_EQ(map.by_addr().size(), 1u);
  EXPECT_EQ(map.by_addr().at(mirn::identity::NodeAddr::from_pubkey(key)), "gw1");

  // A later entry replaces the hostname's npub; each node address keeps its latest hostname.
  ASSERT_TRUE(map.insert("GW1", npub_b).has_value());
  EXPECT_EQ(map.lookup_npub("gw1"), npub_b);
  // npub_a was first stored under gw1, so this moves its address over to the new name.
  ASSERT_TRUE(map.insert("other", npub_a).has_value());
  EXPECT_EQ(map.by_addr().at(mirn::identity::NodeAddr::from_pubkey(key)), "other");
  // By name there are now gw1 with npub_b and other with npub_a. By address there is one entry for
  // each of the two keys.
  EXPECT_EQ(map.by_name().size(), 2u);
  EXPECT_EQ(map.by_addr().size(), 2u);

  // Failures leave the map as it was.
  const auto bad_name = map.insert("-x", npub_a);
  ASSERT_FALSE(bad_name.has_value());
  EXPECT_EQ(bad_name.error().message(), "invalid hostname '-x': must not start with a hyphen");
  // The name is valid here and only the npub fails. The lookup of "x" below shows that the name
  // was not stored before the npub had been checked.
  const auto bad_npub = map.insert("x", nsec);
  ASSERT_FALSE(bad_npub.has_value());
  EXPECT_EQ(bad_npub.error().kind(), HostMapError::Kind::InvalidNpub);
  EXPECT_EQ(bad_npub.error().message(),
            "invalid npub '" + nsec + "': invalid npub: expected 'npub' prefix, got 'nsec'");
  EXPECT_EQ(map.by_name().size(), 2u);
  EXPECT_EQ(map.lookup_npub("x"), std::nullopt);
}

class HostsFile : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& content) {
    // Binary mode keeps CR LF and stray bytes as given. The stream is a temporary, so it is
    // flushed and closed by the end of this statement, before anything loads the file.
    std::ofstream(path_, std::ios::binary) << content;
    return path_;
  }
  // Loads the file and returns the records of the hosts target.
  std::vector<Record> load(HostMap& map) {
    // The capture has to exist before the load starts, or the records would be missed. The map is
    // assigned afresh, so nothing from an earlier load remains in it.
    mirn::log::Capture capture;
    map = HostMap::load_hosts_file(path_);
    return capture.records(mirn::upper::hosts::log_target);
  }
  static void expect_record(const Record& record, spdlog::level::level_enum level, const std::string& message,
                            const std::vector<std::pair<std::string, std::string>>& fields) {
    // The target is compared with a literal, not with the log_target constant used for filtering,
    // so a changed constant is noticed.
    EXPECT_EQ(record.target, "mirn::upper::hosts");
    EXPECT_EQ(record.level, level);
    EXPECT_EQ(record.message, message);
    // The fields are compared as a list, so their order counts as well.
    EXPECT_EQ(record.fields, fields);
  }

  support::TempDir tmp_;
  // The initialiser uses tmp_, and members are initialised in order of declaration, so this must
  // stay below it.
  std::filesystem::path path_ = tmp_ / "hosts";
};

TEST_F(HostsFile, GoodAndBadLines) {
  write(
      "# mirn hosts\n"
      "\n"
      "  gw1\t" +
      npub_a +
      "   \r\n"
      "gw2 " +
      npub_b +
      " # trailing comment\n"
      "\xe2\x80\x83 gw3\xc2\xa0" +
      upper(npub_b) +
      "\xe3\x80\x80\n"
      "gw.lan " +
      npub_a +
      "\n"
      "bad " +
      nsec + "\n" + std::string(64, 'h') + " " + npub_a +
      "\n"
      "lonely\n"
      "   # indented comment\n"
      "gw1 " +
      npub_b +
      "\n"
      "last-line " +
      npub_a);
  HostMap map;
  const auto records = load(map);
  const std::string path = path_.native();

  EXPECT_EQ(map.lookup_npub("GW1"), npub_b);  // line 11 replaced line 3
  EXPECT_EQ(map.lookup_npub("gw3"), upper(npub_b));
  EXPECT_EQ(map.lookup_npub("last-line"), npub_a);
  // A comment is recognised only as a whole line. Here the text after the npub adds fields, so the
  // line no longer has exactly two and is skipped.
  EXPECT_EQ(map.lookup_npub("gw2"), std::nullopt);
  EXPECT_EQ(map.by_name().size(), 3u);

  // Five skipped lines, numbers 4 and 6 to 9, and the closing summary.
  ASSERT_EQ(records.size(), 6u);
  expect_record(records[0], spdlog::level::warn, "Expected 'hostname npub', skipping",
                {{"path", path}, {"line", "4"}, {"content", "gw2 " + npub_b + " # trailing comment"}});
  expect_record(
      records[1], spdlog::level::warn, "Skipping invalid hosts file entry",
      {{"path", path}, {"line", "6"}, {"error", "invalid hostname 'gw.lan': invalid character '.'"}});
  expect_record(records[2], spdlog::level::warn, "Skipping invalid hosts file entry",
                {{"path", path},
                 {"line", "7"},
                 {"error", "invalid npub '" + nsec + "': invalid npub: expected 'npub' prefix, got 'nsec'"}});
  expect_record(records[3], spdlog::level::warn, "Skipping invalid hosts file entry",
                {{"path", path},
                 {"line", "8"},
                 {"error", "invalid hostname '" + std::string(64, 'h') + "': exceeds 63 characters"}});
  expect_record(records[4], spdlog::level::warn, "Expected 'hostname npub', skipping",
                {{"path", path}, {"line", "9"}, {"content", "lonely"}});
  expect_record(records[5], spdlog::level::info, "Loaded hosts file", {{"path", path}, {"count", "3"}});
}

TEST_F(HostsFile, CaseInsensitiveNamesAndCrLf) {
  write("# comment\n\ngw1 " + npub_a + "\r\nGW2 " + npub_b + "\n");
  HostMap map;
  const auto records = load(map);
  for (const char* name : {"gw1", "GW1", "Gw1"}) EXPECT_EQ(map.lookup_npub(name), npub_a) << name;
  EXPECT_EQ(map.lookup_npub("gw2"), npub_b);
  // Comments and blank lines leave no record, so only the summary appears.
  ASSERT_EQ(records.size(), 1u);
  expect_record(records[0], spdlog::level::info, "Loaded hosts file",
                {{"path", path_.native()}, {"count", "2"}});
}

TEST_F(HostsFile, EmptyResults) {
  const std::string path = path_.native();
  HostMap map;
  {
    SCOPED_TRACE("missing");
    const auto records = load(map);
    EXPECT_TRUE(map.by_name().empty());
    ASSERT_EQ(records.size(), 1u);
    // A missing file is an ordinary state and is logged at debug level, whereas one that exists
    // but cannot be read gets a warning.
    expect_record(records[0], spdlog::level::debug, "No hosts file found, skipping", {{"path", path}});
  }
  // A file that was read but holds no entries logs nothing, not even a summary with a count of 0.
  for (const std::string content : {"", "# only\n   # comments\n\n", "\n\r\n \t\n"}) {
    SCOPED_TRACE(content);
    write(content);
    const auto records = load(map);
    EXPECT_TRUE(map.by_name().empty());
    EXPECT_TRUE(records.empty());
  }
  {
    SCOPED_TRACE("a directory");
    // The loop above left a regular file at this path, and a directory cannot be created over it.
    std::filesystem::remove(path_);
    std::filesystem::create_directory(path_);
    const auto records = load(map);
    EXPECT_TRUE(map.by_name().empty());
    ASSERT_EQ(records.size(), 1u);
    expect_record(records[0], spdlog::level::warn, "Failed to read hosts file",
                  {{"path", path}, {"error", "Is a directory (os error 21)"}});
  }
}

TEST_F(HostsFile, UnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  // The entry is valid, so an empty map can only mean that the file was not read. It is written
  // first because mode 0 would also stop the write.
  write("gw1 " + npub_a + "\n");
  ::chmod(path_.c_str(), 0);
  HostMap map;
  const auto records = load(map);
  EXPECT_TRUE(map.by_name().empty());
  ASSERT_EQ(records.size(), 1u);
  expect_record(records[0], spdlog::level::warn, "Failed to read hosts file",
                {{"path", path_.native()}, {"error", "Permission denied (os error 13)"}});
}

TEST_F(HostsFile, ALineThatIsNotUtf8CostsOnlyThatLine) {
  write("# Caf\xe9 (Latin-1)\ngw1 " + npub_a + "\ngw2 " + npub_b + " \xff\n\xc3\x28\r\ngw3 " + npub_b + "\n");
  HostMap map;
  const auto records = load(map);
  EXPECT_EQ(map.lookup_npub("gw1"), npub_a);
  EXPECT_EQ(map.lookup_npub("gw3"), npub_b);
  EXPECT_EQ(map.lookup_npub("gw2"), std::nullopt);
  const std::string path = path_.native();
  ASSERT_EQ(records.size(), 4u);
  // These records carry only the path and the line number, as the content could not be logged as
  // valid text.
  for (const auto& [record, line] : {std::pair{records[0], "1"}, {records[1], "3"}, {records[2], "4"}}) {
    expect_record(record, spdlog::level::warn, "Skipping hosts file line that is not valid UTF-8",
                  {{"path", path}, {"line", line}});
  }
  expect_record(records[3], spdlog::level::info, "Loaded hosts file", {{"path", path}, {"count", "2"}});
}

// The loader hands each skipped line to its caller as a value, in order, with the reason it logs.
TEST_F(HostsFile, SkippedLinesReachTheObserver) {
  write("lonely\n\xff\ngw.lan " + npub_a + "\n  a b c  \ngw1 " + npub_a + "\n");
  struct Seen {
    LineIssue::Kind kind;
    std::size_t line;
    std::string content;
    std::string reason;
  };
  std::vector<Seen> seen;
  // The callback copies the content into a string of its own, so the comparison after the load
  // does not depend on the issue objects.
  const auto loaded = HostMap::load(path_, [&](const LineIssue& issue) {
    seen.push_back({issue.kind, issue.line, std::string(issue.content), issue.reason()});
  });
  // The file counts as read although four of its five lines were skipped.
  EXPECT_EQ(loaded.file, HostsLoad::File::Read);
  EXPECT_FALSE(loaded.read_error.has_value());
  EXPECT_EQ(loaded.skipped_lines, 4u);
  EXPECT_EQ(loaded.map.lookup_npub("gw1"), npub_a);
  ASSERT_EQ(seen.size(), 4u);
  // The content comes without its surrounding blanks, so "  a b c  " is reported as "a b c", while
  // the invalid byte is passed on as it was. The reason counts the fields and switches between
  // "field" and "fields".
  const Seen expected[] = {
      {LineIssue::Kind::FieldCount, 1, "lonely", "expected 'hostname npub', found 1 field"},
      {LineIssue::Kind::NotUtf8, 2, "\xff", "line is not valid UTF-8"},
      {LineIssue::Kind::InvalidEntry, 3, "gw.lan " + npub_a,
       "invalid hostname 'gw.lan': invalid character '.'"},
      {LineIssue::Kind::FieldCount, 4, "a b c", "expected 'hostname npub', found 3 fields"},
  };
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].kind, expected[i].kind);
    EXPECT_EQ(seen[i].line, expected[i].line);
    EXPECT_EQ(seen[i].content, expected[i].content);
    EXPECT_EQ(seen[i].reason, expected[i].reason);
  }
}

// What keeps a file from being read is a value too; nothing that is not a regular file is waited on or
// read to its end, and the size limit is exact.
TEST_F(HostsFile, ReadFailuresAreValues) {
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so a
  // loader that waited would hang the test.
  const auto fifo = tmp_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto at_limit = tmp_ / "at-limit";
  const auto over_limit = tmp_ / "over-limit";
  for (const auto& [file, size] : {std::pair{at_limit, mirn::upper::hosts::max_hosts_file_size},
                                   {over_limit, mirn::upper::hosts::max_hosts_file_size + 1}}) {
    std::ofstream(file) << "gw1 " << npub_a << "\n";
    // Growing the file this way fills it with NUL bytes, so its size can be set to the byte
    // without writing the data out.
    std::filesystem::resize_file(file, size);  // the rest is one long line of NUL bytes
  }
  struct Case {
    std::filesystem::path path;
    HostsLoad::File file;
    std::string error;  // "" when read
  };
  // /dev/zero never ends, so it has to be refused by its type before reading. The two large files
  // differ by one byte, which shows that a file of exactly the limit is still accepted.
  const Case cases[] = {
      {tmp_ / "absent", HostsLoad::File::Missing, "No such file or directory (os error 2)"},
      {tmp_.path(), HostsLoad::File::Unreadable, "Is a directory (os error 21)"},
      {fifo, HostsLoad::File::Unreadable, "not a regular file"},
      {"/dev/zero", HostsLoad::File::Unreadable, "not a regular file"},
      {over_limit, HostsLoad::File::Unreadable, "larger than 16 MiB"},
      {at_limit, HostsLoad::File::Read, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.native());
    mirn::log::Capture capture;
    // No callback is passed, and the load then writes its findings to the log.
    const auto loaded = HostMap::load(c.path);
    EXPECT_EQ(loaded.file, c.file);
    const auto records = capture.records(mirn::upper::hosts::log_target);
    ASSERT_FALSE(records.empty());
    if (c.error.empty()) {
      EXPECT_FALSE(loaded.read_error.has_value());
      EXPECT_EQ(loaded.map.lookup_npub("gw1"), npub_a);
      // The NUL bytes after the first line form one line that is not an entry.
      EXPECT_EQ(loaded.skipped_lines, 1u);
      continue;
    }
    ASSERT_TRUE(loaded.read_error.has_value());
    EXPECT_EQ(loaded.read_error->kind(), HostMapError::Kind::ReadFailed);
    EXPECT_EQ(loaded.read_error->message(), "I/O error reading " + c.path.native() + ": " + c.error);
    EXPECT_TRUE(loaded.map.by_name().empty());
    // The absent file also carries a read error, but it is logged with another text and level, so
    // this check leaves it out.
    if (c.file == HostsLoad::File::Unreadable) {
      expect_record(records[0], spdlog::level::warn, "Failed to read hosts file",
                    {{"path", c.path.native()}, {"error", c.error}});
    }
  }
}

}  // namespace
