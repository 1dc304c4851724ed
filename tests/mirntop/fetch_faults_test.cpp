// fetch_data and ControlClient against daemons that misbehave: purpose-built servers and mirnsim's fault
// modes. Each case checks what the monitor keeps and shows: the status text, the stored data, and that
// every tab still draws.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "mirn/utf8.hpp"
#include "mirntop/answers.hpp"
#include "mirntop/app.hpp"
#include "mirntop/ui/tabs.hpp"
#include "mirntop/client.hpp"
#include "mirntop/ui/ui.hpp"
#include "mirntop/view_testing.hpp"
#include "support/fake_server.hpp"
#include "support/sim.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "tui/testing.hpp"

namespace mirntop {
namespace {

using nlohmann::json;
using support::FakeServer;
using Clock = std::chrono::steady_clock;
using namespace std::string_literals;
namespace tt = tui::testing;

// The answer as the monitor stores it, or the error.
std::expected<mirn::json::Document, std::string> query_document(const std::filesystem::path& path,
                                                           const std::string& command) {
  // run() returns once the spawned coroutine has finished, so the locals it captures by reference
  // outlive it and result is set before it is read.
  asio::io_context io(1);
  const ControlClient client(path);
  std::optional<std::expected<mirn::json::Document, std::string>> result;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result = co_await client.query(command); }, asio::detached);
  io.run();
  // asio::detached drops an exception that leaves the coroutine. The optional would then be empty
  // and value() throws, so such a failure can't pass for an answer.
  return std::move(result.value());
}

// The answer's value as the reference reader holds it, or the error.
std::expected<json, std::string> query(const std::filesystem::path& path, const std::string& command) {
  return answers::query_json(ControlClient(path), command);
}

// A stored answer as the reference reader holds it (null when there is none).
json stored(const App& app, Answer answer) {
  // The pointer is null until the answer has been stored, and a default json is null too, so
  // comparing with an expected object fails instead of dereferencing nothing.
  const mirn::json::Value* value = app.stored(answer);
  return value ? answers::to_json(*value) : json();
}

// One fetch on `tab` against the daemon at `control` (the gateway socket is absent).
struct Monitor {
  explicit Monitor(std::filesystem::path control, std::filesystem::path gateway = "/nonexistent/gateway.sock")
      : control_client(std::move(control)), gateway_client(std::move(gateway)) {}
  // fetch_data has no tab parameter: the tab travels in app.current_tab, so it has to be set
  // before the call. App and io context are kept between calls, which lets a test look at what a
  // second fetch leaves of the first one's data.
  void fetch(Tab tab) {
    app.current_tab = tab;
    fetch_data(io, control_client, gateway_client, app);
  }
  ControlClient control_client;
  ControlClient gateway_client;
  asio::io_context io{1};
  App app{App::Interval(2)};
};

// Every tab drawn into buffers of a few sizes: the frame keeps its header and status bar, and no cell
// holds a control character.
void expect_every_tab_draws(App& app) {
  // 20x5 is too small for the usual layout and 1x1 leaves a single cell, so clipping is exercised
  // along with the contents.
  for (const auto& size : {std::pair<std::uint16_t, std::uint16_t>{120, 40}, {20, 5}, {1, 1}}) {
    for (Tab tab : tab_order) {
      app.current_tab = tab;
      for (const bool detail : {false, true}) {
        // An empty detail_scroll draws the table and a value of 0 the detail view from its top, so
        // both are drawn for each tab and size.
        app.detail_scroll = detail ? std::optional<std::uint16_t>(0) : std::nullopt;
        // The last row is selected, the one nearest to running off the end. With no rows the
        // selection is left alone, because row_count() - 1 has no valid row to name.
        if (app.row_count() > 0) app.table_state(tab).select(app.row_count() - 1);
        const tui::Buffer buf = view_testing::render_screen(app, size.first, size.second);
        const std::string text = tt::text(buf);
        EXPECT_TRUE(mirn::utf8::is_valid(text)) << ui::title(tab);
        for (const char c : text) {
          if (c == '\n') continue;
          // The cast matters where char is signed: the bytes of a multi-byte character are 0x80
          // and up, would be negative and would count as below 0x20. A failed ASSERT leaves only
          // this helper, not the calling test.
          ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
              << "control character on " << ui::title(tab) << " at " << size.first << "x" << size.second;
        }
        // The header and help texts are looked for at the wide size only; a single cell can't hold
        // them.
        if (size.first == 120) {
          EXPECT_NE(text.find("mirntop"), std::string::npos) << ui::title(tab);
          EXPECT_NE(text.find("[?] Help"), std::string::npos) << ui::title(tab);
        }
      }
    }
  }
  // The caller gets its app back without an open detail view, but current_tab and the row
  // selections stay as the loop left them.
  app.detail_scroll.reset();
}

// A handler that answers every command with the same line.
FakeServer::Handler answer_all(std::string line) {
  // The lambda holds its own copy of the line, since the server calls it long after answer_all has
  // returned.
  return FakeServer::reply_to([line](const std::string&) { return line; });
}

// Each case spoils the first answer of a fetch, show_status, and then checks that the fetch
// stopped there with the right text and left the older data as it was.
TEST(FetchFaults, BrokenAnswersGiveTheirErrorTextAndKeepEverything) {
  const std::string deep = "{\"data\":" + std::string(100000, '[') + std::string(100000, ']') + "}\n";
  // An error_prefix that ends in ": " is followed by the parser's own message; the others are the
  // whole error. The replies with a raw NUL carry the s suffix, because a conversion from a plain
  // literal would stop at the NUL and lose the newline too.
  const struct {
    const char* what;
    std::string reply;
    std::string error_prefix;
  } cases[] = {
      {"closed before a byte", "", "no response from daemon"},
      {"closed mid-line", R"({"status":"ok","data":{"peers":[{"npub":"np)", "invalid response JSON: "},
      {"invalid JSON", "{\"status\":\"ok\",\"data\":nope}\n", "invalid response JSON: "},
      {"invalid UTF-8 in a string", "{\"status\":\"ok\",\"data\":\"caf\xc3\x28\"}\n", "invalid response JSON: "},
      {"a raw NUL in a string", "{\"status\":\"ok\",\"data\":\"a\0b\"}\n"s, "invalid response JSON: "},
      {"a NUL after the value", "{\"status\":\"ok\",\"data\":1}\0\n"s, "invalid response JSON: "},
      {"100,000 levels of nesting", deep, "invalid response JSON: "},
      {"an error status", "{\"status\":\"error\",\"message\":\"node is shutting down\"}\n",
       "node is shutting down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server(answer_all(c.reply));
    Monitor monitor(server.path());
    // A value from an earlier fetch is put in place first, so that the test can tell kept data
    // from data that was never there.
    answers::put(monitor.app, Answer::Peers, json{{"peers", json::array()}});
    const auto before = monitor.app.last_update;
    monitor.fetch(Tab::Peers);

    ASSERT_TRUE(monitor.app.status_error.has_value());
    const std::string& error = *monitor.app.status_error;
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << error;
    // For a parse error only the presence of further text is checked, not its wording; a fixed
    // error such as "no response from daemon" must match in full.
    if (c.error_prefix.ends_with(": ")) {
      EXPECT_GT(error.size(), c.error_prefix.size()) << "the parser's message is missing";
    } else {
      EXPECT_EQ(error, c.error_prefix);
    }
    // The text goes to the status bar: no raw byte of the answer may break the terminal.
    EXPECT_TRUE(mirn::utf8::is_valid(error)) << error;
    EXPECT_EQ(error.find('\0'), std::string::npos);
    // Nothing else was asked, nothing stored, and the age keeps growing.
    EXPECT_EQ(server.requests().size(), 1U);
    // Status was never put into the app, so finding it here would mean that the broken answer had
    // been stored.
    EXPECT_FALSE(monitor.app.stored(Answer::Status));
    EXPECT_EQ(stored(monitor.app, Answer::Peers), (json{{"peers", json::array()}}));
    EXPECT_EQ(monitor.app.last_update, before);

    const tui::Buffer buf = view_testing::render_screen(monitor.app, 120, 10);
    // The buffer has 10 rows, so row 9 is the status bar. At most 40 bytes of the error are
    // compared, which keeps a long parser message from depending on where the bar cuts it.
    EXPECT_TRUE(tt::row(buf, 9).starts_with(" Disconnected: " + error.substr(0, 40))) << tt::row(buf, 9);
  }
}

TEST(FetchFaults, BrokenTabAnswersKeepTheTabsOldValue) {
  // "show_status" is fine; every other command gets something unreadable.
  for (const std::string& broken :
       {std::string(R"({"status":"ok","data":[1,2)"), std::string("{\"data\":" + std::string(100000, '{')),
        std::string("\xff\xfe\n"), std::string("{\"status\":\"error\"}\n")}) {
    // The handler may hold broken by reference because the server is created inside the loop body
    // and destroyed before the loop moves to the next string.
    FakeServer server(FakeServer::reply_to([&broken](const std::string& request) -> std::string {
      if (request.find("show_status") != std::string::npos) return "{\"status\":\"ok\",\"data\":{\"v\":1}}\n";
      return broken;
    }));
    Monitor monitor(server.path());
    answers::put(monitor.app, Answer::Sessions, json{{"sessions", json::array({json{{"remote_addr", "x"}}})}});
    monitor.fetch(Tab::Sessions);
    // The connection counts as good when show_status is answered; a failure of the tab's own
    // command sets no error and only leaves that tab's value old.
    EXPECT_FALSE(monitor.app.status_error.has_value());
    EXPECT_EQ(stored(monitor.app, Answer::Status), (json{{"v", 1}}));
    EXPECT_EQ(stored(monitor.app, Answer::Sessions)["sessions"][0]["remote_addr"], "x");
  }
}

TEST(FetchFaults, NulEscapedInsideStringsNeverReachesTheScreen) {
  const std::string peer =
      R"({"display_name":"a\u0000b\u001b[2J","npub":"\u0007npub","transport_type":"udp\r"})";
  FakeServer server(FakeServer::reply_to([&](const std::string& request) -> std::string {
    if (request.find("show_peers") != std::string::npos) {
      return R"({"status":"ok","data":{"peers":[)" + peer + "]}}\n";
    }
    return R"({"status":"ok","data":{"version":"1\u0000.0"}})"
           "\n";
  }));
  Monitor monitor(server.path());
  monitor.fetch(Tab::Peers);
  ASSERT_FALSE(monitor.app.status_error.has_value());
  // The length is given because the text has a NUL inside: a, NUL, b, ESC, [, 2, J make 7 bytes.
  // The stored value keeps the control characters, so it is the drawing that has to hold them
  // back.
  EXPECT_EQ(stored(monitor.app, Answer::Peers)["peers"][0]["display_name"], std::string("a\0b\x1b[2J", 7));
  expect_every_tab_draws(monitor.app);
}

TEST(FetchFaults, EveryFetchIsDrawnFromItsOwnAnswers) {
  // The views keep sort orders and joins between frames; a fetch that stores new answers (here fewer
  // peers in another order, and links that move) must never be drawn from what was kept.
  std::mutex mutex;
  // set() replaces these two values between fetches and the server's handler reads them, each
  // under the mutex, so an answer never mixes old and new data.
  json peers;
  json links;
  FakeServer server(FakeServer::reply_to([&](const std::string& request) -> std::string {
    std::lock_guard lock(mutex);
    // Commands the handler has no data for get an empty object with status ok, so they are
    // answered without adding anything to the screen.
    json data = json::object();
    if (request.find("show_peers") != std::string::npos) data = peers;
    if (request.find("show_links") != std::string::npos) data = links;
    if (request.find("show_transports") != std::string::npos) {
      data =
          json{{"transports", json::array({json{{"transport_id", 1}, {"type", "udp"}, {"name", "main"}}})}};
    }
    return json{{"status", "ok"}, {"data", data}}.dump() + "\n";
  }));
  // Link ids start at 10 on each call. After the second call link 10 belongs to delta instead of
  // alpha, so a join kept from the first fetch would show the wrong peer.
  const auto set = [&](std::vector<std::pair<std::string, double>> named) {
    std::lock_guard lock(mutex);
    peers = json{{"peers", json::array()}};
    links = json{{"links", json::array()}};
    std::uint64_t link_id = 10;
    for (const auto& [name, lqi] : named) {
      peers["peers"].push_back(json{{"display_name", name}, {"link_id", link_id}, {"mmp", {{"lqi", lqi}}}});
      // The peer above took the same id; the increment comes only here, so each link joins to
      // exactly the peer pushed with it.
      links["links"].push_back(json{{"link_id", link_id++}, {"transport_id", 1}, {"state", "up-" + name}});
    }
  };
  const auto screen = [](App& app, Tab tab) {
    app.current_tab = tab;
    const tui::Buffer buf = view_testing::render_screen(app, 160, 12);
    return tt::text(buf);
  };
  // True when each name is found at or after the place of the one before it; a missing name gives
  // false.
  const auto order = [](const std::string& text, std::vector<std::string> names) {
    std::size_t at = 0;
    for (const auto& name : names) {
      const auto found = text.find(name, at);
      if (found == std::string::npos) return false;
      at = found;
    }
    return true;
  };

  Monitor monitor(server.path());
  // Only an expanded transport lists its links, and the link states are what the checks on the
  // Transports tab look for.
  monitor.app.expanded_transports = {1};
  set({{"alpha", 1.0}, {"bravo", 2.0}, {"charlie", 3.0}});
  // The Transports tab is drawn below without a fetch of its own, so this one fetch has to bring
  // the peers, links and transports together.
  monitor.fetch(Tab::Peers);
  EXPECT_TRUE(order(screen(monitor.app, Tab::Peers), {"alpha", "bravo", "charlie"}));
  EXPECT_TRUE(order(screen(monitor.app, Tab::Transports), {"up-alpha", "up-bravo", "up-charlie"}));

  {
    // A copy of the state draws from its own data, whatever happens to the original's.
    App copy = monitor.app;
    // The original is emptied after the copy was made. Anything the copy still shared with it,
    // such as a kept sort order pointing into its answers, would show up in the two draws that
    // follow.
    App original = std::move(monitor.app);
    for (std::size_t a = 0; a < answer_count; ++a) original.erase(static_cast<Answer>(a));
    EXPECT_TRUE(order(screen(copy, Tab::Peers), {"alpha", "bravo", "charlie"}));
    EXPECT_TRUE(order(screen(copy, Tab::Transports), {"up-alpha", "up-bravo", "up-charlie"}));
    // monitor.app was moved from above, so it gets a usable state back before the next fetch.
    monitor.app = std::move(copy);
  }

  set({{"delta", 2.5}, {"echo", 0.5}});
  monitor.fetch(Tab::Peers);
  const std::string peers_now = screen(monitor.app, Tab::Peers);
  // The peers are sorted by lqi, so echo with 0.5 comes before delta with 2.5, although they were
  // sent the other way round.
  EXPECT_TRUE(order(peers_now, {"echo", "delta"})) << peers_now;
  EXPECT_EQ(peers_now.find("alpha"), std::string::npos);
  // Here the links keep the order in which they were sent, so delta comes first, unlike on the
  // Peers tab.
  const std::string transports_now = screen(monitor.app, Tab::Transports);
  EXPECT_TRUE(order(transports_now, {"up-delta", "delta", "up-echo", "echo"})) << transports_now;
  EXPECT_EQ(transports_now.find("charlie"), std::string::npos);
}

TEST(FetchFaults, SlowByteByByteAnswerIsReadWhole) {
  const std::string answer = R"({"status":"ok","data":{"peers":[{"npub":"npub1x","mmp":{"lqi":1.5}}]}})"
                             "\n";
  FakeServer server([&answer](int fd, const std::string&, FakeServer&) {
    // The answer is 71 bytes long, so at 3 ms a byte it takes at least a fifth of a second, and
    // the client has to join many short reads until the newline.
    for (const char c : answer) {
      support::write_all(fd, std::string_view(&c, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  const auto result = query(server.path(), "show_peers");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["peers"][0]["mmp"]["lqi"], 1.5);
}

TEST(FetchFaults, TwoHundredMegabyteLineIsReadAndParsed) {
  // 200 << 20 is 209,715,200 bytes. It is a multiple of the 1 MiB chunk, so the 200 writes below
  // give exactly this size, which the last check relies on.
  const std::size_t size = std::size_t{200} << 20;
  FakeServer server([size](int fd, const std::string&, FakeServer&) {
    support::write_all(fd, "{\"status\":\"ok\",\"data\":\"");
    const std::string chunk(std::size_t{1} << 20, 'a');
    for (std::size_t sent = 0; sent < size; sent += chunk.size()) support::write_all(fd, chunk);
    support::write_all(fd, "\"}\n");
  });
  const auto start = Clock::now();
  // query_document leaves out the conversion to the reference reader's json, which would mean
  // another copy of the whole string.
  const auto result = query_document(server.path(), "show_peers");
  // Each read has the 5-second time-out and the whole answer a minute (parsing comes after it). An
  // optimised build on a quiet machine reads it in about 4 s; a sanitizer build sharing the machine
  // with a parallel test run may reach a time-out, which must then be reported as such.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(75));
  if (!result) {
    EXPECT_TRUE(result.error() == "failed to read response: timed out" ||
                result.error() == "failed to read response: no complete answer within 60 seconds")
        << result.error();
    return;
  }
  const auto text = result->root().str();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), size);
}

// Every scalar of a value replaced by `scalar`, every array by an object and every object by an array.
json mangle(const json& v, int variant) {
  // Variants 0 and 2 keep objects, 1 and 3 turn them into arrays; 0 and 1 turn arrays into
  // objects, 2 and 3 keep them. So {"a":[1,"x"]} becomes {"a":{"0":"7","1":-1}} in variant 0,
  // [{"0":true,"1":1e308}] in 1, {"a":[null,18446744073709551615]} in 2 and
  // [[-9223372036854775808,["x"]]] in 3.
  if (v.is_object()) {
    json out = variant % 2 ? json::array() : json::object();
    for (const auto& [key, member] : v.items()) {
      if (variant % 2) {
        out.push_back(mangle(member, variant));
      } else {
        out[key] = mangle(member, variant);
      }
    }
    return out;
  }
  if (v.is_array()) {
    json out = json::object();
    std::size_t i = 0;
    for (const auto& element : v) out[std::to_string(i++)] = mangle(element, variant);
    // The arrays themselves stay arrays in half of the variants, with mangled elements.
    if (variant >= 2) {
      json same = json::array();
      for (const auto& element : v) same.push_back(mangle(element, variant));
      return same;
    }
    return out;
  }
  // Each variant gives a scalar another type or an extreme value: the largest unsigned and the
  // smallest signed 64-bit integer, and a double near the top of its range, where a careless
  // conversion or sum would overflow.
  switch (variant % 4) {
    case 0:
      return v.is_string() ? json(-1) : json("7");
    case 1:
      return v.is_number() ? json(true) : json(1e308);
    case 2:
      return v.is_number() ? json(nullptr) : json(18446744073709551615ULL);
    default:
      // The smallest value is written as a subtraction because 9223372036854775808 without its
      // sign doesn't fit a long long.
      return v.is_string() ? json::array({v}) : json(-9223372036854775807LL - 1);
  }
}

#ifdef MIRNSIM_PATH
// These go to the daemon's socket; the two gateway commands are asked separately because they have
// a socket of their own.
const char* const daemon_commands[] = {"show_status",   "show_peers", "show_links", "show_transports",
                                       "show_sessions", "show_tree",  "show_bloom", "show_mmp",
                                       "show_routing",  "show_cache"};

TEST(FetchFaults, WrongTypesEverywhereDrawEveryTab) {
  support::Sim sim(MIRNSIM_PATH, {"--peers", "12", "--sessions", "4"});
  std::map<std::string, json> real;
  for (const char* command : daemon_commands) real[command] = sim.query(command)["data"];
  for (const char* command : {"show_gateway", "show_mappings"})
    real[command] = sim.query_gateway(command)["data"];

  for (int variant = 0; variant < 4; ++variant) {
    SCOPED_TRACE(variant);
    const auto serve = [&](const std::string& request) {
      for (const auto& [command, data] : real) {
        // The quotes are part of the search, so a command matches only as a whole JSON string and
        // not as the start of a longer name.
        if (request.find("\"" + command + "\"") != std::string::npos) {
          return json{{"status", "ok"}, {"data", mangle(data, variant)}}.dump() + "\n";
        }
      }
      return std::string("{\"status\":\"error\"}\n");
    };
    FakeServer daemon(FakeServer::reply_to(serve));
    FakeServer gateway(FakeServer::reply_to(serve));
    Monitor monitor(daemon.path(), gateway.path());
    // One fetch brings only what its tab needs, so it takes a pass over all tabs to have every
    // answer stored before drawing.
    for (Tab tab : tab_order) monitor.fetch(tab);
    // The status is still "ok" and only the data is mangled, so these answers must be stored as
    // they are; coping with the types is left to the views.
    EXPECT_FALSE(monitor.app.status_error.has_value());
    EXPECT_TRUE(monitor.app.gateway_available());
    EXPECT_EQ(answers::stored_json(monitor.app).size(), answer_count) << "every answer is stored";
    monitor.app.expanded_transports = {0, 1, 2, 3, 4};
    expect_every_tab_draws(monitor.app);
  }
}

TEST(FetchFaults, DaemonRestartingBetweenTwoFetches) {
  support::Sim sim(MIRNSIM_PATH, {"--peers", "5"});
  Monitor monitor(sim.socket(), sim.gateway_socket());
  monitor.fetch(Tab::Peers);
  ASSERT_FALSE(monitor.app.status_error.has_value());
  const json peers = stored(monitor.app, Answer::Peers);
  // The simulated node's peers come and go, so only their presence is certain.
  ASSERT_TRUE(peers["peers"].is_array() && !peers["peers"].empty());

  // A clean exit takes the socket file away, which is why the next connect reports a missing file
  // and not a refused connection.
  ASSERT_EQ(sim.stop(), 0);
  const auto stamped = monitor.app.last_update;
  monitor.fetch(Tab::Peers);
  EXPECT_EQ(monitor.app.status_error, "connect: No such file or directory (os error 2)");
  EXPECT_EQ(stored(monitor.app, Answer::Peers), peers);
  EXPECT_EQ(monitor.app.last_update, stamped);

  sim.start();
  // The restarted simulator needs a moment before it listens; a fetch sent at once could fail for
  // that reason alone.
  ASSERT_TRUE(support::wait_until_accepts(sim.socket(), std::chrono::seconds(10)));
  monitor.fetch(Tab::Peers);
  EXPECT_FALSE(monitor.app.status_error.has_value());
  // The stamp stood still during the failed fetch and has to move again now, or the screen would
  // go on showing the data as old.
  EXPECT_GT(monitor.app.last_update, stamped);
  const json again = stored(monitor.app, Answer::Peers)["peers"];
  EXPECT_TRUE(again.is_array() && !again.empty());
  expect_every_tab_draws(monitor.app);
}

TEST(FetchFaults, MirnsimFaultModes) {
  const struct {
    const char* mode;
    std::string error;  // a prefix when it ends in ": "
  } cases[] = {
      {"close", "no response from daemon"},
      {"garbage", "invalid response JSON: "},
      {"error", "simulated failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    support::Sim sim(MIRNSIM_PATH, {"--fault", c.mode});
    Monitor monitor(sim.socket(), sim.gateway_socket());
    // The Gateway tab also depends on a second socket. With the first answer failed, nothing may
    // be stored and the gateway may not be reported as available.
    monitor.fetch(Tab::Gateway);
    ASSERT_TRUE(monitor.app.status_error.has_value());
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(monitor.app.status_error->starts_with(c.error)) << *monitor.app.status_error;
    } else {
      EXPECT_EQ(*monitor.app.status_error, c.error);
    }
    EXPECT_TRUE(answers::stored_json(monitor.app).empty());
    EXPECT_FALSE(monitor.app.gateway_available());
  }
}

TEST(FetchFaults, MirnsimSlowAnswerArrivesWithinTheTimeOut) {
  support::Sim sim(MIRNSIM_PATH, {"--fault", "slow"});
  Monitor monitor(sim.socket(), sim.gateway_socket());
  monitor.fetch(Tab::Node);
  EXPECT_FALSE(monitor.app.status_error.has_value()) << monitor.app.status_error.value_or("");
  EXPECT_TRUE(monitor.app.stored(Answer::Status));
}

TEST(FetchFaults, MirnsimHangCostsOneReadTimeOutPerFetch) {
  support::Sim sim(MIRNSIM_PATH, {"--fault", "hang"});
  Monitor monitor(sim.socket(), sim.gateway_socket());
  const auto start = Clock::now();
  monitor.fetch(Tab::Peers);
  const auto took = Clock::now() - start;
  EXPECT_EQ(monitor.app.status_error, "failed to read response: timed out");
  EXPECT_TRUE(answers::stored_json(monitor.app).empty());
  // One time-out, not one per command of the tab.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  // The read time-out is 5 seconds. The lower bound leaves a little room for timer rounding, and
  // the upper one is well under the 10 seconds that two time-outs in a row would take.
  EXPECT_LT(took, std::chrono::milliseconds(7500));
}
#endif

TEST(FetchFaults, SocketPathThatIsADirectory) {
  support::TempDir dir;
  // The path exists but is no socket, for which Linux reports a refused connection (111) instead
  // of a missing file (2).
  std::filesystem::create_directory(dir / "control.sock");
  Monitor monitor(dir / "control.sock");
  monitor.fetch(Tab::Node);
  EXPECT_EQ(monitor.app.status_error, "connect: Connection refused (os error 111)");
}

TEST(FetchFaults, SocketWithoutPermission) {
  support::TempDir tmp;
  const auto dir = tmp / "private";
  std::filesystem::create_directory(dir);
  FakeServer server(dir / "control.sock", FakeServer::reply("{\"status\":\"ok\",\"data\":{}}\n"));
  ::chmod(dir.c_str(), 0700);
  ::chmod(tmp.path().c_str(), 0755);

  // Mode 0700 on the inner directory bars other users from reaching the socket, while 0755 on the
  // outer one makes sure the refusal comes from the inner. Root passes over permission bits, so
  // the fetch has to run without privileges.
  const auto text = support::run_without_access(server.path(), [&] {
    Monitor monitor(server.path());
    monitor.fetch(Tab::Node);
    // A connection that succeeds yields "connected", so the comparison below fails with a readable
    // text.
    return monitor.app.status_error.value_or("connected");
  });
  ASSERT_TRUE(text.has_value()) << "could not drop privileges";
  EXPECT_EQ(*text, "connect: Permission denied (os error 13)");
}

}  // namespace
}  // namespace mirntop
