#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// A terminal emulator nobody here wrote: xterm.js (@xterm/headless, installed by scripts/install-deps
// into tests/emulator), run by node on a terminal's output.
namespace e2e {

// tests/emulator, where screen.js and its node_modules are.
const std::filesystem::path& emulator_dir();
// node (or nodejs) on PATH.
std::optional<std::filesystem::path> find_node();
// What xterm.js shows after `bytes` on a terminal of that size: its rows of cells as screen.js prints
// them; null (and a test failure) when the emulator fails.
nlohmann::json emulate(const std::filesystem::path& node, const std::string& bytes, int width, int height);

}  // namespace e2e
