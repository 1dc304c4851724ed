// -H/--host and MIRN_HOST: which node a command talks to, and the usage errors around them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_server.hpp"
#include "support/process.hpp"

namespace {

using support::FakeServer;

// Runs the built mirnctl binary as a child process and compares its exit status and both output
// streams with exact text. One test points each way of naming a node at a FakeServer socket and
// counts the requests that arrive; the other walks a table of bad command lines and a bad
// MIRN_HOST. The helper passes MIRN_HOST on each run, and MIRN_SSH names a program that does not
// exist, so a command that chooses ssh fails with a known message instead of reaching a network.
support::ProcessResult mirnctl(std::vector<std::string> args,
                               std::optional<std::string> mirn_host = std::nullopt) {
  args.insert(args.begin(), MIRNCTL_PATH);
  return support::run_process(args, {.env = {{"MIRN_HOST", mirn_host}, {"MIRN_SSH", "/nonexistent/ssh"}}});
}

TEST(HostOption, AUnixUrlIsTheSocketItNames) {
  FakeServer server(FakeServer::reply("{\"data\":{\"n\":1}}\n"));
  const std::string url = "unix://" + server.path().native();
  const std::vector<std::vector<std::string>> forms = {
      {"-H", url, "show", "status"},
      {"show", "status", "--host", url},
      {"--host=" + url, "show", "status"},
      {"-s", server.path(), "show", "status"},
  };
  for (const auto& args : forms) {
    SCOPED_TRACE(args[0]);
    const auto result = mirnctl(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "{\n  \"n\": 1\n}\n");
  }
  // With no option, MIRN_HOST names the node.
  const auto from_env = mirnctl({"show", "status"}, url);
  EXPECT_EQ(from_env.status, 0) << from_env.err;
  EXPECT_EQ(from_env.out, "{\n  \"n\": 1\n}\n");
  // Four forms and the MIRN_HOST run make five requests, so no run got its output without asking
  // this server.
  EXPECT_EQ(server.requests().size(), forms.size() + 1);
  // An option wins over MIRN_HOST, even one naming another machine.
  const auto option_wins = mirnctl({"-H", url, "show", "status"}, "ssh://elsewhere");
  EXPECT_EQ(option_wins.status, 0) << option_wins.err;
  // And an ssh:// one really goes to ssh (here one that cannot start).
  const auto over_ssh = mirnctl({"show", "status"}, "ssh://elsewhere");
  // A node that cannot be reached ends with 1, unlike the usage errors below, which end with 2.
  EXPECT_EQ(over_ssh.status, 1);
  EXPECT_EQ(over_ssh.err,
            "error: ssh: not found: '/nonexistent/ssh' (install openssh-client or set MIRN_SSH)\n");
}

TEST(HostOption, UsageErrorsEndWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> mirn_host;
    std::string err;
  };
  // Errors in the arguments end with a 'Try' line naming the command that was given. The MIRN_HOST
  // error starts with the variable's name and has no such line.
  const std::vector<Case> cases = {
      {{"-H", "ssh://node", "-s", "/x.sock", "show", "status"},
       std::nullopt,
       "error: '--host' and '--socket' both name the node: give one of them\nTry 'mirnctl show status "
       "--help'.\n"},
      {{"-s", "/x.sock", "metrics", "--host", "ssh://node"},
       std::nullopt,
       "error: '--host' and '--socket' both name the node: give one of them\nTry 'mirnctl metrics "
       "--help'.\n"},
      {{"-H", "ssh://-oProxyCommand=x", "show", "peers"},
       std::nullopt,
       "error: invalid host URL 'ssh://-oProxyCommand=x': the host name may hold letters, digits, '.', '-' "
       "and '_' "
       "(an IPv6 address in brackets) and must not start with '-'\nTry 'mirnctl show peers --help'.\n"},
      {{"-H", "node", "disconnect", "npub1x"},
       std::nullopt,
       "error: invalid host URL 'node': expected unix:///PATH or ssh://[USER@]HOST[:PORT][/PATH]\nTry "
       "'mirnctl "
       "disconnect --help'.\n"},
      {{"show", "status"},
       "ssh://node:99999",
       "error: MIRN_HOST: invalid host URL 'ssh://node:99999': the port must be a number from 1 to 65535\n"},
      // dial-stdio serves its own machine's sockets: it has no --host.
      {{"dial-stdio", "-H", "ssh://node"},
       std::nullopt,
       "error: unrecognized option '-H'\nTry 'mirnctl dial-stdio --help'.\n"},
  };
  for (const auto& c : cases) {
    // The trace label is the second argument, so each case needs at least two.
    SCOPED_TRACE(c.args[1]);
    const auto result = mirnctl(c.args, c.mirn_host);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  // Commands that talk to no node do not read MIRN_HOST.
  const auto keygen = mirnctl({"keygen", "--stdout"}, "not a url");
  // Reading this MIRN_HOST would give the invalid URL error and status 2, so status 0 shows it was
  // left alone.
  EXPECT_EQ(keygen.status, 0) << keygen.err;
}

}  // namespace
