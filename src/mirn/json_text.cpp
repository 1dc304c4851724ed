#include "mirn/json_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "mirn/utf8.hpp"
#include "mirn/visible_text.hpp"

namespace mirn::json_text {
namespace {

using nlohmann::json;

// The library's own DOM builder with a depth limit and errors kept as values instead of exceptions.
class BoundedDomBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
  using Base = nlohmann::detail::json_sax_dom_parser<json>;

 public:
  explicit BoundedDomBuilder(json& root) : Base(root, false) {}

  bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ > max_depth) {
      error_ = fmt::format("nesting deeper than {} levels", max_depth);
      return false;
    }
    return true;
  }

  std::size_t depth_ = 0;
  std::string error_;
};

// The library prefixes its messages with an identifier such as "[json.exception.parse_error.101] ";
// the text after it is the description. The reader quotes from the input, so the description is made
// visible and cut like any other outside text.
std::string describe(std::string_view message) {
  if (message.starts_with("[json.exception.")) {
    if (const auto end = message.find("] "); end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  return visible_text::show(message);
}

template <typename Int>
void write_integer(std::string& out, Int value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

bool write_scalar(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      out += "null";
      return true;
    case json::value_t::boolean:
      out += value.get_ref<const json::boolean_t&>() ? "true" : "false";
      return true;
    case json::value_t::number_integer:
      write_integer(out, value.get_ref<const json::number_integer_t&>());
      return true;
    case json::value_t::number_unsigned:
      write_integer(out, value.get_ref<const json::number_unsigned_t&>());
      return true;
    case json::value_t::number_float:
      write_number(out, value.get_ref<const json::number_float_t&>());
      return true;
    case json::value_t::string:
      write_string(out, value.get_ref<const json::string_t&>());
      return true;
    case json::value_t::binary:
      out += "null";
      return true;
    case json::value_t::array:
    case json::value_t::object:
      return false;
  }
  return false;
}

void write_compact_value(std::string& out, const json& value) {
  if (write_scalar(out, value)) return;
  if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value.get_ref<const json::array_t&>()) {
      if (!first) out += ',';
      first = false;
      write_compact_value(out, element);
    }
    out += ']';
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
    if (!first) out += ',';
    first = false;
    write_string(out, key);
    out += ':';
    write_compact_value(out, member);
  }
  out += '}';
}

void indent(std::string& out, std::size_t level) {
  out += '\n';
  out.append(level * 2, ' ');
}

void write_pretty_value(std::string& out, const json& value, std::size_t level) {
  if (write_scalar(out, value)) return;
  if (value.is_array()) {
    const auto& array = value.get_ref<const json::array_t&>();
    if (array.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& element : array) {
      if (!first) out += ',';
      first = false;
      indent(out, level + 1);
      write_pretty_value(out, element, level + 1);
    }
    indent(out, level);
    out += ']';
    return;
  }
  const auto& object = value.get_ref<const json::object_t&>();
  if (object.empty()) {
    out += "{}";
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [key, member] : object) {
    if (!first) out += ',';
    first = false;
    indent(out, level + 1);
    write_string(out, key);
    out += ": ";
    write_pretty_value(out, member, level + 1);
  }
  indent(out, level);
  out += '}';
}

}  // namespace

std::expected<json, std::string> parse(std::string_view text) {
  json root;
  BoundedDomBuilder builder(root);
  const bool ok = json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                  /*strict=*/true);
  if (!ok) return std::unexpected(describe(builder.error()));
  // The reader takes a NUL byte for the end of its input, so a complete value followed by one would be
  // accepted with whatever comes after it. A raw NUL is never valid JSON: report where it stands.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    const auto before = text.substr(0, nul);
    const auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const auto line_start = before.rfind('\n');
    const auto column = nul - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return std::unexpected(
        fmt::format("parse error at line {}, column {}: unexpected NUL byte; expected end of input", line, column));
  }
  return root;
}

void write_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";  // JSON has no text for these; the reader never produces them
    return;
  }
  // The shortest digits that read back as the same double, and the decimal exponent of the first one.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const auto e = text.find('e');
  char digit_buffer[20];
  std::size_t digit_count = 0;
  for (const char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digit_buffer[digit_count++] = c;
  }
  const std::string_view digits(digit_buffer, digit_count);
  int exponent = 0;
  const auto exponent_text = text.substr(e + 1);
  (void)std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                        exponent_text.data() + exponent_text.size(), exponent);

  // The layout of ECMAScript's Number::toString: plain notation for 1e-6 <= |x| < 1e21, otherwise one
  // digit, the others after a point, and an exponent with its sign and no padding.
  if (std::signbit(value)) out += '-';
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // the value is 0.DIGITS times ten to the n
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";  // keep a float a float when read back: 1.0 must not come back as the integer 1
  } else if (0 < n && n <= 21) {
    out.append(digits.substr(0, static_cast<std::size_t>(n)));
    out += '.';
    out.append(digits.substr(static_cast<std::size_t>(n)));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits.substr(1));
    }
    out += n - 1 < 0 ? "e-" : "e+";
    out += std::to_string(n - 1 < 0 ? 1 - n : n - 1);
  }
}

namespace {

// Bytes a string can be copied over as they are: printable ASCII other than the quote and the
// backslash, and the bytes of multi-byte characters, except the lead bytes that can start a character
// to escape (C1 controls after 0xC2, U+061C after 0xD8, the other bidirectional controls after 0xE2).
constexpr auto plain_bytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x100; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (const int c : {int{'"'}, int{'\\'}, 0x7F, 0xC2, 0xD8, 0xE2})
    plain[static_cast<std::size_t>(c)] = false;
  return plain;
}();

}  // namespace

void write_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto write_u = [&](char32_t cp) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
  };
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (plain_bytes[c]) {
      ++i;
      continue;
    }
    std::size_t length = 1;
    if (c >= 0x80) {
      const auto decoded = utf8::decode(text, i);
      if (!decoded || !visible_text::is_unsafe(decoded->code_point)) {
        i += decoded ? decoded->length : 1;
        continue;
      }
      length = decoded->length;
      out.append(text.data() + run, i - run);
      write_u(decoded->code_point);
    } else {
      out.append(text.data() + run, i - run);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: write_u(c);
      }
    }
    i += length;
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void write_compact(std::string& out, const json& value) {
  write_compact_value(out, value);
}

std::string compact(const json& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

void write_pretty(std::string& out, const json& value) {
  write_pretty_value(out, value, 0);
}

std::string pretty(const json& value) {
  std::string out;
  write_pretty(out, value);
  return out;
}

}  // namespace mirn::json_text
