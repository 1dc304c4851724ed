#include "mirn/response_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "mirn/control.hpp"
#include "mirn/json/words.hpp"
#include "mirn/json_text.hpp"
#include "mirn/utf8.hpp"
#include "mirn/visible_text.hpp"

namespace mirn::response_text {
namespace {

// The fast path reads the answer's text twice and builds no tree: a first pass checks that the text is
// JSON as the reference reader takes it and notes where each container ends; the second writes the
// payload from the text, each object's members in the order of their keys. Its only memory besides the
// answer is 8 bytes per container, the members of the objects being written and the output buffer.

// Each container in the order its opening bracket appears: where its closing bracket is, and how many
// containers it holds, itself included (so that the next sibling's entry is this one's plus that).
struct Container {
  std::uint32_t end = 0;
  std::uint32_t count = 0;
};

// The text is read eight bytes at a time; at least this much may be read past its end.
constexpr std::size_t padding = 64;

using json::words::bytes_below;
using json::words::bytes_equal;
using json::words::highs;
using json::words::little_endian;
using json::words::load8;

bool is_blank(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
const char* skip_blanks(const char* p, const char* end) {
  while (p < end && is_blank(*p)) ++p;
  return p;
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// The four hex digits at `p` (which has at least four bytes), or -1.
int hex4(const char* p) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(p[i]);
    if (digit < 0) return -1;
    value = value << 4 | digit;
  }
  return value;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The first pass: the text is one JSON value by the rules of json_text::parse, or it is left to that
// reader. Anything unusual (a byte order mark, nesting deeper than the limit) is left to it as well.
class Checker {
 public:
  Checker(const char* begin, const char* end, std::vector<Container>& containers)
      : begin_(begin), p_(begin), end_(end), containers_(containers) {}

  bool document() {
    if (!value(0)) return false;
    return skip_blanks(p_, end_) == end_;
  }

 private:
  bool value(std::size_t depth) {
    p_ = skip_blanks(p_, end_);
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return container(depth + 1, '}');
      case '[':
        return container(depth + 1, ']');
      case '"':
        ++p_;
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool container(std::size_t depth, char close) {
    if (depth > json_text::max_depth) return false;
    const std::size_t index = containers_.size();
    containers_.emplace_back();
    p_ = skip_blanks(p_ + 1, end_);
    if (p_ < end_ && *p_ == close) return closed(index);
    for (;;) {
      if (close == '}') {
        p_ = skip_blanks(p_, end_);
        if (p_ == end_ || *p_ != '"') return false;
        ++p_;
        if (!string()) return false;
        p_ = skip_blanks(p_, end_);
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
      }
      if (!value(depth)) return false;
      p_ = skip_blanks(p_, end_);
      if (p_ == end_) return false;
      if (*p_ == close) return closed(index);
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  bool closed(std::size_t index) {
    containers_[index] = {static_cast<std::uint32_t>(p_ - begin_),
                          static_cast<std::uint32_t>(containers_.size() - index)};
    ++p_;
    return true;
  }

  // After the opening quote, up to and past the closing one.
  bool string() {
    for (;;) {
      if constexpr (little_endian) {
        for (;;) {
          const std::uint64_t word = load8(p_);
          const std::uint64_t found =
              bytes_equal(word, '"') | bytes_equal(word, '\\') | bytes_below(word, 0x20) | (word & highs);
          if (found != 0) {
            p_ += std::countr_zero(found) / 8;
            break;
          }
          p_ += 8;
          if (p_ >= end_) return false;
        }
      } else {
        while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20 &&
               static_cast<unsigned char>(*p_) < 0x80) {
          ++p_;
        }
      }
      if (p_ >= end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c >= 0x80) {
        const auto decoded = utf8::decode(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        if (!decoded) return false;
        p_ += decoded->length;
      } else {
        return false;  // a control character
      }
    }
  }

  bool escape() {
    if (end_ - p_ < 2) return false;
    switch (p_[1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        p_ += 2;
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    if (end_ - p_ < 6) return false;
    const int unit = hex4(p_ + 2);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    p_ += 6;
    if (unit < 0xD800 || unit > 0xDBFF) return true;
    // A high surrogate stands only before a low one.
    if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
    const int low = hex4(p_ + 2);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    p_ += 6;
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    const auto digits = [&] {
      const char* start = p_;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      return p_ - start;
    };
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      digits();
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (digits() == 0) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (digits() == 0) return false;
    }
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::vector<Container>& containers_;
};

// A member of an object being written: its key (unescaped), where its value starts, and the value's
// container entry when it is one.
struct Member {
  std::string_view key;
  const char* value;
  std::uint32_t container;
  // For a string that can be copied as it stands: its length, quotes included; 0 for other values.
  std::uint32_t plain_string = 0;
};

// The order to write the members of an object in, for objects with the same keys in the same order as
// the last one seen in their slot: the elements of a list mostly are.
struct Shape {
  std::vector<std::string_view> keys;
  std::vector<std::uint32_t> order;
};

// The second pass, over a text the Checker accepted: the layouts, key order (bytes, last duplicate
// wins) and number forms of json_text's writers.
class Writer {
 public:
  Writer(const char* begin, const std::vector<Container>& containers, Layout layout, const Sink& sink)
      : begin_(begin), containers_(containers), pretty_(layout == Layout::Pretty), sink_(sink) {
    buffer_.resize(piece_bytes);
    next_ = buffer_.data();
    limit_ = next_ + buffer_.size();
  }

  // Hands what is buffered to the sink; false once the sink has refused.
  bool flush() {
    const std::size_t used = static_cast<std::size_t>(next_ - buffer_.data());
    if (ok_ && used != 0) ok_ = sink_(std::string_view(buffer_.data(), used));
    next_ = buffer_.data();
    return ok_;
  }

  // Writes the value at `p` (its container entry `container` when it is one); returns its end.
  const char* value(const char* p, std::uint32_t container, std::size_t level) {
    switch (*p) {
      case '{':
        object(p, container, level);
        return end_of(container);
      case '[':
        array(p, container, level);
        return end_of(container);
      case '"':
        return string(p);
      case 't':
        put("true");
        return p + 4;
      case 'f':
        put("false");
        return p + 5;
      case 'n':
        put("null");
        return p + 4;
      default:
        return number(p);
    }
  }

  // The members of the object at `p`, appended to members(); returns where they start there.
  std::size_t collect(const char* p, std::uint32_t container) {
    const std::size_t mark = members_.size();
    const char* q = skip(p + 1);
    if (*q == '}') return mark;
    std::uint32_t next = container + 1;
    for (;;) {
      const char* key = q + 1;
      bool escaped = false;
      q = string_end(key, escaped);
      std::string_view name(key, static_cast<std::size_t>(q - key));
      if (escaped) name = keys_.emplace_back(unescape(name));
      q = skip(skip(q + 1) + 1);  // past the colon
      Member member{name, q, 0};
      if (*q == '{' || *q == '[') {
        member.container = next;
        q = end_of(next);
        next += containers_[next].count;
      } else {
        q = scalar_end(q, member.plain_string);
      }
      members_.push_back(member);
      q = skip(q);
      if (*q != ',') return mark;
      q = skip(q + 1);
    }
  }
  const std::vector<Member>& members() const { return members_; }
  void drop_members(std::size_t mark) { members_.resize(mark); }

  // The text of the string value at `p`, unescaped.
  std::string string_text(const char* p) const {
    bool escaped = false;
    const char* end = string_end(p + 1, escaped);
    const std::string_view raw(p + 1, static_cast<std::size_t>(end - p - 1));
    return escaped ? unescape(raw) : std::string(raw);
  }

 private:
  // The checked structure bounds every walk: nothing is read beyond the value being written (the text
  // ends with a NUL, as a std::string does), except by the eight-byte loads, which the padding covers.
  static const char* skip(const char* p) {
    while (is_blank(*p)) ++p;
    return p;
  }

  const char* end_of(std::uint32_t container) const { return begin_ + containers_[container].end + 1; }

  // The closing quote of the string whose text starts at `p`; `escaped` when it holds a backslash.
  static const char* string_end(const char* p, bool& escaped) {
    for (;;) {
      if constexpr (little_endian) {
        for (;;) {
          const std::uint64_t word = load8(p);
          if (const std::uint64_t found = bytes_equal(word, '"') | bytes_equal(word, '\\')) {
            p += std::countr_zero(found) / 8;
            break;
          }
          p += 8;
        }
      } else {
        while (*p != '"' && *p != '\\') ++p;
      }
      if (*p == '"') return p;
      escaped = true;
      p += 2;  // the escaped character, or the "u" of four hex digits
    }
  }

  // The end of the scalar at `p`; `plain_string` as in Member.
  static const char* scalar_end(const char* p, std::uint32_t& plain_string) {
    if (*p == '"') {
      const char* q = copyable_end(p + 1);
      if (*q == '"') {
        plain_string = static_cast<std::uint32_t>(q - p + 1);
        return q + 1;
      }
      bool escaped = false;
      return string_end(q, escaped) + 1;
    }
    while (*p != ',' && *p != '}' && *p != ']' && !is_blank(*p) && *p != '\0') ++p;
    return p;
  }

  // The first byte from `p` on that a string cannot be copied over as it stands: the closing quote, a
  // backslash, DEL or a byte of a multi-byte character.
  static const char* copyable_end(const char* q) {
    if constexpr (little_endian) {
      for (;;) {
        const std::uint64_t word = load8(q);
        const std::uint64_t found =
            bytes_equal(word, '"') | bytes_equal(word, '\\') | bytes_equal(word, 0x7F) | (word & highs);
        if (found != 0) return q + std::countr_zero(found) / 8;
        q += 8;
      }
    } else {
      while (*q != '"' && *q != '\\' && *q != 0x7F && static_cast<unsigned char>(*q) < 0x80) ++q;
      return q;
    }
  }

  // Whether two keys are the same. Both may be read in whole words: keys in the text are followed by at
  // least its closing quote and the padding, unescaped ones have room for a word after them.
  static bool same_key(std::string_view a, std::string_view b) {
    return a.size() == b.size() && json::words::same_bytes(a.data(), b.data(), a.size());
  }


  // A checked string's text without its escapes, with room for a word after it (see same_key).
  static std::string unescape(std::string_view raw) {
    std::string text;
    text.reserve(raw.size() + 8);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        text += raw[i];
        continue;
      }
      const char c = raw[++i];
      switch (c) {
        case 'b':
          text += '\b';
          break;
        case 'f':
          text += '\f';
          break;
        case 'n':
          text += '\n';
          break;
        case 'r':
          text += '\r';
          break;
        case 't':
          text += '\t';
          break;
        case 'u': {
          char32_t cp = static_cast<char32_t>(hex4(raw.data() + i + 1));
          i += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            const auto low = static_cast<char32_t>(hex4(raw.data() + i + 3));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
          append_utf8(text, cp);
          break;
        }
        default:
          text += c;  // the quote, the backslash, the slash
      }
    }
    return text;
  }

  // The output goes to the sink in pieces of the buffer's size (or one larger piece for a value that
  // does not fit).
  void put(std::string_view text) {
    if (static_cast<std::size_t>(limit_ - next_) < text.size()) make_room(text.size());
    std::memcpy(next_, text.data(), text.size());
    next_ += text.size();
  }
  void put(char c) {
    if (next_ == limit_) make_room(1);
    *next_++ = c;
  }
  void make_room(std::size_t size) {
    flush();
    if (buffer_.size() < size) buffer_.resize(size);
    next_ = buffer_.data();
    limit_ = next_ + buffer_.size();
  }
  // For json_text's writers, which append to a string.
  template <typename Write>
  void put_written(Write write) {
    scratch_.clear();
    write(scratch_);
    put(scratch_);
  }

  void newline(std::size_t level) {
    if (!pretty_) return;
    static const std::string blanks = '\n' + std::string(2 * json_text::max_depth + 2, ' ');
    put(std::string_view(blanks).substr(0, 1 + 2 * level));
  }

  const char* string(const char* p) {
    // Copied as it stands unless it holds an escape, DEL or a byte of a multi-byte character.
    const char* q = copyable_end(p + 1);
    if (*q == '"') {
      put(std::string_view(p, static_cast<std::size_t>(q - p + 1)));
      return q + 1;
    }
    bool escaped = false;
    const char* end = string_end(q, escaped);
    const std::string_view raw(p + 1, static_cast<std::size_t>(end - p - 1));
    if (escaped) {
      const std::string text = unescape(raw);
      put_written([&](std::string& out) { json_text::write_string(out, text); });
    } else {
      put_written([&](std::string& out) { json_text::write_string(out, raw); });
    }
    return end + 1;
  }

  const char* number(const char* p) {
    const char* end = p;
    bool integer = true;
    for (;; ++end) {
      const char c = *end;
      if (is_digit(c) || c == '-' || c == '+') continue;
      if (c == '.' || c == 'e' || c == 'E') {
        integer = false;
        continue;
      }
      break;
    }
    const std::string_view token(p, static_cast<std::size_t>(end - p));
    const bool negative = token.front() == '-';
    if (integer) {
      // Integers that fit 64 bits (unsigned, or signed when negative) stand as they are written, but -0,
      // which reads as the integer 0. Larger ones read as floats.
      if (token == "-0") {
        put('0');
        return end;
      }
      const std::size_t digits = token.size() - (negative ? 1 : 0);
      bool fits = digits < 19;
      if (!fits && digits <= 20) {
        std::uint64_t u = 0;
        std::int64_t s = 0;
        fits = negative ? std::from_chars(token.data(), end, s).ec == std::errc()
                        : std::from_chars(token.data(), end, u).ec == std::errc();
      }
      if (fits) {
        put(token);
        return end;
      }
    }
    double value = 0;
    const auto read = std::from_chars(token.data(), end, value);
    if (read.ec == std::errc::result_out_of_range) {
      // Beyond the largest double an infinity, below the smallest a zero, each of its sign.
      const auto infinite = json_text::infinite_number(token);
      value = infinite ? *infinite : (negative ? -0.0 : 0.0);
    }
    put_written([&](std::string& out) { json_text::write_number(out, value); });
    return end;
  }

  // A key is plain when it can be copied between quotes as it is: printable ASCII without a quote or a
  // backslash. The mark is kept with the order of an object's members.
  static constexpr std::uint32_t plain_key = 1u << 31;
  static bool is_plain(std::string_view key) {
    return std::all_of(key.begin(), key.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b >= 0x20 && b < 0x7F && b != '"' && b != '\\';
    });
  }

  void write_key(std::string_view key, bool plain) {
    if (!plain) {
      put_written([&](std::string& out) { json_text::write_string(out, key); });
      return;
    }
    if (static_cast<std::size_t>(limit_ - next_) < key.size() + 2) make_room(key.size() + 2);
    *next_++ = '"';
    std::memcpy(next_, key.data(), key.size());
    next_ += key.size();
    *next_++ = '"';
  }

  void object(const char* p, std::uint32_t container, std::size_t level) {
    const std::size_t keys_mark = keys_.size();
    const std::size_t mark = collect(p, container);
    const std::size_t count = members_.size() - mark;
    if (count == 0) {
      put("{}");
      return;
    }
    const std::size_t order_mark = order_.size();
    sorted_order(mark, count, level, keys_.size() != keys_mark);
    put('{');
    for (std::size_t i = order_mark; i < order_.size() && ok_; ++i) {
      if (i != order_mark) put(',');
      newline(level + 1);
      const Member member = members_[mark + (order_[i] & ~plain_key)];
      write_key(member.key, (order_[i] & plain_key) != 0);
      put(pretty_ ? std::string_view(": ") : std::string_view(":"));
      if (member.plain_string != 0) {
        put(std::string_view(member.value, member.plain_string));
      } else {
        value(member.value, member.container, level + 1);
      }
    }
    newline(level);
    put('}');
    order_.resize(order_mark);
    members_.resize(mark);
    keys_.resize(keys_mark);
  }

  // Appends to order_ the members of [mark, mark + count) to write, in the order of their keys, of
  // equal keys only the last.
  void sorted_order(std::size_t mark, std::size_t count, std::size_t level, bool escaped_keys) {
    const std::string_view first = members_[mark].key;
    Shape& shape = shapes_[(count * 31 + level * 7 + first.size() * 13 +
                            (first.empty() ? 0 : static_cast<unsigned char>(first[0]))) %
                           shapes_.size()];
    const auto same = [&] {
      if (shape.keys.size() != count) return false;
      for (std::size_t i = 0; i < count; ++i) {
        if (!same_key(shape.keys[i], members_[mark + i].key)) return false;
      }
      return true;
    };
    if (!same()) {
      std::vector<std::uint32_t> order(count);
      for (std::uint32_t i = 0; i < count; ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return members_[mark + a].key < members_[mark + b].key;
      });
      // Of equal keys the last one stands.
      std::size_t kept = 0;
      for (std::size_t i = 0; i < count; ++i) {
        if (i + 1 < count && members_[mark + order[i + 1]].key == members_[mark + order[i]].key) continue;
        order[kept++] = order[i] | (is_plain(members_[mark + order[i]].key) ? plain_key : 0);
      }
      order.resize(kept);
      if (escaped_keys) {
        // Unescaped keys live only while their object is written: not kept for later objects.
        order_.insert(order_.end(), order.begin(), order.end());
        return;
      }
      shape.keys.clear();
      for (std::size_t i = 0; i < count; ++i) shape.keys.push_back(members_[mark + i].key);
      shape.order = std::move(order);
    }
    order_.insert(order_.end(), shape.order.begin(), shape.order.end());
  }

  void array(const char* p, std::uint32_t container, std::size_t level) {
    const char* q = skip(p + 1);
    if (*q == ']') {
      put("[]");
      return;
    }
    put('[');
    std::uint32_t next = container + 1;
    for (bool first = true; ok_; first = false) {
      if (!first) put(',');
      newline(level + 1);
      if (*q == '{' || *q == '[') {
        const std::uint32_t child = next;
        next += containers_[child].count;
        q = value(q, child, level + 1);
      } else {
        q = value(q, 0, level + 1);
      }
      q = skip(q);
      if (*q != ',') break;
      q = skip(q + 1);
    }
    newline(level);
    put(']');
  }

  static constexpr std::size_t piece_bytes = 1 << 20;
  const char* begin_;
  const std::vector<Container>& containers_;
  bool pretty_;
  const Sink& sink_;
  bool ok_ = true;
  std::vector<Member> members_;
  std::vector<std::uint32_t> order_;
  std::deque<std::string> keys_;
  std::array<Shape, 64> shapes_;
  std::string buffer_;
  char* next_ = nullptr;
  char* limit_ = nullptr;
  std::string scratch_;
};

// The last member of that name in members()[mark...].
const Member* last_member(const Writer& writer, std::size_t mark, std::string_view key) {
  const auto& members = writer.members();
  for (std::size_t i = members.size(); i > mark; --i) {
    if (members[i - 1].key == key) return &members[i - 1];
  }
  return nullptr;
}

}  // namespace

std::expected<std::string, std::string> reference_payload_text(std::string_view line, Layout layout) {
  auto parsed = json_text::parse(line);
  if (!parsed) return std::unexpected(fmt::format("invalid response JSON: {}", parsed.error()));
  auto payload = control::response_payload(std::move(*parsed));
  if (!payload) return std::unexpected(std::move(payload.error()));
  std::string out;
  if (layout == Layout::Pretty) {
    json_text::write_pretty(out, *payload);
  } else {
    json_text::write_compact(out, *payload);
  }
  return out;
}

std::optional<std::expected<bool, std::string>> write_payload_fast(const std::string& line, Layout layout,
                                                                   const Sink& sink) {
  if (line.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  // The passes read a little past the end: spare capacity spares a copy of the whole line.
  std::string copy;
  const char* text = line.data();
  if (line.capacity() - line.size() < padding) {
    copy.reserve(line.size() + padding);
    copy = line;
    text = copy.data();
  }
  std::vector<Container> containers;
  if (!Checker(text, text + line.size(), containers).document()) return std::nullopt;

  Writer writer(text, containers, layout, sink);
  const char* root = skip_blanks(text, text + line.size());
  const char* payload = root;
  std::uint32_t payload_container = 0;
  if (*root == '{') {
    const std::size_t mark = writer.collect(root, 0);
    const Member* status = last_member(writer, mark, "status");
    if (status && *status->value == '"' && writer.string_text(status->value) == "error") {
      const Member* message = last_member(writer, mark, "message");
      if (message && *message->value == '"') {
        return std::unexpected(visible_text::show(writer.string_text(message->value)));
      }
      return std::unexpected(std::string("unknown error"));
    }
    if (const Member* data = last_member(writer, mark, "data")) {
      payload = data->value;
      payload_container = data->container;
    }
    writer.drop_members(mark);
  }
  writer.value(payload, payload_container, 0);
  return writer.flush();
}

std::expected<bool, std::string> write_payload(const std::string& line, Layout layout, const Sink& sink) {
  if (auto fast = write_payload_fast(line, layout, sink)) return std::move(*fast);
  auto text = reference_payload_text(line, layout);
  if (!text) return std::unexpected(std::move(text.error()));
  return sink(*text);
}

std::expected<std::string, std::string> payload_text(const std::string& line, Layout layout) {
  std::string text;
  auto written = write_payload(line, layout, [&](std::string_view piece) {
    // This sink never refuses, so a result without an error means complete text.
    text.append(piece);
    return true;
  });
  if (!written) return std::unexpected(std::move(written.error()));
  return text;
}

}  // namespace mirn::response_text
