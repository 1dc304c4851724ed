/*
 * Looks for node on PATH and runs screen.js with it on terminal output saved to a temporary file,
 * handing back the JSON the script prints.
 */
#include "e2e/xterm_emulator.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace e2e {

namespace fs = std::filesystem;

const fs::path& emulator_dir() {
  static const fs::path dir = fs::path(MIRN_VECTORS_DIR).parent_path() / "emulator";
  return dir;
}

std::optional<fs::path> find_node() {
  const char* path = std::getenv("PATH");
  for (const char* name : {"node", "nodejs"}) {
    // An unset PATH reads as no directories; "node" is tried in all of them before "nodejs".
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      // An empty PATH entry means the current directory.
      const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return std::nullopt;
}

nlohmann::json emulate(const fs::path& node, const std::string& bytes, int width, int height) {
  support::TempDir dir;
  const fs::path file = dir / "output";
  // The unnamed stream closes at the end of this statement, so the bytes are on file before node
  // starts.
  std::ofstream(file, std::ios::binary) << bytes;
  const auto r = support::run_process({node.string(), (emulator_dir() / "screen.js").string(),
                                       std::to_string(width), std::to_string(height), file.string()});
  if (r.status != 0) {
    ADD_FAILURE() << "the emulator failed: " << r.err;
    return nlohmann::json();
  }
  return nlohmann::json::parse(r.out);
}

}  // namespace e2e
