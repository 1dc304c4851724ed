#include "tui/terminal.hpp"

#include <algorithm>
#include <cstdio>

#include "tui/ansi.hpp"
#include "tui/unicode.hpp"

namespace tui {
namespace {

constexpr std::string_view kClearScreen = "\x1b[2J";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";

// A bright colour as its base colour (bold makes it bright on the terminals that have eight).
std::optional<Color> base_of_bright(Color c) {
  switch (c) {
    case Color::DarkGray:
      return Color::Black;
    case Color::LightRed:
      return Color::Red;
    case Color::LightGreen:
      return Color::Green;
    case Color::LightYellow:
      return Color::Yellow;
    case Color::LightBlue:
      return Color::Blue;
    case Color::LightMagenta:
      return Color::Magenta;
    case Color::LightCyan:
      return Color::Cyan;
    case Color::White:
      return Color::Gray;
    default:
      return std::nullopt;
  }
}

// The attributes a cell is shown with in a colour mode.
ansi::Attributes shown_attributes(const Cell& c, ColorMode mode) {
  ansi::Attributes a{c.fg, c.bg, c.modifier};
  if (mode == ColorMode::Full16) return a;
  // A background colour (a highlighted row) becomes reverse video, which every terminal has.
  if (a.bg != Color::Reset) {
    a.bg = Color::Reset;
    a.modifier |= Modifier::Reversed;
  }
  if (mode == ColorMode::None) {
    a.fg = Color::Reset;
  } else if (const auto base = base_of_bright(a.fg)) {
    a.fg = *base;
    a.modifier |= Modifier::Bold;
  }
  return a;
}

bool is_ascii(std::string_view s) {
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// The symbol as written: in ASCII-only output, a character beyond ASCII is a "?" in each of its columns.
void append_cell_symbol(std::string_view symbol, int width, bool ascii, std::string& out) {
  if (ascii && !is_ascii(symbol)) {
    out.append(static_cast<std::size_t>(width), '?');
  } else {
    ansi::append_symbol(symbol, out);
  }
}

// Bytes of the shortest move from the cursor to (x, y).
void append_move(std::optional<Position> cursor, std::uint16_t x, std::uint16_t y, std::string& out) {
  if (cursor && cursor->y == y && x > cursor->x) {
    const unsigned n = x - cursor->x;
    out.append("\x1b[");
    if (n > 1) out.append(std::to_string(n));
    out.push_back('C');
    return;
  }
  ansi::append_cursor_to(x, y, out);
}

std::size_t move_length(std::optional<Position> cursor, std::uint16_t x, std::uint16_t y) {
  std::string s;
  append_move(cursor, x, y, s);
  return s.size();
}

// Writes the buffer in the frame dump format; failures are ignored (the dump is a diagnostic).
void write_frame_dump(const Buffer& buf, const std::string& path) {
  std::string text = std::to_string(buf.area().width) + " " + std::to_string(buf.area().height) + "\n";
  static constexpr char kHex[] = "0123456789abcdef";
  for (const Cell& c : buf.content()) {
    text += std::to_string(static_cast<int>(c.fg)) + " " + std::to_string(static_cast<int>(c.bg)) + " " +
            std::to_string(static_cast<unsigned>(c.modifier)) + " ";
    for (const char ch : c.symbol.empty() ? std::string(" ") : c.symbol) {
      const auto b = static_cast<unsigned char>(ch);
      text.push_back(kHex[b >> 4]);
      text.push_back(kHex[b & 0xF]);
    }
    text.push_back('\n');
  }
  const std::string temporary = path + ".new";
  if (std::FILE* f = std::fopen(temporary.c_str(), "w")) {
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) == 0 && written) std::rename(temporary.c_str(), path.c_str());
  }
}

}  // namespace

void encode_diff(const Buffer& previous, const Buffer& next, std::string& out, const EncodeOptions& options) {
  const Rect area = next.area();
  const std::vector<Cell>& cur = next.content();
  const std::vector<Cell>& old = previous.content();
  if (previous.area() != area || cur.size() != old.size()) return;

  ansi::Attributes attrs;  // each frame's output ends with the attributes reset
  std::optional<Position> cursor;
  const std::size_t start_size = out.size();
  int invalidated = 0;
  int to_skip = 0;
  int reach = 0;
  std::size_t i = 0;
  for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
    for (std::uint16_t x = area.x; x < area.right(); ++x, ++i) {
      const Cell& c = cur[i];
      const Cell& p = old[i];
      const bool changed = options.everything || !(c == p);
      const int width =
          (changed || invalidated > 0 || c.symbol.size() > 1) ? ansi::symbol_width(c.symbol) : 1;
      if (!c.skip && (changed || invalidated > 0) && to_skip == 0) {
        if (!cursor || cursor->y != y || cursor->x != x) {
          // Rewriting a few unchanged cells in the current attributes can be shorter than moving over them.
          bool rewrite = false;
          if (cursor && cursor->y == y && cursor->x < x) {
            const std::size_t from = i - (x - cursor->x);
            std::size_t bytes = 0;
            rewrite = true;
            for (std::size_t k = from; k < i; ++k) {
              const Cell& g = cur[k];
              if (g.skip || shown_attributes(g, options.color_mode) != attrs ||
                  ansi::symbol_width(g.symbol) != 1 || g.symbol.size() > 4 ||
                  (options.ascii && !is_ascii(g.symbol)) || unicode::width_is_uncertain(g.symbol)) {
                rewrite = false;
                break;
              }
              bytes += g.symbol.empty() ? 1 : g.symbol.size();
            }
            rewrite = rewrite && bytes < move_length(cursor, x, y);
            if (rewrite) {
              for (std::size_t k = from; k < i; ++k) ansi::append_symbol(cur[k].symbol, out);
            }
          }
          if (!rewrite) append_move(cursor, x, y, out);
        }
        const ansi::Attributes shown = shown_attributes(c, options.color_mode);
        ansi::append_sgr(attrs, shown, out);
        attrs = shown;
        if (c.symbol.size() > 1 && !options.ascii && unicode::width_is_uncertain(c.symbol)) {
          // Terminals disagree on this cluster's width: its cells are blanked first, so one that draws it
          // narrower leaves nothing old behind; it is drawn from its first cell; the next write moves the
          // cursor itself; and the cells a terminal counting code point by code point would cover are
          // written again.
          out.append(static_cast<std::size_t>(width), ' ');
          ansi::append_cursor_to(x, y, out);
          ansi::append_symbol(c.symbol, out);
          cursor.reset();
          reach = unicode::naive_width(c.symbol);
        } else {
          append_cell_symbol(c.symbol, width, options.ascii, out);
          cursor = Position{static_cast<std::uint16_t>(x + width), y};
        }
      }
      // A wide symbol covers the cells after it, which are not sent.
      to_skip = to_skip > 0 ? to_skip - 1 : width - 1;
      const int prev_width =
          (changed || invalidated > 0 || p.symbol.size() > 1) ? ansi::symbol_width(p.symbol) : 1;
      invalidated = std::max({width, prev_width, invalidated, reach}) - 1;
      reach = 0;
      if (invalidated < 0) invalidated = 0;
    }
    // Nothing carries over from one row to the next.
    to_skip = 0;
    invalidated = 0;
  }
  if (out.size() != start_size && attrs != ansi::Attributes{}) out.append("\x1b[0m");
}

Terminal::Terminal(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {
  if (auto size = backend_->size()) area_ = Rect{0, 0, size->width, size->height};
  buffers_[0].resize(area_);
  buffers_[1].resize(area_);
}

std::expected<Rect, IoError> Terminal::begin_frame() {
  auto size = backend_->size();
  if (!size) return std::unexpected(size.error());
  const Rect area{0, 0, size->width, size->height};
  if (area != area_) {
    area_ = area;
    buffers_[0].resize(area);
    buffers_[1].resize(area);
    out_.assign(kClearScreen);
  } else {
    out_.clear();
  }
  if (invalidated_) out_.append("\x1b[0m");
  buffers_[current_].reset();
  return area_;
}

void Terminal::set_color_mode(ColorMode mode) {
  options_.color_mode = mode;
}

void Terminal::set_symbol_set(SymbolSet set) {
  options_.ascii = set == SymbolSet::Ascii;
  buffers_[0].set_symbol_set(set);
  buffers_[1].set_symbol_set(set);
}

std::expected<std::size_t, IoError> Terminal::end_frame(std::optional<Position> cursor) {
  EncodeOptions options = options_;
  options.everything = redraw_everything_;
  redraw_everything_ = false;
  encode_diff(buffers_[1 - current_], buffers_[current_], out_, options);
  if (cursor) {
    ansi::append_cursor_to(cursor->x, cursor->y, out_);
    if (!cursor_shown_ || invalidated_) out_.append(kShowCursor);
    cursor_shown_ = true;
  } else if (cursor_shown_ || invalidated_) {
    out_.append(kHideCursor);
    cursor_shown_ = false;
  }
  invalidated_ = false;
  current_ = 1 - current_;
  const std::size_t bytes = out_.size();
  if (bytes == 0) return 0;
  if (auto w = backend_->write(out_); !w) return std::unexpected(w.error());
  if (auto f = backend_->flush(); !f) return std::unexpected(f.error());
  if (!frame_dump_.empty()) write_frame_dump(buffers_[1 - current_], frame_dump_);
  return bytes;
}

void Terminal::invalidate() {
  redraw_everything_ = true;
  invalidated_ = true;
}

std::expected<void, IoError> Terminal::clear() {
  buffers_[1 - current_].reset();
  if (auto w = backend_->write(kClearScreen); !w) return w;
  return backend_->flush();
}

}  // namespace tui
