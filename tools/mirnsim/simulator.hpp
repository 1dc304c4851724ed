#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mirnsim/fault.hpp"
#include "mirnsim/world.hpp"

// Turns request lines into answer lines for either socket, one request at a time, stepping the
// world once per request.
namespace mirnsim {

enum class Service { Daemon, Gateway };

// How much of the node's time a request takes: always the same (so the answers depend on the
// requests alone), or the wall-clock time since the one before (so rates read against a monitor's own
// clock are the node's).
enum class Pace { PerRequest, WallClock };

class Simulator {
 public:
  Simulator(World world, Fault fault, std::string control_socket, Pace pace = Pace::PerRequest);

  // Hands the answer line for one request line, line feed included, to `send`: in one piece, or
  // in several when it is large. Safe to call from several threads; requests are served one
  // after the other.
  using Send = std::function<void(std::string_view)>;
  void answer(Service service, std::string_view request, const Send& send);

  Fault fault() const { return fault_; }

 private:
  void answer_command(Service service, const std::string& command, const nlohmann::json& request,
                      const Send& send);

  std::mutex mutex_;
  World world_;
  Fault fault_;
  std::string control_socket_;
  Pace pace_;
  // Wall-clock pace: when the last step ended, to the whole millisecond taken.
  std::chrono::steady_clock::time_point stepped_;
};

}  // namespace mirnsim
