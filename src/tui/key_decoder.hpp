#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/input.hpp"

namespace tui {

// Turns the bytes a terminal sends in raw mode into key events. Each call to feed() is one read: an ESC
// that ends a read is the Esc key, while an escape sequence cut off by the end of a read waits for the
// next read. Sequences that mean nothing known are dropped.
class KeyDecoder {
 public:
  std::vector<KeyEvent> feed(std::string_view bytes);
  void feed(std::string_view bytes, std::vector<KeyEvent>& out);
  // Bytes of an unfinished sequence kept for the next read.
  bool has_pending() const { return !pending_.empty(); }
  // The pending bytes are an ESC alone (possibly the Esc key, possibly the start of a sequence).
  bool pending_is_lone_escape() const { return pending_ == "\x1b"; }

 private:
  std::string pending_;
};

}  // namespace tui
