#include "tui/key_decoder.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

namespace tui {
namespace {

// Unfinished sequences longer than this are garbage: they are dropped rather than kept growing.
constexpr std::size_t kMaxPending = 256;
constexpr std::string_view kPasteEnd = "\x1b[201~";
// Waits for the rest of a sequence, and for the end of a paste whose end marker is late.
constexpr std::chrono::milliseconds kEscapePatience{25};
constexpr std::chrono::milliseconds kPastePatience{1000};

// Done means the bytes counted in `used` are finished with, even if they gave no event. Incomplete
// means the buffer ended too soon: nothing was added to `out`, and `used` must not be relied on.
enum class Step : std::uint8_t { Done, Incomplete };

struct Parser {
  std::string_view buf;
  std::vector<Event>& out;
  bool& paste_started;

  void key(KeyCode code, KeyModifiers mods = KeyModifiers::None) { out.emplace_back(KeyEvent{code, mods}); }

  // The parameter is 1 plus a bit mask. ESC [ 1 ; 6 A gives m = 6, so bits = 5 = 1 + 4, which is
  // Shift and Control. Zero returns early, since 0 - 1 would wrap round and set every bit.
  static KeyModifiers modifiers_from(unsigned m) {
    if (m < 1) return KeyModifiers::None;
    const unsigned bits = m - 1;
    auto mods = KeyModifiers::None;
    if (bits & 1U) mods = mods | KeyModifiers::Shift;
    if (bits & 2U) mods = mods | KeyModifiers::Alt;
    if (bits & 4U) mods = mods | KeyModifiers::Control;
    if (bits & 8U) mods = mods | KeyModifiers::Super;
    if (bits & 16U) mods = mods | KeyModifiers::Hyper;
    if (bits & 32U) mods = mods | KeyModifiers::Meta;
    return mods;
  }

  // Decodes one UTF-8 character at i: its value and length, 0 length when malformed, nullopt when cut off.
  std::optional<std::pair<char32_t, std::size_t>> utf8_at(std::size_t i) const {
    const auto b0 = static_cast<unsigned char>(buf[i]);
    std::size_t n = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      return std::pair<char32_t, std::size_t>{0, 0};
    }
    for (std::size_t k = 1; k < n; ++k) {
      // The end of the buffer counts as a cut only while the bytes before it fit, so a bad byte is
      // reported at once instead of waited on.
      if (i + k >= buf.size()) return std::nullopt;
      const auto b = static_cast<unsigned char>(buf[i + k]);
      if ((b & 0xC0) != 0x80) return std::pair<char32_t, std::size_t>{0, 0};
      cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses values written with more bytes than they need (E0 80 80 would give 0, below the
    // minimum 0x800), surrogates, and values past the end of Unicode.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return std::pair<char32_t, std::size_t>{0, 0};
    return std::pair<char32_t, std::size_t>{cp, n};
  }

  // Letters that imply Shift: ASCII, Latin-1 without the multiplication sign 0xD7, and basic Greek
  // and Cyrillic capitals. Capitals outside these ranges get no Shift.
  static bool is_upper(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9) ||
           (c >= 0x410 && c <= 0x42F);
  }

  // One key that does not start with ESC, at i. Adds `extra` modifiers. Sets `used` to the bytes taken.
  Step plain(std::size_t i, KeyModifiers extra, std::size_t& used) {
    const auto b = static_cast<unsigned char>(buf[i]);
    used = 1;
    // Enter and Tab must be tested before the control range below, which includes their codes and
    // would make them Control with 'm' and 'i'. 0x0A has no such test and becomes Control with
    // 'j'.
    if (b == 0x0D) {
      key(KeyCode::Enter, extra);
    } else if (b == 0x09) {
      key(KeyCode::Tab, extra);
    } else if (b == 0x7F) {
      key(KeyCode::Backspace, extra);
    } else if (b == 0x00) {
      key(KeyCode::Char(U' '), extra | KeyModifiers::Control);
    } else if (b >= 0x01 && b <= 0x1A) {
      key(KeyCode::Char(U'a' + (b - 0x01)), extra | KeyModifiers::Control);
    } else if (b >= 0x1C && b <= 0x1F) {
      key(KeyCode::Char(U'4' + (b - 0x1C)), extra | KeyModifiers::Control);
    } else if (b < 0x80) {
      const char32_t c = b;
      key(KeyCode::Char(c), is_upper(c) ? (extra | KeyModifiers::Shift) : extra);
    } else {
      // On a malformed character `used` stays 1, so the bytes after it are looked at afresh and an
      // ASCII key behind a broken lead byte still counts.
      const auto d = utf8_at(i);
      if (!d) return Step::Incomplete;
      if (d->second == 0) return Step::Done;  // malformed byte: dropped
      used = d->second;
      key(KeyCode::Char(d->first), is_upper(d->first) ? (extra | KeyModifiers::Shift) : extra);
    }
    return Step::Done;
  }

  // A legacy mouse report "ESC [ M" b x y, from `j` (after the M): three values, each a byte (X10) or, in
  // the UTF-8 mode (1005), a character of two bytes for values past 95. Dropped: only the SGR form, which
  // init() asks for, is decoded, and these bytes must not turn into keys.
  Step mouse_report(std::size_t i, std::size_t j, std::size_t& used) {
    for (int value = 0; value < 3; ++value) {
      if (j >= buf.size()) return Step::Incomplete;
      const auto b = static_cast<unsigned char>(buf[j]);
      // A lead byte makes a two-byte value only when a continuation byte follows; otherwise it is
      // one X10 byte.
      if (b >= 0xC2 && b <= 0xDF) {
        if (j + 1 >= buf.size()) return Step::Incomplete;
        const auto next = static_cast<unsigned char>(buf[j + 1]);
        j += (next & 0xC0) == 0x80 ? 2 : 1;
      } else {
        ++j;
      }
    }
    used = j - i;
    return Step::Done;
  }

  // "ESC [" ... at i (pointing at ESC).
  Step csi(std::size_t i, std::size_t& used) {
    std::size_t j = i + 2;
    if (j < buf.size() && buf[j] == '[') {
      // The Linux console's F1 to F5: ESC [ [ A .. E.
      if (j + 1 >= buf.size()) return Step::Incomplete;
      const char f = buf[j + 1];
      used = j + 2 - i;
      if (f >= 'A' && f <= 'E') key(KeyCode::F(static_cast<std::uint8_t>(f - 'A' + 1)));
      return Step::Done;
    }
    if (j < buf.size() && buf[j] == 'M') return mouse_report(i, j + 1, used);
    const std::size_t params_start = j;
    while (j < buf.size()) {
      const auto b = static_cast<unsigned char>(buf[j]);
      if (b >= 0x20 && b <= 0x3F) {
        ++j;
        continue;
      }
      break;
    }
    if (j >= buf.size()) return Step::Incomplete;
    const auto final_byte = static_cast<unsigned char>(buf[j]);
    if (final_byte < 0x40 || final_byte > 0x7E) {
      // Not a sequence: drop what came so far and go on with this byte.
      used = j - i;
      return Step::Done;
    }
    used = j + 1 - i;
    const std::string_view params = buf.substr(params_start, j - params_start);
    if (params.starts_with('<') && (final_byte == 'M' || final_byte == 'm')) {
      sgr_mouse(params.substr(1), final_byte == 'm');
      return Step::Done;
    }
    if (!params.empty() && (params[0] < '0' || params[0] > '9') && params[0] != ';') return Step::Done;
    // Up to two numeric parameters; anything after ':' in one is ignored.
    unsigned p[2] = {0, 0};
    bool has[2] = {false, false};
    std::size_t n = 0;
    bool skip_rest = false;
    for (char ch : params) {
      if (ch == ';') {
        ++n;
        skip_rest = false;
        if (n >= 2) break;
        continue;
      }
      if (ch == ':') {
        skip_rest = true;
        continue;
      }
      if (skip_rest) continue;
      if (ch < '0' || ch > '9') return Step::Done;
      has[n] = true;
      if (p[n] < 100000) p[n] = p[n] * 10 + static_cast<unsigned>(ch - '0');
    }
    const KeyModifiers mods = has[1] ? modifiers_from(p[1]) : KeyModifiers::None;
    switch (final_byte) {
      case 'A':
        key(KeyCode::Up, mods);
        break;
      case 'B':
        key(KeyCode::Down, mods);
        break;
      case 'C':
        key(KeyCode::Right, mods);
        break;
      case 'D':
        key(KeyCode::Left, mods);
        break;
      case 'H':
        key(KeyCode::Home, mods);
        break;
      case 'F':
        key(KeyCode::End, mods);
        break;
      case 'Z':
        key(KeyCode::BackTab, KeyModifiers::Shift);
        break;
      case 'P':
      case 'Q':
      case 'R':
      case 'S':
        key(KeyCode::F(static_cast<std::uint8_t>(final_byte - 'P' + 1)), mods);
        break;
      case '~': {
        if (!has[0]) break;
        if (p[0] == 200) paste_started = true;
        std::optional<KeyCode> code;
        const unsigned v = p[0];
        if (v == 1 || v == 7) code = KeyCode::Home;
        if (v == 2) code = KeyCode::Insert;
        if (v == 3) code = KeyCode::Delete;
        if (v == 4 || v == 8) code = KeyCode::End;
        if (v == 5) code = KeyCode::PageUp;
        if (v == 6) code = KeyCode::PageDown;
        if (v >= 11 && v <= 15) code = KeyCode::F(static_cast<std::uint8_t>(v - 10));
        if (v >= 17 && v <= 21) code = KeyCode::F(static_cast<std::uint8_t>(v - 11));
        if (v >= 23 && v <= 24) code = KeyCode::F(static_cast<std::uint8_t>(v - 12));
        if (code) key(*code, mods);
        break;
      }
      default:
        break;
    }
    return Step::Done;
  }

  // The parameters "b;x;y" of an SGR mouse report (ESC [ < b ; x ; y M, or m for a release). Anything
  // malformed, a position off any screen, or a button this model has no name for, is dropped.
  void sgr_mouse(std::string_view params, bool release) {
    constexpr unsigned kSaturated = 1000000;
    unsigned v[3] = {0, 0, 0};
    std::size_t n = 0;
    bool digits = false;
    for (const char ch : params) {
      if (ch == ';') {
        if (!digits || ++n >= 3) return;
        digits = false;
        continue;
      }
      if (ch < '0' || ch > '9') return;
      digits = true;
      if (v[n] < kSaturated) v[n] = v[n] * 10 + static_cast<unsigned>(ch - '0');
    }
    const unsigned b = v[0];
    const unsigned x = v[1];
    const unsigned y = v[2];
    if (n != 2 || !digits || b > 255 || x == 0 || y == 0 || x > 65536 || y > 65536) return;
    // Buttons 8 to 11 (back, forward) set bit 7.
    if (b & 128U) return;
    MouseEvent e;
    e.column = static_cast<std::uint16_t>(x - 1);
    e.row = static_cast<std::uint16_t>(y - 1);
    if (b & 4U) e.modifiers = e.modifiers | KeyModifiers::Shift;
    if (b & 8U) e.modifiers = e.modifiers | KeyModifiers::Alt;
    if (b & 16U) e.modifiers = e.modifiers | KeyModifiers::Control;
    constexpr MouseButton kButtons[] = {MouseButton::Left, MouseButton::Middle, MouseButton::Right,
                                        MouseButton::None};
    const unsigned low = b & 3U;
    const bool motion = (b & 32U) != 0;
    if (b & 64U) {
      constexpr MouseEventKind kWheel[] = {MouseEventKind::ScrollUp, MouseEventKind::ScrollDown,
                                           MouseEventKind::ScrollLeft, MouseEventKind::ScrollRight};
      if (release || motion) return;
      e.kind = kWheel[low];
    } else if (motion) {
      if (release) return;
      e.kind = low == 3 ? MouseEventKind::Moved : MouseEventKind::Drag;
      e.button = kButtons[low];
    } else if (release) {
      // The SGR form names the button released; some terminals say 3 (none) as in the X10 form.
      e.kind = MouseEventKind::Up;
      e.button = kButtons[low];
    } else {
      if (low == 3) return;
      e.kind = MouseEventKind::Down;
      e.button = kButtons[low];
    }
    out.emplace_back(e);
  }

  // "ESC O" x at i.
  Step ss3(std::size_t i, std::size_t& used) {
    if (i + 2 >= buf.size()) return Step::Incomplete;
    used = 3;
    switch (buf[i + 2]) {
      case 'A':
        key(KeyCode::Up);
        break;
      case 'B':
        key(KeyCode::Down);
        break;
      case 'C':
        key(KeyCode::Right);
        break;
      case 'D':
        key(KeyCode::Left);
        break;
      case 'H':
        key(KeyCode::Home);
        break;
      case 'F':
        key(KeyCode::End);
        break;
      case 'P':
      case 'Q':
      case 'R':
      case 'S':
        key(KeyCode::F(static_cast<std::uint8_t>(buf[i + 2] - 'P' + 1)));
        break;
      // The keypad in application mode.
      case 'M':
        key(KeyCode::Enter);
        break;
      default:
        if (const char c = keypad_char(buf[i + 2])) key(KeyCode::Char(static_cast<char32_t>(c)));
        break;
    }
    return Step::Done;
  }

  // ESC O j..y and X: the keypad's * + , - . / 0..9 and =.
  static char keypad_char(char final_byte) {
    // The strings are matched by position and must stay equally long: 'p' at index 6 gives '0',
    // and 'X' at index 16 gives '='.
    constexpr std::string_view kFinals = "jklmnopqrstuvwxyX";
    constexpr std::string_view kChars = "*+,-./0123456789=";
    const std::size_t k = kFinals.find(final_byte);
    return k == std::string_view::npos ? '\0' : kChars[k];
  }

  // One event starting at i; `used` is the number of bytes it took.
  Step one(std::size_t i, std::size_t& used) {
    if (buf[i] != '\x1b') return plain(i, KeyModifiers::None, used);
    if (i + 1 >= buf.size()) {
      // ESC ending the read: the Esc key.
      used = 1;
      key(KeyCode::Esc);
      return Step::Done;
    }
    switch (buf[i + 1]) {
      case '[':
        return csi(i, used);
      case 'O':
        return ss3(i, used);
      case '\x1b': {
        if (i + 2 < buf.size() && (buf[i + 2] == '[' || buf[i + 2] == 'O')) {
          // ESC before a sequence: that key with ALT. Before a mouse report it is the Esc key: no
          // terminal sends Alt that way for the mouse, so the user pressed Esc and then clicked.
          const std::size_t first = out.size();
          std::size_t inner = 0;
          const Step s = buf[i + 2] == '[' ? csi(i + 1, inner) : ss3(i + 1, inner);
          for (std::size_t k = first; k < out.size(); ++k) {
            if (auto* pressed = std::get_if<KeyEvent>(&out[k])) {
              pressed->modifiers = pressed->modifiers | KeyModifiers::Alt;
            } else {
              out.insert(out.begin() + static_cast<std::ptrdiff_t>(k), Event{KeyEvent{KeyCode::Esc}});
              ++k;
            }
          }
          used = inner + 1;
          return s;
        }
        used = 2;
        key(KeyCode::Esc);
        return Step::Done;
      }
      case '\t':
        // The Linux console's Back-Tab.
        used = 2;
        key(KeyCode::BackTab, KeyModifiers::Shift);
        return Step::Done;
      default: {
        std::size_t inner = 0;
        const Step s = plain(i + 1, KeyModifiers::Alt, inner);
        used = inner + 1;
        return s;
      }
    }
  }
};

}  // namespace

std::vector<Event> KeyDecoder::feed(std::string_view bytes) {
  std::vector<Event> out;
  feed(bytes, out);
  return out;
}

void KeyDecoder::feed(std::string_view bytes, std::vector<Event>& out) {
  pending_.append(bytes);
  const std::string data = std::move(pending_);
  pending_.clear();
  bool paste_started = false;
  Parser parser{data, out, paste_started};
  std::size_t i = 0;
  while (i < data.size()) {
    if (in_paste_) {
      // Everything up to the end marker is the paste; a part of the marker at the end is kept.
      const std::size_t end = data.find(kPasteEnd, i);
      if (end == std::string::npos) {
        std::size_t keep = std::min(kPasteEnd.size() - 1, data.size() - i);
        for (; keep > 0; --keep) {
          if (std::string_view(data).substr(data.size() - keep) == kPasteEnd.substr(0, keep)) break;
        }
        collect_paste(std::string_view(data).substr(i, data.size() - i - keep));
        pending_.assign(data, data.size() - keep, keep);
        return;
      }
      collect_paste(std::string_view(data).substr(i, end - i));
      end_paste(out);
      i = end + kPasteEnd.size();
      continue;
    }
    std::size_t used = 0;
    if (parser.one(i, used) == Step::Incomplete) {
      if (data.size() - i <= kMaxPending) pending_.assign(data, i, std::string::npos);
      return;
    }
    i += used == 0 ? 1 : used;
    if (paste_started) {
      in_paste_ = true;
      paste_started = false;
    }
  }
}

void KeyDecoder::collect_paste(std::string_view bytes) {
  // Once cut, nothing more of this paste is taken, however short what follows.
  if (paste_cut_) return;
  const std::size_t room = max_paste_bytes - paste_.size();
  if (bytes.size() <= room) {
    paste_.append(bytes);
    return;
  }
  // Cut before the character that does not fit whole.
  std::size_t take = room;
  while (take > 0 && (static_cast<unsigned char>(bytes[take]) & 0xC0) == 0x80) --take;
  paste_.append(bytes.substr(0, take));
  paste_cut_ = true;
}

void KeyDecoder::end_paste(std::vector<Event>& out) {
  out.emplace_back(PasteEvent{std::move(paste_), paste_cut_});
  paste_.clear();
  paste_cut_ = false;
  in_paste_ = false;
}

void KeyDecoder::flush(std::vector<Event>& out) {
  if (!in_paste_ && !pending_.empty() && pending_[0] == '\x1b' && pending_.size() <= 2) {
    out.emplace_back(KeyEvent{KeyCode::Esc});
    if (pending_.size() == 2) {
      const char c = pending_[1];
      out.emplace_back(KeyEvent{KeyCode::Char(static_cast<unsigned char>(c)),
                                c == 'O' ? KeyModifiers::Shift : KeyModifiers::None});
    }
  }
  pending_.clear();
  if (in_paste_) end_paste(out);
}

std::optional<std::chrono::milliseconds> KeyDecoder::patience() const {
  // Tested first, because a paste can have pending bytes too and still needs the longer wait.
  if (in_paste_) return kPastePatience;
  if (!pending_.empty()) return kEscapePatience;
  return std::nullopt;
}

}  // namespace tui
