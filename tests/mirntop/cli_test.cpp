// The command line of the real program; it needs no terminal until the options are accepted.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirn/version.hpp"
#include "support/process.hpp"

namespace {

// Run with a TERM that can show a full screen unless the test names another.
support::ProcessResult mirntop(std::vector<std::string> args,
                               std::optional<std::string> term = std::string("xterm-256color")) {
  // The program's path goes in front of the options, so the tests list only what a user would type
  // after the name.
  args.insert(args.begin(), MIRNTOP_PATH);
  // A term of nullopt means that TERM is unset, which is a different case from an empty string.
  return support::run_process(args, {.env = {{"TERM", std::move(term)}}});
}

TEST(CommandLine, HelpAndVersions) {
  const auto help = mirntop({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"Monitor a running MIRN daemon", "Usage: mirntop", "-s,--socket SOCKET",
                           "Control socket path override", "--gateway-socket GATEWAY_SOCKET",
                           "Gateway control socket path override", "-r,--refresh REFRESH=2",
                           "Refresh interval in seconds", "--no-color", "--ascii", "-V", "--version"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
  }
  // The short option must give the same text to the last character.
  EXPECT_EQ(mirntop({"-h"}).out, help.out);

  const auto short_version = mirntop({"-V"});
  EXPECT_EQ(short_version.status, 0);
  EXPECT_EQ(short_version.out, "mirntop " + mirn::version::short_version() + "\n");
  const auto long_version = mirntop({"--version"});
  EXPECT_EQ(long_version.status, 0);
  EXPECT_EQ(long_version.out, "mirntop " + mirn::version::long_version() + "\n");
}

TEST(CommandLine, UsageErrorsEndWithStatusTwo) {
  // Two checks are told apart by their messages. Text of the wrong form is "not a number of
  // seconds", as is 18446744073709551616, which is 2^64 and one too large for 64 bits. Text such
  // as 00.0 has the right form but falls below the minimum of 0.1.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-r", "-1"}, "not a number of seconds"},
      {{"--refresh", "abc"}, "not a number of seconds"},
      {{"-r", "18446744073709551616"}, "not a number of seconds"},
      {{"-r", "1.25"}, "at most one decimal"},
      {{"-r", ".5"}, "not a number of seconds"},
      {{"-r", "1."}, "not a number of seconds"},
      {{"-r", "1e3"}, "not a number of seconds"},
      {{"-r", " 1"}, "not a number of seconds"},
      {{"-r", ""}, "not a number of seconds"},
      {{"-r", "0"}, "at least 0.1 seconds"},
      {{"-r", "0.0"}, "at least 0.1 seconds"},
      {{"--refresh=00.0"}, "at least 0.1 seconds"},
      {{"-r"}, "REFRESH"},
      {{"--bogus"}, "--bogus"},
      {{"positional"}, "positional"},
      {{"-s"}, "SOCKET"},
  };
  for (const auto& c : cases) {
    const auto result = mirntop(c.args);
    // An option given without its value has no second argument to print.
    const std::string what = c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(result.status, 2) << what;
    // Usage errors go to standard error only, so a script reading standard output gets nothing.
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << what << ": " << result.err;
  }
}

TEST(CommandLine, WithoutATerminalItFailsCleanly) {
  // Valid options, the shortest and the longest interval included; standard input is a pipe here.
  for (const char* refresh : {"0.1", "0.5", "2", "2.0", "18446744073709551615.9"}) {
    const auto result = mirntop({"-r", refresh, "-s", "/nonexistent/control.sock"});
    // Status 1 is for a failure at run time; status 2 is kept for a wrong command line.
    EXPECT_EQ(result.status, 1) << refresh;
    EXPECT_TRUE(result.err.starts_with("mirntop: failed to initialize terminal: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n"));
    // This sequence switches an xterm-like terminal to its alternate screen. Had it been written
    // before the failure, the user could be left on that screen.
    EXPECT_EQ(result.out.find("\x1b[?1049h"), std::string::npos) << "the screen was never switched";
  }
}

TEST(CommandLine, TerminalsThatCannotMoveTheCursorAreRefused) {
  // An empty TERM is treated as an unset one. The messages are compared whole, so nothing else may
  // reach standard error, and the missing socket must not be reported in their place.
  const struct {
    std::optional<std::string> term;
    std::string message;
  } cases[] = {
      {std::nullopt, "mirntop: TERM is not set: a terminal that can move the cursor is needed\n"},
      {"", "mirntop: TERM is not set: a terminal that can move the cursor is needed\n"},
      {"dumb", "mirntop: TERM=dumb: this terminal cannot move the cursor\n"},
  };
  for (const auto& c : cases) {
    const auto result = mirntop({"-s", "/nonexistent/control.sock"}, c.term);
    EXPECT_EQ(result.status, 1) << c.term.value_or("(unset)");
    EXPECT_EQ(result.err, c.message);
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
  // Options are read before the terminal: help needs none.
  EXPECT_EQ(mirntop({"--help"}, "dumb").status, 0);
}

}  // namespace
