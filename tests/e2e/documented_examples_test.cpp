// The example commands of the README and of the man pages' EXAMPLES, taken from the files and run against
// a simulated node: each ends with status 0, and mirntop shows the node's data. Commands that need root, a
// machine that is not there, or that install something are named below with the reason.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/tmux_session.hpp"
#include "support/process.hpp"
#include "support/sim.hpp"

#if defined(MIRNCTL_PATH) && defined(MIRNTOP_PATH) && defined(MIRNSIM_PATH)
namespace {

using namespace std::chrono_literals;

const std::filesystem::path source_dir = std::filesystem::path(MIRN_CONTRIB_DIR).parent_path();

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string trimmed(std::string s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  s.erase(0, first);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// The command lines of the shell blocks of a document: in a Markdown file the ```sh blocks and the plain
// ``` blocks, in a man page the blocks of its EXAMPLES section. Comments after the command, synopsis
// lines (with placeholders such as FILE or [-s SOCKET]) and blank lines are left out.
std::vector<std::string> example_commands(const std::string& text, bool examples_section_only) {
  static const std::regex synopsis(R"(\[[-A-Z]| [A-Z][A-Z]+\b)");
  std::istringstream in(text);
  std::string line;
  bool in_examples = !examples_section_only;
  bool in_block = false;
  bool shell = false;
  std::vector<std::string> commands;
  while (std::getline(in, line)) {
    const std::string bare = trimmed(line);
    if (examples_section_only && !in_block && bare.starts_with("# ")) in_examples = bare == "# EXAMPLES";
    if (bare.starts_with("```")) {
      in_block = !in_block;
      const std::string kind = bare.substr(3);
      shell = in_block && (kind.empty() || kind == "sh");
      continue;
    }
    if (!in_block || !shell || !in_examples) continue;
    std::string command = bare;
    if (const auto comment = command.find("  #"); comment != std::string::npos)
      command = trimmed(command.substr(0, comment));
    if (command.empty() || command.starts_with("#") || std::regex_search(command, synopsis)) continue;
    commands.push_back(command);
  }
  return commands;
}

// Commands not run, each with the reason.
const std::map<std::string, std::string>& skipped() {
  static const std::map<std::string, std::string> reasons = {
      {"make demo", "builds the tree and opens the demo: the tree under test is built already"},
      {"make test", "runs this test suite"},
      {"make install", "installs into the system"},
      {"make uninstall", "removes an installation from the system"},
      {"make deb", "builds the package (the packaging tests do)"},
      {"build/release/mirnsim --socket /tmp/sim.sock --gateway-socket /tmp/gw.sock &",
       "the test starts this mirnsim itself, on private sockets"},
      {"kill %1", "ends that background mirnsim, which the test stops itself"},
      {"curl -s localhost:9100/metrics | grep -E '^mirn_(up|peers) '", "needs a running node_exporter"},
      {"journalctl -u mirn-metrics.service", "needs the installed systemd unit"},
      {"promtool check config /etc/prometheus/prometheus.yml && sudo systemctl reload prometheus",
       "needs an installed Prometheus, and root"},
      {"mirnctl -H ssh://ops@node1.example.org show peers", "needs the machine node1.example.org"},
      {"MIRN_HOST=ssh://edge3/srv/mirn/control.sock mirnctl show status", "needs the machine edge3"},
      {"mirnctl connect gw1 192.168.1.1:2121 udp", "needs gw1 in the machine's /etc/mirn/hosts"},
      {"mirnctl disconnect gw1", "needs gw1 in the machine's /etc/mirn/hosts"},
      {"mirnctl keygen", "writes the identity into /etc/mirn (root)"},
      {"mirnctl metrics --textfile /var/lib/mirn-metrics/mirn.prom",
       "writes into the metrics service's directory (root)"},
      {"mirnctl record node.rec --interval 5 --duration 24h --record-max 512M", "records for a day"},
      {"mirnctl replay node.rec --at 14:05 show peers", "needs a recording that reaches 14:05"},
      {"mirnctl hosts check", "reads the machine's /etc/mirn/hosts"},
  };
  return reasons;
}

bool needs_root(const std::string& command) {
  return command.starts_with("sudo ");
}

// The command with the document's socket paths turned into the simulated node's and the programs into
// those of the tree under test.
std::string rewritten(std::string command, const support::Sim& sim) {
  const std::string programs = std::filesystem::path(MIRNCTL_PATH).parent_path().string() + "/";
  const std::pair<std::string, std::string> paths[] = {
      {"build/release/", programs},
      {"/tmp/sim.sock", sim.socket().string()},
      {"/tmp/gw.sock", sim.gateway_socket().string()},
      {"/srv/mirn/control.sock", sim.socket().string()},
      {"/srv/mirn/gateway.sock", sim.gateway_socket().string()},
  };
  for (const auto& [from, to] : paths) {
    for (auto at = command.find(from); at != std::string::npos; at = command.find(from, at + to.size())) {
      command.replace(at, from.size(), to);
    }
  }
  return command;
}

struct Example {
  std::string document;
  std::string command;
};

std::vector<Example> all_examples() {
  std::vector<Example> out;
  for (const std::string& c : example_commands(read_text(source_dir / "README.md"), false))
    out.push_back({"README.md", c});
  for (const char* page : {"man/mirnctl.1.scd", "man/mirntop.1.scd"}) {
    for (const std::string& c : example_commands(read_text(source_dir / page), true))
      out.push_back({page, c});
  }
  return out;
}

TEST(DocumentedExamples, ReaderTakesCommandsAndLeavesSynopsesAndComments) {
  const std::string readme =
      "text\n```sh\nmake demo    # a comment\n\nmirnctl show status\n```\n```\nmirnctl show [-c] VIEW\n"
      "mirnctl replay FILE --at TIME\n```\n```toml\nrefresh = 1\n```\n  ```sh\n  sudo cp a b\n  ```\n";
  EXPECT_EQ(example_commands(readme, false),
            (std::vector<std::string>{"make demo", "mirnctl show status", "sudo cp a b"}));
  const std::string page = "# KEYS\n```\nnot this\n```\n# EXAMPLES\n\n```\nmirntop -r 1\n```\n# SEE ALSO\n";
  EXPECT_EQ(example_commands(page, true), std::vector<std::string>{"mirntop -r 1"});
}

TEST(DocumentedExamples, EveryExampleCommandRunsOnTheSimulatedNode) {
  const std::vector<Example> examples = all_examples();
  ASSERT_FALSE(examples.empty());
  support::Sim sim(MIRNSIM_PATH);
  const std::string programs = std::filesystem::path(MIRNCTL_PATH).parent_path().string();
  // The node of commands that name no socket: as if it were the machine's own. The gateway of those
  // commands is found the way a user's is, under XDG_RUNTIME_DIR (when /run/mirn is absent).
  const std::filesystem::path runtime_dir = sim.socket().parent_path() / "xdg";
  std::filesystem::create_directories(runtime_dir / "mirn");
  std::filesystem::create_symlink(sim.socket(), runtime_dir / "mirn/control.sock");
  std::filesystem::create_symlink(sim.gateway_socket(), runtime_dir / "mirn/gateway.sock");
  const std::string environment = "MIRN_HOST=unix://" + sim.socket().string() +
                                  " XDG_RUNTIME_DIR=" + runtime_dir.string() + " PATH=" + programs + ":$PATH ";
  for (const Example& e : examples) {
    SCOPED_TRACE(e.document + ": " + e.command);
    if (skipped().contains(e.command)) {
      std::cout << "skipped (" << skipped().at(e.command) << "): " << e.command << "\n";
      continue;
    }
    if (needs_root(e.command)) {
      std::cout << "skipped (needs root): " << e.command << "\n";
      continue;
    }
    const std::string command = rewritten(e.command, sim);
    std::cout << "run: " << e.command << "\n";
    if (command.find("mirntop") != std::string::npos) {
      // Full-screen: it runs in a terminal and must show the node, connected and with data.
      e2e::TmuxSession top("/bin/sh", {"-c", environment + "exec " + command}, 120, 40);
      EXPECT_TRUE(top.shows(" Connected ")) << top.screen();
      const std::string npub = sim.query("show_status").at("data").at("npub").get<std::string>();
      EXPECT_TRUE(top.shows(npub.substr(0, 20))) << top.screen();
      top.keys({"q"});
      EXPECT_EQ(top.exit_status(), 0) << top.screen();
      continue;
    }
    const auto result =
        support::run_process({"/bin/bash", "-o", "pipefail", "-c", environment + command}, {.timeout = 60s});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(result.out.empty()) << "an example that prints nothing";
  }
}

}  // namespace
#endif
