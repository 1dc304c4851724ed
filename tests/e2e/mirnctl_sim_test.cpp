// mirnctl against the simulated node, as an operator runs it: every show command, connect and
// disconnect by npub, and what each way of failing looks like.
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirn/identity/local.hpp"
#include "mirn/json_text.hpp"
#include "support/process.hpp"
#include "support/sim.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs the mirnctl binary as a child process against a simulator that each test starts for itself,
// and judges it by what a shell would see: exit status, standard output and standard error.
// Successful answers pass through printed(), which checks their layout and hands back the JSON for
// closer checks. Failing runs are compared with their error text, and where they have no answer to
// give, standard output must stay empty. Changes made by connect and disconnect are confirmed by
// asking the same simulator again through a new mirnctl run, so the order of the calls within a
// test matters.
support::ProcessResult mirnctl(const support::Sim& sim, std::vector<std::string> args) {
  args.insert(args.begin(), {MIRNCTL_PATH, "-s", sim.socket()});
  return support::run_process(args, {.timeout = 60s});
}

// The printed answer, checked to be the indented form of the JSON it holds.
json printed(const support::ProcessResult& result) {
  // Takes the whole of standard output as one document, so a cut-off answer or a stray line around
  // the JSON counts as a failure.
  const auto parsed = mirn::json_text::parse(result.out);
  if (!parsed) {
    // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // and the caller goes on with a null json.
    ADD_FAILURE() << "not JSON: " << result.out;
    return json();
  }
  // Byte for byte: other indentation, or anything but one newline at the end, fails even though
  // the JSON is the same.
  EXPECT_EQ(result.out, mirn::json_text::pretty(*parsed) + "\n");
  return *parsed;
}

// A new key pair on each call gives an npub that is well formed but, for all practical purposes,
// unknown to the simulator. That suits both a connect that should succeed and a disconnect that
// should be refused.
std::string fresh_npub() {
  return mirn::identity::Identity::generate().npub();
}

bool has_peer(const json& peers, const std::string& npub) {
  // A null json is a normal input here: the polling loop in ConnectAndDisconnectByNpub starts with
  // one. The check also has to come before the lookup below, because operator[] on a const json
  // needs the key to exist.
  if (!peers.is_object() || !peers.contains("peers")) return false;
  for (const auto& p : peers["peers"]) {
    if (p["npub"] == npub) return true;
  }
  return false;
}

TEST(MirnctlSim, EveryShowCommandPrintsTheNodesAnswer) {
  support::Sim sim(MIRNSIM_PATH);
  struct Case {
    const char* subcommand;
    // Keys that must be present at the top level of the answer; their values are not checked.
    std::vector<const char*> members;
  };
  const std::vector<Case> cases = {
      {"status", {"npub", "uptime_secs", "forwarding"}},
      {"peers", {"peers"}},
      {"links", {"links"}},
      {"tree", {"root", "my_coords", "peers"}},
      {"sessions", {"sessions"}},
      {"bloom", {"own_node_addr", "peer_filters"}},
      {"mmp", {"peers", "sessions"}},
      {"cache", {"entries", "max_entries"}},
      {"connections", {"connections"}},
      {"transports", {"transports"}},
      {"routing", {"forwarding", "discovery", "congestion"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subcommand);
    const auto result = mirnctl(sim, {"show", c.subcommand});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const json answer = printed(result);
    for (const char* member : c.members) EXPECT_TRUE(answer.contains(member)) << member;
  }
  // The answers are the node's, not canned: the status names the socket asked.
  EXPECT_EQ(printed(mirnctl(sim, {"show", "status"}))["control_socket"], sim.socket().native());
}

TEST(MirnctlSim, TheGatewaysViewsPrintTheGatewaysAnswers) {
  support::Sim sim(MIRNSIM_PATH);
  const std::string gateway_socket = sim.gateway_socket().native();
  // The daemon's socket still goes in front through mirnctl(); the gateway's is a separate option
  // after the subcommand.
  const auto gateway = mirnctl(sim, {"show", "gateway", "--gateway-socket", gateway_socket});
  EXPECT_EQ(gateway.status, 0) << gateway.err;
  EXPECT_EQ(gateway.err, "");
  const json settings = printed(gateway);
  for (const char* member : {"pool_cidr", "pool_total", "pool_allocated", "nat_mappings", "uptime_secs"})
    EXPECT_TRUE(settings.contains(member)) << member;

  const auto mappings = mirnctl(sim, {"show", "mappings", "--gateway-socket", gateway_socket});
  EXPECT_EQ(mappings.status, 0) << mappings.err;
  const json list = printed(mappings);
  ASSERT_TRUE(list.contains("mappings"));
  // Fatal, because the loop below reads element 0.
  ASSERT_FALSE(list["mappings"].empty());
  for (const char* member : {"virtual_ip", "dns_name", "mesh_addr", "state"})
    EXPECT_TRUE(list["mappings"][0].contains(member)) << member;
}

TEST(MirnctlSim, AGatewayThatIsDownOrMisbehavesEndsWithItsErrorText) {
  struct Case {
    std::vector<std::string> sim_args;
    std::string err_start;
  };
  // With no gateway the connection itself fails, and the message goes on with the socket's path,
  // so only its start is given. With "close" the connection is made but no answer comes, which has
  // a message of its own.
  const std::vector<Case> cases = {
      {{"--no-gateway"}, "error: cannot connect to "},
      {{"--fault", "close"}, "error: no response from gateway\n"},
      {{"--fault", "error"}, "error: simulated failure\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sim_args[0]);
    // The fault is a start argument, so each case needs its own simulator.
    support::Sim sim(MIRNSIM_PATH, c.sim_args);
    const auto result = mirnctl(sim, {"show", "gateway", "--gateway-socket", sim.gateway_socket()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(c.err_start)) << result.err;
  }
  // Down, the hint names the gateway service, and the daemon still answers.
  support::Sim sim(MIRNSIM_PATH, {"--no-gateway"});
  EXPECT_EQ(mirnctl(sim, {"show", "mappings", "--gateway-socket", sim.gateway_socket()}).err,
            "error: cannot connect to " + sim.gateway_socket().native() +
                ": No such file or directory (os error 2)\nIs the MIRN gateway service running?\n");
  EXPECT_EQ(mirnctl(sim, {"show", "status"}).status, 0);
}

// The gateway is a service of its own: with the daemon down, its series are still there.
TEST(MirnctlSim, MetricsOfANodeWhoseDaemonIsDownStillHoldTheGateway) {
  support::Sim sim(MIRNSIM_PATH);
  sim.signal(SIGUSR2);  // closes the daemon socket only
  // The simulator handles the signal in its own time. Without this wait mirnctl could still reach
  // the daemon and report mirn_up 1.
  ASSERT_TRUE(support::wait_until_refuses(sim.socket(), 5s));
  const auto result = mirnctl(sim, {"metrics", "--gateway-socket", sim.gateway_socket()});
  // The status reports the daemon's failure although standard output still carries the gateway's
  // metrics.
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("error: cannot connect to " + sim.socket().native())) << result.err;
  // The leading newline ties each name to the start of a line, so a "# HELP" or "# TYPE" line
  // cannot match. The last entry ends in a space instead of a number, which leaves the pool's size
  // open.
  for (const char* line :
       {"\nmirn_up 0\n", "\nmirn_gateway_up 1\n", "\nmirn_command_success{command=\"show_status\"} 0\n",
        "\nmirn_command_success{command=\"show_mappings\"} 1\n", "\nmirn_gateway_pool_addresses "}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
  }
  // Of the daemon's own series, only its up and command lines.
  for (const char* family :
       {"mirn_peers", "mirn_uptime_seconds", "mirn_command_success{command=\"show_peers\"}"}) {
    // This is a prefix search, so longer names that begin the same way are ruled out too. With
    // show_status reported as 0 above, a show_peers line must not appear at all.
    EXPECT_EQ(result.out.find("\n" + std::string(family)), std::string::npos) << family;
  }
}

TEST(MirnctlSim, ConnectAndDisconnectByNpub) {
  support::Sim sim(MIRNSIM_PATH);
  const std::string npub = fresh_npub();

  const auto connect = mirnctl(sim, {"connect", npub, "192.0.2.7:2121", "udp"});
  ASSERT_EQ(connect.status, 0) << connect.err;
  const json started = printed(connect);
  EXPECT_EQ(started["npub"], npub);
  EXPECT_EQ(started["address"], "192.0.2.7:2121");
  EXPECT_EQ(started["transport"], "udp");
  EXPECT_EQ(started["state"], "connecting");

  // First a pending handshake, then a peer on its own link.
  const json connections = printed(mirnctl(sim, {"show", "connections"}));
  // Has to be asked before the polling below, while the handshake is still pending.
  ASSERT_EQ(connections["connections"].size(), 1u);
  EXPECT_EQ(connections["connections"][0]["npub"], npub);
  json peers;
  // The null start value makes has_peer false, so at least one query runs. It stops at the first
  // answer that lists the peer, or after ten mirnctl runs with no sleep between them.
  for (int i = 0; i < 10 && !has_peer(peers, npub); ++i) peers = printed(mirnctl(sim, {"show", "peers"}));
  ASSERT_TRUE(has_peer(peers, npub));
  for (const auto& p : peers["peers"]) {
    if (p["npub"] != npub) continue;
    EXPECT_EQ(p["transport_addr"], "192.0.2.7:2121");
    EXPECT_EQ(p["transport_type"], "udp");
  }
  // The finished handshake must have left this list, so a peer is not shown both as pending and as
  // connected.
  EXPECT_EQ(printed(mirnctl(sim, {"show", "connections"}))["connections"].size(), 0u);

  const auto disconnect = mirnctl(sim, {"disconnect", npub});
  ASSERT_EQ(disconnect.status, 0) << disconnect.err;
  // Compares the whole object, so an additional key fails as well.
  EXPECT_EQ(printed(disconnect), (json{{"npub", npub}, {"state", "disconnected"}}));
  EXPECT_FALSE(has_peer(printed(mirnctl(sim, {"show", "peers"})), npub));

  // Disconnecting is not idempotent: the second request is an error, not a quiet success.
  const auto again = mirnctl(sim, {"disconnect", npub});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "error: unknown peer '" + npub + "'\n");
}

TEST(MirnctlSim, APeerOfTheNodeCanBeDisconnected) {
  support::Sim sim(MIRNSIM_PATH);
  const json peers = printed(mirnctl(sim, {"show", "peers"}));
  // The test takes the peer at index 1, so the node must start with at least two.
  ASSERT_GE(peers["peers"].size(), 2u);
  const std::string npub = peers["peers"][1]["npub"];
  const auto result = mirnctl(sim, {"disconnect", npub});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(has_peer(printed(mirnctl(sim, {"show", "peers"})), npub));
}

TEST(MirnctlSim, RequestsTheNodeRefusesEndWithItsMessage) {
  support::Sim sim(MIRNSIM_PATH);
  const std::string npub = fresh_npub();
  // Read from the same simulator the cases run against, so the "already connected" case names a
  // peer it really has.
  const std::string existing = printed(mirnctl(sim, {"show", "peers"}))["peers"][0]["npub"];
  struct Case {
    std::vector<std::string> args;
    std::string err_start;
  };
  // The cases share one simulator. The connects with the fresh npub are all refused, so the last
  // case also shows that none of them left a peer behind.
  const std::vector<Case> cases = {
      {{"connect", "npub1qqqqqq", "192.0.2.7:2121", "udp"},
       "error: invalid npub 'npub1qqqqqq': bech32 decoding error: "},
      {{"connect", npub, "192.0.2.7:2121", "carrier-pigeon"},
       "error: unknown transport 'carrier-pigeon': expected udp, tcp, tor or ethernet\n"},
      {{"connect", npub, "", "tcp"}, "error: empty address\n"},
      {{"connect", existing, "192.0.2.9:2121", "tcp"}, "error: already connected to '" + existing + "'\n"},
      {{"disconnect", npub}, "error: unknown peer '" + npub + "'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const auto result = mirnctl(sim, c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(c.err_start)) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n"));
  }
}

TEST(MirnctlSim, QuickFaultsEndWithTheirErrorText) {
  struct Case {
    const char* fault;
    std::vector<std::string> args;
    std::string err_start;
    // False where the message goes on with details that are not pinned down here; then only its
    // start is compared.
    bool exact;
  };
  const std::string npub = fresh_npub();
  const std::vector<Case> cases = {
      {"close", {"show", "status"}, "error: no response from daemon\n", true},
      {"close", {"connect", npub, "192.0.2.7:2121", "udp"}, "error: no response from daemon\n", true},
      {"garbage", {"show", "peers"}, "error: invalid response JSON: ", false},
      {"error", {"show", "status"}, "error: simulated failure\n", true},
      {"error", {"disconnect", npub}, "error: simulated failure\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + ": " + c.args[0]);
    support::Sim sim(MIRNSIM_PATH, {"--fault", c.fault});
    const auto result = mirnctl(sim, c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    if (c.exact) {
      EXPECT_EQ(result.err, c.err_start);
    } else {
      EXPECT_TRUE(result.err.starts_with(c.err_start)) << result.err;
      // The first newline must be the last character, so the message is a single line: "error:
      // x\n" has size 9 and its newline at index 8. The check above rules out empty text, for
      // which both sides would be npos.
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
  }
}

TEST(MirnctlSim, AHangingDaemonCostsTheReadTimeOut) {
  support::Sim sim(MIRNSIM_PATH, {"--fault", "hang"});
  // The 60 s limit in mirnctl() must stay longer than the program's own read time-out, or this
  // message would never be seen.
  const auto result = mirnctl(sim, {"show", "status"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "error: failed to read response: timed out\n");
}

TEST(MirnctlSim, ASlowAnswerStillArrivesWhole) {
  support::Sim sim(MIRNSIM_PATH, {"--fault", "slow"});
  const auto result = mirnctl(sim, {"show", "status"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(printed(result)["control_socket"], sim.socket().native());
}

TEST(MirnctlSim, AHugeAnswerIsPrintedInFull) {
  support::Sim sim(MIRNSIM_PATH, {"--fault", "huge"});
  const auto result = mirnctl(sim, {"show", "links"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // An answer cut short would already fail to parse in printed(); the count shows that no link was
  // dropped.
  EXPECT_EQ(printed(result)["links"].size(), 100000u);
}

TEST(MirnctlSim, ADaemonThatIsGoneAndBack) {
  support::Sim sim(MIRNSIM_PATH);
  sim.signal(SIGUSR2);  // closes the daemon socket
  ASSERT_TRUE(support::wait_until_refuses(sim.socket(), 5s));
  const auto gone = mirnctl(sim, {"show", "status"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, "");
  // "No such file" rather than "connection refused": closing the socket also removes its file.
  EXPECT_EQ(gone.err, "error: cannot connect to " + sim.socket().native() +
                          ": No such file or directory (os error 2)\nIs the MIRN daemon running?\n");
  // The same signal works as a toggle, so this second one opens the socket again. It is sent only
  // after the wait above has seen the first take effect.
  sim.signal(SIGUSR2);
  ASSERT_TRUE(support::wait_until_accepts(sim.socket(), 5s));
  EXPECT_EQ(mirnctl(sim, {"show", "status"}).status, 0);
}

}  // namespace
