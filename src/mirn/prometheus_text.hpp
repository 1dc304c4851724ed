#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

// The Prometheus text exposition format (version 0.0.4): metric families with HELP and TYPE lines and
// their samples, written so that no label value can break a line, a family or the file, nor reach a
// terminal as a control sequence.
namespace mirn::prometheus_text {

enum class Type { Gauge, Counter };

// A label value in the exposition: `\`, `"` and line feed escaped as the format reads them back; every
// other control character (C0, DEL, C1, bidirectional formatting) written as <U+XXXX> and every byte
// that is not UTF-8 as <0xXX>, as mirnctl shows outside text everywhere (mirn::visible_text).
void append_label_value(std::string& out, std::string_view value);

// A HELP text, by the same rules except that the quote stays as it is.
void append_help(std::string& out, std::string_view text);

// Sample values: integers in decimal, other numbers in the shortest form that reads back, NaN, +Inf, -Inf.
void append_value(std::string& out, double value);
void append_value(std::string& out, std::uint64_t value);

struct Label {
  std::string_view name;  // a literal of the caller, [a-zA-Z_][a-zA-Z0-9_]*
  std::string_view value;
};

// A label set rendered once, for the samples of one item (a peer, a session) in many families. Only
// `Identities` makes them, and it makes each one once, so no family gets the same item twice. Valid as
// long as the Identities that made it.
class LabelSet {
 public:
  std::string_view text() const { return text_; }  // name="value",... without the braces

 private:
  friend class Identities;
  explicit LabelSet(std::string_view text) : text_(text) {}
  std::string_view text_;
};

// Hands out the label sets of the items of one kind, refusing one equal to an earlier one. It holds
// their text.
class Identities {
 public:
  std::optional<LabelSet> admit(std::initializer_list<Label> labels);
  // Room for this many items, so that a long list is not rehashed as it grows.
  void reserve(std::size_t items) { seen_.reserve(items); }

 private:
  std::unordered_set<std::string> seen_;  // its elements never move
  std::string text_;
};

// Writes an exposition as it goes, one family after the other, handing the text to a sink in pieces of
// about `piece_bytes`: memory does not grow with the number of samples. Within a family a sample whose
// label set the family already has is dropped (a scrape with two equal series is rejected whole), and
// so is a label whose value is empty (Prometheus treats it as absent). A family without samples writes
// nothing at all.
class Writer {
 public:
  // Takes one piece; false when it could not, after which the writer drops everything.
  using Sink = std::function<bool(std::string_view)>;

  explicit Writer(Sink sink, std::size_t piece_bytes = std::size_t{64} << 10);

  // Ends the family before and starts this one; its HELP and TYPE lines go out with its first sample.
  // A name is started once per exposition (the caller's promise).
  void family(std::string_view name, std::string_view help, Type type = Type::Gauge);

  void add(std::initializer_list<Label> labels, double value) { add_labels(labels, value); }
  void add(std::initializer_list<Label> labels, std::uint64_t value) { add_labels(labels, value); }
  // A sample of an admitted item, with more labels or none.
  void add(const LabelSet& item, double value) { add_item(item, {}, value); }
  void add(const LabelSet& item, std::uint64_t value) { add_item(item, {}, value); }
  void add(const LabelSet& item, std::initializer_list<Label> extra, double value) {
    add_item(item, extra, value);
  }
  void add(const LabelSet& item, std::initializer_list<Label> extra, std::uint64_t value) {
    add_item(item, extra, value);
  }

  // Samples of the current family so far, and those dropped as repeats.
  std::size_t size() const { return samples_; }
  std::size_t dropped() const { return dropped_; }

  // Hands over what is left; false when the sink refused any piece.
  bool finish();
  bool failed() const { return failed_; }

 private:
  template <class Value>
  void add_labels(std::initializer_list<Label> labels, Value value);
  template <class Value>
  void add_item(const LabelSet& item, std::initializer_list<Label> extra, Value value);
  // The HELP and TYPE lines before the first sample of a family.
  void start_line();
  void end_line();

  Sink sink_;
  std::size_t piece_bytes_;
  std::string buffer_;
  std::string name_;
  std::string header_;
  std::unordered_set<std::string> seen_;
  std::string key_;
  std::size_t samples_ = 0;
  std::size_t dropped_ = 0;
  bool failed_ = false;
};

}  // namespace mirn::prometheus_text
