/*
 * Turns a request line into one JSON answer line, or into a fixed reply when a fault that answers
 * that way is set. A good request takes the lock, moves the world on by one step and is then
 * looked up in the command table of the socket it came in on. Show commands write their text
 * straight from the world and pass it on in pieces, while connect and disconnect change the world
 * and answer with a small document. The step comes first, so an answer shows the world after it.
 */
#include "mirnsim/simulator.hpp"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "mirn/json_text.hpp"
#include "mirnsim/payloads.hpp"

namespace mirnsim {
namespace {

using nlohmann::json;

std::string error_answer(std::string_view message) {
  std::string out = mirn::json_text::compact(json{{"status", "error"}, {"message", message}});
  out += '\n';
  return out;
}

std::string ok_answer(const json& data) {
  std::string out = mirn::json_text::compact(json{{"status", "ok"}, {"data", data}});
  out += '\n';
  return out;
}

std::uint64_t wall_clock_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// A string member of the request's "params", or nothing.
const std::string* string_param(const json& request, const char* key) {
  // The result points into the request itself and is valid only as long as that document. Missing
  // params, params that are not an object and a value of another type all give null.
  const auto params = request.find("params");
  if (params == request.end() || !params->is_object()) return nullptr;
  const auto value = params->find(key);
  if (value == params->end() || !value->is_string()) return nullptr;
  return value->get_ptr<const std::string*>();
}

using Builder = void (*)(std::string&, const payloads::Context&);

Builder daemon_builder(std::string_view command) {
  if (command == "show_status") return payloads::show_status;
  if (command == "show_peers") return payloads::show_peers;
  if (command == "show_links") return payloads::show_links;
  if (command == "show_tree") return payloads::show_tree;
  if (command == "show_sessions") return payloads::show_sessions;
  if (command == "show_bloom") return payloads::show_bloom;
  if (command == "show_mmp") return payloads::show_mmp;
  if (command == "show_cache") return payloads::show_cache;
  if (command == "show_connections") return payloads::show_connections;
  if (command == "show_transports") return payloads::show_transports;
  if (command == "show_routing") return payloads::show_routing;
  return nullptr;
}

Builder gateway_builder(std::string_view command) {
  if (command == "show_gateway") return payloads::show_gateway;
  if (command == "show_mappings") return payloads::show_mappings;
  return nullptr;
}

}  // namespace

Simulator::Simulator(World world, Fault fault, std::string control_socket, Pace pace)
    : world_(std::move(world)),
      fault_(fault),
      control_socket_(std::move(control_socket)),
      pace_(pace),
      stepped_(std::chrono::steady_clock::now()) {}

void Simulator::answer(Service service, std::string_view request, const Send& send) {
  // These two faults answer before parsing and locking, so they do not move the world's time.
  if (fault_ == Fault::Error) return send(error_answer(error_message));
  if (fault_ == Fault::Garbage) return send(garbage_answer);

  auto parsed = mirn::json_text::parse(request);
  if (!parsed) return send(error_answer("invalid request: " + parsed.error()));
  const auto command = parsed->is_object() ? parsed->find("command") : parsed->end();
  if (!parsed->is_object() || command == parsed->end() || !command->is_string()) {
    return send(error_answer("invalid request: no command"));
  }
  // Taken after parsing, so a malformed line costs no step, and held until the last piece is sent,
  // because the builders read the world as they write. `send` must therefore not call back into
  // answer.
  const std::lock_guard lock(mutex_);
  if (pace_ == Pace::WallClock) {
    // Only the whole milliseconds taken are added to stepped_, so the rest counts towards the next
    // request: at 1.6, 3.2 and 4.8 ms after the start the steps are 1, 2 and 1 ms, which loses
    // less than a millisecond in all.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stepped_);
    stepped_ += elapsed;
    world_.step(static_cast<std::uint64_t>(elapsed.count()));
  } else {
    world_.step();
  }
  answer_command(service, command->get<std::string>(), *parsed, send);
}

void Simulator::answer_command(Service service, const std::string& command, const json& request,
                               const Send& send) {
  const Builder builder = service == Service::Daemon ? daemon_builder(command) : gateway_builder(command);
  if (builder != nullptr) {
    // Clearing the text after sending keeps the pieces disjoint; the last send carries what is
    // left and the closing brace.
    auto spill = [&](std::string& text) {
      send(text);
      text.clear();
    };
    const payloads::Context context{world_, wall_clock_ms(), control_socket_, spill};
    // Written by hand around the builder's output, with data before status to keep the keys
    // sorted.
    std::string text = "{\"data\":";
    builder(text, context);
    text += ",\"status\":\"ok\"}\n";
    return send(text);
  }
  if (service == Service::Daemon && command == "connect") {
    const std::string* npub = string_param(request, "npub");
    const std::string* address = string_param(request, "address");
    const std::string* transport = string_param(request, "transport");
    if (npub == nullptr || address == nullptr || transport == nullptr) {
      return send(error_answer("connect needs the string parameters address, npub and transport"));
    }
    // Success means only that the attempt began: the peer appears in the third step after this
    // one.
    auto pending = world_.connect(*npub, *transport, *address);
    if (!pending) return send(error_answer(pending.error()));
    return send(ok_answer(json{{"npub", pending->id.npub},
                               {"transport", pending->transport},
                               {"address", pending->address},
                               {"link_id", pending->link_id},
                               {"state", "connecting"}}));
  }
  if (service == Service::Daemon && command == "disconnect") {
    const std::string* npub = string_param(request, "npub");
    if (npub == nullptr) return send(error_answer("disconnect needs the string parameter npub"));
    auto done = world_.disconnect(*npub);
    if (!done) return send(error_answer(done.error()));
    return send(ok_answer(json{{"npub", *npub}, {"state", "disconnected"}}));
  }
  send(error_answer("unknown command '" + command + "'"));
}

}  // namespace mirnsim
