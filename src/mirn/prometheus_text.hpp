#pragma once

#include <cstdint>
#include <initializer_list>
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

  std::size_t size() const { return samples_; }
  std::size_t dropped() const { return dropped_; }

  // HELP, TYPE and the samples; nothing at all for a family without samples.
  void write(std::string& out) const;

 private:
  template <class Value>
  void add(const Label* begin, const Label* end, Value value);
  // Appends name and labels to `lines_` when the label set is new; false for a repeated one.
  bool start_sample(const Label* begin, const Label* end);

  std::string name_;
  std::string help_;
  Type type_;
  std::string lines_;
  std::unordered_set<std::string> seen_;
  std::string key_;
  std::size_t samples_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace mirn::prometheus_text
