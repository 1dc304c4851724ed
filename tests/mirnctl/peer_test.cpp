// `connect` and `disconnect`: resolving the peer in-process against temporary hosts files, and the real
// binary against a fake daemon (the exact request bytes, streams and statuses).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "mirn/log.hpp"
#include "mirnctl/peer.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using support::FakeServer;
using support::ProcessResult;

// Both are lower-case as written. The tests pass them through upper() when they need the same text
// in a form that is not taken for an npub, since only the lower-case prefix is recognised.
const std::string npub_a = "npub180cvv07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwsyjh6w6";
const std::string npub_b = "npub10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8qzvjptg";

std::string upper(std::string text) {
  // toupper is defined only for values of unsigned char and EOF, so a plain char that might be
  // negative is converted first. Digits stay as they are.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The expected message without the "error: " in front and the line feed at the end: resolve_peer
// returns it in this bare form, and tests that look at standard error add both. The default path
// is the one the real binary uses; in-process tests pass their own.
std::string unknown_host(const std::string& peer, const std::string& hosts = "/etc/mirn/hosts") {
  return "unknown host '" + peer + "'\nNot found in " + hosts + " and not an npub.";
}

// Puts the program and its -s option before the subcommand, so callers list only what follows.
ProcessResult mirnctl(const std::filesystem::path& socket, std::vector<std::string> args) {
  args.insert(args.begin(), {MIRNCTL_PATH, "-s", socket.native()});
  return support::run_process(args);
}

TEST(ResolvePeer, NpubTextIsSentAsItIsWithoutReadingTheHostsFile) {
  support::TempDir tmp;
  const auto hosts = tmp / "hosts";
  std::filesystem::create_directory(hosts);  // unreadable as a file: reading it would log a warning
  // The capture has to exist before the first call to resolve_peer, or a warning logged there
  // would be missed and the check at the end would prove nothing.
  mirn::log::Capture capture;
  // Only the prefix decides: the bare "npub1" and a text with spaces pass through just like a real
  // npub. c_str() gives all three items the same type, which the braced list needs.
  for (const std::string peer : {npub_a.c_str(), "npub1", "npub1 not even bech32"}) {
    EXPECT_EQ(mirnctl::resolve_peer(peer, hosts), peer);
  }
  EXPECT_TRUE(capture.records().empty());
}

TEST(ResolvePeer, HostnamesFromTheHostsFile) {
  support::TempDir tmp;
  const auto hosts = tmp / "hosts";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the first lookup reads the file.
  std::ofstream(hosts) << "# peers\nGw1 " << upper(npub_a) << "\nrelay " << npub_b << "\n";
  // Names match in any letter case, whether it is the file or the argument that differs. The npub
  // beside the name is not normalised, so the upper-case text comes back.
  for (const char* name : {"gw1", "GW1", "Gw1"}) {
    EXPECT_EQ(mirnctl::resolve_peer(name, hosts), upper(npub_a)) << name;  // as written in the file
  }
  EXPECT_EQ(mirnctl::resolve_peer("relay", hosts), npub_b);

  // Upper-case NPUB1 is a hostname, and no hostname may start with npub1: never found.
  const std::string shouting = upper(npub_b);
  EXPECT_EQ(mirnctl::resolve_peer(shouting, hosts).error(), unknown_host(shouting, hosts.native()));
  EXPECT_EQ(mirnctl::resolve_peer("gw2", hosts).error(), unknown_host("gw2", hosts.native()));
  // An empty name gets no message of its own; it is reported as the unknown host ''.
  EXPECT_EQ(mirnctl::resolve_peer("", hosts).error(), unknown_host("", hosts.native()));
  // No hosts file at all.
  EXPECT_EQ(mirnctl::resolve_peer("gw1", tmp / "absent").error(),
            unknown_host("gw1", (tmp / "absent").native()));
}

TEST(ResolvePeer, UnknownHostInProcessPrintsNothingAndMakesNoConnection) {
  support::TempDir tmp;
  FakeServer server(FakeServer::reply("{\"status\":\"ok\"}\n"));
  const mirnctl::Disconnect command{"gw9"};
  // Capturing starts here and must be ended by GetCapturedStderr, which also restores the stream.
  // The command runs inside the test process, so its message would otherwise mix with the test's
  // own output.
  testing::internal::CaptureStderr();
  auto node = mirnctl::Node::local(server.path(), server.path());
  // The server is up and would answer with success, so a status of 1 can only come from the failed
  // lookup, and the empty request list shows that the lookup comes before any contact with the
  // daemon.
  const int status = mirnctl::run_disconnect(node, command, tmp / "absent");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "error: " + unknown_host("gw9", (tmp / "absent").native()) + "\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST(PeerCommands, ConnectSendsTheSortedParameters) {
  FakeServer server(
      FakeServer::reply("{\"data\":{\"peer\":\"" + npub_a + "\",\"connected\":true},\"status\":\"ok\"}\n"));
  const auto result = mirnctl(server.path(), {"connect", npub_a, "192.168.1.1:2121", "udp"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // What is printed is the data member alone, indented and with sorted keys: "connected" comes out
  // before "peer" although the reply has them the other way round.
  EXPECT_EQ(result.out, "{\n  \"connected\": true,\n  \"peer\": \"" + npub_a + "\"\n}\n");
  // ASSERT rather than EXPECT, because the next statement indexes the list and must not run when
  // it is empty.
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  // The command line gives peer, address and transport, but the request has its keys in
  // alphabetical order: address, npub, transport.
  EXPECT_EQ(request, "{\"command\":\"connect\",\"params\":{\"address\":\"192.168.1.1:2121\",\"npub\":\"" +
                         npub_a + "\",\"transport\":\"udp\"}}\n");
  EXPECT_EQ(request.size(), 153u);
}

TEST(PeerCommands, ArgumentsAreSentUnexaminedAndEscaped) {
  FakeServer server(FakeServer::reply("{\"status\":\"ok\"}\n"));
  // An npub1 text that is no valid npub is still sent: the daemon decides.
  const auto result = mirnctl(server.path(), {"connect", "npub1bogus", "say \"hi\"\\", "caf\xc3\xa9"});
  EXPECT_EQ(result.status, 0) << result.err;
  // This reply has no data member, so the whole reply is printed. A data member that is null is
  // another matter: the disconnect test expects just "null".
  EXPECT_EQ(result.out, "{\n  \"status\": \"ok\"\n}\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "{\"command\":\"connect\",\"params\":{\"address\":\"say \\\"hi\\\"\\\\\",\"npub\":\"npub1bogus\","
            "\"transport\":\"caf\xc3\xa9\"}}\n");
}

TEST(PeerCommands, DisconnectSendsOnlyTheNpub) {
  FakeServer server(FakeServer::reply("{\"data\":null,\"status\":\"ok\"}\n"));
  const auto result = mirnctl(server.path(), {"disconnect", npub_b});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "null\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], "{\"command\":\"disconnect\",\"params\":{\"npub\":\"" + npub_b + "\"}}\n");
}

TEST(PeerCommands, DaemonErrorsAndAbsentDaemon) {
  FakeServer server(FakeServer::reply("{\"status\":\"error\",\"message\":\"invalid npub\"}\n"));
  // The daemon is reached and refuses, so its message follows "error: " on a single line and
  // nothing goes to standard output. The hint about a running daemon belongs to a failed
  // connection, as the second half shows.
  const auto refused = mirnctl(server.path(), {"disconnect", "npub1bogus"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "error: invalid npub\n");

  support::TempDir tmp;
  const auto absent = tmp / "none.sock";
  const auto unreachable = mirnctl(absent, {"connect", npub_a, "1.2.3.4:5", "tcp"});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_EQ(unreachable.err, "error: cannot connect to " + absent.native() +
                                 ": No such file or directory (os error 2)\nIs the MIRN daemon running?\n");
}

// The program's own hosts file is /etc/mirn/hosts. These run it in a private mount namespace whose /etc
// is an overlay (on a tmpfs of the test's own), so the machine's /etc is never touched.
class FixedHostsFile : public ::testing::Test {
 protected:
  static constexpr int setup_failed = 77;

  // Runs mirnctl with `args` where /etc/mirn/hosts holds `hosts` (no file when nothing).
  ProcessResult run(const std::optional<std::string>& hosts, const std::vector<std::string>& args) {
    const auto layer = tmp_ / "layer";
    // A test calls run() more than once, and create_directory accepts a directory that is already
    // there. The tmpfs mounted on it lives in the namespace of one run, so the next run finds it
    // empty again.
    std::filesystem::create_directory(layer);
    // In the script $1 is the layer directory and $2 the prepared hosts file. The upper and work
    // directories of an overlay must be on the same file system, hence both on the tmpfs. Removing
    // /etc/mirn then only marks it as deleted in the upper layer. A step that fails ends the
    // script with 77 before mirnctl starts.
    std::string script =
        "set -u\n"
        "mount -t tmpfs tmpfs \"$1\" || exit 77\n"
        "mkdir \"$1/upper\" \"$1/work\" || exit 77\n"
        "mount -t overlay overlay -o \"lowerdir=/etc,upperdir=$1/upper,workdir=$1/work\" /etc || exit 77\n"
        "rm -rf /etc/mirn || exit 77\n";
    if (hosts) script += "mkdir /etc/mirn && cp \"$2\" /etc/mirn/hosts || exit 77\n";
    // Drops the two paths so that "$@" is just the mirnctl command line. With exec the shell is
    // replaced, and the exit status the test sees is mirnctl's own.
    script += "shift 2\nexec \"$@\"\n";
    const auto hosts_source = tmp_ / "hosts";
    // Written even when no hosts file is wanted, so that the script always gets two paths and
    // "shift 2" holds; the copy into /etc is what depends on `hosts`.
    std::ofstream(hosts_source) << hosts.value_or("");
    // The "sh" after the script becomes $0, which makes the layer directory $1. Private
    // propagation keeps the mounts made inside from spreading to the namespace the test runs in.
    std::vector<std::string> argv = {"unshare",
                                     "-m",
                                     "--propagation",
                                     "private",
                                     "/bin/sh",
                                     "-c",
                                     script,
                                     "sh",
                                     layer.native(),
                                     hosts_source.native(),
                                     MIRNCTL_PATH,
                                     "-s",
                                     server_.path().native()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv[0] = "/usr/bin/unshare";
    return support::run_process(argv);
  }

  void SetUp() override {
    if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare";
    // Tries the whole setup with --version, which needs no daemon and must send none: the tests
    // count the requests at server_ afterwards. Where mounting is not permitted the probe fails
    // and the test is skipped instead of failing.
    const auto probe = run(std::nullopt, {"--version"});
    if (probe.status != 0) GTEST_SKIP() << "cannot make a private mount namespace here: " << probe.err;
  }

  support::TempDir tmp_;
  FakeServer server_{FakeServer::reply("{\"data\":{},\"status\":\"ok\"}\n")};
};

TEST_F(FixedHostsFile, HostnameIsResolvedThroughEtcMirnHosts) {
  const auto result =
      run("# test hosts\nGw1 " + upper(npub_a) + "\n", {"connect", "gw1", "10.0.0.1:2121", "tcp"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "{}\n");
  ASSERT_EQ(server_.requests().size(), 1u);
  // "gw1" finds the entry "Gw1", and the npub is sent in upper case, exactly as the file has it.
  EXPECT_EQ(server_.requests()[0],
            "{\"command\":\"connect\",\"params\":{\"address\":\"10.0.0.1:2121\",\"npub\":\"" + upper(npub_a) +
                "\",\"transport\":\"tcp\"}}\n");
}

TEST_F(FixedHostsFile, UnknownHostEndsWithTheTwoLinesAndNoConnection) {
  for (const auto& hosts :
       {std::optional<std::string>(), std::optional<std::string>("gw1 " + npub_a + "\n")}) {
    SCOPED_TRACE(hosts ? "with a hosts file" : "without a hosts file");
    // Run against both settings, this makes four cases. The upper-case npub is unknown even when
    // the hosts file lists that key, because it is looked up as a name and the file has it only as
    // the value of gw1.
    for (const std::string& peer : {std::string("gw2"), upper(npub_a)}) {
      const auto result = run(hosts, {"disconnect", peer});
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "error: " + unknown_host(peer) + "\n");
    }
  }
  // Checked once after all four runs, since the same server stands behind each of them.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
