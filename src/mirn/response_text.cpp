/*
 * Turns an answer line into the JSON text of its payload, or into an error. The fast route parses
 * with simdjson, picks the payload and lets Writer render it into one buffer that goes to the sink
 * piece by piece. When simdjson does not take the line, the route through the value model renders
 * the whole text and hands it over in one call. Both routes must produce the same bytes, so a
 * change to key order, number form or the choice of payload has to be made in both.
 */
#include "mirn/response_text.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "mirn/control.hpp"
#include "mirn/json_text.hpp"
#include "mirn/visible_text.hpp"

namespace mirn::response_text {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Writer over the SIMD parser's document, with the same layouts, key order (bytes, last duplicate
// wins) and number forms as json_text's writers. Every value such a document holds can be
// written; writing only stops early when the sink refuses more.
class Writer {
 public:
  // The buffer and the sink are held by reference and must outlive the writer.
  Writer(std::string& out, Layout layout, const Sink& sink)
      : out_(out), pretty_(layout == Layout::Pretty), sink_(sink) {}

  // Hands what is buffered to the sink; false once the sink has refused.
  bool flush() {
    // Once refused, ok_ stays false and the sink is not called again. The buffer is still cleared,
    // so brackets appended while the recursion unwinds go nowhere.
    if (ok_ && !out_.empty()) ok_ = sink_(out_);
    out_.clear();
    return ok_;
  }

  // `level` is the depth of the value itself; its children are indented one deeper. The recursion
  // is bounded by the depth limit given to the parser, and value_unsafe is allowed because the
  // type has just been tested.
  void value(element e, std::size_t level) {
    switch (e.type()) {
      case element_type::NULL_VALUE: out_ += "null"; break;
      case element_type::BOOL: out_ += bool(e) ? "true" : "false"; break;
      case element_type::INT64: out_ += fmt::format_int(int64_t(e)).c_str(); break;
      case element_type::UINT64: out_ += fmt::format_int(uint64_t(e)).c_str(); break;
      case element_type::DOUBLE: json_text::write_number(out_, double(e)); break;
      case element_type::STRING: json_text::write_string(out_, std::string_view(e)); break;
      case element_type::ARRAY: array(e.get_array().value_unsafe(), level); break;
      case element_type::OBJECT: object(e.get_object().value_unsafe(), level); break;
    }
  }

 private:
  void newline(std::size_t level) {
    // Comes before the layout test so that compact output is flushed too. The size is looked at
    // only here, between members and elements, so one long string can take the buffer past the
    // limit.
    if (out_.size() >= flush_bytes) flush();
    if (!pretty_) return;
    out_ += '\n';
    out_.append(level * 2, ' ');
  }

  void array(simdjson::dom::array a, std::size_t level) {
    if (a.begin() == a.end()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (element child : a) {
      if (!ok_) return;
      if (!first) out_ += ',';
      first = false;
      newline(level + 1);
      value(child, level + 1);
    }
    newline(level);
    out_ += ']';
  }

  void object(simdjson::dom::object o, std::size_t level) {
    if (o.begin() == o.end()) {
      out_ += "{}";
      return;
    }
    std::vector<std::pair<std::string_view, element>> members;
    for (auto field : o) members.emplace_back(field.key, field.value);
    // The sort must be stable: equal keys keep their document order, so the last of a run is the
    // last in the text. {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}. string_view compares char as
    // unsigned bytes, which gives the byte order wanted.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out_ += '{';
    bool first = true;
    for (std::size_t i = 0; i < members.size() && ok_; ++i) {
      // Of equal keys the last one stands.
      if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
      if (!first) out_ += ',';
      first = false;
      newline(level + 1);
      json_text::write_string(out_, members[i].first);
      out_ += pretty_ ? ": " : ":";
      value(members[i].second, level + 1);
    }
    newline(level);
    out_ += '}';
  }

  static constexpr std::size_t flush_bytes = 1 << 20;
  std::string& out_;
  bool pretty_;
  const Sink& sink_;
  bool ok_ = true;
};

// The last member of that name, as the value model keeps it.
std::optional<element> last_member(simdjson::dom::object o, std::string_view key) {
  std::optional<element> found;
  for (auto field : o) {
    // No early exit, because a later member of the same name replaces an earlier one; simdjson's
    // own look-up would return the first.
    if (field.key == key) found = field.value;
  }
  return found;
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

// An error means that the sink was not called, false that it refused a piece, and true that it
// took everything.
std::expected<bool, std::string> write_payload(const std::string& line, Layout layout, const Sink& sink) {
  // Called only before Writer has started, so the sink never gets the beginning of one rendering
  // followed by another.
  const auto reference = [&]() -> std::expected<bool, std::string> {
    auto text = reference_payload_text(line, layout);
    if (!text) return std::unexpected(std::move(text.error()));
    return sink(*text);
  };
  simdjson::dom::parser parser;
  // The depth limit is set here, before parsing; a line nested deeper fails in the parser and
  // takes the reference route.
  if (parser.allocate(line.size(), json_text::max_depth) != simdjson::SUCCESS) return reference();
  element root;
  // The parser reads a little past the end: spare capacity spares it a copy of the whole line.
  const bool padded = line.capacity() - line.size() >= simdjson::SIMDJSON_PADDING;
  // The third argument asks for a padded copy. The elements point into the parser's memory, so
  // `parser` must live until the writer is done.
  if (parser.parse(line.data(), line.size(), !padded).get(root) != simdjson::SUCCESS ||
      line.find('\0') != std::string::npos) {
    return reference();
  }

  // The whole answer stands unless "data" is found: {"status":"ok","data":[1]} prints [1], while
  // {"status":"ok"} or a bare array prints as it is.
  element payload = root;
  if (root.type() == element_type::OBJECT) {
    const auto object = root.get_object().value_unsafe();
    const auto status = last_member(object, "status");
    if (status && status->type() == element_type::STRING && std::string_view(*status) == "error") {
      const auto message = last_member(object, "message");
      if (message && message->type() == element_type::STRING) {
        return std::unexpected(visible_text::show(std::string_view(*message)));
      }
      return std::unexpected(std::string("unknown error"));
    }
    if (const auto data = last_member(object, "data")) payload = *data;
  }

  std::string out;
  // Twice the line leaves room for indentation; the cap of 2 MiB is enough for most pieces, as the
  // buffer is emptied from 1 MiB on.
  out.reserve(std::min<std::size_t>(line.size() * 2, 2 << 20));
  Writer writer(out, layout, sink);
  writer.value(payload, 0);
  // Hands over the tail that stayed below the flush limit.
  return writer.flush();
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
