#include "mirn/json_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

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
  // `stand_ins`: for each number written exactly as `stand_in_text`, in order, the value it stands for.
  explicit BoundedDomBuilder(json& root, const std::vector<double>* stand_ins = nullptr)
      : Base(root, false), stand_ins_(stand_ins) {}

  bool number_float(double value, const std::string& text) {
    if (stand_ins_ != nullptr && text == stand_in_text && next_stand_in_ < stand_ins_->size()) {
      value = (*stand_ins_)[next_stand_in_++];
    }
    return Base::number_float(value, text);
  }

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
    overflow_ = e.id == number_overflow_id;
    return false;
  }

  const std::string& error() const { return error_; }
  // Whether the parse stopped at a number too large for a double.
  bool overflow() const { return overflow_; }

  static constexpr const char* stand_in_text = "0E0";

 private:
  bool enter() {
    if (++depth_ > max_depth) {
      error_ = fmt::format("nesting deeper than {} levels", max_depth);
      return false;
    }
    return true;
  }

  // The library's out_of_range error for a number beyond the largest double.
  static constexpr int number_overflow_id = 406;

  const std::vector<double>* stand_ins_;
  std::size_t next_stand_in_ = 0;
  std::size_t depth_ = 0;
  std::string error_;
  bool overflow_ = false;
};

// The length of the run of number characters at `i` (a JSON number and whatever it runs into).
std::size_t number_run(std::string_view text, std::size_t i) {
  std::size_t end = i;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                               text[end] == '+' || text[end] == '.' || text[end] == 'e' || text[end] == 'E')) {
    ++end;
  }
  return end - i;
}

// The library refuses a number beyond the largest double, where the project reads it as an infinity of
// its sign. The text is given to it again with each such number replaced by the stand-in text and blanks
// to the same length (so that the places named by any later error stay the same); `stand_ins` tells the
// builder, for each number then written as the stand-in, the value it stands for.
std::string with_stand_ins(std::string_view text, std::vector<double>& stand_ins) {
  std::string patched(text);
  const std::string_view stand_in = BoundedDomBuilder::stand_in_text;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // Past the string, escapes included; an unclosed one is the library's to report.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && !std::isdigit(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    const std::size_t length = number_run(text, i);
    const auto token = text.substr(i, length);
    if (token == stand_in) {
      stand_ins.push_back(0.0);
    } else if (const auto infinite = infinite_number(token)) {
      patched.replace(i, length, std::string(stand_in) + std::string(length - stand_in.size(), ' '));
      stand_ins.push_back(*infinite);
    }
    i += length;
  }
  return patched;
}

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

std::optional<double> infinite_number(std::string_view token) {
  // The grammar of a JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < token.size() && std::isdigit(static_cast<unsigned char>(token[i]))) ++i;
    return i - start;
  };
  const bool negative = i < token.size() && token[i] == '-';
  if (negative) ++i;
  const std::size_t integer_start = i;
  const std::size_t integer_digits = digits();
  if (integer_digits == 0 || (integer_digits > 1 && token[integer_start] == '0')) return std::nullopt;
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != token.size()) return std::nullopt;
  // Out of range either way: beyond the largest double or below the smallest. Only the first is an
  // infinity; the reader takes the second as zero. The first digit that is not zero tells which.
  double value = 0;
  if (std::from_chars(token.data(), token.data() + token.size(), value).ec != std::errc::result_out_of_range) {
    return std::nullopt;
  }
  const auto mantissa_end = token.find_first_of("eE");
  const auto mantissa = token.substr(0, mantissa_end);
  long long exponent = 0;
  if (mantissa_end != std::string_view::npos) {
    auto exponent_text = token.substr(mantissa_end + 1);
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    // An exponent of more than 62 bits is far beyond either end; bounded so, it leaves room for the sum
    // below.
    constexpr long long far = 1LL << 62;
    if (std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent).ec !=
        std::errc()) {
      exponent = exponent_text.front() == '-' ? -far : far;
    }
    exponent = std::clamp(exponent, -far, far);
  }
  // The power of ten of the first significant digit, as 1 + that of the unit digit.
  const auto point = mantissa.find('.');
  const auto first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return std::nullopt;  // zero never overflows
  const long long place = point == std::string_view::npos || first < point
                              ? static_cast<long long>((point == std::string_view::npos ? mantissa.size() : point) - first)
                              : -static_cast<long long>(first - point - 1);
  if (place + exponent <= 0) return std::nullopt;
  return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

std::expected<json, std::string> parse(std::string_view text) {
  json root;
  BoundedDomBuilder builder(root);
  bool ok = json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                            /*strict=*/true);
  if (!ok && builder.overflow()) {
    std::vector<double> stand_ins;
    const std::string patched = with_stand_ins(text, stand_ins);
    root = json();
    BoundedDomBuilder again(root, &stand_ins);
    ok = json::sax_parse(patched.begin(), patched.end(), &again, nlohmann::detail::input_format_t::json,
                         /*strict=*/true);
    if (!ok) return std::unexpected(describe(again.error()));
  } else if (!ok) {
    return std::unexpected(describe(builder.error()));
  }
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
  if (std::isnan(value)) {
    out += "null";  // JSON has no text for it; the reader never produces it
    return;
  }
  // A number read as an infinity is written as the largest double of its sign: valid JSON, and it
  // reads back as that infinity wherever the number was too large already.
  if (std::isinf(value)) value = std::copysign(std::numeric_limits<double>::max(), value);
  // In the range of the plain notation, below 2^53 (where the integer part is exact, so no shortest
  // form ends in zeros before the point), that notation is the shortest fixed form, which the library
  // writes directly.
  if (const double magnitude = std::fabs(value); magnitude >= 1e-6 && magnitude < 9007199254740992.0) {
    char fixed[48];
    const auto written = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
    const std::string_view text(fixed, static_cast<std::size_t>(written.ptr - fixed));
    out += text;
    if (text.find('.') == std::string_view::npos) out += ".0";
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
