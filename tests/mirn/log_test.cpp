/*
 * Checks that log records survive being written as one line of text and parsed again, and that a
 * live Capture collects events from their level, target, message and fields. Events go through one
 * logger per target into a shared fan-out sink, so a capture sees several targets and threads at
 * once. Its scope bounds what is kept.
 */
#include "mirn/log.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using mirn::log::Field;

TEST(Log, RecordTextRoundTrips) {
  struct Case {
    std::string value;
    std::string written;
  };
  // A value is quoted when it is empty or holds a blank, '=', a quote or a control character,
  // since any of these would blur where the field ends. Other text, including UTF-8, stays bare.
  const Case cases[] = {
      {"/etc/mirn/hosts", "/etc/mirn/hosts"},
      {"12", "12"},
      {"", "\"\""},
      {"gw1 npub1x # note", "\"gw1 npub1x # note\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {"line\nbreak\r\ttab\x01\x7f", "\"line\\nbreak\\r\\ttab\\x01\\x7f\""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string text = mirn::log::format_text("Something happened", {{"path", c.value}, {"line", 3}});
    EXPECT_EQ(text, "Something happened path=" + c.written + " line=3");
    const auto record = mirn::log::parse_text(text);
    EXPECT_EQ(record.message, "Something happened");
    ASSERT_EQ(record.fields.size(), 2u);
    // The extra parentheses keep the macro from splitting its arguments at the commas of the pair.
    EXPECT_EQ(record.fields[0], (std::pair<std::string, std::string>{"path", c.value}));
    EXPECT_EQ(record.field("line"), "3");
    EXPECT_EQ(record.field("count"), std::nullopt);
  }
  // A message with no fields, and one whose words look a little like fields.
  EXPECT_EQ(mirn::log::parse_text("Expected 'hostname npub', skipping").message,
            "Expected 'hostname npub', skipping");
  // The first '=' has blanks around it and so forms no field; only the closing key=v is split off.
  const auto tricky = mirn::log::parse_text("x = y key=v");
  EXPECT_EQ(tricky.message, "x = y");
  EXPECT_EQ(tricky.field("key"), "v");
}

TEST(Log, CaptureSeesLevelTargetMessageAndFields) {
  mirn::log::Capture capture;
  mirn::log::event("mirn::test::a", spdlog::level::debug, "first", {{"count", 2u}});
  mirn::log::event("mirn::test::b", spdlog::level::warn, "second", {{"error", "bad {} {0} thing"}});
  // Joining before the records are read ensures that the event from the other thread is present
  // and comes third.
  std::thread([] { mirn::log::event("mirn::test::a", spdlog::level::info, "third"); }).join();

  const auto all = capture.records();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].level, spdlog::level::debug);
  EXPECT_EQ(all[0].target, "mirn::test::a");
  EXPECT_EQ(all[0].message, "first");
  EXPECT_EQ(all[0].field("count"), "2");
  EXPECT_EQ(all[1].level, spdlog::level::warn);
  EXPECT_EQ(all[1].field("error"), "bad {} {0} thing");  // never taken as a format string
  EXPECT_EQ(all[2].level, spdlog::level::info);
  EXPECT_TRUE(all[2].fields.empty());
  EXPECT_EQ(capture.records("mirn::test::a").size(), 2u);

  // One logger per target, writing to the shared fan-out sink only.
  const auto logger = mirn::log::logger("mirn::test::a");
  EXPECT_EQ(logger, mirn::log::logger("mirn::test::a"));
  ASSERT_EQ(logger->sinks().size(), 1u);
  EXPECT_EQ(logger->sinks()[0], mirn::log::fan_out_sink());
}

TEST(Log, RecordsBeforeAndAfterACaptureAreNotKept) {
  mirn::log::event("mirn::test::c", spdlog::level::warn, "unseen");
  // Declared outside the block because the capture is gone when the block ends, and its records
  // are checked after that.
  std::vector<mirn::log::Record> seen;
  {
    mirn::log::Capture capture;
    mirn::log::event("mirn::test::c", spdlog::level::warn, "seen");
    seen = capture.records();
  }
  mirn::log::event("mirn::test::c", spdlog::level::warn, "unseen");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "seen");
  // With no capture, the fan-out sink has nowhere to write.
  EXPECT_TRUE(mirn::log::fan_out_sink()->sinks().empty());
}

}  // namespace
