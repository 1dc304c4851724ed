// The real mirnctl binary: command line, show commands, streams and exit statuses.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "mirnctl/cli.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using support::FakeServer;
using support::ProcessOptions;
using support::ProcessResult;

ProcessResult mirnctl(std::vector<std::string> args, ProcessOptions options = {}) {
  args.insert(args.begin(), MIRNCTL_PATH);
  return support::run_process(args, options);
}

TEST(MirnctlCommandLine, UsageErrorsGoToStandardErrorWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},                                        // no subcommand: top-level help
      {"show"},                                  // no show subcommand: help of show
      {"show", "status", "--socket", "/x"},      // --socket belongs before the subcommand
      {"bogus"},
      {"show", "bogus"},
      {"--bogus", "show", "status"},
      {"connect", "npub1x", "1.2.3.4:2121"},     // TRANSPORT missing
      {"disconnect"},
      {"keygen", "--dir"},                       // value missing
      {"help", "bogus"},
  };
  for (const auto& args : cases) {
    const auto result = mirnctl(args);
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(result.err.empty());
  }
  EXPECT_NE(mirnctl({}).err.find("Usage: mirnctl [OPTIONS]"), std::string::npos);
  const auto show = mirnctl({"show"}).err;
  EXPECT_NE(show.find("Usage: mirnctl show"), std::string::npos) << show;
  for (const auto& command : mirnctl::show_commands) {
    EXPECT_NE(show.find(command.name), std::string::npos);
    EXPECT_NE(show.find(command.help), std::string::npos);
  }
}

TEST(MirnctlCommandLine, HelpOnRequestGoesToStandardOutputWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"--help"},
       {"Control a running MIRN daemon", "-s,--socket SOCKET", "Control socket path override", "show", "keygen",
        "connect", "disconnect", "help", "Show node information", "Generate a new MIRN identity keypair",
        "Connect to a peer", "Disconnect a peer"}},
      {{"-h"}, {"Usage: mirnctl [OPTIONS]"}},
      {{"help"}, {"Usage: mirnctl [OPTIONS]"}},
      {{"help", "show", "status"}, {"Usage: mirnctl show status", "Node status overview"}},
      {{"show", "help", "peers"}, {"Usage: mirnctl show peers", "Authenticated peers"}},
      {{"show", "routing", "--help"}, {"Routing table summary"}},
      {{"keygen", "-h"},
       {"-d,--dir DIR", "/etc/mirn", "Output directory for mirn.key and mirn.pub", "-f,--force",
        "Overwrite existing key files", "-s,--stdout", "Print nsec and npub to stdout instead of writing files"}},
      {{"connect", "--help"},
       {"PEER", "ADDRESS", "TRANSPORT", "Peer identifier: npub (bech32) or hostname from /etc/mirn/hosts",
        "Transport address (e.g., \"192.168.1.1:2121\")", "Transport type: udp, tcp, tor, ethernet"}},
      {{"help", "disconnect"}, {"PEER", "Peer identifier: npub (bech32) or hostname from /etc/mirn/hosts"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto result = mirnctl(c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    for (const auto& text : c.expected) EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
  }
}

TEST(MirnctlCommandLine, VersionFlags) {
  const auto short_version = mirnctl({"-V"});
  EXPECT_EQ(short_version.status, 0);
  EXPECT_TRUE(std::regex_match(short_version.out, std::regex(R"(mirnctl 0\.3\.0-dev \(rev [0-9a-f]{10}\)\n)")))
      << short_version.out;
  const auto long_version = mirnctl({"--version"});
  EXPECT_EQ(long_version.status, 0);
  EXPECT_EQ(long_version.out, short_version.out + "target: x86_64-unknown-linux-gnu\n");
}

TEST(MirnctlShow, EverySubcommandSendsItsDaemonCommandAndPrintsThePayload) {
  FakeServer server(FakeServer::reply_to([](const std::string& request) {
    return "{\"status\":\"ok\",\"data\":{\"echo\":" + request.substr(0, request.size() - 1) + "}}\n";
  }));
  for (const auto& command : mirnctl::show_commands) {
    const auto result = mirnctl({"-s", server.path(), "show", command.name});
    EXPECT_EQ(result.status, 0) << command.name << ": " << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, std::string("{\n  \"echo\": {\n    \"command\": \"") + command.daemon_name + "\"\n  }\n}\n");
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), mirnctl::show_commands.size());
  EXPECT_EQ(requests[0], "{\"command\":\"show_status\"}\n");
  EXPECT_EQ(requests[0].size(), 26u);
  EXPECT_EQ(requests[10], "{\"command\":\"show_routing\"}\n");
}

TEST(MirnctlShow, PrettyPrintsWithSortedKeysAndExactNumbers) {
  FakeServer server(FakeServer::reply(
      R"({"data":{"peers":[{"z":1,"a":{"y":-232151.058309,"x":18446744073709551615}}],"empty":{},"none":[],)"
      R"("name":"caf\u00e9 \"q\" \u001b[0m","ok":true}})"
      "\n"));
  const auto result = mirnctl({"--socket", server.path(), "show", "peers"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "{\n"
            "  \"empty\": {},\n"
            "  \"name\": \"caf\xc3\xa9 \\\"q\\\" \\u001b[0m\",\n"
            "  \"none\": [],\n"
            "  \"ok\": true,\n"
            "  \"peers\": [\n"
            "    {\n"
            "      \"a\": {\n"
            "        \"x\": 18446744073709551615,\n"
            "        \"y\": -232151.058309\n"
            "      },\n"
            "      \"z\": 1\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST(MirnctlShow, FailuresPrintOneErrorOnStandardErrorWithStatusOne) {
  support::TempDir tmp;
  struct Case {
    std::string reply;
    std::string expected_err;  // the whole standard error, or its start when it ends in "..."
  };
  const Case cases[] = {
      {"{\"status\":\"error\",\"message\":\"peer not found\"}\n", "error: peer not found\n"},
      {"{\"status\":\"error\"}\n", "error: unknown error\n"},
      {"", "error: no response from daemon\n"},
      {"not json\n", "error: invalid response JSON: parse error at line 1, column 2: ..."},
      {"{\"data\":{\"peers\":[1,", "error: invalid response JSON: parse error at line 1, column 21: ..."},  // closed mid-line
      {"{\"a\":\"\xc3\x28\"}\n", "error: failed to read response: stream did not contain valid UTF-8\n"},
      {std::string("{\"a\":1}\0\n", 9), "error: invalid response JSON: ..."},
      {std::string(100000, '[') + std::string(100000, ']'), "error: invalid response JSON: nesting deeper than 512 levels\n"},
  };
  for (const auto& c : cases) {
    FakeServer server(FakeServer::reply(c.reply));
    const auto result = mirnctl({"-s", server.path(), "show", "status"});
    SCOPED_TRACE(c.expected_err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    if (c.expected_err.ends_with("...")) {
      EXPECT_TRUE(result.err.starts_with(c.expected_err.substr(0, c.expected_err.size() - 3))) << result.err;
      EXPECT_TRUE(result.err.ends_with("\n"));
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line";
    } else {
      EXPECT_EQ(result.err, c.expected_err);
    }
  }
  // A directory where the socket should be.
  const auto as_directory = mirnctl({"-s", tmp.path(), "show", "status"});
  EXPECT_EQ(as_directory.status, 1);
  EXPECT_EQ(as_directory.err, "error: cannot connect to " + tmp.path().native() +
                                  ": Connection refused (os error 111)\nIs the MIRN daemon running?\n");

  const auto missing = (tmp / "none.sock").native();
  const auto result = mirnctl({"-s", missing, "show", "status"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "error: cannot connect to " + missing +
                            ": No such file or directory (os error 2)\nIs the MIRN daemon running?\n");
}

TEST(MirnctlShow, LargeAnswerIsPrintedWhole) {
  const std::string big(200 << 20, 'a');  // one 200 MB line
  FakeServer server(FakeServer::reply("{\"data\":\"" + big + "\"}"));
  const auto result = mirnctl({"-s", server.path(), "show", "peers"}, {.timeout = std::chrono::seconds(100)});
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(result.out.size(), big.size() + 3);
  EXPECT_EQ(result.out.compare(1, big.size(), big), 0);
}

// Discovery as the program does it, from the environment.
TEST(MirnctlSocketDiscovery, UsesXdgRuntimeDirWhenRunMirnIsAbsent) {
  if (std::filesystem::exists("/run/mirn")) GTEST_SKIP() << "/run/mirn exists on this machine";
  support::TempDir tmp;
  std::filesystem::create_directory(tmp / "mirn");
  FakeServer server(tmp / "mirn" / "control.sock", FakeServer::reply("{\"data\":\"found\"}\n"));
  auto result = mirnctl({"show", "status"}, {.env = {{"XDG_RUNTIME_DIR", tmp.path().native()}}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "\"found\"\n");

  // Empty and unset: the error names the path that was tried.
  result = mirnctl({"show", "status"}, {.env = {{"XDG_RUNTIME_DIR", ""}}});
  EXPECT_TRUE(result.err.starts_with("error: cannot connect to /mirn/control.sock: ")) << result.err;
  if (!std::filesystem::exists("/tmp/mirn-control.sock")) {
    result = mirnctl({"show", "status"}, {.env = {{"XDG_RUNTIME_DIR", std::nullopt}}});
    EXPECT_TRUE(result.err.starts_with("error: cannot connect to /tmp/mirn-control.sock: ")) << result.err;
  }
}

TEST(MirnctlSocketDiscovery, PrefersRunMirnWhenItExists) {
  // A private mount namespace with its own /run, so the machine's /run/mirn is never touched.
  support::TempDir tmp;
  FakeServer server(tmp / "control.sock", FakeServer::reply("{\"data\":\"from run\"}\n"));
  const std::string script = "mount -t tmpfs none /run && mkdir /run/mirn && mount --bind " + tmp.path().native() +
                             " /run/mirn && exec " + MIRNCTL_PATH + " show status";
  const auto probe = support::run_process({"/usr/bin/unshare", "-m", "sh", "-c", "mount -t tmpfs none /run"});
  if (probe.status != 0) GTEST_SKIP() << "cannot make a mount namespace here: " << probe.err;
  const auto result = support::run_process({"/usr/bin/unshare", "-m", "sh", "-c", script},
                                           {.env = {{"XDG_RUNTIME_DIR", "/nonexistent"}}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "\"from run\"\n");
}

}  // namespace
