#include "mirn/json/document.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "mirn/json/words.hpp"
#include "mirn/json_text.hpp"

namespace mirn::json {

static_assert(readable_padding >= simdjson::SIMDJSON_PADDING);

namespace detail {

// A growing array of plain items in one block from malloc, so that a large block grows and shrinks in
// place (glibc moves the pages of a mapped block instead of copying them) and pages never written stay
// unused.
template <typename T>
class Pool {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() { std::free(items_); }

  T* data() { return items_; }
  const T* data() const { return items_; }
  std::size_t size() const { return size_; }

  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    void* grown = std::realloc(items_, capacity * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    items_ = static_cast<T*>(grown);
    capacity_ = capacity;
  }
  void push_back(const T& item) {
    if (size_ == capacity_) reserve(std::max<std::size_t>(64, 2 * capacity_));
    items_[size_++] = item;
  }
  void append(const T* items, std::size_t count) {
    if (count == 0) return;
    if (capacity_ - size_ < count) reserve(std::max(size_ + count, 2 * capacity_));
    std::memcpy(items_ + size_, items, count * sizeof(T));
    size_ += count;
  }
  // Appends `count` items copied `chunk` at a time, so that a short copy is a few plain moves; the
  // last chunk may read past the items (the caller makes sure it can) and writes into spare room.
  template <std::size_t chunk>
  void append_in_chunks(const T* items, std::size_t count) {
    if (capacity_ - size_ < count + chunk) reserve(std::max(size_ + count + chunk, 2 * capacity_));
    for (std::size_t i = 0; i < count; i += chunk) std::memcpy(items_ + size_ + i, items + i, chunk * sizeof(T));
    size_ += count;
  }
  void truncate(std::size_t size) { size_ = std::min(size, size_); }
  std::size_t capacity() const { return capacity_; }
  // Gives back the room not used.
  void shrink_to_fit() {
    if (size_ == capacity_ || size_ == 0) return;
    if (void* shrunk = std::realloc(items_, size_ * sizeof(T))) {
      items_ = static_cast<T*>(shrunk);
      capacity_ = size_;
    }
  }

 private:
  T* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

struct Storage {
  Pool<Node> nodes;
  // The text of every string value, unescaped, one after the other.
  Pool<char> text;
  // Each distinct member key once; a member's key is its index here.
  std::unordered_map<std::string, std::uint32_t, KeyHash, std::equal_to<>> key_ids;
  std::vector<std::string_view> keys;

  std::string_view key(const Node& node) const { return keys[node.key()]; }
  // Empty again, with the room it had.
  void clear() {
    nodes.truncate(0);
    text.truncate(0);
    key_ids.clear();
    keys.clear();
  }
  std::string_view string(const Node& node) const { return {text.data() + node.lo, node.hi}; }
  const Node* children(const Node& node) const { return nodes.data() + node.lo; }
};

}  // namespace detail

namespace {

using detail::Node;
using Kind = detail::Node::Kind;

constexpr std::uint32_t max_keys = std::numeric_limits<std::uint32_t>::max() >> Node::kind_bits;
constexpr std::size_t max_index = std::numeric_limits<std::uint32_t>::max();

// Eight bytes at a time (words.hpp): a text is parsed where it stands only with readable_padding bytes
// after it, and a copy is padded the same way.
using words::bytes_equal;
using words::little_endian;
using words::load8;
using words::same_bytes;

// Appends a document's values to its storage: the children of a container are collected while it is
// open and stored together when it closes, after everything nested in them.
class Builder {
 public:
  // `keep_room`: the storage is reused for the next text, so the room not used is kept.
  explicit Builder(detail::Storage& storage, std::size_t text_size, bool keep_room = false)
      : storage_(storage), keep_room_(keep_room) {
    // About one value per 16 bytes of text, a quarter of it strings: the room grows if that is short
    // and what is not used is given back at the end.
    storage_.nodes.reserve(text_size / 16 + 1);
    storage_.text.reserve(text_size / 4 + 1);
  }

  // The key's index, added when it is new. The member at the same position of the last object under a
  // key of the same name usually has the same key (every element of a list has the same members), so
  // that one is tried first.
  bool key(std::uint32_t parent_key, std::size_t position, std::string_view name, std::uint32_t& id) {
    std::uint32_t& guess = guesses_[slot(parent_key, position)];
    if (guess < storage_.keys.size() && storage_.keys[guess] == name) {
      id = guess;
      return true;
    }
    if (const auto found = storage_.key_ids.find(name); found != storage_.key_ids.end()) {
      id = guess = found->second;
      return true;
    }
    if (storage_.keys.size() >= max_keys) return false;
    id = static_cast<std::uint32_t>(storage_.keys.size());
    const auto added = storage_.key_ids.emplace(std::string(name), id).first;
    storage_.keys.push_back(added->first);
    // Kept as it stands between quotes in a text, closing quote included, and padded for word reads.
    raw_keys_.push_back({.offset = raw_key_text_.size(),
                         .plain = name.find_first_of("\\\"") == std::string_view::npos});
    raw_key_text_.append(name.data(), name.size());
    const char quote_and_padding[9] = {'"'};
    raw_key_text_.append(quote_and_padding, sizeof quote_and_padding);
    guess = id;
    return true;
  }

  // The key whose raw text (as it stands between its quotes in a JSON text ending at `end`) starts at
  // `raw`, when that is the key tried first (see key) and has neither quote nor backslash.
  bool raw_key(std::uint32_t parent_key, std::size_t position, const char* raw, const char* end,
               std::uint32_t& id) const {
    const std::uint32_t guess = guesses_[slot(parent_key, position)];
    if (guess >= storage_.keys.size() || !raw_keys_[guess].plain) return false;
    const std::size_t size = storage_.keys[guess].size();
    // With no quote in the name, the quote after it ends the raw key.
    if (size >= static_cast<std::size_t>(end - raw) ||
        !same_bytes(raw, raw_key_text_.data() + raw_keys_[guess].offset, size + 1)) {
      return false;
    }
    id = guess;
    return true;
  }

  void scalar(std::uint32_t key, Kind kind, std::uint64_t bits = 0) {
    pending_.push_back(Node{.tag = tag(key, kind),
                            .lo = static_cast<std::uint32_t>(bits),
                            .hi = static_cast<std::uint32_t>(bits >> 32)});
  }
  void number(std::uint32_t key, double value) { scalar(key, Kind::Float, std::bit_cast<std::uint64_t>(value)); }
  // `in_text`: the string stands in the text being parsed, so it may be read in whole chunks.
  bool string(std::uint32_t key, std::string_view text, bool in_text = false) {
    const std::size_t offset = storage_.text.size();
    if (offset + text.size() > max_index) return false;
    if (in_text) {
      storage_.text.append_in_chunks<16>(text.data(), text.size());
    } else {
      storage_.text.append(text.data(), text.size());
    }
    scalar(key, Kind::String, offset | static_cast<std::uint64_t>(text.size()) << 32);
    return true;
  }

  // The mark to close a container with.
  std::size_t open() const { return pending_.size(); }
  bool close(std::size_t mark, std::uint32_t key, Kind kind) {
    const std::size_t first = storage_.nodes.size();
    const std::size_t count = pending_.size() - mark;
    if (first + count >= max_index) return false;
    storage_.nodes.append(pending_.data() + mark, count);
    pending_.truncate(mark);
    scalar(key, kind, first | static_cast<std::uint64_t>(count) << 32);
    return true;
  }

  // The root: the one value left, stored last.
  const Node* finish() {
    storage_.nodes.append(pending_.data(), 1);
    if (!keep_room_) {
      storage_.nodes.shrink_to_fit();
      storage_.text.shrink_to_fit();
    }
    return storage_.nodes.data() + storage_.nodes.size() - 1;
  }

 private:
  std::size_t slot(std::uint32_t parent_key, std::size_t position) const {
    return (parent_key * 31 + position) & (guess_slots - 1);
  }
  static std::uint32_t tag(std::uint32_t key, Kind kind) {
    return key << Node::kind_bits | static_cast<std::uint32_t>(kind);
  }

  detail::Storage& storage_;
  bool keep_room_ = false;
  detail::Pool<Node> pending_;
  static constexpr std::size_t guess_slots = 1024;
  std::vector<std::uint32_t> guesses_ = std::vector<std::uint32_t>(guess_slots, max_keys);
  // Per key, where its name is in raw_key_text_ and whether it holds neither a quote nor a backslash.
  struct RawKey {
    std::size_t offset = 0;
    bool plain = false;
  };
  std::vector<RawKey> raw_keys_;
  detail::Pool<char> raw_key_text_;
};

namespace ondemand = simdjson::ondemand;

// The text of a string whose raw form starts at `raw` (after its opening quote) when it holds no
// escape; the parser's first stage has checked that a closing quote follows.
bool plain_string(const char* raw, std::string_view& text) {
  const char* end = raw;
  if constexpr (little_endian) {
    for (;; end += 8) {
      const std::uint64_t word = load8(end);
      if (const std::uint64_t found = bytes_equal(word, '"') | bytes_equal(word, '\\')) {
        end += std::countr_zero(found) / 8;
        break;
      }
    }
  } else {
    while (*end != '"' && *end != '\\') ++end;
  }
  if (*end == '\\') return false;
  text = std::string_view(raw, static_cast<std::size_t>(end - raw));
  return true;
}

// Reads a document with simdjson's on-demand parser, each value once, into the builder. False for
// anything it does not take as it is (an error, a scalar at the root, deeper nesting than the
// reference reader allows, integers beyond 64 bits); the reference reader then decides.
class SimdReader {
 public:
  // `end` is the end of the text.
  SimdReader(Builder& builder, const char* end) : builder_(builder), end_(end) {}

  bool document(ondemand::document& doc) {
    ondemand::json_type type;
    if (doc.type().get(type) != simdjson::SUCCESS) return false;
    if (type == ondemand::json_type::object) {
      ondemand::object object;
      if (doc.get_object().get(object) != simdjson::SUCCESS || !read_object(object, 0, 1)) return false;
    } else if (type == ondemand::json_type::array) {
      ondemand::array array;
      if (doc.get_array().get(array) != simdjson::SUCCESS || !read_array(array, 0, 1)) return false;
    } else {
      return false;
    }
    // Nothing may follow the value.
    const char* rest = nullptr;
    return doc.current_location().get(rest) != simdjson::SUCCESS;
  }

 private:
  bool read_object(ondemand::object& object, std::uint32_t key, std::size_t depth) {
    if (depth > mirn::json_text::max_depth) return false;
    const std::size_t mark = builder_.open();
    std::size_t position = 0;
    for (auto result : object) {
      if (result.error() != simdjson::SUCCESS) return false;
      ondemand::field& field = result.value_unsafe();
      const char* raw = field.key().raw();
      std::uint32_t id = 0;
      if (!builder_.raw_key(key, position, raw, end_, id)) {
        std::string_view name;
        if (!plain_string(raw, name) && field.unescaped_key().get(name) != simdjson::SUCCESS) return false;
        if (!builder_.key(key, position, name, id)) return false;
      }
      ++position;
      if (!read_value(field.value(), id, depth)) return false;
    }
    return builder_.close(mark, key, Kind::Object);
  }

  bool read_array(ondemand::array& array, std::uint32_t key, std::size_t depth) {
    if (depth > mirn::json_text::max_depth) return false;
    const std::size_t mark = builder_.open();
    for (auto result : array) {
      if (result.error() != simdjson::SUCCESS || !read_value(result.value_unsafe(), 0, depth)) return false;
    }
    return builder_.close(mark, key, Kind::Array);
  }

  // Inlined into the loops over members and elements, so that only containers cost a call.
  [[gnu::always_inline]] bool read_value(ondemand::value& value, std::uint32_t key, std::size_t depth) {
    ondemand::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS) return false;
    switch (type) {
      case ondemand::json_type::object: {
        ondemand::object object;
        return value.get_object().get(object) == simdjson::SUCCESS && read_object(object, key, depth + 1);
      }
      case ondemand::json_type::array: {
        ondemand::array array;
        return value.get_array().get(array) == simdjson::SUCCESS && read_array(array, key, depth + 1);
      }
      case ondemand::json_type::string: {
        // Without a backslash the text is taken as it stands; the token starts at the opening quote.
        std::string_view text;
        if (plain_string(value.raw_json_token().data() + 1, text)) {
          ondemand::raw_json_string raw;
          return value.get_raw_json_string().get(raw) == simdjson::SUCCESS && builder_.string(key, text, true);
        }
        return value.get_string().get(text) == simdjson::SUCCESS && builder_.string(key, text);
      }
      case ondemand::json_type::number:
        return read_number(value, key);
      case ondemand::json_type::boolean: {
        bool flag = false;
        if (value.get_bool().get(flag) != simdjson::SUCCESS) return false;
        builder_.scalar(key, flag ? Kind::True : Kind::False);
        return true;
      }
      case ondemand::json_type::null: {
        bool null = false;
        if (value.is_null().get(null) != simdjson::SUCCESS || !null) return false;
        builder_.scalar(key, Kind::Null);
        return true;
      }
    }
    return false;
  }

  [[gnu::always_inline]] bool read_number(ondemand::value& value, std::uint32_t key) {
    const std::string_view token = value.raw_json_token();
    const bool minus = token.front() == '-';
    ondemand::number number;
    if (value.get_number().get(number) != simdjson::SUCCESS) return out_of_range(token, key);
    switch (number.get_number_type()) {
      case ondemand::number_type::signed_integer: {
        const std::int64_t n = number.get_int64();
        if (n < 0) {
          builder_.scalar(key, Kind::Signed, static_cast<std::uint64_t>(n));
        } else if (n == 0 && minus) {
          // The reference reader keeps -0 as a signed integer: a number, but not an unsigned one.
          builder_.number(key, 0.0);
        } else {
          builder_.scalar(key, Kind::Unsigned, static_cast<std::uint64_t>(n));
        }
        return true;
      }
      case ondemand::number_type::unsigned_integer:
        builder_.scalar(key, Kind::Unsigned, number.get_uint64());
        return true;
      case ondemand::number_type::floating_point_number:
        builder_.number(key, number.get_double());
        return true;
    }
    return false;
  }

  // The parser refuses a number beyond the largest double; it reads as an infinity of its sign, as in
  // the reference reader. The token runs up to the next structural character, blanks included.
  [[gnu::noinline]] bool out_of_range(std::string_view token, std::uint32_t key) {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                              token.back() == '\r')) {
      token.remove_suffix(1);
    }
    const auto infinite = mirn::json_text::infinite_number(token);
    if (!infinite) return false;
    builder_.number(key, *infinite);
    return true;
  }

  Builder& builder_;
  const char* end_;
};

// What the reference reader made of a text, into the builder.
bool from_reference(const nlohmann::json& value, std::uint32_t key, Builder& builder) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      const std::size_t mark = builder.open();
      std::size_t position = 0;
      for (const auto& [name, member] : value.items()) {
        std::uint32_t id = 0;
        if (!builder.key(key, position++, name, id) || !from_reference(member, id, builder)) return false;
      }
      return builder.close(mark, key, Kind::Object);
    }
    case nlohmann::json::value_t::array: {
      const std::size_t mark = builder.open();
      for (const auto& element : value) {
        if (!from_reference(element, 0, builder)) return false;
      }
      return builder.close(mark, key, Kind::Array);
    }
    case nlohmann::json::value_t::string:
      return builder.string(key, value.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean:
      builder.scalar(key, value.get<bool>() ? Kind::True : Kind::False);
      return true;
    case nlohmann::json::value_t::number_unsigned:
      builder.scalar(key, Kind::Unsigned, value.get<std::uint64_t>());
      return true;
    case nlohmann::json::value_t::number_integer: {
      const std::int64_t n = value.get<std::int64_t>();
      // Only -0 reads as a signed integer that is not negative: a number, but not an unsigned one.
      if (n == 0) {
        builder.number(key, 0.0);
      } else {
        builder.scalar(key, n < 0 ? Kind::Signed : Kind::Unsigned, static_cast<std::uint64_t>(n));
      }
      return true;
    }
    case nlohmann::json::value_t::number_float:
      builder.number(key, value.get<double>());
      return true;
    default:
      builder.scalar(key, Kind::Null);
      return true;
  }
}

void write_json(std::string& out, const Node& node, const detail::Storage& storage) {
  char digits[24];
  const auto write_integer = [&](auto n) {
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
  };
  switch (node.kind()) {
    case Kind::Null:
      out += "null";
      break;
    case Kind::False:
      out += "false";
      break;
    case Kind::True:
      out += "true";
      break;
    case Kind::Unsigned:
      write_integer(node.bits());
      break;
    case Kind::Signed:
      write_integer(static_cast<std::int64_t>(node.bits()));
      break;
    case Kind::Float:
      mirn::json_text::write_number(out, std::bit_cast<double>(node.bits()));
      break;
    case Kind::String:
      mirn::json_text::write_string(out, storage.string(node));
      break;
    case Kind::Array:
    case Kind::Object: {
      const bool object = node.kind() == Kind::Object;
      out += object ? '{' : '[';
      const Node* child = storage.children(node);
      for (std::uint32_t i = 0; i < node.hi; ++i) {
        if (i > 0) out += ',';
        if (object) {
          mirn::json_text::write_string(out, storage.key(child[i]));
          out += ':';
        }
        write_json(out, child[i], storage);
      }
      out += object ? '}' : ']';
      break;
    }
  }
}

}  // namespace

Value Value::member(std::string_view key) const {
  if (!is_object()) return {};
  // Of repeated keys the last one counts: searched from the end.
  const Node* first = storage_->children(*node_);
  for (const Node* child = first + node_->hi; child != first;) {
    --child;
    if (storage_->key(*child) == key) return Value(child, storage_);
  }
  return {};
}

Value Value::member(KeyId key) const {
  if (!is_object()) return {};
  const Node* first = storage_->children(*node_);
  for (const Node* child = first + node_->hi; child != first;) {
    --child;
    if (child->key() == key.index) return Value(child, storage_);
  }
  return {};
}

std::string_view Value::member_name() const {
  return storage_->key(*node_);
}

std::optional<KeyId> Value::key_id(std::string_view name) const {
  if (storage_ == nullptr) return std::nullopt;
  const auto found = storage_->key_ids.find(name);
  if (found == storage_->key_ids.end()) return std::nullopt;
  return KeyId{found->second};
}

std::optional<std::string_view> Value::str() const {
  if (!kind_is(Kind::String)) return std::nullopt;
  return storage_->string(*node_);
}

std::optional<bool> Value::boolean() const {
  if (kind_is(Kind::True)) return true;
  if (kind_is(Kind::False)) return false;
  return std::nullopt;
}

std::size_t Value::size() const {
  return is_array() ? node_->hi : 0;
}

Value::Elements Value::elements() const {
  if (!is_array()) return {};
  const Node* first = storage_->children(*node_);
  return {Iterator(first, storage_), Iterator(first + node_->hi, storage_)};
}

Value::Elements Value::members() const {
  if (!is_object()) return {};
  const Node* first = storage_->children(*node_);
  return {Iterator(first, storage_), Iterator(first + node_->hi, storage_)};
}

std::string Value::json() const {
  std::string out;
  if (node_ != nullptr) write_json(out, *node_, *storage_);
  return out;
}

Document::Document() : storage_(std::make_unique<detail::Storage>()) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::expected<Document, std::string> Document::parse(std::string_view view, std::size_t readable_after) {
  return parse(view, readable_after, Document());
}

std::expected<Document, std::string> Document::parse(std::string_view view, std::size_t readable_after,
                                                     Document&& spare) {
  const std::size_t length = view.size();
  // A document moved from has no storage left to reuse.
  Document doc = spare.storage_ ? std::move(spare) : Document();
  const bool reused = doc.storage_->nodes.capacity() > 0;
  if (reused) doc.storage_->clear();
  // A NUL anywhere in the text (in a string or between values) is refused by the fast path as by the
  // reference reader, so the text need not be searched for one first.
  {
    // One parser per thread, kept: its buffers are as large as the largest text it read, and a thread
    // that parses answer after answer reuses them instead of mapping fresh ones each time.
    thread_local ondemand::parser parser;
    // The parser enters a container before the reader checks how deep it is: room for one level more.
    const bool room = (parser.capacity() >= length && parser.max_depth() >= mirn::json_text::max_depth + 2) ||
                      parser.allocate(std::max(length, parser.capacity()), mirn::json_text::max_depth + 2) ==
                          simdjson::SUCCESS;
    if (room) {
      std::optional<simdjson::padded_string> copy;
      const char* text = view.data();
      if (readable_after < readable_padding) {
        copy.emplace(view);
        text = copy->data();
      }
      Builder builder(*doc.storage_, length, reused);
      ondemand::document parsed;
      if (parser.iterate(text, length, length + simdjson::SIMDJSON_PADDING).get(parsed) == simdjson::SUCCESS &&
          SimdReader(builder, text + length).document(parsed)) {
        doc.root_ = Value(builder.finish(), doc.storage_.get());
        return doc;
      }
    }
  }

  // The reference reader decides what is valid and words the errors; what it accepts and the SIMD
  // parser does not (integers beyond 64 bits, a scalar at the root) is read from its own form.
  const auto reference = mirn::json_text::parse(view);
  if (!reference) return std::unexpected(reference.error());
  doc.storage_->clear();
  Builder builder(*doc.storage_, 0, reused);
  if (!from_reference(*reference, 0, builder)) return std::unexpected(std::string("document too large"));
  doc.root_ = Value(builder.finish(), doc.storage_.get());
  return doc;
}

Document Document::null() {
  Document doc;
  Builder builder(*doc.storage_, 0);
  builder.scalar(0, Kind::Null);
  doc.root_ = Value(builder.finish(), doc.storage_.get());
  return doc;
}

std::optional<std::string> response_error(Value response) {
  const auto status = response.member("status").str();
  if (status != std::string_view("error")) return std::nullopt;
  if (const auto message = response.member("message").str()) return std::string(*message);
  return std::string("unknown error");
}

}  // namespace mirn::json
