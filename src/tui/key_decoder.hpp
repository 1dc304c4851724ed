#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/input.hpp"

namespace tui {

// Turns the bytes a terminal sends in raw mode into key and mouse events. Each call to feed() is one read:
// an ESC that ends a read is the Esc key, while an escape sequence cut off by the end of a read (a mouse
// report too) waits for the next read (or for flush(), once patience() has passed without more bytes).
// Sequences that mean nothing known are dropped, and so are legacy (X10, 1005, 1015) mouse reports, whole.
// Mouse reports in the SGR form (1006) become MouseEvents. A bracketed paste (ESC [ 200 ~ ... ESC [ 201 ~)
// becomes one PasteEvent holding the bytes between the markers (at most max_paste_bytes of them): nothing
// pasted ever turns into keys.
//
// ESC with what follows it in the same read:
// - ESC ESC is one Esc key (both bytes taken); ESC ESC ESC is Esc, then Esc again (the last ends the read).
// - ESC before an escape sequence (ESC ESC [ B, as terminals send Alt with a key when Meta sends Escape) is
//   that key with ALT: the terminal sends those bytes at once for one key, and reading them as Esc and a key
//   would run whatever Esc does for a key that never asked for it. Before a mouse report it is Esc and the
//   report.
// - ESC TAB is BackTab with SHIFT (the Linux console's Shift+Tab).
// - ESC and any other key is that key with ALT (ESC j is Alt+j). A user who presses Esc and then j quickly
//   enough for both to come in one read gets Alt+j too: a program whose Alt+j means nothing can take it as
//   Esc followed by j.
class KeyDecoder {
 public:
  // The most of one paste a PasteEvent holds; the rest is dropped.
  static constexpr std::size_t max_paste_bytes = 1 << 20;

  std::vector<Event> feed(std::string_view bytes);
  void feed(std::string_view bytes, std::vector<Event>& out);
  // No more bytes are coming for what is pending: a lone ESC (or ESC with "[" or "O") is Esc and that
  // character, a cut-off sequence is dropped, and an unfinished paste ends (what came of it is delivered).
  void flush(std::vector<Event>& out);
  // Bytes of an unfinished sequence or paste kept for the next read.
  bool has_pending() const { return !pending_.empty() || in_paste_; }
  // How long to wait for more bytes before flush(); nullopt when nothing is pending.
  std::optional<std::chrono::milliseconds> patience() const;

 private:
  // Takes `bytes` of the paste under way, up to max_paste_bytes.
  void collect_paste(std::string_view bytes);
  void end_paste(std::vector<Event>& out);

  std::string pending_;
  bool in_paste_ = false;
  std::string paste_;
  bool paste_cut_ = false;
};

}  // namespace tui
