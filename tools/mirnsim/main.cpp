// mirnsim: a simulated MIRN node daemon and gateway service for demos and end-to-end tests.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "mirnsim/fault.hpp"
#include "mirnsim/server.hpp"
#include "mirnsim/simulator.hpp"
#include "mirnsim/world.hpp"

namespace {

constexpr std::size_t huge_list_size = 100'000;

void complain(const std::string& text) {
  std::fprintf(stderr, "mirnsim: %s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulated MIRN node daemon and gateway service", "mirnsim"};
  std::string socket, gateway_socket, fault_name = "none";
  std::optional<std::size_t> peers, sessions;
  std::uint64_t seed = 1;
  std::uint64_t restart_every = 0;
  bool no_gateway = false;
  bool wall_clock = false;
  app.add_option("--socket", socket, "Daemon control socket to listen on")->required();
  app.add_option("--gateway-socket", gateway_socket, "Gateway control socket to listen on")->required();
  app.add_option("--peers", peers, "Number of peers (default 8)");
  app.add_option("--sessions", sessions, "Number of end-to-end sessions (default 6)");
  app.add_option("--seed", seed, "Seed of the simulation (default 1)");
  app.add_option("--fault", fault_name, std::string("Misbehave on purpose: ") + mirnsim::fault_names);
  app.add_option(
      "--restart-every", restart_every,
      "Restart the simulated daemon after every N requests: counters and uptime start again from 0");
  app.add_flag("--wall-clock", wall_clock,
               "Let the node's time follow the wall clock (by default every request is half a second of it)");
  app.add_flag("--no-gateway", no_gateway, "Start with the gateway socket closed (SIGUSR1 opens it)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help on request is a success; every other command-line error ends with status 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  const auto fault = mirnsim::parse_fault(fault_name);
  if (!fault) {
    complain("unknown fault mode '" + fault_name + "': expected " + mirnsim::fault_names);
    return 2;
  }

  mirnsim::WorldSize size;
  const bool huge = *fault == mirnsim::Fault::Huge;
  size.peers = peers.value_or(huge ? huge_list_size : size.peers);
  size.sessions = sessions.value_or(size.sessions);

  // Signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  mirnsim::World world(seed, size);
  world.restart_every(restart_every);
  mirnsim::Simulator simulator(std::move(world), *fault, socket,
                               wall_clock ? mirnsim::Pace::WallClock : mirnsim::Pace::PerRequest);
  mirnsim::Listener daemon(socket, mirnsim::Service::Daemon, simulator);
  mirnsim::Listener gateway(gateway_socket, mirnsim::Service::Gateway, simulator);
  if (auto started = daemon.start(); !started) {
    complain(started.error());
    return 1;
  }
  if (!no_gateway) {
    if (auto started = gateway.start(); !started) {
      complain(started.error());
      daemon.stop();
      return 1;
    }
  }

  // SIGUSR1 closes or reopens the gateway socket, SIGUSR2 the daemon socket; the simulated state
  // carries on across both. SIGINT, SIGTERM and SIGHUP end the program.
  while (true) {
    int received = 0;
    if (sigwait(&signals, &received) != 0) continue;
    if (received == SIGUSR1 || received == SIGUSR2) {
      mirnsim::Listener& listener = received == SIGUSR1 ? gateway : daemon;
      if (listener.running()) {
        listener.stop();
      } else if (auto started = listener.start(); !started) {
        complain(started.error());
      }
      continue;
    }
    break;
  }
  daemon.stop();
  gateway.stop();
  // Connections may still be served on their own threads; leave without tearing down what they use.
  std::fflush(stderr);
  ::_exit(0);
}
