#include "tui/error.hpp"

#include <cerrno>
#include <cstring>

namespace tui {

std::string IoError::message() const {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

IoError last_io_error() {
  return IoError{errno};
}

}  // namespace tui
