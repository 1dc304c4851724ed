// The command line of the real program; it needs no terminal until the options are accepted.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirn/version.hpp"
#include "support/process.hpp"

namespace {

support::ProcessResult mirntop(std::vector<std::string> args) {
  args.insert(args.begin(), MIRNTOP_PATH);
  return support::run_process(args);
}

TEST(CommandLine, HelpAndVersions) {
  const auto help = mirntop({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"Monitor a running MIRN daemon", "Usage: mirntop", "-s,--socket SOCKET",
                           "Control socket path override", "--gateway-socket GATEWAY_SOCKET",
                           "Gateway control socket path override", "-r,--refresh REFRESH=2",
                           "Refresh interval in seconds", "-V", "--version"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
  }
  EXPECT_EQ(mirntop({"-h"}).out, help.out);

  const auto short_version = mirntop({"-V"});
  EXPECT_EQ(short_version.status, 0);
  EXPECT_EQ(short_version.out, "mirntop " + mirn::version::short_version() + "\n");
  const auto long_version = mirntop({"--version"});
  EXPECT_EQ(long_version.status, 0);
  EXPECT_EQ(long_version.out, "mirntop " + mirn::version::long_version() + "\n");
}

TEST(CommandLine, UsageErrorsEndWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"-r", "-1"},  {"--refresh", "abc"}, {"-r", "18446744073709551616"},
      {"-r", "1.5"}, {"-r", ""},           {"-r"},
      {"--bogus"},   {"positional"},       {"-s"},
  };
  for (const auto& args : cases) {
    const auto result = mirntop(args);
    EXPECT_EQ(result.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_FALSE(result.err.empty());
  }
}

TEST(CommandLine, WithoutATerminalItFailsCleanly) {
  // Valid options, 0 and the largest interval included; standard input is a pipe here.
  for (const char* refresh : {"0", "2", "18446744073709551615"}) {
    const auto result = mirntop({"-r", refresh, "-s", "/nonexistent/control.sock"});
    EXPECT_EQ(result.status, 1) << refresh;
    EXPECT_TRUE(result.err.starts_with("mirntop: failed to initialize terminal: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n"));
    EXPECT_EQ(result.out.find("\x1b[?1049h"), std::string::npos) << "the screen was never switched";
  }
}

}  // namespace
