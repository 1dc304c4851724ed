// mirnctl metrics against the simulated node, read by the real Prometheus tools: promtool checks the
// exposition and the rules, and a node_exporter + Prometheus pair on loopback scrapes the textfile.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mirn/control.hpp"
#include "mirnctl/metrics.hpp"
#include "support/background_process.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/sim.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string promtool = "/usr/bin/promtool";
const std::string rules_file = std::string(MIRN_CONTRIB_DIR) + "/prometheus/mirn-rules.yml";
const std::string dashboard_file = std::string(MIRN_CONTRIB_DIR) + "/grafana/mirn-dashboard.json";
// The simulated node of these tests; a twin with the same arguments gives the same answers to the same
// requests, which is how the tests learn what mirnctl was told.
const std::vector<std::string> sim_args = {"--seed", "11", "--peers", "12", "--sessions", "4"};

support::ProcessResult metrics(const support::Sim& sim, std::vector<std::string> args = {}) {
  std::vector<std::string> argv = {MIRNCTL_PATH, "-s", sim.socket(), "metrics", "--gateway-socket",
                                   sim.gateway_socket()};
  argv.insert(argv.end(), args.begin(), args.end());
  return support::run_process(argv, {.timeout = 60s});
}

std::string check_metrics(const std::string& text) {
  const auto result = support::run_process({promtool, "check", "metrics"}, {.input = text});
  return result.status == 0 && result.out.empty() && result.err.empty()
             ? ""
             : "status " + std::to_string(result.status) + ": " + result.out + result.err;
}

TEST(MetricsPromtool, AcceptsTheExpositionOfALiveADownAndAPerPeerFreeNodeAndTheRules) {
  support::Sim sim(MIRNSIM_PATH, sim_args);
  const auto live = metrics(sim);
  ASSERT_EQ(live.status, 0) << live.err;
  EXPECT_EQ(live.err, "");
  EXPECT_NE(live.out.find("\nmirn_up 1\n"), std::string::npos);
  EXPECT_NE(live.out.find("\nmirn_peer_info{"), std::string::npos);
  EXPECT_EQ(check_metrics(live.out), "");

  const auto totals = metrics(sim, {"--no-per-peer"});
  ASSERT_EQ(totals.status, 0) << totals.err;
  for (const char* per_item : {"mirn_peer_", "mirn_link_info", "mirn_session_", "mirn_gateway_mapping_"}) {
    EXPECT_EQ(totals.out.find(per_item), std::string::npos) << per_item;
  }
  EXPECT_EQ(check_metrics(totals.out), "");

  sim.stop();
  const auto down = metrics(sim);
  EXPECT_EQ(down.status, 1);
  EXPECT_NE(down.out.find("\nmirn_up 0\n"), std::string::npos);
  EXPECT_EQ(check_metrics(down.out), "");

  const auto rules = support::run_process({promtool, "check", "rules", rules_file});
  EXPECT_EQ(rules.status, 0) << rules.out << rules.err;
  EXPECT_NE(rules.out.find("SUCCESS: 5 rules found"), std::string::npos) << rules.out;
}

// Prometheus' HTTP API.
class PrometheusApi {
 public:
  explicit PrometheusApi(std::uint16_t port) : port_(port) {}

  // The "data" of an answer, or null when Prometheus is not answering (yet) or refused.
  json get(const std::string& target) const {
    const auto response = support::http_get(port_, target);
    if (!response || response->status != 200) return nullptr;
    const json body = json::parse(response->body, nullptr, false);
    if (body.is_discarded() || body.value("status", "") != "success") return nullptr;
    return body["data"];
  }
  // The result vector of an instant query (an empty array when there is no data or no answer).
  json query(const std::string& expr) const {
    const json data = get("/api/v1/query?query=" + support::url_encode(expr));
    return data.is_object() && data["result"].is_array() ? data["result"] : json::array();
  }
  // The value of a query that gives one series.
  std::optional<double> value(const std::string& expr) const {
    const json result = query(expr);
    if (result.size() != 1) return std::nullopt;
    return std::stod(result[0]["value"][1].get<std::string>());
  }
  // Polls until `done` holds for the query's value, or `limit` passes.
  template <class Done>
  std::optional<double> wait_for(const std::string& expr, Done done, std::chrono::seconds limit = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<double> v;
    while (std::chrono::steady_clock::now() < deadline) {
      v = value(expr);
      if (v && done(*v)) return v;
      std::this_thread::sleep_for(200ms);
    }
    return v;
  }

 private:
  std::uint16_t port_;
};

// Sends the same requests as one `mirnctl metrics` to the twin and keeps its payloads by command.
std::map<std::string, json> replay(const support::Sim& twin) {
  std::map<std::string, json> answers;
  for (const auto command : mirnctl::metrics::daemon_commands) {
    answers[std::string(command)] = twin.query(command)["data"];
  }
  for (const auto command : mirnctl::metrics::gateway_commands) {
    answers[std::string(command)] = twin.query_gateway(command)["data"];
  }
  return answers;
}

// The dashboard's queries as Prometheus runs them: Grafana's variables filled in, the node picker's
// label_values() as the series it reads.
std::vector<std::string> dashboard_queries() {
  std::ifstream in(dashboard_file);
  const json dashboard = json::parse(in);
  const auto fill = [](std::string expr) {
    for (const auto& [variable, value] : {std::pair{std::string("$instance"), std::string(".+")},
                                          std::pair{std::string("$__rate_interval"), std::string("1m")}}) {
      for (auto at = expr.find(variable); at != std::string::npos; at = expr.find(variable)) {
        expr.replace(at, variable.size(), value);
      }
    }
    return expr;
  };
  std::vector<std::string> queries;
  for (const auto& panel : dashboard["panels"]) {
    for (const auto& target : panel["targets"]) queries.push_back(fill(target["expr"]));
  }
  for (const auto& variable : dashboard["templating"]["list"]) {
    if (variable["type"] != "query") continue;
    const std::string query = variable["query"]["query"];
    const auto open = query.find('(');
    const auto comma = query.find(',');
    if (query.starts_with("label_values(") && comma != std::string::npos) {
      queries.push_back(query.substr(open + 1, comma - open - 1));
    } else {
      ADD_FAILURE() << "a variable query the test does not know: " << query;
    }
  }
  return queries;
}

// An alert's expression compares a series with a threshold; with `bool` the comparison gives 0 or 1
// for every series instead of dropping those below the threshold, so it returns data on a healthy node.
std::string with_bool(const std::string& expr) {
  std::size_t at = std::string::npos;
  std::size_t length = 0;
  for (const std::string op : {" == ", " != ", " >= ", " <= ", " > ", " < "}) {
    const auto found = expr.rfind(op);
    if (found != std::string::npos && (at == std::string::npos || found > at)) at = found, length = op.size();
  }
  if (at == std::string::npos) return expr;
  return expr.substr(0, at + length) + "bool " + expr.substr(at + length);
}

TEST(MetricsPrometheus, NodeExporterAndPrometheusReadTheTextfile) {
  support::Sim sim(MIRNSIM_PATH, sim_args);
  support::Sim twin(MIRNSIM_PATH, sim_args);
  support::TempDir dir;
  const auto textfile_dir = dir / "textfile";
  std::filesystem::create_directory(textfile_dir);
  const auto textfile = textfile_dir / "mirn.prom";

  const auto first = metrics(sim, {"--textfile", textfile});
  ASSERT_EQ(first.status, 0) << first.err;
  const auto before = replay(twin);

  const std::uint16_t exporter_port = support::free_loopback_port();
  support::BackgroundProcess exporter({"/usr/bin/prometheus-node-exporter", "--collector.disable-defaults",
                                       "--collector.textfile", "--collector.textfile.directory=" + textfile_dir.native(),
                                       "--web.listen-address=127.0.0.1:" + std::to_string(exporter_port)},
                                      dir.path());
  const std::uint16_t prometheus_port = support::free_loopback_port();
  {
    std::ofstream config(dir / "prometheus.yml");
    config << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
           << "rule_files:\n  - " << rules_file << "\n"
           << "scrape_configs:\n  - job_name: node\n    static_configs:\n      - targets: ['127.0.0.1:"
           << exporter_port << "']\n";
  }
  support::BackgroundProcess prometheus({"/usr/bin/prometheus", "--config.file=" + (dir / "prometheus.yml").native(),
                                         "--storage.tsdb.path=" + (dir / "data").native(),
                                         "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port)},
                                        dir.path());
  const PrometheusApi api(prometheus_port);
  const auto logs = [&] { return "node_exporter:\n" + exporter.errors() + "\nprometheus:\n" + prometheus.errors(); };

  ASSERT_EQ(api.wait_for("mirn_up", [](double v) { return v == 1; }, 60s), 1.0) << logs();
  EXPECT_EQ(api.value("node_textfile_scrape_error"), 0.0) << logs();

  // A second scrape of the node; Prometheus has it once the counters show the twin's new values.
  const auto second = metrics(sim, {"--textfile", textfile});
  ASSERT_EQ(second.status, 0) << second.err;
  const auto after = replay(twin);
  const json& routing = after.at("show_routing");
  const double delivered = routing["forwarding"]["delivered_packets"].get<double>();
  ASSERT_EQ(api.wait_for("mirn_routing_packets_total{flow=\"delivered\"}", [&](double v) { return v == delivered; }),
            delivered)
      << logs();

  // The node's counts and one peer by its npub, as the node answered.
  EXPECT_EQ(api.value("mirn_peers"), after.at("show_status")["peer_count"].get<double>());
  EXPECT_EQ(api.value("count(mirn_peer_info)"), static_cast<double>(after.at("show_peers")["peers"].size()));
  const json& peer = after.at("show_peers")["peers"].back();
  const std::string npub = peer["npub"];
  EXPECT_EQ(api.value("mirn_peer_receive_bytes_total{npub=\"" + npub + "\"}"),
            peer["stats"]["bytes_recv"].get<double>());
  const auto srtt = api.value("mirn_peer_srtt_seconds{npub=\"" + npub + "\"}");
  ASSERT_TRUE(srtt);
  EXPECT_NEAR(*srtt, peer["mmp"]["srtt_ms"].get<double>() / 1000, 1e-12);
  const json info = api.query("mirn_peer_info{npub=\"" + npub + "\"}");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0]["metric"]["name"], peer["display_name"]);
  EXPECT_EQ(info[0]["metric"]["link_id"], std::to_string(peer["link_id"].get<std::uint64_t>()));

  // A counter's rate: the two scrapes' values are the twin's, and the rate is the growth between them.
  const double grown = delivered - before.at("show_routing")["forwarding"]["delivered_packets"].get<double>();
  ASSERT_GT(grown, 0);
  const std::string series = "mirn_routing_packets_total{flow=\"delivered\"}";
  EXPECT_EQ(api.value("max_over_time(" + series + "[1m]) - min_over_time(" + series + "[1m])"), grown);
  const auto rate = api.value("rate(" + series + "[1m])");
  ASSERT_TRUE(rate);
  EXPECT_GT(*rate, 0);

  // Every query of the dashboard and of the rules gives data on this node.
  for (const auto& query : dashboard_queries()) {
    EXPECT_FALSE(api.query(query).empty()) << "dashboard query without data: " << query;
  }
  json groups;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::vector<std::string> unhealthy{"(not read yet)"};
  while (!unhealthy.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    groups = api.get("/api/v1/rules")["groups"];
    unhealthy.clear();
    for (const auto& group : groups) {
      for (const auto& rule : group["rules"]) {
        if (rule["health"] != "ok") unhealthy.push_back(rule["name"].get<std::string>() + ": " + rule.dump());
      }
    }
  }
  EXPECT_EQ(unhealthy, std::vector<std::string>{});
  std::vector<std::string> alerts;
  for (const auto& group : groups) {
    for (const auto& rule : group["rules"]) {
      alerts.push_back(rule["name"]);
      const std::string expr = with_bool(rule["query"]);
      const json result = api.query(expr);
      EXPECT_FALSE(result.empty()) << rule["name"] << ": " << expr;
      // The simulated node has its parent, a small gateway pool and fresh metrics.
      if (rule["name"] != "MirnPeerLossHigh") {
        for (const auto& r : result) EXPECT_EQ(r["value"][1], "0") << rule["name"] << ": " << r.dump();
      }
    }
  }
  EXPECT_EQ(alerts, (std::vector<std::string>{"MirnDaemonDown", "MirnMetricsStale", "MirnPeerLossHigh",
                                              "MirnNoTreeParent", "MirnGatewayPoolNearlyFull"}));

  // The daemon goes away: the timer's next run still writes a valid file, and the alert starts.
  sim.stop();
  const auto down = metrics(sim, {"--textfile", textfile});
  EXPECT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(api.wait_for("mirn_up", [](double v) { return v == 0; }), 0.0) << logs();
  EXPECT_EQ(api.value("node_textfile_scrape_error"), 0.0);
  EXPECT_EQ(api.wait_for("count(ALERTS{alertname=\"MirnDaemonDown\",alertstate=\"pending\"})",
                         [](double v) { return v == 1; }),
            1.0);
  EXPECT_TRUE(api.query("mirn_peers").empty()) << "no stale node series once the daemon is down";
}

}  // namespace
