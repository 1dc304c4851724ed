// `mirnctl show gateway` and `show mappings`: asked on the gateway's socket, printed as the other show
// commands print, with errors that name the gateway service.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mirnctl/cli.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using support::FakeServer;
using support::ProcessOptions;
using support::ProcessResult;

// Runs the binary at MIRNCTL_PATH, placed first as the program, with the test's arguments after
// it. try_emplace adds MIRN_HOST only when the test gave no entry for it, and nullopt means unset,
// so a value in the caller's own environment does not reach the run.
ProcessResult mirnctl(std::vector<std::string> args, ProcessOptions options = {}) {
  args.insert(args.begin(), MIRNCTL_PATH);
  options.env.try_emplace("MIRN_HOST", std::nullopt);
  return support::run_process(args, options);
}

// Cuts the request's final newline and nests the rest as a JSON value: {"command":"show_gateway"}
// comes back under data.echo. The printed output then shows exactly what was sent.
FakeServer::Handler echo() {
  return FakeServer::reply_to([](const std::string& request) {
    return "{\"status\":\"ok\",\"data\":{\"echo\":" + request.substr(0, request.size() - 1) + "}}\n";
  });
}

// Both servers answer alike, so the output cannot tell which one was asked; the recorded requests
// at the end do.
TEST(MirnctlShowGateway, EachViewAsksTheGatewaySocketAndNeverTheDaemon) {
  FakeServer daemon(echo());
  FakeServer gateway(echo());
  for (const auto& command : mirnctl::gateway_show_commands) {
    SCOPED_TRACE(command.name);
    const std::string sent = std::string("{\"command\":\"") + command.daemon_name + "\"}";
    struct Case {
      std::vector<std::string> args;
      std::string out;
    };
    // The first case pretty-prints and passes the socket as a separate word; the second is
    // compact, uses the --gateway-socket= form and puts -s last. Both name a live daemon socket,
    // so a misdirected request would be recorded there.
    const Case cases[] = {
        {{"-s", daemon.path(), "show", command.name, "--gateway-socket", gateway.path()},
         "{\n  \"echo\": {\n    \"command\": \"" + std::string(command.daemon_name) + "\"\n  }\n}\n"},
        {{"show", "-c", command.name, "--gateway-socket=" + gateway.path().native(), "-s", daemon.path()},
         "{\"echo\":" + sent + "}\n"},
    };
    for (const auto& c : cases) {
      const auto result = mirnctl(c.args);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.out, c.out);
    }
  }
  EXPECT_TRUE(daemon.requests().empty());
  const auto requests = gateway.requests();
  // Two views times two cases make four. ASSERT stops the test here, because the indexing below
  // needs them: 0 is the first view's pretty run, 3 the second view's compact run.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0], "{\"command\":\"show_gateway\"}\n");
  EXPECT_EQ(requests[3], "{\"command\":\"show_mappings\"}\n");
}

TEST(MirnctlShowGateway, FindsTheGatewaySocketAsTheDaemonsIsFound) {
  // An existing /run/mirn takes precedence over XDG_RUNTIME_DIR, so the sockets made below would
  // not be looked at.
  if (std::filesystem::exists("/run/mirn")) GTEST_SKIP() << "/run/mirn exists on this machine";
  support::TempDir tmp;
  std::filesystem::create_directory(tmp / "mirn");
  // The two sockets sit side by side under the names discovery looks for, and each reply names its
  // server, so the printed word tells which one was chosen.
  FakeServer daemon(tmp / "mirn" / "control.sock", FakeServer::reply("{\"data\":\"daemon\"}\n"));
  FakeServer gateway(tmp / "mirn" / "gateway.sock", FakeServer::reply("{\"data\":\"gateway\"}\n"));
  const ProcessOptions env{.env = {{"XDG_RUNTIME_DIR", tmp.path().native()}}};
  EXPECT_EQ(mirnctl({"show", "gateway"}, env).out, "\"gateway\"\n");
  EXPECT_EQ(mirnctl({"show", "mappings"}, env).out, "\"gateway\"\n");
  EXPECT_EQ(mirnctl({"show", "status"}, env).out, "\"daemon\"\n");
  EXPECT_EQ(gateway.requests().size(), 2u);
  EXPECT_EQ(daemon.requests().size(), 1u);
}

TEST(MirnctlShowGateway, FailuresNameTheGatewayServiceWithStatusOne) {
  struct Case {
    std::string reply;
    std::string err;  // the whole standard error, or its start when it ends in "..."
  };
  const Case cases[] = {
      {"{\"status\":\"error\",\"message\":\"no pool configured\"}\n", "error: no pool configured\n"},
      {"{\"status\":\"error\"}\n", "error: unknown error\n"},
      {"", "error: no response from gateway\n"},
      {"not json\n", "error: invalid response JSON: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    // Each server is built with one fixed reply, so each case gets its own.
    FakeServer gateway(FakeServer::reply(c.reply));
    const auto result = mirnctl({"show", "mappings", "--gateway-socket", gateway.path()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // The three dots are a marker and not expected text: they are cut off and the rest is compared
    // as a prefix, which leaves the parser's detailed wording free to change.
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(result.err.starts_with(c.err.substr(0, c.err.size() - 3))) << result.err;
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line";
    } else {
      EXPECT_EQ(result.err, c.err);
    }
  }
  support::TempDir tmp;
  // Nothing is created at this path inside the fresh directory, so connecting fails with error 2
  // and not with a refusal.
  const auto missing = (tmp / "gateway.sock").native();
  const auto result = mirnctl({"show", "gateway", "--gateway-socket", missing});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "error: cannot connect to " + missing +
                ": No such file or directory (os error 2)\nIs the MIRN gateway service running?\n");
}

// --gateway-socket belongs to the gateway's views only.
TEST(MirnctlShowGateway, TheGatewaySocketOptionElsewhereIsAUsageError) {
  // The option is refused after a view of the daemon and also directly after show, before a view
  // is named. The hint on the last line names the level at which parsing stopped: mirnctl show
  // status in the first case, mirnctl show in the second.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"show", "status", "--gateway-socket", "/tmp/g.sock"},
       "error: unrecognized option '--gateway-socket'\nTry 'mirnctl show status --help'.\n"},
      {{"show", "--gateway-socket", "/tmp/g.sock", "gateway"},
       "error: unrecognized option '--gateway-socket'\nTry 'mirnctl show --help'.\n"},
      {{"show", "gateway", "--gateway-socket"},
       "error: option '--gateway-socket' needs a value (SOCKET)\nTry 'mirnctl show gateway --help'.\n"},
      {{"show", "mapping"},
       "error: unrecognized subcommand 'mapping'\ndid you mean 'mappings'?\nTry 'mirnctl show --help'.\n"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const auto result = mirnctl(args);
    // Usage errors exit with 2, while the failed requests in the test above exit with 1.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, err);
  }
  const auto help = mirnctl({"show", "gateway", "--help"});
  EXPECT_EQ(help.status, 0);
  // The view's description is read from the command table, so rewording it there does not break
  // this test.
  for (const char* text : {"--gateway-socket SOCKET", "Gateway control socket path override",
                           mirnctl::gateway_show_commands[0].help}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
  }
}

}  // namespace
