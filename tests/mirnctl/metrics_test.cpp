// mirnctl metrics: what a node's answers become, whatever the daemon sends, and the command's streams
// and exit statuses.
#include "mirnctl/metrics.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using mirnctl::metrics::Collector;
using Answers = std::map<std::string, std::string, std::less<>>;

// A small node with every member the collector reads: two peers (one without a tree position), two
// links, two sessions (one still in its handshake, without measurements), one transport, one mapping.
Answers node() {
  // Alice carries both smoothed_loss and loss_rate, while Bob has only the raw loss_rate, and etx
  // in place of smoothed_etx, so the two peers take different paths when a value has a preferred
  // and a fallback member. Dave has no mmp object at all. The exact series counts further down
  // depend on which members are present here, so adding or dropping one changes those sums.
  return {
      {"show_status",
       R"({"status":"ok","data":{"version":"0.3.0","npub":"npub1self","node_addr":"aa","ipv6_addr":"fd00::1",
           "state":"running","tun_name":"mirn0","tun_state":"up","uptime_secs":90,"effective_ipv6_mtu":1280,
           "is_leaf_only":false,"peer_count":2,"session_count":2,"link_count":2,"transport_count":1,
           "connection_count":0,"estimated_mesh_size":40}})"},
      {"show_peers",
       R"({"status":"ok","data":{"peers":[
           {"npub":"npub1alice","display_name":"alice","node_addr":"bb","ipv6_addr":"fd00::2","link_id":1,
            "transport_type":"udp","transport_addr":"192.0.2.1:2121","direction":"outbound",
            "connectivity":"direct","is_parent":true,"is_child":false,"tree_depth":1,"last_seen_ms":1700000000000,
            "mmp":{"srtt_ms":12.5,"smoothed_loss":0.01,"loss_rate":0.02,"smoothed_etx":1.1,"lqi":1.2,
                   "goodput_bps":1000,"delivery_ratio_forward":0.99,"delivery_ratio_reverse":0.98},
            "stats":{"bytes_recv":10,"bytes_sent":20,"packets_recv":1,"packets_sent":2}},
           {"npub":"npub1bob","display_name":"bob","link_id":2,"transport_type":"udp","is_parent":false,
            "is_child":true,"last_seen_ms":1700000000500,
            "mmp":{"srtt_ms":40,"loss_rate":0.2,"etx":2,"lqi":3,"goodput_bps":5.5,
                   "delivery_ratio_forward":0.8,"delivery_ratio_reverse":0.7},
            "stats":{"bytes_recv":1,"bytes_sent":2,"packets_recv":3,"packets_sent":4}}]}})"},
      {"show_links",
       R"({"status":"ok","data":{"links":[
           {"link_id":1,"transport_id":1,"state":"connected","direction":"Outbound","remote_addr":"192.0.2.1:2121"},
           {"link_id":2,"transport_id":1,"state":"connecting","direction":"Inbound","remote_addr":"192.0.2.2:2121"}]}})"},
      {"show_sessions",
       R"({"status":"ok","data":{"sessions":[
           {"npub":"npub1carol","display_name":"carol","remote_addr":"cc","state":"established","is_initiator":true,
            "last_activity_ms":1700000000000,
            "mmp":{"srtt_ms":50,"smoothed_loss":0,"smoothed_etx":1,"sqi":1.5,"goodput_bps":100,"path_mtu":1400,
                   "delivery_ratio_forward":1,"delivery_ratio_reverse":1},
            "stats":{"bytes_recv":5,"bytes_sent":6,"packets_recv":7,"packets_sent":8}},
           {"npub":"npub1dave","display_name":"dave","remote_addr":"dd","state":"initiating","is_initiator":false,
            "last_activity_ms":1700000000000,"stats":{"bytes_recv":0,"bytes_sent":0,"packets_recv":0,"packets_sent":0}}]}})"},
      {"show_transports",
       R"({"status":"ok","data":{"transports":[{"transport_id":1,"type":"udp","state":"up","mtu":1472,
           "local_addr":"0.0.0.0:2121","stats":{"bytes_recv":100,"bytes_sent":200,"packets_recv":3,
           "packets_sent":4,"send_errors":1}}]}})"},
      {"show_tree",
       R"({"status":"ok","data":{"root":"ff","is_root":false,"depth":2,"declaration_sequence":9,
           "parent_display_name":"alice","stats":{"received":4,"parent_switches":1}}})"},
      {"show_bloom",
       R"({"status":"ok","data":{"sequence":3,"leaf_dependent_count":0,"stats":{"received":2},
           "peer_filters":[{"has_filter":true},{"has_filter":false}]}})"},
      {"show_cache",
       R"({"status":"ok","data":{"entries":5,"max_entries":100,"fill_ratio":0.05,"default_ttl_ms":300000,
           "expired":2,"avg_age_ms":1500}})"},
      {"show_routing",
       R"({"status":"ok","data":{"identity_cache_entries":3,"pending_lookups":0,"recent_requests":1,
           "forwarding":{"delivered_packets":10,"delivered_bytes":1000,"drop_no_route_packets":1,
                         "drop_no_route_bytes":60,"odd":1},
           "discovery":{"req_received":6},"error_signals":{"path_broken":1},"congestion":{"ce_received":2}}})"},
      {"show_gateway",
       R"({"status":"ok","data":{"pool_cidr":"10.0.0.0/24","lan_interface":"eth0","dns_listen":"127.0.0.1:53",
           "dns_upstream":"1.1.1.1:53","dns_ttl":60,"pool_grace_period":300,"pool_total":254,
           "pool_allocated":2,"pool_active":1,"pool_draining":1,"pool_free":252,"nat_mappings":2,"uptime_secs":7}})"},
      {"show_mappings",
       R"({"status":"ok","data":{"mappings":[{"virtual_ip":"10.0.0.2","dns_name":"carol.mirn","mesh_addr":"cc",
           "state":"Active","sessions":1,"age_secs":30,"last_ref_secs":2}]}})"},
  };
}

// A collector that writes into `text`.
Collector collector_into(std::string& text, mirnctl::metrics::Options options = {}) {
  // The sink holds a reference to `text`, so the string must outlive the returned collector;
  // callers declare the string first. Returning true tells the collector that the piece was taken.
  return Collector(options, [&text](std::string_view piece) {
    text += piece;
    return true;
  });
}

// What one scrape gives for these answers; a command without an answer is one nobody answered.
std::string collect(const Answers& answers, bool per_peer = true) {
  std::string text;
  Collector collector = collector_into(text, {.per_peer = per_peer});
  // Feeds one command the way a scrape would: the stored text when there is one, or a query error
  // when there is none. Tests can therefore leave a command out of the map to act out a socket
  // that nobody serves.
  auto feed = [&](std::string_view command) {
    const auto it = answers.find(command);
    if (it == answers.end()) {
      collector.feed(command, std::unexpected(mirn::control::QueryError{mirn::control::QueryError::Kind::Unreachable,
                                                                        "cannot connect to /x.sock"}));
    } else {
      collector.feed(command, it->second);
    }
  };
  // Daemon commands go in before gateway commands, in the order of the two arrays, which is also
  // the order the test of a real scrape expects on the sockets.
  for (const auto command : mirnctl::metrics::daemon_commands) feed(command);
  for (const auto command : mirnctl::metrics::gateway_commands) feed(command);
  // The text is complete only after finish(), so it is called before `text` is returned. Since the
  // sink accepts each piece, a false result here would not come from the writing side.
  EXPECT_TRUE(collector.finish());
  return text;
}

// promtool's verdict on an exposition: empty when it accepts it (its lint included).
std::string promtool_problems(const std::string& text) {
  // The exposition goes in on standard input. Any output counts as a problem even when the exit
  // status is 0, so a mere lint remark makes the returned string non-empty and shows up in the
  // failing EXPECT_EQ.
  const auto result = support::run_process({"/usr/bin/promtool", "check", "metrics"}, {.input = text});
  if (result.status == 0 && result.out.empty() && result.err.empty()) return "";
  return "status " + std::to_string(result.status) + ": " + result.out + result.err;
}

// The value of one series ("name" or "name{labels}"), or nothing when it is not there.
std::optional<std::string> sample(const std::string& text, const std::string& series) {
  // The leading line feed ties the match to the start of a line, so the name inside a "# HELP"
  // line does not count. The trailing space ends the name, so "mirn_peers" does not match
  // "mirn_peers_by_transport{...}".
  const std::string key = "\n" + series + " ";
  // The extra line feed in front lets a series on the very first line match as well. It also
  // shifts all positions by one against `text`.
  const auto at = ("\n" + text).find(key);
  if (at == std::string::npos) return std::nullopt;
  // Takes the shift back out: for the text "mirn_up 0" the key has 9 characters and is found at 0,
  // so the value starts at index 8 of `text`, which is the "0". If no line feed follows, substr
  // stops at the end of the text.
  const auto start = at + key.size() - 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Counts sample lines: whatever is neither empty nor a "#" line. The comparison adds 0 or 1 per
// line, and the emptiness check comes first so that line[0] is never read from an empty line.
std::size_t series_count(const std::string& text) {
  std::size_t n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) n += !line.empty() && line[0] != '#';
  return n;
}

// Works on the full node, so each expectation can be traced to a member in node(). Milliseconds
// become seconds: Alice's srtt_ms of 12.5 gives 0.0125, Bob's last_seen_ms of 1700000000500 gives
// 1700000000.5, and the cache's default_ttl_ms of 300000 gives 300.
TEST(Metrics, ANodesAnswersBecomeSeriesInBaseUnits) {
  const std::string text = collect(node());
  EXPECT_EQ(promtool_problems(text), "");
  // Some rows are derived rather than copied. mirn_bloom_peer_filters is 1 because one of the two
  // filters has has_filter set. In the forwarding object, drop_no_route_packets and
  // drop_no_route_bytes become one flow label in two metrics, while "odd", which has neither
  // ending, turns up as an event.
  const std::pair<std::string, std::string> expected[] = {
      {"mirn_up", "1"},
      {"mirn_gateway_up", "1"},
      {"mirn_command_success{command=\"show_routing\"}", "1"},
      {"mirn_peers", "2"},
      {"mirn_uptime_seconds", "90"},
      {"mirn_tree_has_parent", "1"},
      {"mirn_peers_by_transport{type=\"udp\"}", "2"},
      {"mirn_peer_srtt_seconds{npub=\"npub1alice\",name=\"alice\"}", "0.0125"},
      {"mirn_peer_loss_ratio{npub=\"npub1alice\",name=\"alice\"}", "0.01"},  // smoothed first
      {"mirn_peer_loss_ratio{npub=\"npub1bob\",name=\"bob\"}", "0.2"},       // else the raw rate
      {"mirn_peer_delivery_ratio{npub=\"npub1bob\",name=\"bob\",direction=\"reverse\"}", "0.7"},
      {"mirn_peer_receive_bytes_total{npub=\"npub1alice\",name=\"alice\"}", "10"},
      {"mirn_peer_last_seen_timestamp_seconds{npub=\"npub1bob\",name=\"bob\"}", "1700000000.5"},
      {"mirn_links_by_state{state=\"connecting\"}", "1"},
      {"mirn_session_path_mtu_bytes{npub=\"npub1carol\",name=\"carol\"}", "1400"},
      {"mirn_transport_receive_bytes_total{transport_id=\"1\",type=\"udp\"}", "100"},
      {"mirn_transport_events_total{transport_id=\"1\",type=\"udp\",event=\"send_errors\"}", "1"},
      {"mirn_tree_info{root=\"ff\",parent=\"alice\"}", "1"},
      {"mirn_tree_events_total{event=\"parent_switches\"}", "1"},
      {"mirn_bloom_peer_filters", "1"},
      {"mirn_coord_cache_default_ttl_seconds", "300"},
      {"mirn_coord_cache_average_age_seconds", "1.5"},
      {"mirn_routing_packets_total{flow=\"drop_no_route\"}", "1"},
      {"mirn_routing_bytes_total{flow=\"delivered\"}", "1000"},
      {"mirn_routing_events_total{event=\"odd\"}", "1"},
      {"mirn_gateway_pool_addresses_by_state{state=\"draining\"}", "1"},
      {"mirn_gateway_mapping_sessions{virtual_ip=\"10.0.0.2\",mesh_addr=\"cc\",dns_name=\"carol.mirn\"}", "1"},
  };
  // sample() gives an optional, so a series that is missing compares unequal to the expected text
  // and is reported by name instead of stopping the loop.
  for (const auto& [series, value] : expected) EXPECT_EQ(sample(text, series), value) << series;
  EXPECT_EQ(sample(text, "mirn_session_srtt_seconds{npub=\"npub1dave\",name=\"dave\"}"), std::nullopt)
      << "a session without measurements has no measurement series";
}

// What the man page promises: per-peer series cost at most 16 per peer, 1 per link, 14 per session and
// 3 per gateway mapping; without them the count does not depend on the number of peers.
TEST(Metrics, PerPeerSeriesAreWhatTheManPageCounts) {
  // The same answers are collected twice, with and without per-peer series, so the difference
  // between the two counts is exactly what the option adds; the totals common to both cancel out.
  const std::string all = collect(node());
  const std::string totals = collect(node(), false);
  EXPECT_EQ(promtool_problems(totals), "");
  // Alice costs the full 16, and Bob 15 because he has no tree_depth. The two links cost 1 each.
  // Carol costs the full 14, and Dave 6, as the 8 series taken from mmp are missing for him. The
  // one mapping adds 3, which makes 56 in all.
  EXPECT_EQ(series_count(all) - series_count(totals), (16 + 15) + 2 + (14 + 6) + 3);
  EXPECT_EQ(totals.find("npub1alice"), std::string::npos);
  EXPECT_EQ(totals.find("link_id="), std::string::npos);
  // Totals drawn from the peer list must survive without the per-peer series: mirn_tree_has_parent
  // still comes from Alice's is_parent, although no series names her.
  EXPECT_EQ(sample(totals, "mirn_peers"), "2");
  EXPECT_EQ(sample(totals, "mirn_tree_has_parent"), "1");
}

// Covers two ways of being down: the daemon does answer, but with an error status, and the gateway
// gives no answer at all. Both end in an up series of 0, and the text kept by daemon_error() is
// the message member of the answer.
TEST(Metrics, ADaemonThatIsDownGivesOnlyTheUpSeries) {
  Answers answers;
  answers["show_status"] = R"({"status":"error","message":"shutting down"})";
  std::string text;
  Collector collector = collector_into(text);
  // Only two commands are fed, so mirn_command_success must have exactly these two lines. Commands
  // that were not asked leave no trace in the output.
  collector.feed("show_status", answers["show_status"]);
  collector.feed("show_gateway", std::unexpected(mirn::control::QueryError{
                                     mirn::control::QueryError::Kind::Unreachable, "cannot connect"}));
  EXPECT_TRUE(collector.finish());
  EXPECT_FALSE(collector.daemon_up());
  EXPECT_EQ(collector.daemon_error(), "shutting down");
  EXPECT_EQ(promtool_problems(text), "");
  // Compares the whole text, so the HELP wording, the order of the metrics and the order of the
  // command labels are all fixed by this test; changing any of them means changing this string.
  EXPECT_EQ(text,
            "# HELP mirn_up 1 when the daemon answered show_status, else 0.\n"
            "# TYPE mirn_up gauge\n"
            "mirn_up 0\n"
            "# HELP mirn_gateway_up 1 when the gateway service answered show_gateway, else 0.\n"
            "# TYPE mirn_gateway_up gauge\n"
            "mirn_gateway_up 0\n"
            "# HELP mirn_command_success 1 when the command was answered without an error in this scrape, else 0.\n"
            "# TYPE mirn_command_success gauge\n"
            "mirn_command_success{command=\"show_status\"} 0\n"
            "mirn_command_success{command=\"show_gateway\"} 0\n");
}

// Whatever one answer holds, the scrape stays one that Prometheus takes; each case names a series that
// shows how the answer was read (or that it is missing).
TEST(Metrics, NothingTheDaemonSendsBreaksTheExposition) {
  // One row replaces the answer to `command` and looks up `series` afterwards. A `value` of
  // nullopt means that the series must be absent, which is different from being there with 0.
  struct Case {
    const char* what;
    const char* command;
    std::string answer;
    std::string series;
    std::optional<std::string> value;
  };
  // Together with the two objects around it, this makes 602 levels of nesting. Although
  // "entries":1 stands before the deep part, mirn_coord_cache_entries must be missing: the answer
  // is refused as a whole, not read up to the point where it gets too deep.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const Case cases[] = {
      {"quotes, backslashes and line feeds in names", "show_peers",
       R"({"data":{"peers":[{"npub":"npub1\"x\\","display_name":"a\"b\\c\nd\u2028","link_id":1}]}})",
       "mirn_peer_info{npub=\"npub1\\\"x\\\\\",name=\"a\\\"b\\\\c\\nd\xE2\x80\xA8\",link_id=\"1\"}", "1"},
      {"a NUL character in a name", "show_peers", R"({"data":{"peers":[{"npub":"npub1n","display_name":"a\u0000b"}]}})",
       "mirn_peer_info{npub=\"npub1n\",name=\"a<U+0000>b\"}", "1"},
      {"the same peer twice: one series", "show_peers",
       R"({"data":{"peers":[{"npub":"npub1same","mmp":{"lqi":1}},{"npub":"npub1same","mmp":{"lqi":2}}]}})",
       "mirn_peer_link_quality{npub=\"npub1same\"}", "1"},
      {"a member given twice: the last one counts", "show_status", R"({"data":{"peer_count":1,"peer_count":7}})",
       "mirn_peers", "7"},
      {"an integer beyond 64 bits elsewhere in the answer", "show_status",
       R"({"data":{"uptime_secs":123456789012345678901234567890,"peer_count":3}})", "mirn_peers", "3"},
      {"a number too large for a count is no count", "show_status",
       R"({"data":{"uptime_secs":123456789012345678901234567890}})", "mirn_uptime_seconds", std::nullopt},
      {"negative and fractional counters are no counters", "show_transports",
       R"({"data":{"transports":[{"transport_id":1,"type":"udp","stats":{"bytes_recv":-5,"bytes_sent":1.5}}]}})",
       "mirn_transport_receive_bytes_total{transport_id=\"1\",type=\"udp\"}", std::nullopt},
      {"peers that are not objects", "show_peers", R"({"data":{"peers":[1,"x",null,[],{"npub":5}]}})",
       "mirn_tree_has_parent", "0"},
      {"a list that is not a list", "show_peers", R"({"data":{"peers":{"npub":"npub1x"}}})", "mirn_tree_has_parent",
       std::nullopt},
      {"a payload that is not an object", "show_routing", R"({"data":[1,2,3]})",
       "mirn_command_success{command=\"show_routing\"}", "1"},
      {"a payload of null", "show_tree", R"({"data":null})", "mirn_tree_info", "1"},
      {"an error answer", "show_bloom", R"({"status":"error","message":"busy"})",
       "mirn_command_success{command=\"show_bloom\"}", "0"},
      {"an answer that is not JSON", "show_links", "{\"data\":", "mirn_command_success{command=\"show_links\"}", "0"},
      {"nesting deeper than the tools read", "show_cache", R"({"data":{"entries":1,"x":)" + deep + "}}",
       "mirn_coord_cache_entries", std::nullopt},
      {"a counter key with every awkward character", "show_routing",
       R"({"data":{"discovery":{"a\"b\\c\nd":1,"":2}}})", "mirn_discovery_messages_total{event=\"a\\\"b\\\\c\\nd\"}",
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the full node each time, so the odd answer stands among ordinary ones and
    // promtool judges the complete exposition, not a fragment. collect() also checks that finish()
    // succeeds in each case.
    Answers answers = node();
    // Replaces the ordinary answer, as operator[] finds the existing key. A command name missing
    // from node() would be added instead and ignored unless it is in one of the two command
    // arrays.
    answers[c.command] = c.answer;
    const std::string text = collect(answers);
    EXPECT_EQ(promtool_problems(text), "");
    EXPECT_EQ(sample(text, c.series), c.value) << text;
  }
}

// Goes through real sockets, unlike the tests above that feed the collector by hand. An empty data
// object with status ok is enough for the daemon to count as up, so scrape() carries on through
// both command lists.
TEST(Metrics, OneScrapeSendsEachCommandOnceInOrder) {
  support::FakeServer daemon(support::FakeServer::reply(R"({"status":"ok","data":{}})"));
  support::FakeServer gateway(support::FakeServer::reply(R"({"status":"ok","data":{}})"));
  auto node = mirnctl::Node::local(daemon.path(), gateway.path());
  std::string text;
  Collector result = collector_into(text);
  // The deadline is an absolute point in time for the whole scrape, not a limit per command.
  // daemon_up() can be asked straight afterwards, without finish().
  EXPECT_TRUE(mirnctl::metrics::scrape(node, result, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_TRUE(result.daemon_up());
  std::vector<std::string> expected;
  for (const auto command : mirnctl::metrics::daemon_commands) {
    expected.push_back(mirn::control::bare_request(command));
  }
  // Compares the recorded bytes as a list, so a command that is missing, repeated or out of order
  // fails here. The gateway has its own server, which also shows that no command went to the wrong
  // socket.
  EXPECT_EQ(daemon.requests(), expected);
  expected.clear();
  for (const auto command : mirnctl::metrics::gateway_commands) {
    expected.push_back(mirn::control::bare_request(command));
  }
  EXPECT_EQ(gateway.requests(), expected);

  // A daemon that fails show_status is asked nothing more; neither is a gateway that fails show_gateway.
  support::FakeServer failing(support::FakeServer::reply(R"({"status":"error"})"));
  // One server plays both roles, so the requests for daemon and gateway land in a single list and
  // their relative order can be checked.
  auto failing_node = mirnctl::Node::local(failing.path(), failing.path());
  std::string down_text;
  Collector down = collector_into(down_text);
  EXPECT_TRUE(mirnctl::metrics::scrape(failing_node, down, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_TRUE(down.finish());
  EXPECT_FALSE(down.daemon_up());
  // The reply has no message member, so a fixed text takes the place of the reason.
  EXPECT_EQ(down.daemon_error(), "unknown error");
  // The line feed in front is safe to require because the HELP and TYPE lines come before this
  // sample; it keeps the match to a whole line.
  EXPECT_NE(down_text.find("\nmirn_up 0\n"), std::string::npos);
  // A failed show_status ends the daemon's commands but not the scrape: show_gateway is still
  // sent, and its failure then ends the gateway's commands in turn.
  EXPECT_EQ(failing.requests(), (std::vector<std::string>{mirn::control::bare_request("show_status"),
                                                           mirn::control::bare_request("show_gateway")}));
}

// Takes the arguments without the program name and puts the path of the built binary in front;
// `args` is a copy, so the caller's vector stays as it was. The function shares its name with the
// namespace, which works because a name before :: is looked up among namespaces and types, not
// functions.
support::ProcessResult mirnctl(std::vector<std::string> args) {
  args.insert(args.begin(), MIRNCTL_PATH);
  return support::run_process(args);
}

// Opened in binary mode so the bytes come back unchanged. A file that cannot be opened gives an
// empty string rather than an error, so a comparison with non-empty text then fails.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The same failure has two exit statuses: 1 when the metrics go to standard output, and 0 when
// they go to a textfile, where mirn_up 0 in the file already carries the news. Neither socket path
// is ever created, so both connections fail at once.
TEST(MetricsCommand, ADaemonThatIsDownFailsOnTheShellButNotInTheTextfile) {
  support::TempDir dir;
  const std::string socket = dir / "none.sock";
  const std::string gateway = dir / "none-gw.sock";

  const auto shell = mirnctl({"-s", socket, "metrics", "--gateway-socket", gateway});
  // The failing status does not hold back the output: the exposition is still complete and valid
  // on standard output, and the reason goes to standard error.
  EXPECT_EQ(shell.status, 1);
  EXPECT_EQ(sample(shell.out, "mirn_up"), "0");
  EXPECT_EQ(sample(shell.out, "mirn_gateway_up"), "0");
  EXPECT_EQ(promtool_problems(shell.out), "");
  // rfind with position 0 can match only at the very start, so this checks that the first thing on
  // standard error is this message, without fixing what follows it.
  EXPECT_EQ(shell.err.rfind("error: cannot connect to " + socket, 0), 0u) << shell.err;

  const auto file = dir / "mirn.prom";
  // The socket may also follow the subcommand, as the unit's override might write it.
  const auto timer = mirnctl({"metrics", "--gateway-socket", gateway, "--textfile", file, "-s", socket});
  EXPECT_EQ(timer.status, 0);
  EXPECT_EQ(timer.out, "");
  // Both runs see the same absent sockets, so the file must be byte for byte what the shell run
  // printed.
  EXPECT_EQ(read(file), shell.out);
  EXPECT_NE(timer.err.find("error: cannot connect"), std::string::npos) << "the reason still reaches the journal";

  // The parent directory does not exist, so the file cannot be created. That is a failure of the
  // command itself and gives status 1 even with --textfile, unlike a daemon that is down.
  const auto unwritable = mirnctl({"-s", socket, "metrics", "--textfile", dir / "missing" / "mirn.prom"});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.err.find("error: cannot write " + (dir / "missing" / "mirn.prom").native()),
            std::string::npos)
      << unwritable.err;

  // An option without its value, an unknown option and a surplus argument are usage errors with
  // status 2, which keeps them apart from the 1 of a failed run. No socket is named, as the
  // arguments are refused first.
  for (const std::vector<std::string>& usage : {std::vector<std::string>{"metrics", "--textfile"},
                                                std::vector<std::string>{"metrics", "--bogus"},
                                                std::vector<std::string>{"metrics", "extra"}}) {
    EXPECT_EQ(mirnctl(usage).status, 2) << testing::PrintToString(usage);
  }
}

}  // namespace
