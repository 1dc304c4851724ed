#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "mirn/json_text.hpp"
#include "mirntop/app.hpp"
#include "mirntop/client.hpp"
#include "mirn/json/document.hpp"

// Test answers stored the way the fetch stores them: JSON text parsed into the monitor's value model.
namespace mirntop::answers {

inline mirn::json::Document document(std::string_view text) {
  auto parsed = mirn::json::Document::parse(text);
  if (!parsed) ADD_FAILURE() << "bad test JSON: " << parsed.error();
  return parsed ? std::move(*parsed) : mirn::json::Document::null();
}

inline mirn::json::Document document_of(const nlohmann::json& value) {
  return document(std::string_view(mirn::json_text::compact(value)));
}

// Stores the value as the answer of its command.
inline void put(App& app, Answer answer, const nlohmann::json& value) {
  app.put(answer, document_of(value));
}
inline void put_text(App& app, Answer answer, std::string_view text) {
  app.put(answer, document(text));
}
inline void put_mappings_text(App& app, std::string_view text) {
  app.put_mappings(document(text));
}
inline void put_mappings(App& app, const nlohmann::json& value) {
  app.put_mappings(document_of(value));
}

// A parsed test value and the parts of it, each keeping the whole document alive; converts to the
// model's value for the functions under test.
struct Parsed {
  std::shared_ptr<const mirn::json::Document> document;
  mirn::json::Value value;

  operator mirn::json::Value() const { return value; }
  Parsed operator[](std::string_view key) const { return {document, value.member(key)}; }
  Parsed operator[](std::size_t index) const {
    std::size_t i = 0;
    for (const mirn::json::Value element : value.elements()) {
      if (i++ == index) return {document, element};
    }
    return {document, mirn::json::Value()};
  }
};

inline Parsed parse(std::string_view text) {
  auto doc = std::make_shared<const mirn::json::Document>(document(text));
  const mirn::json::Value root = doc->root();
  return {std::move(doc), root};
}
inline Parsed parse_json(const nlohmann::json& value) {
  return parse(std::string_view(mirn::json_text::compact(value)));
}

// A value of the model as the reference reader would hold it, for comparing whole answers.
inline nlohmann::json to_json(mirn::json::Value v) {
  if (!v) return nlohmann::json();
  return nlohmann::json::parse(v.json());
}

// One query run to completion: the answer's value as the reference reader holds it, or the error.
inline std::expected<nlohmann::json, std::string> query_json(const ControlClient& client, const std::string& command) {
  asio::io_context io(1);
  std::optional<std::expected<nlohmann::json, std::string>> result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto answer = co_await client.query(command);
        if (answer) {
          result = to_json(answer->root());
        } else {
          result = std::unexpected(std::move(answer.error()));
        }
      },
      asio::detached);
  io.run();
  return result.value();
}

// Every stored answer, as the reference reader would hold it.
inline std::map<Answer, nlohmann::json> stored_json(const App& app) {
  std::map<Answer, nlohmann::json> out;
  for (std::size_t a = 0; a < answer_count; ++a) {
    const auto answer = static_cast<Answer>(a);
    if (const mirn::json::Value* value = app.stored(answer)) out[answer] = to_json(*value);
  }
  return out;
}

}  // namespace mirntop::answers
