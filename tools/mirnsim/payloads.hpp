#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "mirnsim/world.hpp"

// The "data" of each answer, written as compact JSON with sorted keys. Lists are written element
// by element straight into the text, and the text is handed on in pieces as it grows, so an
// answer with a hundred thousand peers starts flowing at once and never exists as a document.
namespace mirnsim::payloads {

struct Context {
  const World& world;
  std::uint64_t wall_ms;       // Unix time of the answer: virtual times are shown relative to it
  std::string control_socket;  // the path this daemon listens on
  // Takes the text written so far (and clears it) once it is large; may be empty.
  std::function<void(std::string&)> spill;
};

void show_status(std::string& out, const Context& c);
void show_peers(std::string& out, const Context& c);
void show_links(std::string& out, const Context& c);
void show_tree(std::string& out, const Context& c);
void show_sessions(std::string& out, const Context& c);
void show_bloom(std::string& out, const Context& c);
void show_mmp(std::string& out, const Context& c);
void show_cache(std::string& out, const Context& c);
void show_connections(std::string& out, const Context& c);
void show_transports(std::string& out, const Context& c);
void show_routing(std::string& out, const Context& c);
void show_gateway(std::string& out, const Context& c);
void show_mappings(std::string& out, const Context& c);

}  // namespace mirnsim::payloads
