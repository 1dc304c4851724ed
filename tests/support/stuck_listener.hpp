#pragma once

#include <filesystem>
#include <memory>

#include "support/temp_dir.hpp"

namespace support {

// A Unix-socket listener that never accepts, with its backlog already full: a connect to it waits
// until the client gives up, as with a wedged daemon.
class StuckListener {
 public:
  StuckListener();
  StuckListener(const StuckListener&) = delete;
  StuckListener& operator=(const StuckListener&) = delete;
  ~StuckListener();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path path_;
  int listen_fd_ = -1;
  int queued_fd_ = -1;  // the connection that fills the backlog
};

}  // namespace support
