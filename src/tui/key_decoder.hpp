#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/input.hpp"

namespace tui {

// Turns the bytes a terminal sends in raw mode into key events. Each call to feed() is one read: an ESC
// that ends a read is the Esc key, while an escape sequence cut off by the end of a read waits for the
// next read (or for flush(), once patience() has passed without more bytes). Sequences that mean nothing
// known are dropped, and so are mouse reports and bracketed pastes, whole.
//
// ESC before an escape sequence (ESC ESC [ B, as terminals send Alt with a key when Meta sends Escape) is
// that key with ALT: the terminal sends those bytes at once for one key, and reading them as Esc and a key
// would run whatever Esc does for a key that never asked for it.
class KeyDecoder {
 public:
  std::vector<KeyEvent> feed(std::string_view bytes);
  void feed(std::string_view bytes, std::vector<KeyEvent>& out);
  // No more bytes are coming for what is pending: a lone ESC (or ESC with "[" or "O") is Esc and that
  // character, a cut-off sequence is dropped, and an unfinished paste ends.
  void flush(std::vector<KeyEvent>& out);
  // Bytes of an unfinished sequence or paste kept for the next read.
  bool has_pending() const { return !pending_.empty() || in_paste_; }
  // How long to wait for more bytes before flush(); nullopt when nothing is pending.
  std::optional<std::chrono::milliseconds> patience() const;

 private:
  std::string pending_;
  bool in_paste_ = false;
};

}  // namespace tui
