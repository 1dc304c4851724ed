#include "mirn/prometheus_text.hpp"

#include <charconv>
#include <cmath>

#include "mirn/utf8.hpp"

namespace mirn::prometheus_text {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Copies `text`, escaping the bytes `escaped` names and replacing what is not UTF-8.
template <bool with_quote>
void append_escaped(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (with_quote && c == '"') {
      out += "\\\"";
    } else if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
    } else if (const auto decoded = utf8::decode(text, pos)) {
      out.append(text.substr(pos, decoded->length));
      pos += decoded->length;
      continue;
    } else {
      out += replacement_character;
    }
    ++pos;
  }
}

}  // namespace

void append_label_value(std::string& out, std::string_view value) {
  append_escaped<true>(out, value);
}

void append_help(std::string& out, std::string_view text) {
  append_escaped<false>(out, text);
}

void append_value(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
  }
}

void append_value(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

Family::Family(std::string_view name, std::string_view help, Type type) : name_(name), help_(help), type_(type) {}

bool Family::start_sample(const Label* begin, const Label* end) {
  key_.clear();
  bool first = true;
  for (const Label* label = begin; label != end; ++label) {
    if (label->value.empty()) continue;
    key_ += first ? '{' : ',';
    first = false;
    key_ += label->name;
    key_ += "=\"";
    append_label_value(key_, label->value);
    key_ += '"';
  }
  if (!first) key_ += '}';
  if (!seen_.insert(key_).second) {
    ++dropped_;
    return false;
  }
  lines_ += name_;
  lines_ += key_;
  lines_ += ' ';
  return true;
}

template <class Value>
void Family::add(const Label* begin, const Label* end, Value value) {
  if (!start_sample(begin, end)) return;
  append_value(lines_, value);
  lines_ += '\n';
  ++samples_;
}

template void Family::add<double>(const Label*, const Label*, double);
template void Family::add<std::uint64_t>(const Label*, const Label*, std::uint64_t);

void Family::write(std::string& out) const {
  if (samples_ == 0) return;
  out += "# HELP ";
  out += name_;
  out += ' ';
  append_help(out, help_);
  out += "\n# TYPE ";
  out += name_;
  out += type_ == Type::Counter ? " counter\n" : " gauge\n";
  out += lines_;
}

}  // namespace mirn::prometheus_text
