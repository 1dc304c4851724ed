/*
 * Builds metric families as Prometheus text in memory. A Family renders its HELP and TYPE lines
 * once and appends each accepted sample as a finished line, so writing it out is plain copying.
 * Samples come in by two routes: a list of labels, compared with the sets the family has seen, or
 * a LabelSet that Identities has checked beforehand, which skips that comparison. Both routes
 * leave out labels with empty values and escape the rest.
 */
#include "mirn/prometheus_text.hpp"

#include <charconv>
#include <cmath>

#include "mirn/utf8.hpp"

namespace mirn::prometheus_text {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Copies `text`, escaping backslash, line feed (and with `with_quote` the double quote) and replacing
// what is not UTF-8. Runs of plain ASCII are copied whole.
template <bool with_quote>
void append_escaped(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    while (pos < text.size()) {
      const auto b = static_cast<unsigned char>(text[pos]);
      if (b >= 0x80 || b == '\\' || b == '\n' || (with_quote && b == '"')) break;
      ++pos;
    }
    out.append(text.data() + start, pos - start);
    if (pos == text.size()) break;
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
      // pos already stands behind the whole character, so the step at the end of the loop must not
      // run.
      continue;
    } else {
      // Only one byte is passed over, so two stray bytes give two replacement characters.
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
    // The result does not depend on the locale. The longest shortest-form double has 24
    // characters, such as -2.2250738585072014e-308, so the buffer suffices and the error code is
    // not looked at.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
  }
}

void append_value(std::string& out, std::uint64_t value) {
  // The largest value, 18446744073709551615, has 20 digits.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

Family::Family(std::string_view name, std::string_view help, Type type) : name_(name) {
  header_ = "# HELP ";
  header_ += name_;
  header_ += ' ';
  append_help(header_, help);
  header_ += "\n# TYPE ";
  header_ += name_;
  header_ += type == Type::Counter ? " counter\n" : " gauge\n";
}

// Sets are compared as rendered text, so the order of the labels counts. Without a non-empty label
// the key is the empty string: the sample gets no braces, and a second one like it is a repeat.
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
  // Tested before anything goes into lines_, so a dropped sample leaves no partial line behind.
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
  // start_sample has left the line open after the blank; the value and the line feed complete it.
  append_value(lines_, value);
  lines_ += '\n';
  ++samples_;
}

template <class Value>
void Family::add_item(const LabelSet& item, std::initializer_list<Label> extra, Value value) {
  lines_ += name_;
  lines_ += '{';
  // Never empty, because admit refuses an empty set; each extra label can therefore start with a
  // comma unconditionally. Item peer="a" with extra state="up" gives {peer="a",state="up"}.
  // Nothing is entered in seen_ here, so the caller must not repeat an item with the same extras.
  lines_ += item.text();
  for (const Label& label : extra) {
    if (label.value.empty()) continue;
    lines_ += ',';
    lines_ += label.name;
    lines_ += "=\"";
    append_label_value(lines_, label.value);
    lines_ += '"';
  }
  lines_ += "} ";
  append_value(lines_, value);
  lines_ += '\n';
  ++samples_;
}

// The header only declares the template while its inline add overloads call it from other files,
// so each value type needs an instantiation here.
template void Family::add_item<double>(const LabelSet&, std::initializer_list<Label>, double);
template void Family::add_item<std::uint64_t>(const LabelSet&, std::initializer_list<Label>, std::uint64_t);

std::optional<LabelSet> Identities::admit(std::initializer_list<Label> labels) {
  LabelSet set;
  for (const Label& label : labels) {
    if (label.value.empty()) continue;
    if (!set.text_.empty()) set.text_ += ',';
    set.text_ += label.name;
    set.text_ += "=\"";
    append_label_value(set.text_, label.value);
    set.text_ += '"';
  }
  // No result means a repeated set or one without any non-empty label; the caller has no LabelSet
  // to add samples with then.
  if (set.text_.empty() || !seen_.insert(set.text_).second) return std::nullopt;
  return set;
}

template void Family::add<double>(const Label*, const Label*, double);
template void Family::add<std::uint64_t>(const Label*, const Label*, std::uint64_t);

void Family::write(std::string& out) const {
  out += header();
  out += lines_;
}

}  // namespace mirn::prometheus_text
