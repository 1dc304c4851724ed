#include "mirn/response_text.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "mirn/control.hpp"
#include "mirn/json_text.hpp"

namespace mirn::response_text {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Pretty writer over the SIMD parser's document, with the same layout, key order (bytes, last
// duplicate wins) and number forms as json_text::write_pretty.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // False when the value holds something the value model would read differently; the caller then
  // takes the reference path.
  bool value(element e, std::size_t level) {
    switch (e.type()) {
      case element_type::NULL_VALUE: out_ += "null"; return true;
      case element_type::BOOL: out_ += bool(e) ? "true" : "false"; return true;
      case element_type::INT64: integer(int64_t(e)); return true;
      case element_type::UINT64: integer(uint64_t(e)); return true;
      case element_type::DOUBLE: return floating(double(e));
      case element_type::STRING: json_text::write_string(out_, std::string_view(e)); return true;
      case element_type::ARRAY: return array(e.get_array().value_unsafe(), level);
      case element_type::OBJECT: return object(e.get_object().value_unsafe(), level);
    }
    return false;
  }

 private:
  template <typename Int>
  void integer(Int v) {
    out_ += fmt::format_int(v).str();
  }

  bool floating(double v) {
    // Round-tripping through the value model's writer keeps one definition of a float's text.
    json_text::write_compact(out_, nlohmann::json(v));
    return true;
  }

  void newline(std::size_t level) {
    out_ += '\n';
    out_.append(level * 2, ' ');
  }

  bool array(simdjson::dom::array a, std::size_t level) {
    if (a.begin() == a.end()) {
      out_ += "[]";
      return true;
    }
    out_ += '[';
    bool first = true;
    for (element child : a) {
      if (!first) out_ += ',';
      first = false;
      newline(level + 1);
      if (!value(child, level + 1)) return false;
    }
    newline(level);
    out_ += ']';
    return true;
  }

  bool object(simdjson::dom::object o, std::size_t level) {
    if (o.begin() == o.end()) {
      out_ += "{}";
      return true;
    }
    std::vector<std::pair<std::string_view, element>> members;
    for (auto field : o) members.emplace_back(field.key, field.value);
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out_ += '{';
    bool first = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Of equal keys the last one stands.
      if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
      if (!first) out_ += ',';
      first = false;
      newline(level + 1);
      json_text::write_string(out_, members[i].first);
      out_ += ": ";
      if (!value(members[i].second, level + 1)) return false;
    }
    newline(level);
    out_ += '}';
    return true;
  }

  std::string& out_;
};

// The last member of that name, as the value model keeps it.
std::optional<element> last_member(simdjson::dom::object o, std::string_view key) {
  std::optional<element> found;
  for (auto field : o) {
    if (field.key == key) found = field.value;
  }
  return found;
}

}  // namespace

std::expected<std::string, std::string> reference_pretty_payload(std::string_view line) {
  auto parsed = json_text::parse(line);
  if (!parsed) return std::unexpected(fmt::format("invalid response JSON: {}", parsed.error()));
  auto payload = control::response_payload(std::move(*parsed));
  if (!payload) return std::unexpected(std::move(payload.error()));
  std::string out;
  json_text::write_pretty(out, *payload);
  return out;
}

std::expected<std::string, std::string> pretty_payload(const std::string& line) {
  simdjson::dom::parser parser;
  if (parser.allocate(line.size(), json_text::max_depth) != simdjson::SUCCESS) {
    return reference_pretty_payload(line);
  }
  element root;
  // The parser reads a little past the end: spare capacity spares it a copy of the whole line.
  const bool padded = line.capacity() - line.size() >= simdjson::SIMDJSON_PADDING;
  if (parser.parse(line.data(), line.size(), !padded).get(root) != simdjson::SUCCESS ||
      line.find('\0') != std::string::npos) {
    return reference_pretty_payload(line);
  }

  element payload = root;
  if (root.type() == element_type::OBJECT) {
    const auto object = root.get_object().value_unsafe();
    const auto status = last_member(object, "status");
    if (status && status->type() == element_type::STRING && std::string_view(*status) == "error") {
      const auto message = last_member(object, "message");
      if (message && message->type() == element_type::STRING) return std::unexpected(std::string(*message));
      return std::unexpected(std::string("unknown error"));
    }
    if (const auto data = last_member(object, "data")) payload = *data;
  }

  std::string out;
  out.reserve(line.size() + line.size() / 2);
  if (!Writer(out).value(payload, 0)) return reference_pretty_payload(line);
  return out;
}

}  // namespace mirn::response_text
