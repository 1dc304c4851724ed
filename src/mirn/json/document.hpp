#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The project's reader of the daemon's answers: an immutable parsed document and borrowed values in it.
// Reading never fails: a member that is missing or of another type reads as nothing.
namespace mirn::json {

// Bytes past the end of a text that Document::parse reads (and ignores) when they may be read.
inline constexpr std::size_t readable_padding = 64;

namespace detail {

// One value of a document, in 12 bytes. Object members carry their key (an index into the document's
// table of distinct keys, which a daemon repeats in every element of a list) in the tag; the elements
// or members of a container are stored next to one another.
struct Node {
  enum class Kind : std::uint8_t { Null, False, True, Unsigned, Signed, Float, String, Array, Object };
  static constexpr unsigned kind_bits = 4;

  // The kind in the low bits, the key above them.
  std::uint32_t tag = 0;
  // Numbers: the 64 bits, low half first. Strings: offset in the text pool and length. Containers:
  // index of the first child and number of children.
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;

  Kind kind() const { return static_cast<Kind>(tag & ((1u << kind_bits) - 1)); }
  std::uint32_t key() const { return tag >> kind_bits; }
  std::uint64_t bits() const { return static_cast<std::uint64_t>(hi) << 32 | lo; }
};

struct Storage;

}  // namespace detail

// A member key as its document numbers it: resolved once by name (Value::key_id, Document::key_id), then
// compared as an integer by every member lookup in that document. Meaningless in any other document.
struct KeyId {
  std::uint32_t index = 0;
  bool operator==(const KeyId&) const = default;
};

// One value of a Document, or nothing (a missing member). Cheap to copy; valid while its document
// lives.
class Value {
 public:
  Value() = default;

  // Whether there is a value at all (of any type, null included).
  explicit operator bool() const { return node_ != nullptr; }
  bool is_object() const { return kind_is(detail::Node::Kind::Object); }
  bool is_array() const { return kind_is(detail::Node::Kind::Array); }

  // The member `key` of an object; of several members with that key the last one, as the daemon's
  // JSON text means it.
  Value member(std::string_view key) const;
  // The same for a key resolved in this value's document: an integer compared per member.
  Value member(KeyId key) const;
  // The key `name` in this value's document; nothing when no object of the document has a member of
  // that name (or there is no value).
  std::optional<KeyId> key_id(std::string_view name) const;

  // A number written as an integer without a minus sign that fits 64 unsigned bits.
  std::optional<std::uint64_t> u64() const {
    if (!kind_is(detail::Node::Kind::Unsigned)) return std::nullopt;
    return node_->bits();
  }
  // Any number, as a 64-bit float. (Both inline: they are read for every sample of every item.)
  std::optional<double> f64() const {
    if (node_ == nullptr) return std::nullopt;
    switch (node_->kind()) {
      case detail::Node::Kind::Unsigned:
        return static_cast<double>(node_->bits());
      case detail::Node::Kind::Signed:
        return static_cast<double>(static_cast<std::int64_t>(node_->bits()));
      case detail::Node::Kind::Float:
        return std::bit_cast<double>(node_->bits());
      default:
        return std::nullopt;
    }
  }
  // A string, borrowed from the document.
  std::optional<std::string_view> str() const;
  std::optional<bool> boolean() const;

  // Elements of an array (0 for anything else).
  std::size_t size() const;

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;
    Iterator() = default;
    Iterator(const detail::Node* node, const detail::Storage* storage) : node_(node), storage_(storage) {}
    Value operator*() const { return Value(node_, storage_); }
    Iterator& operator++() {
      ++node_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return node_ == other.node_; }

   private:
    const detail::Node* node_ = nullptr;
    const detail::Storage* storage_ = nullptr;
  };
  // The elements of an array in order; nothing for anything else.
  struct Elements {
    Iterator first, last;
    Iterator begin() const { return first; }
    Iterator end() const { return last; }
  };
  Elements elements() const;
  // The members of an object in the document's order, repeated keys included (nothing for anything
  // else); member_key() names each. For reading many members of an object in one pass.
  Elements members() const;
  // The key of a value taken from members(); meaningless for any other value.
  KeyId member_key() const { return {node_->key()}; }
  // The same key as text.
  std::string_view member_name() const;

  // The value as compact JSON text (object members in the document's order, numbers as read).
  std::string json() const;

 private:
  friend class Document;
  Value(const detail::Node* node, const detail::Storage* storage) : node_(node), storage_(storage) {}
  bool kind_is(detail::Node::Kind kind) const { return node_ != nullptr && node_->kind() == kind; }

  const detail::Node* node_ = nullptr;
  const detail::Storage* storage_ = nullptr;
};

// A parsed JSON text and the part of it that is in use (the whole text unless narrowed). Move-only;
// moving keeps every Value taken from it valid.
class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // Parses exactly one JSON value (white space around it allowed) by the same rules as
  // mirn::json_text::parse, with its error text. Numbers read as that reader keeps them: integers
  // without a minus sign exact in 64 unsigned bits, other integers signed, the rest 64-bit floats.
  // `readable_after` bytes past the end of `text` may be read (not used): with `readable_padding` of
  // them the text is parsed where it is, otherwise from a copy. Nothing of the text is kept.
  static std::expected<Document, std::string> parse(std::string_view text, std::size_t readable_after = 0);
  // A document holding only null.
  static Document null();

  const Value& root() const { return root_; }
  // The key `name` of this document, for Value::member(KeyId); nothing when no member has that name.
  std::optional<KeyId> key_id(std::string_view name) const { return root_.key_id(name); }
  // The same document with `part` (a value of it) in use.
  Document narrowed(Value part) && {
    root_ = part;
    return std::move(*this);
  }

 private:
  Document();

  std::unique_ptr<detail::Storage> storage_;
  Value root_;
};

// --- Reading members of any value (for a value that is not an object they read as nothing) ---

inline Value member(Value v, std::string_view key) {
  return v.member(key);
}
// `v[outer][inner]`, looked up the same way at both levels.
inline Value nested(Value v, std::string_view outer, std::string_view inner) {
  return v.member(outer).member(inner);
}
inline std::optional<std::uint64_t> as_u64(Value v) {
  return v.u64();
}
inline std::optional<double> as_f64(Value v) {
  return v.f64();
}
inline std::optional<std::string_view> as_str(Value v) {
  return v.str();
}
inline std::optional<bool> as_bool(Value v) {
  return v.boolean();
}
// The value when it is an array, else nothing.
inline Value as_array(Value v) {
  return v.is_array() ? v : Value();
}
// Elements of the array member `key` of `v`; 0 when `v` is not an object or the member is no array.
inline std::size_t array_size(Value v, std::string_view key) {
  return v.member(key).size();
}

// The error text the daemon sent in an answer whose "status" is "error" ("unknown error" without a
// string "message"), or nothing.
std::optional<std::string> response_error(Value response);

}  // namespace mirn::json
