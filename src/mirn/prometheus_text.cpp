/*
 * Renders metric samples as text lines and hands them to a sink in pieces. Every label value and
 * help text passes through one escaping routine, so raw line feeds and quotes from outside cannot
 * end a line or a value early. A family is opened first, which only prepares its header; each
 * sample then goes into a shared buffer that is flushed once it is big enough. The final call to
 * finish pushes out the remainder and reports whether any piece was refused.
 */
#include "mirn/prometheus_text.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "mirn/utf8.hpp"
#include "mirn/visible_text.hpp"

namespace mirn::prometheus_text {
namespace {

// Copies `text`, escaping backslash, line feed (and with `with_quote` the double quote), and writing
// control characters and bytes that are not UTF-8 in their visible form. Runs of plain printable
// ASCII are copied whole.
template <bool with_quote>
void append_escaped(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    while (pos < text.size()) {
      // Unsigned, because bytes from 0x80 up would compare as negative where char is signed and
      // miss the test below.
      const auto b = static_cast<unsigned char>(text[pos]);
      if (b < 0x20 || b >= 0x7F || b == '\\' || (with_quote && b == '"')) break;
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
    } else if (const auto decoded = utf8::decode(text, pos)) {
      if (visible_text::is_unsafe(decoded->code_point)) {
        fmt::format_to(std::back_inserter(out), "<U+{:04X}>",
                       static_cast<std::uint32_t>(decoded->code_point));
      } else {
        out.append(text.substr(pos, decoded->length));
      }
      // Steps over the whole character; the shared one-byte step at the end of the loop is only
      // for single bytes.
      pos += decoded->length;
      continue;
    } else {
      fmt::format_to(std::back_inserter(out), "<0x{:02X}>", static_cast<unsigned char>(c));
    }
    ++pos;
  }
}

void append_label(std::string& out, const Label& label) {
  out += label.name;
  out += "=\"";
  append_label_value(out, label.value);
  out += '"';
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
    // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
    // the buffer cannot run out.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
  }
}

void append_value(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

std::optional<LabelSet> Identities::admit(std::initializer_list<Label> labels) {
  text_.clear();
  for (const Label& label : labels) {
    if (label.value.empty()) continue;
    if (!text_.empty()) text_ += ',';
    append_label(text_, label);
  }
  // Refusing an empty set lets add_item put a comma before each extra label without checking.
  if (text_.empty()) return std::nullopt;
  const auto [at, added] = seen_.insert(text_);
  if (!added) return std::nullopt;
  return LabelSet(*at);
}

Writer::Writer(Sink sink, std::size_t piece_bytes) : sink_(std::move(sink)), piece_bytes_(piece_bytes) {
  // A flush waits for the end of a line, so the buffer runs past piece_bytes_ by part of a line;
  // the extra room usually spares a reallocation.
  buffer_.reserve(piece_bytes_ + 4096);
}

void Writer::family(std::string_view name, std::string_view help, Type type) {
  name_ = name;
  header_ = "# HELP ";
  header_ += name_;
  header_ += ' ';
  append_help(header_, help);
  header_ += "\n# TYPE ";
  header_ += name_;
  header_ += type == Type::Counter ? " counter\n" : " gauge\n";
  seen_.clear();
  samples_ = 0;
  dropped_ = 0;
}

void Writer::start_line() {
  if (samples_ == 0) buffer_ += header_;
  buffer_ += name_;
}

void Writer::end_line() {
  buffer_ += '\n';
  ++samples_;
  if (buffer_.size() < piece_bytes_) return;
  // The sink gets a view of buffer_, which is cleared right after, so it must use or copy the
  // bytes before returning.
  if (!sink_(buffer_)) failed_ = true;
  buffer_.clear();
}

template <class Value>
void Writer::add_labels(std::initializer_list<Label> labels, Value value) {
  if (failed_) return;
  key_.clear();
  bool first = true;
  for (const Label& label : labels) {
    if (label.value.empty()) continue;
    // With a="x", b="" and c="y" the key becomes {a="x",c="y"}. Without labels it stays empty, so
    // a family takes one bare sample.
    key_ += first ? '{' : ',';
    first = false;
    append_label(key_, label);
  }
  if (!first) key_ += '}';
  if (!seen_.insert(key_).second) {
    ++dropped_;
    return;
  }
  start_line();
  buffer_ += key_;
  buffer_ += ' ';
  append_value(buffer_, value);
  end_line();
}

template <class Value>
void Writer::add_item(const LabelSet& item, std::initializer_list<Label> extra, Value value) {
  if (failed_) return;
  start_line();
  buffer_ += '{';
  buffer_ += item.text();
  for (const Label& label : extra) {
    if (label.value.empty()) continue;
    buffer_ += ',';
    append_label(buffer_, label);
  }
  buffer_ += "} ";
  append_value(buffer_, value);
  end_line();
}

// The header's inline add overloads call these templates from other translation units, which need
// the instantiations to link.
template void Writer::add_labels<double>(std::initializer_list<Label>, double);
template void Writer::add_labels<std::uint64_t>(std::initializer_list<Label>, std::uint64_t);
template void Writer::add_item<double>(const LabelSet&, std::initializer_list<Label>, double);
template void Writer::add_item<std::uint64_t>(const LabelSet&, std::initializer_list<Label>, std::uint64_t);

bool Writer::finish() {
  if (!failed_ && !buffer_.empty() && !sink_(buffer_)) failed_ = true;
  buffer_.clear();
  return !failed_;
}

}  // namespace mirn::prometheus_text
