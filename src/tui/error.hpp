#pragma once

#include <string>

namespace tui {

// A failed system call, shown as the operating system's text: "Inappropriate ioctl for device (os error 25)".
struct IoError {
  int code = 0;
  std::string message() const;
  friend bool operator==(const IoError&, const IoError&) = default;
};

IoError last_io_error();

}  // namespace tui
