/*
 * Maps a stored answer to its command by using the enum value as a table index, so the table must
 * follow Answer's order; out-of-range values give an empty view.
 */
#include "mirntop/tab.hpp"

#include <array>

namespace mirntop {
namespace {

constexpr std::array<std::string_view, answer_count> commands{
    "show_status", "show_peers", "show_links",   "show_sessions", "show_tree",    "show_bloom",
    "show_mmp",    "show_cache", "show_transports", "show_routing", "show_gateway", "show_mappings",
};

}  // namespace

std::string_view command_of(Answer answer) {
  const auto index = static_cast<std::size_t>(answer);
  return index < commands.size() ? commands[index] : std::string_view();
}

}  // namespace mirntop
