#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The Prometheus text exposition format (version 0.0.4): metric families with HELP and TYPE lines and
// their samples, written so that no label value can break a line, a family or the file.
namespace mirn::prometheus_text {

enum class Type { Gauge, Counter };

// A label value with `\`, `"` and line feed escaped; bytes that are not UTF-8 become U+FFFD.
void append_label_value(std::string& out, std::string_view value);

// A HELP text with `\` and line feed escaped; bytes that are not UTF-8 become U+FFFD.
void append_help(std::string& out, std::string_view text);

// Sample values: integers in decimal, other numbers in the shortest form that reads back, NaN, +Inf, -Inf.
void append_value(std::string& out, double value);
void append_value(std::string& out, std::uint64_t value);

struct Label {
  std::string_view name;  // a literal of the caller, [a-zA-Z_][a-zA-Z0-9_]*
  std::string_view value;
};

// A label set rendered once, for the samples of one item (a peer, a session) in many families. Only
// `Identities` makes them, and it makes each one once, so no family gets the same item twice.
class LabelSet {
 public:
  std::string_view text() const { return text_; }  // name="value",... without the braces

 private:
  friend class Identities;
  std::string text_;
};

// Hands out the label sets of the items of one kind, refusing one equal to an earlier one.
class Identities {
 public:
  std::optional<LabelSet> admit(std::initializer_list<Label> labels);

 private:
  std::unordered_set<std::string> seen_;
};

// One family: name, help, type and its samples in the order they were added. A sample whose label set
// the family already has is dropped (a scrape with two equal series is rejected whole), and so is a
// label whose value is empty (Prometheus treats it as absent).
class Family {
 public:
  Family(std::string_view name, std::string_view help, Type type);

  void add(std::initializer_list<Label> labels, double value) { add(labels.begin(), labels.end(), value); }
  void add(std::initializer_list<Label> labels, std::uint64_t value) {
    add(labels.begin(), labels.end(), value);
  }
  void add(const std::vector<Label>& labels, double value) { add(labels.data(), labels.data() + labels.size(), value); }
  void add(const std::vector<Label>& labels, std::uint64_t value) {
    add(labels.data(), labels.data() + labels.size(), value);
  }

  // A sample of an admitted item, with more labels or none.
  void add(const LabelSet& item, double value) { add_item(item, {}, value); }
  void add(const LabelSet& item, std::uint64_t value) { add_item(item, {}, value); }
  void add(const LabelSet& item, std::initializer_list<Label> extra, double value) { add_item(item, extra, value); }
  void add(const LabelSet& item, std::initializer_list<Label> extra, std::uint64_t value) {
    add_item(item, extra, value);
  }

  std::size_t size() const { return samples_; }
  std::size_t dropped() const { return dropped_; }

  // HELP, TYPE and the samples; nothing at all for a family without samples.
  void write(std::string& out) const;
  // The same as two pieces, the HELP and TYPE lines and the sample lines, both empty without samples.
  std::string_view header() const { return samples_ == 0 ? std::string_view() : header_; }
  std::string_view lines() const { return lines_; }

 private:
  template <class Value>
  void add(const Label* begin, const Label* end, Value value);
  template <class Value>
  void add_item(const LabelSet& item, std::initializer_list<Label> extra, Value value);
  // Appends name and labels to `lines_` when the label set is new; false for a repeated one.
  bool start_sample(const Label* begin, const Label* end);

  std::string name_;
  std::string header_;
  std::string lines_;
  std::unordered_set<std::string> seen_;
  std::string key_;
  std::size_t samples_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace mirn::prometheus_text
