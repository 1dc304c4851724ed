// mirnctl reaching a node through the test's own OpenSSH server: the system's ssh client on this side,
// the built mirnctl's dial-stdio on the other, mirnsim (or a recorded answer) behind it.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "mirn/control.hpp"
#include "mirn/identity/local.hpp"
#include "mirn/json_text.hpp"
#include "mirn/recording.hpp"
#include "mirn/remote/channel.hpp"
#include "mirn/remote/ssh_command.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/sim.hpp"
#include "support/sshd.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::filesystem::path bin_dir = std::filesystem::path(MIRNCTL_PATH).parent_path();

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and sshd
// has to live until the test body ends. It expands to an if followed by a declaration, so it
// belongs once at the top of a test and can't be the single statement of a branch.
#define REQUIRE_SSHD()                                                     \
  if (const auto why = support::Sshd::unavailable()) GTEST_SKIP() << *why; \
  support::Sshd sshd(bin_dir)

// mirnctl as a user runs it, its ssh pointed at the test's server; `env` adds or removes variables.
support::ProcessResult mirnctl(const std::filesystem::path& ssh_config, std::vector<std::string> args,
                               std::map<std::string, std::optional<std::string>> env = {}) {
  args.insert(args.begin(), MIRNCTL_PATH);
  // try_emplace leaves an entry the caller already gave, so a test that passes MIRN_SSH or
  // MIRN_HOST keeps its value. The others are set to nullopt, so that a developer's own settings
  // don't leak into the run and change the result.
  env.try_emplace("MIRN_SSH_OPTIONS", "-F " + ssh_config.native());
  env.try_emplace("MIRN_HOST", std::nullopt);
  env.try_emplace("MIRN_REMOTE_MIRNCTL", std::nullopt);
  env.try_emplace("MIRN_SSH", std::nullopt);
  return support::run_process(args, {.env = std::move(env), .timeout = 90s});
}

// Removes MIRN_HOST because an inherited value would send the run over ssh, and the comparison
// with the remote run would then prove nothing.
support::ProcessResult local_mirnctl(std::vector<std::string> args) {
  args.insert(args.begin(), MIRNCTL_PATH);
  return support::run_process(args, {.env = {{"MIRN_HOST", std::nullopt}}, .timeout = 60s});
}

// Failure here is recorded but doesn't end the test. The caller gets a null json, on which
// indexing by key yields null again, so the caller's comparison fails as well instead of throwing.
json printed(const support::ProcessResult& result) {
  const auto parsed = mirn::json_text::parse(result.out);
  if (!parsed) {
    ADD_FAILURE() << "not JSON: " << result.out << result.err;
    return json();
  }
  return *parsed;
}

using support::accepted_sessions;

TEST(MirnctlSsh, PrintsTheSameBytesAsTheLocalSocketWhateverThePathHolds) {
  REQUIRE_SSHD();
  // A rich answer recorded from mirnsim, served the same each time, so both runs see the same bytes.
  std::string answer;
  {
    // The simulator lives only in this block. Its changing state is gone before the comparisons
    // start, and only the recorded text is used from here on.
    support::Sim sim(MIRNSIM_PATH);
    answer = mirn::control::exchange(sim.socket(), mirn::control::bare_request("show_peers")).value();
  }
  support::TempDir tmp;
  struct Case {
    std::string dir;       // where the socket is
    std::string url_path;  // how the URL writes it
  };
  // Only blanks are percent-encoded in the URLs; the quote, semicolon, dollar sign and backticks
  // go in raw. The last directory name would create a file called pwned if a shell on the way
  // expanded it, which the checks after the loop look for.
  const std::vector<Case> cases = {
      {"plain", "/plain"},
      {"with blank", "/with%20blank"},
      {"it's", "/it's"},
      {"a;b$(touch pwned)`x`", "/a;b$(touch%20pwned)`x`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    std::filesystem::create_directory(tmp / c.dir);
    support::FakeServer server(tmp / c.dir / "c.sock", support::FakeServer::reply(answer + "\n"));
    const std::string url_path = tmp.path().native() + c.url_path + "/c.sock";

    // Fatal when it fails, since each later run of this case is compared with this output.
    const auto local = local_mirnctl({"-s", server.path(), "show", "peers"});
    ASSERT_EQ(local.status, 0) << local.err;
    // The first form leaves user, address and port to the ssh config's entry for node and puts the
    // option before the command. The second spells them all out and puts the option last, so both
    // the URL parts and the option's position are covered.
    const std::vector<std::vector<std::string>> remote_forms = {
        {"-H", "ssh://node" + url_path, "show", "peers"},
        {"show", "peers", "--host",
         "ssh://" + sshd.user() + "@127.0.0.1:" + std::to_string(sshd.port()) + url_path},
    };
    for (const auto& args : remote_forms) {
      const auto remote = mirnctl(sshd.client_config(), args);
      EXPECT_EQ(remote.status, 0) << remote.err;
      EXPECT_EQ(remote.err, "");
      EXPECT_EQ(remote.out, local.out);
    }
    // MIRN_HOST names the node when no option does; -s still wins over it.
    const auto from_env =
        mirnctl(sshd.client_config(), {"show", "peers"}, {{"MIRN_HOST", "ssh://node" + url_path}});
    EXPECT_EQ(from_env.out, local.out) << from_env.err;
    // Names under .invalid never resolve, so this run can match only if MIRN_HOST is ignored.
    const auto socket_wins = mirnctl(sshd.client_config(), {"-s", server.path(), "show", "peers"},
                                     {{"MIRN_HOST", "ssh://nowhere.invalid"}});
    EXPECT_EQ(socket_wins.out, local.out) << socket_wins.err;
    // One local run, two remote forms, one through MIRN_HOST and one through -s make 1 + 2 + 1 + 1
    // = 5. The server is new for each case, so the count starts from zero. A retry or an extra
    // probing request would show up here.
    EXPECT_EQ(server.requests().size(), 5u);
  }
  // Nothing of a path ran as a command, on either side.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  // The name pwned is relative, so where the file lands depends on which shell ran it: the current
  // directory is checked for this side, the home directory for the remote side, where sshd starts
  // a login's command.
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::path(getenv("HOME") ? getenv("HOME") : "/") / "pwned"));
}

TEST(MirnctlSsh, ShowConnectAndDisconnectReachTheRemoteNode) {
  REQUIRE_SSHD();
  support::Sim sim(MIRNSIM_PATH);
  // The socket's path is absolute, so its leading slash also ends the host part of the URL.
  const std::string node = "ssh://node" + sim.socket().native();

  const auto status = mirnctl(sshd.client_config(), {"-H", node, "show", "status"});
  ASSERT_EQ(status.status, 0) << status.err << sshd.log();
  EXPECT_EQ(printed(status)["control_socket"], sim.socket().native());

  // A freshly generated identity can't already be a peer of the simulator, so the entries seen
  // below come from this test's own connect. The steps depend on their order: connect, see it
  // pending, disconnect, then be refused.
  const std::string npub = mirn::identity::Identity::generate().npub();
  const auto connect = mirnctl(sshd.client_config(), {"-H", node, "connect", npub, "192.0.2.7:2121", "udp"});
  ASSERT_EQ(connect.status, 0) << connect.err;
  EXPECT_EQ(printed(connect)["state"], "connecting");
  const auto pending = mirnctl(sshd.client_config(), {"-H", node, "show", "connections"});
  ASSERT_EQ(printed(pending)["connections"].size(), 1u);
  EXPECT_EQ(printed(pending)["connections"][0]["npub"], npub);

  const auto disconnect = mirnctl(sshd.client_config(), {"disconnect", npub, "-H", node});
  ASSERT_EQ(disconnect.status, 0) << disconnect.err;
  EXPECT_EQ(printed(disconnect), (json{{"npub", npub}, {"state", "disconnected"}}));
  // The daemon's own refusal comes through as it would locally.
  const auto again = mirnctl(sshd.client_config(), {"-H", node, "disconnect", npub});
  // The first disconnect removed the peer, so the same command now fails. The message has neither
  // an "ssh:" nor a "remote:" prefix, which marks it as the daemon's answer and not a fault of the
  // transport.
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "error: unknown peer '" + npub + "'\n");
}

TEST(MirnctlSsh, TheGatewaysViewsComeFromTheRemoteGatewaySocket) {
  REQUIRE_SSHD();
  support::Sim sim(MIRNSIM_PATH, {"--fault", "error"});  // the same answer every time, on both sockets
  const std::string node = "ssh://node" + sim.socket().native();
  for (const char* view : {"gateway", "mappings"}) {
    SCOPED_TRACE(view);
    // The gateway socket's path is given the same way to both runs, but with -H it is opened at
    // the remote end. Both ends are the same machine here, so one path serves for both.
    const auto local = local_mirnctl({"show", view, "--gateway-socket", sim.gateway_socket()});
    const auto remote =
        mirnctl(sshd.client_config(), {"-H", node, "show", view, "--gateway-socket", sim.gateway_socket()});
    EXPECT_EQ(remote.status, 1) << remote.err;
    EXPECT_EQ(remote.err, local.err);
    // The fixed text is needed besides the comparison: two runs failing alike for some other
    // reason, such as an unreachable socket, would also be equal.
    EXPECT_EQ(remote.err, "error: simulated failure\n");
  }
  // A second simulator without the fault, because the first one can't give a successful answer.
  support::Sim up(MIRNSIM_PATH);
  const auto remote = mirnctl(sshd.client_config(), {"-H", "ssh://node" + up.socket().native(), "show",
                                                     "gateway", "--gateway-socket", up.gateway_socket()});
  EXPECT_EQ(remote.status, 0) << remote.err;
  EXPECT_EQ(printed(remote)["pool_cidr"], "10.99.0.0/24");
  // A gateway socket the remote end cannot reach is the remote end's error.
  const auto missing = mirnctl(sshd.client_config(), {"-H", "ssh://node" + up.socket().native(), "show",
                                                      "gateway", "--gateway-socket", "/nonexistent/g.sock"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "error: remote: /nonexistent/g.sock: No such file or directory\n");
}

// Breaks the path at a different stage in each case: login, host key, remote program, remote
// socket, local ssh program and TCP connection. The prefix tells the user which side to look at:
// "ssh:" for the client or connection, "remote:" for what happened after login.
TEST(MirnctlSsh, EachWayOfFailingIsOneLine) {
  REQUIRE_SSHD();
  support::Sim sim(MIRNSIM_PATH);
  const std::string node = "ssh://node" + sim.socket().native();
  struct Case {
    const char* what;
    std::filesystem::path config;
    std::string url;
    std::map<std::string, std::optional<std::string>> env;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a key the server does not accept",
       sshd.wrong_key_config(),
       node,
       {},
       "error: ssh: Permission denied (publickey)\n"},
      {"a host key that changed",
       sshd.changed_host_key_config(),
       node,
       {},
       "error: ssh: Host key verification failed\n"},
      {"no mirnctl on the remote side",
       sshd.client_config(),
       node,
       {{"MIRN_REMOTE_MIRNCTL", "mirnctl-not-installed"}},
       "error: remote: mirnctl-not-installed not found (install mirn-tools on node)\n"},
      {"no socket at the remote path",
       sshd.client_config(),
       "ssh://node" + sim.dir().native() + "/absent.sock",
       {},
       "error: remote: " + sim.dir().native() + "/absent.sock: No such file or directory\n"},
      {"no ssh client",
       sshd.client_config(),
       node,
       {{"MIRN_SSH", "/nonexistent/ssh"}},
       "error: ssh: not found: '/nonexistent/ssh' (install openssh-client or set MIRN_SSH)\n"},
      {"nothing listening",
       sshd.client_config(),
       "ssh://127.0.0.1:1/x.sock",
       {},
       "error: ssh: connect to host 127.0.0.1 port 1: Connection refused\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The error text is compared whole, so extra lines fail the case. That matters most for the
    // changed host key, where OpenSSH by default prints a warning of many lines that has to shrink
    // to one.
    const auto result = mirnctl(c.config, {"-H", c.url, "show", "status"}, c.env);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(MirnctlSsh, MetricsScrapeTheRemoteNodeOrSayItIsDown) {
  REQUIRE_SSHD();
  support::Sim sim(MIRNSIM_PATH);
  // Both runs share these arguments; only the ssh config differs, so the change from up to down
  // comes from the refused key alone.
  const std::vector<std::string> args = {"-H", "ssh://node" + sim.socket().native(), "metrics",
                                         "--gateway-socket", sim.gateway_socket()};
  const auto up = mirnctl(sshd.client_config(), args);
  EXPECT_EQ(up.status, 0) << up.err;
  // The newlines on both sides match a whole sample line, so neither a comment line naming the
  // metric nor a value such as 10 passes. For mirn_peers the trailing space excludes longer names
  // while leaving the value open.
  EXPECT_NE(up.out.find("\nmirn_up 1\n"), std::string::npos) << up.out;
  EXPECT_NE(up.out.find("\nmirn_gateway_up 1\n"), std::string::npos);
  EXPECT_NE(up.out.find("\nmirn_peers "), std::string::npos);

  // A failed scrape still prints mirn_up 0 on stdout while the exit status is 1 and the reason
  // goes to stderr, so a collector gets a sample even when the node can't be reached.
  const auto down = mirnctl(sshd.wrong_key_config(), args);
  EXPECT_EQ(down.status, 1);
  EXPECT_NE(down.out.find("\nmirn_up 0\n"), std::string::npos) << down.out;
  EXPECT_EQ(down.err, "error: ssh: Permission denied (publickey)\n");
}

TEST(MirnctlSsh, RecordFetchesEveryRefreshFromTheRemoteNodeThroughOneSession) {
  REQUIRE_SSHD();
  support::Sim sim(MIRNSIM_PATH);
  support::TempDir tmp;
  const auto file = tmp / "node.rec";
  // A refresh every 0.3 s for 3 s leaves room for about ten, though only two are required below,
  // which gives slow machines some slack.
  const auto recorded =
      mirnctl(sshd.client_config(), {"record", "-H", "ssh://node" + sim.socket().native(), "--gateway-socket",
                                     sim.gateway_socket(), "-i", "0.3", "--duration", "3", file});
  ASSERT_EQ(recorded.status, 0) << recorded.err << sshd.log();
  EXPECT_EQ(recorded.err, "");

  auto reader = mirn::recording::Reader::open(file);
  ASSERT_TRUE(reader) << reader.error().message();
  std::set<std::string> commands;
  std::size_t statuses = 0;
  for (const auto& frame : reader->frames()) {
    commands.insert(std::string(frame.command));
    if (frame.command == "show_status") ++statuses;
  }
  const std::set<std::string> all = {"show_status",   "show_peers", "show_links",   "show_transports",
                                     "show_sessions", "show_tree",  "show_bloom",   "show_mmp",
                                     "show_routing",  "show_cache", "show_gateway", "show_mappings"};
  // Equality of sets fails on a missing command and on an unexpected one alike; repeats from later
  // refreshes collapse.
  EXPECT_EQ(commands, all);
  // At least two refreshes are needed for the session count below to mean anything: a single one
  // would use one session even if each refresh dialled anew.
  EXPECT_GE(statuses, 2u);
  // The daemon's answer as the remote node gave it, read back without any node.
  const auto replayed = local_mirnctl({"replay", file, "--at", "end", "show", "status"});
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_EQ(printed(replayed)["control_socket"], sim.socket().native());
  // Every refresh went through the one ssh child of the run.
  EXPECT_EQ(accepted_sessions(sshd.log()), 1u) << sshd.log();
}

TEST(MirnctlSsh, RecordDialsAgainAfterTheConnectionFails) {
  REQUIRE_SSHD();
  support::Sim sim(MIRNSIM_PATH);
  support::TempDir tmp;
  // An ssh that fails its first run as a refused connection does, then is the real client.
  const auto flaky_ssh = tmp / "flaky-ssh";
  {
    // The marker file beside the script is what makes only the first run fail; 255 is the status
    // ssh itself uses for its own errors. The exec lets the real client take over the process and
    // its pipes. The block closes the stream before the script is run, since a file still open for
    // writing may be incomplete or refused by the system as busy.
    std::ofstream script(flaky_ssh);
    script << "#!/bin/sh\n"
              "if [ ! -e \"$0.ran\" ]; then : >\"$0.ran\"; "
              "echo 'ssh: connect to host node port 22: Connection refused' >&2; exit 255; fi\n"
              "exec ssh \"$@\"\n";
  }
  std::filesystem::permissions(flaky_ssh, std::filesystem::perms::owner_all);
  const auto file = tmp / "node.rec";
  const auto recorded =
      mirnctl(sshd.client_config(),
              {"-H", "ssh://node" + sim.socket().native(), "record", "-i", "0.3", "--duration", "4", file},
              {{"MIRN_SSH", flaky_ssh.native()}});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  // Exact text again: one warning when the connection is lost and one when it is back, with no
  // repeats. The exit status stays 0, so a failed refresh doesn't end a recording.
  EXPECT_EQ(recorded.err,
            "warning: ssh: connect to host node port 22: Connection refused\n"
            "warning: the daemon answers again\n");
  auto reader = mirn::recording::Reader::open(file);
  ASSERT_TRUE(reader) << reader.error().message();
  std::size_t statuses = 0;
  for (const auto& frame : reader->frames()) statuses += frame.command == "show_status" ? 1 : 0;
  EXPECT_GE(statuses, 2u);
  // The failed run never reached the server; every refresh after it shares the second ssh.
  EXPECT_EQ(accepted_sessions(sshd.log()), 1u) << sshd.log();
}

TEST(RemoteChannelOverSsh, OneSshSessionAnswersEveryQueryOfAMonitor) {
  REQUIRE_SSHD();
  support::Sim sim(MIRNSIM_PATH);
  const auto url = mirn::remote::parse_host_url("ssh://node" + sim.socket().native()).value();
  const auto settings =
      mirn::remote::ssh_settings(nullptr, ("-F " + sshd.client_config().native()).c_str(), nullptr);
  // Declared before the channel, so it is destroyed after it and the channel's executor stays
  // valid for the channel's whole life.
  asio::io_context io;
  mirn::remote::Channel channel(
      io.get_executor(),
      {.argv = mirn::remote::ssh_argv(url, settings, {.daemon = url.socket, .gateway = sim.gateway_socket()}),
       .failure_text = {.host = url.host}});
  std::vector<std::expected<std::string, std::string>> answers;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Each query is awaited before the next is sent, so answers fill in the order of the
        // commands: index 0 is show_status and index 3 the gateway's answer, as the checks below
        // assume.
        for (const char* command : {"show_status", "show_peers", "show_links"}) {
          answers.push_back(co_await channel.query(mirn::control::bare_request(command)));
        }
        answers.push_back(co_await channel.query(mirn::control::bare_request("show_gateway"),
                                                 mirn::remote::Service::Gateway));
      },
      asio::detached);
  // Stops at the fourth answer instead of using run(), which would wait for whatever work the open
  // channel still has pending. The 90 s limit applies to each handler and not to the whole loop; a
  // return of 0 means a timeout or no work left, and the size check then fails.
  while (answers.size() < 4 && io.run_one_for(90s) > 0) {
  }
  ASSERT_EQ(answers.size(), 4u);
  for (const auto& answer : answers) ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(mirn::json_text::parse(answers[0].value()).value()["data"]["control_socket"],
            sim.socket().native());
  // A field of the gateway's answer, showing that the fourth query reached the other service
  // through the same channel.
  EXPECT_TRUE(mirn::json_text::parse(answers[3].value()).value()["data"].contains("pool_active"));
  // One session for all of them: the server logged one accepted key.
  EXPECT_EQ(accepted_sessions(sshd.log()), 1u) << sshd.log();
}

}  // namespace
