/*
 * Turns a message with named fields into one line of text, sends it through spdlog to a shared
 * fan-out sink, and splits such text back into records for tests. An event passes from its named
 * logger to the sink of a living Capture, which parses the payload and stores the record with its
 * level and logger name. Writer and reader are a pair, so a change to quoting or escapes on one
 * side needs the same change on the other. The count of live captures decides whether an event is
 * formatted at all, so a Capture has to exist before the events it should see.
 */
#include "mirn/log.hpp"

#include <atomic>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace mirn::log {
namespace {

// Captures alive now. With none, an event has no reader and is dropped before it is formatted: a loader
// that skips millions of lines must not spend its time on records nobody sees.
std::atomic<int> live_captures{0};

// An empty value needs quotes because parse_fields refuses an unquoted value of no length, and a
// blank would end an unquoted value early. Bytes from 0x80 up do not ask for quotes, so UTF-8 text
// stays bare.
bool needs_quotes(std::string_view value) {
  if (value.empty()) return true;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '"' || c == '\\' || c == '=') return true;
  }
  return false;
}

void append_value(std::string& out, std::string_view value) {
  if (!needs_quotes(value)) {
    out.append(value);
    return;
  }
  out += '"';
  for (char c : value) {
    // Where char is signed, a byte from 0x80 up would be negative and pass the `< 0x20` test
    // below; the cast keeps UTF-8 bytes out of the \x branch.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          // Two lower-case digits in every case, since the reader takes exactly two: byte 0x07
          // becomes \x07, not \x7.
          out += fmt::format("\\x{:02x}", u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

bool is_key_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_key_char(char c) {
  return is_key_start(c) || (c >= '0' && c <= '9');
}

// Gives -1 for anything else, upper-case digits included, because append_value writes only
// lower-case ones.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Parses " key=value" repeated to the end of `text`; nothing if the whole rest is not such a list.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_fields(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A field needs exactly one blank before its key, so two blanks in a row or a blank at the end
    // make the whole rest fail. The same test refuses text that goes on directly after a closing
    // quote, as in a="b"c.
    if (text[pos] != ' ' || pos + 1 >= text.size() || !is_key_start(text[pos + 1])) return std::nullopt;
    std::size_t end = pos + 1;
    while (end < text.size() && is_key_char(text[end])) ++end;
    if (end >= text.size() || text[end] != '=') return std::nullopt;
    std::string key(text.substr(pos + 1, end - pos - 1));
    pos = end + 1;
    std::string value;
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      bool closed = false;
      while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c != '\\') {
          value += c;
          continue;
        }
        if (pos >= text.size()) return std::nullopt;
        const char e = text[pos++];
        switch (e) {
          case '"':
          case '\\':
            value += e;
            break;
          case 'n':
            value += '\n';
            break;
          case 'r':
            value += '\r';
            break;
          case 't':
            value += '\t';
            break;
          case 'x': {
            if (pos + 2 > text.size()) return std::nullopt;
            const int hi = hex_digit(text[pos]);
            const int lo = hex_digit(text[pos + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // For \x1b the digits are 1 and 11, which gives 1 * 16 + 11 = 27.
            value += static_cast<char>(hi * 16 + lo);
            pos += 2;
            break;
          }
          default:
            return std::nullopt;
        }
      }
      if (!closed) return std::nullopt;
    } else {
      const std::size_t stop = text.find(' ', pos);
      const std::size_t value_end = stop == std::string_view::npos ? text.size() : stop;
      value = std::string(text.substr(pos, value_end - pos));
      if (value.empty()) return std::nullopt;
      pos = value_end;
    }
    fields.emplace_back(std::move(key), std::move(value));
  }
  return fields;
}

}  // namespace

std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out_sink() {
  // A function-local static is initialised once even when threads race here, so loggers and
  // captures meet at the same sink.
  static const auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return sink;
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  const std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto created = std::make_shared<spdlog::logger>(name, fan_out_sink());
  // A new spdlog logger starts at info and would drop debug events before they reach the sink.
  created->set_level(spdlog::level::trace);
  try {
    spdlog::register_logger(created);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered the same name first.
    if (auto existing = spdlog::get(name)) return existing;
  }
  // Reached after registering, or with an unregistered logger if the name is gone again by the
  // second look-up; both write to the same sink.
  return created;
}

// The message "Loaded" with count 3 and path "a b" gives: Loaded count=3 path="a b". Keys are
// written unchecked, so they must start with a letter or '_' and continue with letters, digits or
// '_' to be read back as fields.
std::string format_text(std::string_view message, std::initializer_list<Field> fields) {
  std::string text(message);
  for (const auto& f : fields) {
    text += ' ';
    text += f.key;
    text += '=';
    append_value(text, f.value);
  }
  return text;
}

void event(std::string_view target, spdlog::level::level_enum level, std::string_view message,
           std::initializer_list<Field> fields) {
  // Relaxed order is enough because the counter publishes no other data. The caller has already
  // built the fields by now, so only the logger look-up and the formatting are saved.
  if (live_captures.load(std::memory_order_relaxed) == 0) return;
  const auto log = logger(target);
  if (!log->should_log(level)) return;
  const std::string text = format_text(message, fields);
  // Passed as finished text and not as a format string, so braces in a value stay as they are.
  log->log(level, spdlog::string_view_t(text.data(), text.size()));
}

std::optional<std::string> Record::field(std::string_view key) const {
  for (const auto& [k, v] : fields) {
    // With a repeated key the first field wins.
    if (k == key) return v;
  }
  return std::nullopt;
}

// In "Loaded hosts file count=2" the tries from the first two blanks fail, as "hosts" and "file"
// have no '=' after them; the third succeeds and leaves "Loaded hosts file" as the message. A
// message that itself ends in words like a=b has them read as fields.
Record parse_text(std::string_view text) {
  Record record;
  // The message ends at the first blank from which the rest reads as a list of fields.
  for (std::size_t pos = text.find(' '); pos != std::string_view::npos; pos = text.find(' ', pos + 1)) {
    if (auto fields = parse_fields(text.substr(pos))) {
      record.message = std::string(text.substr(0, pos));
      record.fields = std::move(*fields);
      return record;
    }
  }
  record.message = std::string(text);
  return record;
}

class Capture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Record> records() {
    // base_sink holds this same mutex while it calls sink_it_, which is why sink_it_ takes no lock
    // and this method must. The caller gets a copy that later events do not change.
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    Record record = parse_text(std::string_view(msg.payload.data(), msg.payload.size()));
    record.level = msg.level;
    record.target = std::string(msg.logger_name.data(), msg.logger_name.size());
    records_.push_back(std::move(record));
  }
  void flush_() override {}

 private:
  std::vector<Record> records_;
};

Capture::Capture() : sink_(std::make_shared<Sink>()) {
  // Attached first and counted second, with the destructor in reverse order, so that a counted
  // capture is also an attached one.
  fan_out_sink()->add_sink(sink_);
  live_captures.fetch_add(1, std::memory_order_relaxed);
}

Capture::~Capture() {
  live_captures.fetch_sub(1, std::memory_order_relaxed);
  fan_out_sink()->remove_sink(sink_);
}

std::vector<Record> Capture::records() const {
  return sink_->records();
}

std::vector<Record> Capture::records(std::string_view target) const {
  std::vector<Record> out;
  for (auto& r : sink_->records()) {
    // Moving is fine here: the loop runs over a copy, and the sink keeps its own records.
    if (r.target == target) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace mirn::log
