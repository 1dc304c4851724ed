#include "mirntop/model/value.hpp"

#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "mirn/json_text.hpp"

namespace mirntop::model {
namespace {

using simdjson::dom::element_type;

// The element count an array keeps saturates at this; larger arrays are counted by walking them.
constexpr std::size_t saturated_count = 0xFFFFFF;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether the text may hold the number -0 written as an integer. The reference reader keeps it as a
// signed integer, which is not an unsigned one, while the SIMD parser cannot tell it from 0. A
// string that contains such a token (after ':', ',' or '[') only costs the slower path.
bool may_hold_negative_zero(std::string_view text) {
  for (std::size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
    const std::size_t after = at + 2;
    if (after < text.size()) {
      const char next = text[after];
      if (next == '.' || next == 'e' || next == 'E' || (next >= '0' && next <= '9')) continue;
    }
    std::size_t before = at;
    while (before > 0 && is_space(text[before - 1])) --before;
    if (before == 0 || text[before - 1] == ':' || text[before - 1] == ',' || text[before - 1] == '[') return true;
  }
  return false;
}

// What the reference reader made of the text, rewritten so that the SIMD parser reads every value
// back the same: -0 as an integer becomes the float 0 (a number, but not an unsigned one).
void normalise(nlohmann::json& v) {
  if (v.is_object() || v.is_array()) {
    for (auto& child : v) normalise(child);
  } else if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() == 0) {
    v = 0.0;
  }
}

}  // namespace

Value Value::member(std::string_view key) const {
  simdjson::dom::object object;
  if (!present_ || element_.get(object) != simdjson::SUCCESS) return {};
  Value found;
  for (const auto field : object) {
    if (field.key == key) found = Value(field.value);
  }
  return found;
}

std::optional<std::uint64_t> Value::u64() const {
  if (!present_) return std::nullopt;
  switch (element_.type()) {
    case element_type::UINT64:
      return element_.get<std::uint64_t>().value_unsafe();
    case element_type::INT64: {
      const std::int64_t n = element_.get<std::int64_t>().value_unsafe();
      if (n < 0) return std::nullopt;
      return static_cast<std::uint64_t>(n);
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> Value::f64() const {
  if (!present_) return std::nullopt;
  switch (element_.type()) {
    case element_type::UINT64:
      return static_cast<double>(element_.get_uint64().value_unsafe());
    case element_type::INT64:
      return static_cast<double>(element_.get_int64().value_unsafe());
    case element_type::DOUBLE:
      return element_.get_double().value_unsafe();
    default:
      return std::nullopt;
  }
}

std::optional<std::string_view> Value::str() const {
  if (!type_is(element_type::STRING)) return std::nullopt;
  return element_.get_string().value_unsafe();
}

std::optional<bool> Value::boolean() const {
  if (!type_is(element_type::BOOL)) return std::nullopt;
  return element_.get_bool().value_unsafe();
}

std::size_t Value::size() const {
  simdjson::dom::array array;
  if (!present_ || element_.get(array) != simdjson::SUCCESS) return 0;
  const std::size_t count = array.size();
  if (count < saturated_count) return count;
  std::size_t walked = 0;
  for (auto it = array.begin(); it != array.end(); ++it) ++walked;
  return walked;
}

Value::Elements Value::elements() const {
  simdjson::dom::array array;
  if (!present_ || element_.get(array) != simdjson::SUCCESS) return {};
  return {Iterator(array.begin()), Iterator(array.end())};
}

std::expected<Document, std::string> Document::parse(std::string_view view, std::size_t readable_after) {
  const std::size_t length = view.size();
  Document doc;
  doc.document_ = std::make_unique<simdjson::dom::document>();
  if (!may_hold_negative_zero(view) && view.find('\0') == std::string_view::npos) {
    simdjson::dom::parser parser;
    if (parser.allocate(length, mirn::json_text::max_depth) == simdjson::SUCCESS) {
      const bool padded = readable_after >= simdjson::SIMDJSON_PADDING;
      simdjson::dom::element root;
      if (parser.parse_into_document(*doc.document_, view.data(), length, !padded).get(root) ==
          simdjson::SUCCESS) {
        doc.root_ = Value(root);
        return doc;
      }
    }
  }

  // The reference reader decides what is valid and words the errors; what it accepts and the SIMD
  // parser does not (integers beyond 64 bits, which it reads as floats) or reads otherwise (-0) is
  // read back from its own form.
  auto reference = mirn::json_text::parse(view);
  if (!reference) return std::unexpected(std::move(reference.error()));
  normalise(*reference);
  std::string canonical = mirn::json_text::compact(*reference);
  canonical.reserve(canonical.size() + simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  const auto error = parser.allocate(canonical.size(), mirn::json_text::max_depth + 1);
  if (error != simdjson::SUCCESS) return std::unexpected(std::string(simdjson::error_message(error)));
  if (const auto failed = parser.parse_into_document(*doc.document_, canonical.data(), canonical.size(), false)
                              .get(root);
      failed != simdjson::SUCCESS) {
    return std::unexpected(std::string(simdjson::error_message(failed)));
  }
  doc.root_ = Value(root);
  return doc;
}

Document Document::null() {
  auto doc = parse("null");
  return std::move(*doc);
}

std::optional<std::string> response_error(Value response) {
  const auto status = response.member("status").str();
  if (status != std::string_view("error")) return std::nullopt;
  if (const auto message = response.member("message").str()) return std::string(*message);
  return std::string("unknown error");
}

}  // namespace mirntop::model
