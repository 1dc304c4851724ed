/*
 * Runs the control client and fetch_data against real Unix sockets served inside the test process.
 * The ControlClient tests send one request each and compare the JSON result or the exact error
 * text, including hang-ups and time-outs. The FetchTest tests put a daemon and a gateway behind
 * two clients, choose a tab, run a fetch and then look at what the App stored and which commands
 * the services received. The status query comes first in a fetch and decides whether the rest is
 * sent, so many expectations rest on the order of the commands.
 */
#include "mirntop/client.hpp"
#include "mirntop/ui/tabs.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "mirntop/answers.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace mirntop {
namespace {

using nlohmann::json;
using support::FakeServer;

std::expected<json, std::string> run_query(const ControlClient& client, const std::string& command) {
  return answers::query_json(client, command);
}

// Each call has a server of its own, which lives until the query has returned. The result is a
// JSON value or an error string and does not depend on the server.
std::expected<json, std::string> answer_to(const std::string& reply) {
  FakeServer server(FakeServer::reply(reply));
  return run_query(ControlClient(server.path()), "show_status");
}

// Returns "?" for a request that cannot be read. Parsing without exceptions gives a discarded
// value, which is not an object; the key is checked first because looking up a missing key in a
// const object is not allowed.
std::string command_of(const std::string& request) {
  const auto parsed = json::parse(request, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("command") || !parsed["command"].is_string()) return "?";
  return parsed["command"].get<std::string>();
}

TEST(ControlClient, SendsTheBareRequestLine) {
  FakeServer server(FakeServer::reply(R"({"data":1})"));
  ASSERT_TRUE(run_query(ControlClient(server.path()), "show_routing"));
  // Checked before the request is indexed, and it also shows that one query sends exactly one
  // request.
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0], "{\"command\":\"show_routing\"}\n");
}

TEST(ControlClient, AnswersAndTheirResults) {
  // Only a status of exactly "error" makes an answer fail. An answer without a status succeeds,
  // and one without data gives null. A message that is missing or not a string is replaced by
  // "unknown error".
  const struct {
    const char* reply;
    std::expected<json, std::string> result;
  } cases[] = {
      {"{\"status\":\"ok\",\"data\":{\"a\":[1,2]}}\n", json{{"a", {1, 2}}}},
      {"{\"status\":\"ok\",\"data\":{\"a\":1}}", json{{"a", 1}}},  // no line feed before the end
      {"  {\"data\":null}\r\n", json(nullptr)},
      {"{\"status\":\"ok\"}\n", json(nullptr)},          // no data
      {"[1,2]\n", json(nullptr)},                        // not an object
      {"{\"status\":\"ERROR\",\"data\":1}\n", json(1)},  // the comparison is exact
      {"{\"status\":\"error\",\"message\":\"no such peer\"}\n", std::unexpected("no such peer")},
      {"{\"status\":\"error\"}\n", std::unexpected("unknown error")},
      {"{\"status\":\"error\",\"message\":42}\n", std::unexpected("unknown error")},
      // Only the first line is read.
      {"{\"data\":\"first\"}\n{\"data\":\"second\"}\n", json("first")},
      {"{\"data\":\"first\"}\nnot json at all", json("first")},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_to(c.reply), c.result) << c.reply;
}

TEST(ControlClient, UnreadableAnswersAreParseErrors) {
  // Nothing at all is no answer, as the control client says it.
  EXPECT_EQ(answer_to(""), std::unexpected(std::string("no response from daemon")));
  // The first reply is an empty line, which counts as an answer that cannot be parsed, unlike the
  // case above where no byte arrives. Text after the value is an error when it is on the same
  // line, whereas text after the line feed is ignored.
  for (const char* reply : {"\n", "   \r\n", "{\"data\":", "{\"data\":1} trailing\n", "\xff\xfe\n"}) {
    const auto result = answer_to(reply);
    ASSERT_FALSE(result) << reply;
    EXPECT_TRUE(result.error().starts_with("invalid response JSON: ")) << result.error();
  }
  // Nesting far beyond what the monitor walks is refused, not followed.
  const auto deep = answer_to("{\"data\":" + std::string(100000, '[') + std::string(100000, ']') + "}\n");
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().starts_with("invalid response JSON: ")) << deep.error();
}

TEST(ControlClient, LongAnswerLinesAreReadWhole) {
  // A line of this length may well arrive in several pieces, which have to be joined until the
  // line feed comes.
  const std::string big(100000, 'x');
  EXPECT_EQ(answer_to("{\"data\":\"" + big + "\"}\n"), json(big));
}

TEST(ControlClient, ConnectFailures) {
  support::TempDir dir;
  // The directory exists but the socket file does not, so connecting fails with error 2, ENOENT.
  EXPECT_EQ(run_query(ControlClient(dir / "absent.sock"), "show_status"),
            std::unexpected(std::string("connect: No such file or directory (os error 2)")));
  // On Linux the path field of a socket address has 108 bytes, including the terminating zero, so
  // 107 characters is the longest path that fits and 108 is one too many.
  EXPECT_EQ(run_query(ControlClient(std::string(108, 'a')), "show_status"),
            std::unexpected(std::string("connect: path must be shorter than SUN_LEN")));
}

// Uses a plain listening socket because the peer has to close each connection without reading the
// request or sending a byte.
TEST(ControlClient, PeerThatHangsUpAtOnceIsAnErrorNotACrash) {
  support::TempDir dir;
  const auto path = dir / "rude.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and at most one byte less than the field is copied, so the path stays
  // zero-terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The backlog of 64 is larger than the number of rounds, so a query can connect before the
  // thread gets to accept it.
  ASSERT_EQ(::listen(listener, 64), 0);
  constexpr int rounds = 50;
  // The thread accepts exactly as many connections as the loop below makes queries. The two counts
  // have to stay equal, or the join would wait for a connection that never comes.
  std::thread rude([listener] {
    for (int i = 0; i < rounds; ++i) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      ::close(fd);
    }
  });
  // Depending on timing the write, the shutdown or the read notices; a broken pipe must not end the
  // process.
  for (int i = 0; i < rounds; ++i) {
    // Each round opens a new connection, and many rounds make it likelier that the hang-up is met
    // at different steps. Any of the four messages below is right.
    const auto result = run_query(ControlClient(path), "show_status");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("failed to send request: ") || result.error().starts_with("shutdown: ") ||
                result.error().starts_with("failed to read response: ") ||
                result.error() == "no response from daemon")
        << result.error();
  }
  rude.join();
  ::close(listener);
}

TEST(ControlClient, SilentPeerTimesOut) {
  // No time-outs are passed to the client, so its defaults apply and this test takes about as long
  // as the default limit: the error must not come before 4.9 seconds.
  FakeServer server(FakeServer::silent());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_query(ControlClient(server.path()), "show_status"),
            std::unexpected(std::string("failed to read response: timed out")));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
}

TEST(ControlClient, TricklingPeerMeetsTheAnswersDeadline) {
  // A byte every 100 ms keeps each read within its step time-out, but never ends the line.
  FakeServer server([](int fd, const std::string&, FakeServer&) {
    support::write_all(fd, "{\"data\":\"");
    // The peer could go on for 50 * 100 ms = 5 seconds. Once the client has given up and closed,
    // send fails and the loop ends; MSG_NOSIGNAL makes that an error return instead of a SIGPIPE
    // that would end the test process.
    for (int i = 0; i < 50 && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // The gaps of about 100 ms stay well below the step limit of 400 ms, so only the deadline for
  // the whole answer, 1 second, can end this query. The number in the error text comes from that
  // deadline.
  const ControlClient client(server.path(), {.step = std::chrono::milliseconds(400), .deadline = std::chrono::seconds(1)});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_query(client, "show_status"), std::unexpected(std::string("failed to read response: no complete answer within 1 seconds")));
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound leaves a little room for timer precision. The upper bound lies well below the
  // 5 seconds the peer can keep sending, so the client must have stopped by itself.
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::seconds(3));
}

// A daemon (or gateway) that answers each command from a table; commands not in it fail.
class FakeService {
 public:
  FakeService()
      : server_(FakeServer::reply_to([this](const std::string& request) {
          const std::string command = command_of(request);
          // A test can change the table with set or fail while the server is handling a request,
          // so the lookup and the copy of the reply happen under the lock.
          std::lock_guard lock(mutex_);
          const auto it = replies_.find(command);
          if (it == replies_.end())
            return std::string(R"({"status":"error","message":"unknown command"})") + "\n";
          return it->second + "\n";
        })) {}

  // The whole reply is built here. The dump has no line breaks, which matters because a reply is a
  // single line and the line feed is added when it is sent.
  void set(const std::string& command, const json& data) {
    std::lock_guard lock(mutex_);
    replies_[command] = json{{"status", "ok"}, {"data", data}}.dump();
  }
  // The service stays up and answers with an error from now on. That differs from a socket that is
  // absent, where the connection itself fails.
  void fail(const std::string& command) {
    std::lock_guard lock(mutex_);
    replies_.erase(command);
  }
  // Lists the commands since the service started, in the order received. The list is not reset
  // between fetches, so a test with several fetches compares the end of it or the whole sequence.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& request : server_.requests()) out.push_back(command_of(request));
    return out;
  }
  const std::filesystem::path& path() const { return server_.path(); }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> replies_;
  // Declared last so that the lock and the table exist before the server can call the handler, and
  // are destroyed only after the server. The handler keeps a pointer to this object, so the object
  // must stay where it is.
  FakeServer server_;
};

class FetchTest : public ::testing::Test {
 protected:
  // Each command answers with its own name, so a stored value tells which command it came from.
  // Only the mappings have a real array, which gives the Gateway tab two rows.
  FetchTest() : control_(daemon_.path()), gateway_(gateway_service_.path()) {
    for (const char* command : {"show_status", "show_peers", "show_links", "show_transports", "show_sessions",
                                "show_tree", "show_bloom", "show_mmp", "show_routing", "show_cache"}) {
      daemon_.set(command, json{{"from", command}});
    }
    gateway_service_.set("show_gateway", json{{"from", "show_gateway"}});
    gateway_service_.set("show_mappings", json{{"mappings", json::array({1, 2})}});
  }

  // Returns when the fetch has ended, so a test can look at the App right after the call. The
  // commands sent depend on the App's current tab.
  void fetch() { fetch_data(io_, control_, gateway_, app_); }

  // The services come before the clients because the clients are initialised with the services'
  // socket paths, and members are initialised in the order of their declaration.
  FakeService daemon_;
  FakeService gateway_service_;
  ControlClient control_;
  ControlClient gateway_;
  asio::io_context io_{1};
  App app_{App::Interval(2)};
};

TEST_F(FetchTest, EachTabSendsItsCommandsInOrder) {
  using Commands = std::vector<std::string>;
  // The status is asked for first on each tab. Only the Gateway tab sends anything to the gateway,
  // and its mappings come after its status.
  const struct {
    Tab tab;
    Commands daemon;
    Commands gateway;
  } cases[] = {
      {Tab::Node, {"show_status"}, {}},
      {Tab::Peers, {"show_status", "show_peers", "show_links", "show_transports"}, {}},
      {Tab::Transports, {"show_status", "show_transports", "show_links", "show_peers"}, {}},
      {Tab::Sessions, {"show_status", "show_sessions"}, {}},
      {Tab::Tree, {"show_status", "show_tree"}, {}},
      {Tab::Filters, {"show_status", "show_bloom"}, {}},
      {Tab::Performance, {"show_status", "show_mmp"}, {}},
      {Tab::Routing, {"show_status", "show_routing", "show_cache"}, {}},
      {Tab::Gateway, {"show_status"}, {"show_gateway", "show_mappings"}},
  };
  // The command lists keep growing over the cases, so these counts mark where the current case's
  // commands begin.
  std::size_t daemon_seen = 0;
  std::size_t gateway_seen = 0;
  for (const auto& c : cases) {
    app_.current_tab = c.tab;
    fetch();
    const Commands daemon = daemon_.commands();
    const Commands gateway = gateway_service_.commands();
    EXPECT_EQ(Commands(daemon.begin() + static_cast<std::ptrdiff_t>(daemon_seen), daemon.end()), c.daemon)
        << ui::title(c.tab);
    EXPECT_EQ(Commands(gateway.begin() + static_cast<std::ptrdiff_t>(gateway_seen), gateway.end()), c.gateway)
        << ui::title(c.tab);
    daemon_seen = daemon.size();
    gateway_seen = gateway.size();
  }
  // Every answer went under its own tab.
  const std::map<Answer, const char*> stored_from = {
      {Answer::Status, "show_status"},         {Answer::Peers, "show_peers"},       {Answer::Links, "show_links"},
      {Answer::Transports, "show_transports"}, {Answer::Sessions, "show_sessions"}, {Answer::Tree, "show_tree"},
      {Answer::Bloom, "show_bloom"},           {Answer::Mmp, "show_mmp"},           {Answer::Routing, "show_routing"},
      {Answer::Cache, "show_cache"},           {Answer::Gateway, "show_gateway"},
  };
  // Nine fetches on different tabs have gone into the same App, so this also shows that a later
  // tab does not remove what an earlier one stored.
  for (const auto& [answer, command] : stored_from) {
    ASSERT_TRUE(app_.stored(answer)) << command;
    EXPECT_EQ(answers::to_json(*app_.stored(answer)), json({{"from", command}})) << command;
  }
  EXPECT_TRUE(app_.gateway_available());
  ASSERT_TRUE(app_.gateway_mappings());
  EXPECT_EQ(answers::to_json(*app_.gateway_mappings()), (json{{"mappings", json::array({1, 2})}}));
  EXPECT_FALSE(app_.status_error);
}

TEST_F(FetchTest, SuccessfulStatusClearsTheErrorAndStampsTheUpdate) {
  const auto before = app_.last_update;
  // The update time has to be strictly later, which two readings of the clock in quick succession
  // would not guarantee.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fetch();
  EXPECT_FALSE(app_.status_error);
  EXPECT_GT(app_.last_update, before);
}

// The answers of one command change size from refresh to refresh: each is parsed and derived into the
// room of the one before it, and what the tables show is that answer's, however large the one before.
TEST_F(FetchTest, EveryRefreshShowsItsOwnAnswerWhateverTheSizeBefore) {
  app_.current_tab = Tab::Peers;
  // The LQI falls as n rises, so the sorted order is the reverse of the order sent: with three
  // peers the values are 9, 8 and 7 and the table lists p3, p2, p1.
  const auto peer = [](int n) {
    return json{{"npub", "npub1p" + std::to_string(n)}, {"link_id", n}, {"mmp", {{"lqi", 10 - n}}}};
  };
  const auto link = [](int n) { return json{{"link_id", n}, {"transport_id", 1}}; };
  // The sizes grow, shrink, reach zero and grow again, so each answer follows one that was larger
  // or smaller, and the empty one is both preceded and followed by data.
  for (const int count : {3, 8, 1, 0, 5}) {
    json peers = json::array();
    json links = json::array();
    for (int n = 1; n <= count; ++n) {
      peers.push_back(peer(n));
      links.push_back(link(n));
    }
    daemon_.set("show_peers", json{{"peers", peers}});
    daemon_.set("show_links", json{{"links", links}});
    daemon_.set("show_transports", json{{"transports", json::array({{{"transport_id", 1}}})}});
    fetch();
    const Store& store = app_.store();
    // Both sizes are asserted because the loop below indexes the peers by position.
    ASSERT_EQ(store.peers().size(), static_cast<std::size_t>(count));
    ASSERT_EQ(store.links().size(), static_cast<std::size_t>(count));
    // Sorted by LQI, ascending: the last peer listed first.
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(store.peers()[i].member("npub").str(), "npub1p" + std::to_string(count - i)) << count;
      EXPECT_EQ(store.peer_on_link(i + 1).member("npub").str(), "npub1p" + std::to_string(i + 1)) << count;
    }
    // After a larger answer this link did have a peer: when 8 peers shrink to 1, link 2 must no
    // longer find the one it had before.
    EXPECT_FALSE(store.peer_on_link(count + 1)) << count;
    // One row for the transport, which is expanded by its id, and one for each link on it.
    EXPECT_EQ(store.transport_row_count({1}), static_cast<std::size_t>(1 + count)) << count;
  }
}

// An answer of the same bytes as the one stored is not parsed again: the stored document stays, and
// the history still has the refresh's sample (the same values, fetched again: no traffic meanwhile).
TEST_F(FetchTest, AnAnswerOfTheSameBytesKeepsTheStoredDocumentAndIsSampled) {
  app_.current_tab = Tab::Sessions;
  const auto sessions = [](std::uint64_t sent) {
    return json{{"sessions", json::array({{{"npub", "npub1s"}, {"stats", {{"packets_sent", sent}}}}})}};
  };
  daemon_.set("show_sessions", sessions(100));
  fetch();
  const mirn::json::Value* first = app_.stored(Answer::Sessions);
  ASSERT_NE(first, nullptr);
  const auto first_session = app_.store().sessions()[0].member("npub").str();

  // A rate is a difference over time, so the two samples need some time between them.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  fetch();
  const mirn::json::Value* again = app_.stored(Answer::Sessions);
  ASSERT_NE(again, nullptr);
  // Compares the addresses of the characters and not the text, since a document parsed again would
  // hold equal text and pass a comparison of values.
  EXPECT_EQ(again->member("sessions").elements().begin().operator*().member("npub").str()->data(),
            first_session->data())
      << "the document stored before is still the one shown";
  const auto item = history::ItemRef::session("npub1s");
  // Both fetches count as refreshes, although the second one brought nothing new to parse.
  EXPECT_EQ(app_.history.refreshes(), 2U);
  EXPECT_EQ(app_.history.latest(item, history::Series::PacketsSentRate), 0.0)
      << "sampled again: no packets meanwhile";

  daemon_.set("show_sessions", sessions(200));
  fetch();
  EXPECT_EQ(answers::to_json(*app_.stored(Answer::Sessions)), sessions(200));
  ASSERT_TRUE(app_.history.latest(item, history::Series::PacketsSentRate));
  // Going from 100 to 200 packets gives a rate above zero. Only the sign is checked, because the
  // exact value depends on the time between the fetches.
  EXPECT_GT(*app_.history.latest(item, history::Series::PacketsSentRate), 0.0);
}

// A tab's first answer is drawn as soon as it is stored, before the history takes its items in (taking
// in many new items costs about what the parse did); from then on an answer is sampled before it is drawn,
// so a frame never shows the stored answer without its latest sample.
TEST_F(FetchTest, AnAnswerIsShownBeforeItIsSampledOnlyTheFirstTime) {
  app_.current_tab = Tab::Sessions;
  daemon_.set("show_sessions",
              json{{"sessions", json::array({{{"npub", "npub1s"}, {"mmp", {{"srtt_ms", 12}}}}})}});
  const auto item = history::ItemRef::session("npub1s");
  // At each draw: whether the sessions are stored, and whether the session has this refresh's sample.
  std::vector<std::pair<bool, bool>> draws;
  // Starts the coroutine form of fetch_data directly, because it takes a callback for drawing, and
  // runs it to its end. The record is cleared first, so it holds the draws of one refresh only.
  const auto refresh = [&] {
    draws.clear();
    asio::co_spawn(io_,
                   fetch_data(control_, gateway_, app_, Tab::Sessions,
                              [&] {
                                draws.emplace_back(
                                    app_.stored(Answer::Sessions) != nullptr,
                                    app_.history.latest(item, history::Series::Srtt).has_value());
                              }),
                   asio::detached);
    // An io_context whose run has ended counts as stopped, and another run would return at once
    // without doing any work unless it is restarted.
    io_.restart();
    io_.run();
  };
  refresh();
  // The first draw comes before the sessions are stored and the second after, but still without a
  // sample. By the time the refresh returns, the sample of 12 ms is there.
  EXPECT_EQ(draws, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}}));
  EXPECT_EQ(app_.history.latest(item, history::Series::Srtt), 12.0);
  daemon_.set("show_sessions",
              json{{"sessions", json::array({{{"npub", "npub1s"}, {"mmp", {{"srtt_ms", 14}}}}})}});
  refresh();
  EXPECT_EQ(draws, (std::vector<std::pair<bool, bool>>{})) << "no early frame once the answer is stored";
  // A value from the first refresh exists by now, so it is the new number, 14, that shows the
  // second answer was sampled.
  EXPECT_EQ(app_.history.latest(item, history::Series::Srtt), 14.0);
}

TEST_F(FetchTest, FailedStatusStopsTheFetchAndKeepsEverything) {
  app_.current_tab = Tab::Peers;
  fetch();
  // Taken after a full successful fetch, so there are real answers and a real update time that a
  // failed fetch could spoil.
  const auto data_before = answers::stored_json(app_);
  const auto update_before = app_.last_update;

  daemon_.fail("show_status");
  // The peers change as well, so a fetch that went on after the failed status would be seen in the
  // stored data.
  daemon_.set("show_peers", json("new peers"));
  fetch();
  EXPECT_EQ(app_.status_error, std::optional<std::string>("unknown command"));
  EXPECT_EQ(answers::stored_json(app_), data_before);
  EXPECT_EQ(app_.last_update, update_before);
  // The failed status query is the last command received, so none of the tab's own commands
  // followed it.
  EXPECT_EQ(daemon_.commands().back(), "show_status");
}

TEST_F(FetchTest, NoDaemonMeansNothingSentAnywhere) {
  support::TempDir dir;
  const ControlClient absent(dir / "control.sock");
  // The loop includes the Gateway tab, and the gateway itself is up. It still gets no command,
  // because the failed status query ends the fetch before the tab's queries.
  for (Tab tab : tab_order) {
    app_.current_tab = tab;
    fetch_data(io_, absent, gateway_, app_);
  }
  EXPECT_EQ(app_.status_error, std::optional<std::string>("connect: No such file or directory (os error 2)"));
  EXPECT_TRUE(answers::stored_json(app_).empty());
  EXPECT_TRUE(gateway_service_.commands().empty());
}

TEST_F(FetchTest, FailedTabQueryKeepsTheOldValueAndTheRestStillRuns) {
  app_.current_tab = Tab::Peers;
  answers::put(app_, Answer::Peers, json("old peers"));
  // The peers are asked for before the transports, so a new transports value shows that the fetch
  // went on after the failure.
  daemon_.fail("show_peers");
  daemon_.set("show_transports", json("new transports"));
  fetch();
  EXPECT_EQ(answers::to_json(*app_.stored(Answer::Peers)), json("old peers"));
  EXPECT_EQ(answers::to_json(*app_.stored(Answer::Transports)), json("new transports"));
  EXPECT_FALSE(app_.status_error);
}

TEST_F(FetchTest, GatewayDownClearsItsDataAndSkipsTheMappings) {
  app_.current_tab = Tab::Gateway;
  fetch();
  ASSERT_TRUE(app_.gateway_available());

  gateway_service_.fail("show_gateway");
  fetch();
  EXPECT_FALSE(app_.stored(Answer::Gateway));
  EXPECT_FALSE(app_.gateway_available());
  EXPECT_FALSE(app_.gateway_mappings());
  // The first fetch sent both gateway commands. The second sent only the status query, since its
  // failure skips the mappings.
  EXPECT_EQ(gateway_service_.commands(),
            (std::vector<std::string>{"show_gateway", "show_mappings", "show_gateway"}));
  EXPECT_FALSE(app_.status_error) << "the gateway does not decide the connection state";

  // Back up, but its mappings fail: the status is stored and the mappings are cleared.
  gateway_service_.set("show_gateway", json("up again"));
  gateway_service_.fail("show_mappings");
  // The failure above already cleared the mappings, so a value is put back to make the clearing by
  // this fetch visible.
  answers::put_mappings(app_, json("stale"));
  fetch();
  EXPECT_EQ(answers::to_json(*app_.stored(Answer::Gateway)), json("up again"));
  EXPECT_TRUE(app_.gateway_available());
  EXPECT_FALSE(app_.gateway_mappings());
}

TEST_F(FetchTest, GatewayAbsentWhileTheDaemonIsUp) {
  support::TempDir dir;
  const ControlClient absent(dir / "gateway.sock");
  app_.current_tab = Tab::Gateway;
  // Old gateway data is planted first, so that the checks below can tell clearing from never
  // having been set. Here the connection fails, instead of an error reply coming back, and the
  // result has to be the same.
  answers::put(app_, Answer::Gateway, json("old"));
  app_.set_gateway_available(true);
  answers::put_mappings(app_, json("old"));
  fetch_data(io_, control_, absent, app_);
  EXPECT_FALSE(app_.stored(Answer::Gateway));
  EXPECT_FALSE(app_.gateway_available());
  EXPECT_FALSE(app_.gateway_mappings());
  // The daemon's part of the fetch is not affected: its status was stored before the gateway was
  // tried.
  EXPECT_TRUE(app_.stored(Answer::Status));
}

}  // namespace
}  // namespace mirntop
