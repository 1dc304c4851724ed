#pragma once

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

class Simulator {
 public:
  Simulator(World world, Fault fault, std::string control_socket);

  // The complete answer line, line feed included, for one request line. Safe to call from
  // several threads; requests are served one after the other.
  std::string answer(Service service, std::string_view request);

  Fault fault() const { return fault_; }

 private:
  std::string answer_command(Service service, const std::string& command, const nlohmann::json& request);

  std::mutex mutex_;
  World world_;
  Fault fault_;
  std::string control_socket_;
};

}  // namespace mirnsim
