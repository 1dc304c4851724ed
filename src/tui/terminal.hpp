#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tui/backend.hpp"
#include "tui/buffer.hpp"
#include "tui/capabilities.hpp"
#include "tui/error.hpp"
#include "tui/rect.hpp"

namespace tui {

// How cells become bytes: the colour depth, ASCII-only output, and whether every cell is written.
struct EncodeOptions {
  ColorMode color_mode = ColorMode::Full16;
  bool ascii = false;
  bool everything = false;
};

// One frame being drawn: the whole screen area and the buffer that becomes the screen.
class Frame {
 public:
  Frame(Buffer& buffer, Rect area) : buffer_(&buffer), area_(area) {}

  Rect area() const { return area_; }
  Buffer& buffer() { return *buffer_; }

  template <class Widget>
  void render_widget(const Widget& widget, Rect area) {
    widget.render(area, *buffer_);
  }
  template <class Widget, class State>
  void render_stateful_widget(const Widget& widget, Rect area, State& state) {
    widget.render(area, *buffer_, state);
  }
  // Shows the cursor at this position after the frame; without it the cursor stays hidden.
  void set_cursor_position(Position p) { cursor_ = p; }
  std::optional<Position> cursor_position() const { return cursor_; }

 private:
  Buffer* buffer_;
  Rect area_;
  std::optional<Position> cursor_;
};

// Draws frames on a backend by difference: each frame is drawn into a blank buffer, compared with the
// previous one, and only changed cells are written. A frame that changes nothing writes nothing.
// When the backend's size changes, the screen is cleared and everything is drawn again.
class Terminal {
 public:
  explicit Terminal(std::unique_ptr<Backend> backend);

  // Draws one frame with `render(Frame&)`; returns the number of bytes written.
  template <class F>
  std::expected<std::size_t, IoError> draw(F&& render) {
    auto area = begin_frame();
    if (!area) return std::unexpected(area.error());
    Frame frame(buffers_[current_], *area);
    std::forward<F>(render)(frame);
    return end_frame(frame.cursor_position());
  }

  // The size of the screen as of the last frame.
  Rect area() const { return area_; }
  // Forgets what the screen shows and clears it; the next frame draws everything.
  std::expected<void, IoError> clear();
  // The next frame writes every cell, blank ones included (for a screen whose content is not known).
  void redraw_everything() { redraw_everything_ = true; }
  // Nothing of what the screen shows is known any more, as after the process was stopped and continued
  // (ResumeEvent): the next frame resets the attributes, writes every cell and shows or hides the cursor
  // whatever it was before. Draw one right away.
  void invalidate();

  // How many colours the output uses (Full16 unless set).
  void set_color_mode(ColorMode mode);
  ColorMode color_mode() const { return options_.color_mode; }
  // The characters widgets draw with; with SymbolSet::Ascii the output is ASCII only, every other
  // character of the content written as "?" per column. Takes effect from the next frame.
  void set_symbol_set(SymbolSet set);
  SymbolSet symbol_set() const { return options_.ascii ? SymbolSet::Ascii : SymbolSet::Unicode; }

  // After every frame that wrote something, the frame's buffer is written to this file (replaced whole, by
  // rename) so that a test can compare what a terminal made of the bytes with what was meant. The format:
  // a line "WIDTH HEIGHT", then one line per cell in row-major order: "FG BG MODIFIER SYMBOL" with the
  // colour as its index (Reset 0, Black 1, ... White 16), the modifier bits in decimal and the symbol's
  // bytes in hex. Empty: no dump.
  void set_frame_dump(std::string path) { frame_dump_ = std::move(path); }
  // The buffer of the last frame drawn.
  const Buffer& previous_buffer() const { return buffers_[1 - current_]; }
  Backend& backend() { return *backend_; }

 private:
  std::expected<Rect, IoError> begin_frame();
  std::expected<std::size_t, IoError> end_frame(std::optional<Position> cursor);

  std::unique_ptr<Backend> backend_;
  Buffer buffers_[2];
  int current_ = 0;
  Rect area_;
  bool cursor_shown_ = false;
  bool redraw_everything_ = false;
  bool invalidated_ = false;
  EncodeOptions options_;
  std::string frame_dump_;
  std::string out_;
};

// The bytes that turn the screen showing `previous` into `next` (same area): only changed cells, with
// few cursor moves and attribute changes, ending with the attributes reset. Empty when nothing changed.
// Symbols holding control characters or malformed UTF-8 are written as "?", so no escape sequence can come
// from content, and a symbol that takes no column gets a space before it, so the cursor stays where expected.
void encode_diff(const Buffer& previous, const Buffer& next, std::string& out,
                 const EncodeOptions& options = {});

}  // namespace tui
