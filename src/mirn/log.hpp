#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

// Logging glue. Library code logs through spdlog loggers named by module path ("mirn::upper::hosts"),
// all writing to one shared fan-out sink. The programs add no sink to it, so they stay silent; tests
// add a Capture. spdlog's default logger (which writes to standard output) is never used.
//
// A record's text is the message followed by its named fields, each as " key=value". A value that is
// empty or holds a blank, a control character, '"', '\\' or '=' is written in double quotes with
// \" \\ \n \r \t and \xHH escapes; any other value is written as it is.
namespace mirn::log {

struct Field {
  Field(std::string_view name, std::string_view text) : key(name), value(text) {}
  Field(std::string_view name, const char* text) : key(name), value(text) {}
  template <std::integral Int>
  Field(std::string_view name, Int number) : key(name), value(fmt::format_int(number).str()) {}

  std::string key;
  std::string value;
};

// The sink every library logger writes to. Readers attach through Capture: while no Capture lives,
// events are dropped unformatted.
std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out_sink();

// The logger of a module path, made on first use (passes every level to the fan-out sink).
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Emits one record with its fields on the logger of `target`.
void event(std::string_view target, spdlog::level::level_enum level, std::string_view message,
           std::initializer_list<Field> fields = {});

// The record text: message and fields.
std::string format_text(std::string_view message, std::initializer_list<Field> fields);

// A record read back from its text.
struct Record {
  spdlog::level::level_enum level = spdlog::level::info;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of a field, or nothing when the record has no such field.
  std::optional<std::string> field(std::string_view key) const;
};

// Splits a record text back into message and fields (the inverse of format_text).
Record parse_text(std::string_view text);

// While it lives, collects every record that reaches the fan-out sink.
class Capture {
 public:
  Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture();

  std::vector<Record> records() const;
  // Only the records of one target.
  std::vector<Record> records(std::string_view target) const;

  class Sink;

 private:
  std::shared_ptr<Sink> sink_;
};

}  // namespace mirn::log
