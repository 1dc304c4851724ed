#include "mirn/json/document.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirn/json_text.hpp"

namespace mirn::json {
namespace {

using nlohmann::json;

// What the reference reader's value gives for each reading.
struct Reading {
  std::optional<std::uint64_t> u64;
  std::optional<double> f64;
  std::optional<std::string> str;
  std::optional<bool> boolean;
  bool present = false;
  bool object = false;
  bool array = false;
  std::size_t size = 0;
  friend bool operator==(const Reading&, const Reading&) = default;
};

Reading reference(const json* v) {
  Reading r;
  if (v == nullptr) return r;
  r.present = true;
  if (v->is_number_unsigned()) r.u64 = v->get<std::uint64_t>();
  if (v->is_number_unsigned()) {
    r.f64 = static_cast<double>(v->get<std::uint64_t>());
  } else if (v->is_number_integer()) {
    r.f64 = static_cast<double>(v->get<std::int64_t>());
  } else if (v->is_number_float()) {
    r.f64 = v->get<double>();
  }
  if (v->is_string()) r.str = v->get<std::string>();
  if (v->is_boolean()) r.boolean = v->get<bool>();
  r.object = v->is_object();
  r.array = v->is_array();
  r.size = v->is_array() ? v->size() : 0;
  return r;
}

Reading model_reading(Value v) {
  Reading r;
  r.present = static_cast<bool>(v);
  r.u64 = v.u64();
  r.f64 = v.f64();
  if (const auto s = v.str()) r.str = std::string(*s);
  r.boolean = v.boolean();
  r.object = v.is_object();
  r.array = v.is_array();
  r.size = v.size();
  return r;
}

// Both readers walked side by side: every member and element reads the same.
void expect_same(const json& ref, Value v, const std::string& path) {
  const Reading expected = reference(&ref);
  const Reading got = model_reading(v);
  EXPECT_EQ(got, expected) << path;
  if (ref.is_object()) {
    for (const auto& [key, member] : ref.items()) expect_same(member, v.member(key), path + "." + key);
    EXPECT_FALSE(v.member("no such member")) << path;
  } else if (ref.is_array()) {
    std::size_t i = 0;
    for (const Value element : v.elements()) {
      ASSERT_LT(i, ref.size()) << path;
      expect_same(ref[i], element, path + "[" + std::to_string(i) + "]");
      ++i;
    }
    EXPECT_EQ(i, ref.size()) << path;
  } else {
    EXPECT_FALSE(v.member("a")) << path;
    EXPECT_EQ(v.elements().begin(), v.elements().end()) << path;
  }
}

TEST(ValueModel, ReadsEveryValueAsTheReferenceReaderDoes) {
  const char* const texts[] = {
      R"({"u": 0, "neg_zero": -0, "neg_zero_f": -0.0, "max": 18446744073709551615,
          "over": 18446744073709551616, "min": -9223372036854775808, "under": -9223372036854775809,
          "f": 1.5, "e": 1E2, "tiny": 5e-324, "s": "a\u0000b\n\u00e9", "t": true, "n": null,
          "a": [1, -0, [], {}], "o": {"x": {"y": [2]}}})",
      // The same without the integers beyond 64 bits, which the SIMD parser does not take.
      R"({"u": 0, "neg_zero": -0, "neg_zero_f": -0.0, "max": 18446744073709551615, "big": 9223372036854775808,
          "min": -9223372036854775808, "f": 1.5, "e": 1E2, "tiny": 5e-324, "s": "a\u0000b\n\u00e9", "t": true,
          "n": null, "a": [1, -0, [], {}, -0.0e0, 0e0], "o": {"x": {"y": [2]}}})",
      // Of duplicate members the last one stands, at every level.
      R"({"a": 1, "a": "two", "o": {"k": 1, "k": {"k": [3]}}})",
      // -0 in strings and in arrays, with white space around it.
      R"({"name": "node-0", "at": "a:-0", "list": [ -0 , -0], "x":-0})",
      R"([-0])",
      "-0",
      "18446744073709551616",
      R"("plain")",
      // Keys written with escapes are the same keys; elements of a list with the same keys in other
      // orders, keys that begin like others, white space before the colon.
      R"({"\u0061": 1, "a": 2, "b": 3, "\u0062": 4, "a\"b": 5, "": 6, "s": "x\\y \" ", "t": "  "})",
      R"([{"ab": 1, "a": 2, "abc": 3}, {"a": 4, "ab": 5}, {"abc" : 6, "a" :7, "ab":8}, {"a\u0062": 9}, {}])",
      R"({"o": {"k": 1}, "p": {"k": [{"k": {"k": 2}}]}, "q": [[{"k": 3, "k": 4}]]})",
      " \t[ {\"a\" : [ 1 , \"x\" ] } , null , true , false ]\r\n ",
  };
  for (const char* text : texts) {
    const auto ref = mirn::json_text::parse(text);
    ASSERT_TRUE(ref) << text;
    const auto doc = Document::parse(text);
    ASSERT_TRUE(doc) << text << ": " << doc.error();
    expect_same(*ref, doc->root(), text);
    // Parsed where it is, with bytes after it that are no JSON.
    const std::string padded = std::string(text) + std::string(readable_padding, '"');
    const auto in_place = Document::parse(std::string_view(padded).substr(0, std::strlen(text)), readable_padding);
    ASSERT_TRUE(in_place) << text << ": " << in_place.error();
    expect_same(*ref, in_place->root(), text);
    EXPECT_EQ(json::parse(doc->root().json()), *ref) << text;
  }
}

TEST(ValueModel, RefusesWhatTheReferenceReaderRefusesWithItsText) {
  const std::string deep_ok = std::string(mirn::json_text::max_depth, '[') + std::string(mirn::json_text::max_depth, ']');
  const std::string too_deep = "[" + deep_ok + "]";
  std::string deep_objects;
  for (std::size_t i = 0; i <= mirn::json_text::max_depth; ++i) deep_objects += "{\"a\":";
  deep_objects += "1" + std::string(mirn::json_text::max_depth + 1, '}');
  const std::string texts[] = {"", "  ", "{", "[1,]", "{\"a\" 1}", "\"\\ud800\"", "01", "1 2", "nul",
                               std::string("{}\0{}", 5), std::string("[1\0]", 4), "\xff", too_deep,
                               deep_objects, "{} {}", "[1] 2", "{}}", "[]]", "[1,2", "{\"a\":1,}", "{\"a\":1 \"b\":2}",
                               "[tru]", "[nulll]", "[truex]", "[\"\\x\"]", "[1.]", "[-]", "{\"a\"}", "[\"a\" \"b\"]", "{1:2}",
                               "[01]", "{\"a\":[}", "[\"\\ud800\"]", "{\"\\ud800\":1}", "[\"a\tb\"]", "{\"a\":1}x",
                               std::string("[\"a\0b\"]", 7), std::string("{\"a\0\":1}", 9), std::string("[1,\0 2]", 7),
                               std::string("[]\0", 3), std::string("{\"a\":1}\0", 8), std::string("[\0]", 3)};
  for (const std::string& text : texts) {
    const auto ref = mirn::json_text::parse(text);
    ASSERT_FALSE(ref) << text;
    const auto doc = Document::parse(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error(), ref.error()) << text;
    const std::string padded = text + std::string(readable_padding, ' ');
    const auto in_place = Document::parse(std::string_view(padded).substr(0, text.size()), readable_padding);
    ASSERT_FALSE(in_place) << text;
    EXPECT_EQ(in_place.error(), ref.error()) << text;
  }
  EXPECT_TRUE(Document::parse(deep_ok));
}

TEST(ValueModel, DocumentsMoveWithoutInvalidatingTheirValues) {
  auto parsed = Document::parse(R"({"data": {"peers": [{"npub": "npub1x"}]}, "status": "ok"})");
  ASSERT_TRUE(parsed);
  const Value data = parsed->root().member("data");
  Document narrowed = std::move(*parsed).narrowed(data);
  Document moved = std::move(narrowed);
  EXPECT_EQ(moved.root().member("peers").elements().begin().operator*().member("npub").str(),
            std::optional<std::string_view>("npub1x"));
  EXPECT_FALSE(moved.root().member("status"));
  EXPECT_FALSE(Document::null().root().is_object());
  EXPECT_TRUE(Document::null().root());
}

// A document parsed into the room of one no longer needed reads as a fresh parse of the same text, over
// a sequence of texts that grow and shrink (keys come and go, strings move in the text pool), through
// the reference reader's path and an error, and from a spare that was moved from.
TEST(ValueModel, ParsingIntoASpareReadsAsAFreshParse) {
  const std::vector<std::string> texts = {
      R"({"peers": [{"npub": "a", "lqi": 1.5}, {"npub": "b", "stats": {"sent": 7}}], "n": 2})",
      R"({"peers": [{"npub": "a-much-longer-name-than-before", "lqi": 2}], "other": [true, null, "x"]})",
      R"([1, 2, {"k": 18446744073709551616}])",
      R"({"peers": [], "n": 0})",
      R"({"broken": )",
      R"({"peers": [{"npub": "c"}, {"npub": "d"}, {"npub": "e", "lqi": -3}], "n": 3})",
      R"({"n": 1})",
  };
  auto spare = Document::parse("{}");
  ASSERT_TRUE(spare);
  for (const std::string& text : texts) {
    const auto fresh = Document::parse(text);
    auto reused = Document::parse(text, 0, std::move(*spare));
    ASSERT_EQ(reused.has_value(), fresh.has_value()) << text;
    if (!fresh) {
      EXPECT_EQ(reused.error(), fresh.error()) << text;
      // A failed parse leaves the spare moved from: the next one starts from nothing.
      continue;
    }
    EXPECT_EQ(reused->root().json(), fresh->root().json()) << text;
    EXPECT_EQ(reused->key_id("npub").has_value(), fresh->key_id("npub").has_value()) << text;
    spare = std::move(reused);
  }
}

// A key resolved once per document finds what the name finds, in every object of it: the last of
// repeated members, nothing for a member another object has, and no key for a name no object has.
TEST(ValueModel, MembersByResolvedKeyMatchMembersByName) {
  // The second text has an integer beyond 64 bits, which the reference reader's path builds.
  const char* texts[] = {
      R"({"a": 1, "b": {"a": 2, "c": 3, "a": 4}, "list": [{"c": 5}, {"d": 6, "c": 7, "c": 8}], "e\u0078": 9})",
      R"({"big": 123456789012345678901234567890, "b": {"a": 2, "a": [4]}, "list": [{"c": 5}, {}]})",
  };
  const std::string_view names[] = {"a", "b", "c", "d", "ex", "list", "big", "absent", ""};
  for (const char* text : texts) {
    const auto doc = Document::parse(text);
    ASSERT_TRUE(doc) << text;
    std::vector<Value> objects{doc->root(), doc->root().member("b")};
    for (const Value element : doc->root().member("list").elements()) objects.push_back(element);
    for (const std::string_view name : names) {
      const std::optional<KeyId> key = doc->key_id(name);
      bool anywhere = false;
      for (const Value object : objects) {
        const Value by_name = object.member(name);
        anywhere = anywhere || bool(by_name);
        if (!key) continue;
        const Value by_key = object.member(*key);
        EXPECT_EQ(bool(by_key), bool(by_name)) << text << " " << name;
        if (by_key && by_name) {
          EXPECT_EQ(by_key.json(), by_name.json()) << text << " " << name;
        }
      }
      EXPECT_EQ(key.has_value(), anywhere) << text << " " << name;
    }
    // Not an object, and no value at all.
    EXPECT_FALSE(doc->root().member("list").member(*doc->key_id("c")));
    EXPECT_FALSE(Value().member(*doc->key_id("b")));
    EXPECT_EQ(Value().key_id("b"), std::nullopt);
  }
}

TEST(ValueModel, ResponseErrors) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"status": "error", "message": "no such peer"})", "no such peer"},
      {R"({"status": "error", "message": 3})", "unknown error"},
      {R"({"status": "error"})", "unknown error"},
      {R"({"status": "error", "status": "ok"})", std::nullopt},
      {R"({"status": "ERROR"})", std::nullopt},
      {R"(["status", "error"])", std::nullopt},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(response_error(Document::parse(text)->root()), error) << text;
  }
}

}  // namespace
}  // namespace mirn::json
