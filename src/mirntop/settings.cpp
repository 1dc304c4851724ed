/*
 * Reads the monitor's TOML settings and writes changes back without disturbing the rest of the
 * file. Reading goes through toml++ into a Settings value, with a warning for each entry that
 * cannot be used. Writing does not print the parsed tree: it edits the text line by line, so
 * comments, order and spacing survive. The line editor knows only part of TOML, so its result is
 * parsed again and refused if the wanted values do not come back. Only then does the new text
 * replace the file, through a temporary file and a rename.
 */
#include "mirntop/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>

#include <fmt/format.h>

// toml++ is used header-only and without exceptions: parsing returns a result value.
#define TOML_HEADER_ONLY 1
// Has to stand before the include. With exceptions on, toml::parse throws on a syntax error
// instead of returning the result that parse below tests.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "mirn/fd.hpp"
#include "mirn/os_error.hpp"
#include "mirn/visible_text.hpp"

namespace mirntop::settings {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char matters: std::tolower is undefined for the negative values a plain char can
  // hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Accepts any letter case and returns the spelling of tab_names, the form that Settings keeps and
// that preferences::apply matches exactly.
std::optional<std::string> canonical_tab(std::string_view name) {
  for (const auto tab : tab_names) {
    if (lower(tab) == lower(name)) return std::string(tab);
  }
  return std::nullopt;
}

// For three names A, B and C this gives "A, B or C".
std::string tab_list() {
  std::string out;
  for (std::size_t i = 0; i < tab_names.size(); ++i) {
    out += i == 0 ? "" : (i + 1 == tab_names.size() ? " or " : ", ");
    out += tab_names[i];
  }
  return out;
}

// A number as TOML writes it and people read it: the shortest form that reads back.
std::string number_text(double value) {
  char buffer[64];
  // Exact round trips matter because reads_back compares thresholds with ==. A whole value such as
  // 5.0 comes out as 5, a TOML integer, which number_of accepts too.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : fmt::format("{}", value);
}

// A TOML basic string.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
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
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// What a wrong value was, for a warning.
std::string describe(const toml::node& node) {
  if (const auto* s = node.as_string()) return mirn::visible_text::show(toml_string(s->get()));
  if (const auto* i = node.as_integer()) return std::to_string(i->get());
  if (const auto* f = node.as_floating_point()) return number_text(f->get());
  if (const auto* b = node.as_boolean()) return b->get() ? "true" : "false";
  if (node.is_table()) return "a table";
  if (node.is_array()) return "an array";
  // The kinds tested above leave TOML's dates, times and date-times.
  return "a date or time";
}

// Takes integers as well, so that 2 and 2.0 mean the same; a quoted number is not converted.
std::optional<double> number_of(const toml::node& node) {
  if (const auto* i = node.as_integer()) return static_cast<double>(i->get());
  if (const auto* f = node.as_floating_point()) return f->get();
  return std::nullopt;
}

// Ties a key to its field. Reading, writing and the check after writing all go through the table
// below, so a new threshold needs its field, a row here and a larger array size.
struct ThresholdKey {
  std::string_view name;
  std::optional<double> Thresholds::*member;
};
constexpr std::array<ThresholdKey, 10> threshold_keys{{
    {"loss_warn", &Thresholds::loss_warn},
    {"loss_bad", &Thresholds::loss_bad},
    {"srtt_warn_ms", &Thresholds::srtt_warn_ms},
    {"srtt_bad_ms", &Thresholds::srtt_bad_ms},
    {"lqi_warn", &Thresholds::lqi_warn},
    {"lqi_bad", &Thresholds::lqi_bad},
    {"etx_warn", &Thresholds::etx_warn},
    {"etx_bad", &Thresholds::etx_bad},
    {"delivery_warn", &Thresholds::delivery_warn},
    {"delivery_bad", &Thresholds::delivery_bad},
}};

// The same for the true-or-false keys of the root table; the row order is also the order in which
// missing ones are added to a file.
struct BoolKey {
  std::string_view name;
  std::optional<bool> Settings::*member;
};
constexpr std::array<BoolKey, 4> bool_keys{{
    {"color", &Settings::color},
    {"ascii", &Settings::ascii},
    {"mouse", &Settings::mouse},
    {"save", &Settings::save},
}};

// Fills a Settings from the parsed tree. A value that does not fit adds a warning and leaves its
// field unset, and reading goes on with the next key, so one mistake does not cost the other
// settings.
class Parser {
 public:
  explicit Parser(std::string_view file) : file_(file) {}

  // The line number comes from the node. The key goes out as given, so callers pass either a known
  // key or one already put through visible_text.
  void warn(const toml::node& node, std::string_view key, std::string_view what) {
    warnings_.push_back(fmt::format("{}:{}: {}: {}", file_, node.source().begin.line, key, what));
  }

  void root(const toml::table& table, Settings& out) {
    for (auto&& [key_node, node] : table) {
      const std::string key(key_node.str());
      const std::string shown = mirn::visible_text::show(key);
      if (key == "refresh") {
        refresh(node, out);
      } else if (key == "tab") {
        const auto* s = node.as_string();
        const auto tab = s != nullptr ? canonical_tab(s->get()) : std::nullopt;
        if (tab) {
          out.tab = *tab;
        } else {
          warn(node, key, fmt::format("expected one of {}, got {}", tab_list(), describe(node)));
        }
      } else if (key == "chart_window") {
        const auto* i = node.as_integer();
        // Checking the exact values first keeps a negative or very large integer from wrapping in
        // the cast.
        if (i != nullptr && (i->get() == 1 || i->get() == 5 || i->get() == 10)) {
          out.chart_window_minutes = static_cast<unsigned>(i->get());
        } else {
          warn(node, key, fmt::format("expected 1, 5 or 10 (minutes), got {}", describe(node)));
        }
      } else if (key == "tabs") {
        tabs(node, out);
      } else if (key == "thresholds") {
        thresholds(node, out);
      } else if (key == "nodes") {
        nodes(node, out);
      } else if (const auto b = std::find_if(bool_keys.begin(), bool_keys.end(),
                                             [&](const BoolKey& k) { return k.name == key; });
                 b != bool_keys.end()) {
        if (const auto* value = node.as_boolean()) {
          out.*(b->member) = value->get();
        } else {
          warn(node, key, fmt::format("expected true or false, got {}", describe(node)));
        }
      } else {
        warn(node, shown, "unknown key");
      }
    }
  }

  // Moves the warnings out, so it is meant to be called once, after root.
  std::vector<std::string> take_warnings() { return std::move(warnings_); }

 private:
  // Keeps the interval as whole tenths of a second: 2.5 gives 25. 2.55 gives 25.5, too far from a
  // whole number, and is refused; 0.05 gives 0.5 and falls below the minimum.
  void refresh(const toml::node& node, Settings& out) {
    const auto seconds = number_of(node);
    // TOML has nan and inf. A nan would fail each comparison below and so end up in the branch
    // that stores the value.
    if (!seconds || !std::isfinite(*seconds)) {
      warn(node, "refresh", fmt::format("expected a number of seconds, got {}", describe(node)));
      return;
    }
    const double tenths = *seconds * 10;
    // The small margins here and below absorb the rounding of decimal fractions in binary, so that
    // 0.1 is not refused by a hair.
    if (tenths < 1 - 1e-9) {
      warn(node, "refresh", fmt::format("expected at least 0.1 seconds, got {}", describe(node)));
    } else if (std::fabs(tenths - std::round(tenths)) > 1e-6) {
      warn(node, "refresh", fmt::format("expected at most one decimal, got {}", describe(node)));
    } else if (tenths > 36000) {
      warn(node, "refresh", fmt::format("expected at most an hour, got {}", describe(node)));
    } else {
      out.refresh_tenths = static_cast<unsigned>(std::lround(tenths));
    }
  }

  void tabs(const toml::node& node, Settings& out) {
    const auto* table = node.as_table();
    if (table == nullptr) {
      warn(node, "tabs", fmt::format("expected a table, got {}", describe(node)));
      return;
    }
    for (auto&& [key_node, tab_node] : *table) {
      const std::string name(key_node.str());
      const std::string path = "tabs." + mirn::visible_text::show(name);
      const auto tab = canonical_tab(name);
      if (!tab) {
        warn(tab_node, path, fmt::format("unknown tab (one of {})", tab_list()));
        continue;
      }
      const auto* entries = tab_node.as_table();
      if (entries == nullptr) {
        warn(tab_node, path, fmt::format("expected a table, got {}", describe(tab_node)));
        continue;
      }
      // Creates the entry even if none of its keys turn out usable, so preferences::chosen sees
      // the tab as named by the file. Two spellings of one tab share this entry.
      TabSettings& settings = out.tabs[*tab];
      for (auto&& [entry_key, value] : *entries) {
        const std::string key(entry_key.str());
        const std::string key_path = path + "." + mirn::visible_text::show(key);
        if (key == "sort" || key == "filter") {
          if (const auto* s = value.as_string()) {
            (key == "sort" ? settings.sort : settings.filter) = std::string(s->get());
          } else {
            warn(value, key_path, fmt::format("expected a string, got {}", describe(value)));
          }
        } else if (key == "reversed") {
          if (const auto* b = value.as_boolean()) {
            settings.reversed = b->get();
          } else {
            warn(value, key_path, fmt::format("expected true or false, got {}", describe(value)));
          }
        } else {
          warn(value, key_path, "unknown key");
        }
      }
    }
  }

  void thresholds(const toml::node& node, Settings& out) {
    const auto* table = node.as_table();
    if (table == nullptr) {
      warn(node, "thresholds", fmt::format("expected a table, got {}", describe(node)));
      return;
    }
    for (auto&& [key_node, value] : *table) {
      const std::string key(key_node.str());
      const std::string key_path = "thresholds." + mirn::visible_text::show(key);
      const auto known = std::find_if(threshold_keys.begin(), threshold_keys.end(),
                                      [&](const ThresholdKey& k) { return k.name == key; });
      if (known == threshold_keys.end()) {
        warn(value, key_path, "unknown key");
      } else if (const auto number = number_of(value); number && std::isfinite(*number)) {
        out.thresholds.*(known->member) = *number;
      } else {
        warn(value, key_path, fmt::format("expected a number, got {}", describe(value)));
      }
    }
  }

  // Takes a node only when both its name and its host are usable. All of a node's keys are still
  // read after a bad one, so each gets its warning. An unknown key is reported but does not cost
  // the node.
  void nodes(const toml::node& node, Settings& out) {
    const auto* array = node.as_array();
    if (array == nullptr) {
      warn(node, "nodes", fmt::format("expected a list of [[nodes]] tables, got {}", describe(node)));
      return;
    }
    for (std::size_t i = 0; i < array->size(); ++i) {
      const toml::node& entry = *array->get(i);
      // Counted from 1 in warnings: the first node is nodes[1].
      const std::string path = fmt::format("nodes[{}]", i + 1);
      const auto* table = entry.as_table();
      if (table == nullptr) {
        warn(entry, path, fmt::format("expected a table, got {}", describe(entry)));
        continue;
      }
      Node parsed;
      bool good = true;
      for (auto&& [key_node, value] : *table) {
        const std::string key(key_node.str());
        const std::string key_path = path + "." + mirn::visible_text::show(key);
        if (key != "name" && key != "host") {
          warn(value, key_path, "unknown key");
          continue;
        }
        const auto* s = value.as_string();
        if (s == nullptr || s->get().empty()) {
          warn(value, key_path, fmt::format("expected a text, got {}", describe(value)));
          good = false;
          continue;
        }
        const std::string text(s->get());
        // Only the beginning is looked at here; the rest of the host is taken as written.
        if (key == "host" && !text.starts_with("ssh://") && !text.starts_with("/")) {
          warn(value, key_path,
               fmt::format("expected ssh://[USER@]HOST[:PORT] or a socket path, got {}", describe(value)));
          good = false;
          continue;
        }
        (key == "name" ? parsed.name : parsed.host) = text;
      }
      // Already warned about, so no second warning that the name or host is missing.
      if (!good) continue;
      if (parsed.name.empty() || parsed.host.empty()) {
        warn(entry, path, parsed.name.empty() ? "missing name" : "missing host");
        continue;
      }
      // The first node of a name stays and later ones are left out. Names are compared exactly,
      // including case.
      if (std::any_of(out.nodes.begin(), out.nodes.end(),
                      [&](const Node& n) { return n.name == parsed.name; })) {
        warn(entry, path + ".name",
             fmt::format("a node named {} is listed already",
                         mirn::visible_text::show(toml_string(parsed.name))));
        continue;
      }
      out.nodes.push_back(std::move(parsed));
    }
  }

  std::string file_;
  std::vector<std::string> warnings_;
};

// ---- the line editor ----

struct Line {
  std::string text;   // without its line feed
  std::string table;  // the table it stands in: "" for the root, "tabs.peers", "[[nodes]]" in a node
  std::optional<std::string> key;  // a `key = value` line: its key
  // Byte offsets into text, the end excluded; they mean something only when key is set.
  std::size_t value_begin = 0, value_end = 0;
  bool header = false;
};

std::string trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return "";
  const auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

// "tabs . \"Peers\"" as "tabs.peers": the parts unquoted, tab names in lower case for matching.
std::string table_name(std::string_view inner) {
  std::string out;
  std::string part;
  const auto flush = [&] {
    std::string p = trim(part);
    if (p.size() >= 2 && (p.front() == '"' || p.front() == '\'') && p.back() == p.front())
      p = p.substr(1, p.size() - 2);
    if (!out.empty()) out += '.';
    // Lower case matches the table names that entries_of builds for its entries.
    out += lower(p);
    part.clear();
  };
  for (const char c : inner) {
    if (c == '.') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  return out;
}

// Where a value on a line ends: after its closing quote, or before a comment.
std::size_t value_end(std::string_view line, std::size_t begin) {
  if (begin >= line.size()) return begin;
  // In a quoted value a # is ordinary text, so the closing quote decides, not the comment sign.
  if (line[begin] == '"') {
    for (std::size_t i = begin + 1; i < line.size(); ++i) {
      // Skips the escaped character, so that \" does not end the string.
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == '"') {
        return i + 1;
      }
    }
    return line.size();
  }
  // A literal string has no escapes: the next single quote closes it.
  if (line[begin] == '\'') {
    const auto close = line.find('\'', begin + 1);
    return close == std::string_view::npos ? line.size() : close + 1;
  }
  // For "refresh = 2.5  # slow" the value begins at 10 and the # is at 15; stepping back over the
  // blanks gives 13, so spacing and comment survive a replacement.
  auto end = line.find('#', begin);
  if (end == std::string_view::npos) end = line.size();
  while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  return end;
}

// Cuts the text into lines and notes for each the table it stands in and, where the value can be
// replaced in place, its key and value range. Each line keeps its text, so joining them gives the
// file back. Lines with dotted or quoted keys, arrays and triple-quoted strings get no key, which
// leaves them out of rewrite's search.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::string table;
  std::string_view open_multiline;  // the closing quotes of a multi-line string being skipped
  int bracket_depth = 0;            // of an array over several lines
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    Line line{.text = std::string(text.substr(start, end - start)), .table = table};
    start = end + 1;
    const std::string_view t = line.text;
    // Inside a multi-line string, text that looks like a header or a key must not be taken for
    // one.
    if (!open_multiline.empty()) {
      if (t.find(open_multiline) != std::string_view::npos) open_multiline = {};
      lines.push_back(std::move(line));
      continue;
    }
    if (bracket_depth > 0) {
      bracket_depth += static_cast<int>(std::count(t.begin(), t.end(), '[')) -
                       static_cast<int>(std::count(t.begin(), t.end(), ']'));
      lines.push_back(std::move(line));
      continue;
    }
    const std::string stripped = trim(t);
    if (stripped.starts_with("[[")) {
      // The brackets stay in the name, so that [[nodes]] and a plain [nodes] differ. "[[ nodes ]]"
      // also becomes "[[nodes]]".
      table = "[[" + table_name(stripped.substr(2, stripped.find("]]") - 2)) + "]]";
      line.table = table;
      line.header = true;
    } else if (stripped.starts_with("[")) {
      table = table_name(stripped.substr(1, stripped.find(']') - 1));
      line.table = table;
      line.header = true;
    } else if (!stripped.empty() && stripped.front() != '#') {
      const auto equals = t.find('=');
      if (equals != std::string_view::npos) {
        const std::string key = trim(t.substr(0, equals));
        auto begin = t.find_first_not_of(" \t", equals + 1);
        if (begin == std::string_view::npos) begin = t.size();
        const std::string_view value = t.substr(begin);
        if (value.starts_with("\"\"\"") || value.starts_with("'''")) {
          const std::string_view quotes = value.substr(0, 3);
          // A string that closes on its own line leaves nothing open.
          if (value.substr(3).find(quotes) == std::string_view::npos) {
            // Points at literals, not at quotes: that view looks into line.text, which is moved
            // away before the next line is read.
            open_multiline = quotes == "\"\"\"" ? std::string_view("\"\"\"") : std::string_view("'''");
          }
        } else if (value.starts_with("[")) {
          // An array closed on the same line gives 0; a lone opening bracket gives 1, and the
          // lines after it are passed over until the count is back at 0.
          bracket_depth = static_cast<int>(std::count(value.begin(), value.end(), '[')) -
                          static_cast<int>(std::count(value.begin(), value.end(), ']'));
        } else if (!key.empty() && key.find_first_of(".\"'") == std::string::npos) {
          line.key = key;
          line.value_begin = begin;
          line.value_end = value_end(t, begin);
        }
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

struct Entry {
  std::string table;  // as split_lines names it
  std::string key;
  std::string value;  // TOML text
  bool changed;       // differs from what the text says
};

template <typename T>
void add_entry(std::vector<Entry>& entries, std::string table, std::string key,
               const std::optional<T>& wanted, const std::optional<T>& had,
               const std::function<std::string(const T&)>& text) {
  // An unset wanted value gives no entry, so whatever the file says about it stays.
  if (!wanted) return;
  entries.push_back({std::move(table), std::move(key), text(*wanted), !had || !(*had == *wanted)});
}

std::string bool_text(const bool& b) {
  return b ? "true" : "false";
}
std::string refresh_text(const unsigned& tenths) {
  // 25 gives "2.5" and 20 gives "2".
  return tenths % 10 == 0 ? std::to_string(tenths / 10) : fmt::format("{}.{}", tenths / 10, tenths % 10);
}

// Lists what the wanted settings say, with a mark on what differs from the file. The order here is
// the order in which new keys appear in a table. Nodes are not included; rewrite handles them
// itself.
std::vector<Entry> entries_of(const Settings& wanted, const Settings& had) {
  std::vector<Entry> entries;
  add_entry<unsigned>(entries, "", "refresh", wanted.refresh_tenths, had.refresh_tenths, refresh_text);
  add_entry<std::string>(entries, "", "tab", wanted.tab, had.tab,
                         [](const std::string& s) { return toml_string(s); });
  for (const auto& k : bool_keys)
    add_entry<bool>(entries, "", std::string(k.name), wanted.*(k.member), had.*(k.member), bool_text);
  add_entry<unsigned>(entries, "", "chart_window", wanted.chart_window_minutes, had.chart_window_minutes,
                      [](const unsigned& m) { return std::to_string(m); });
  for (const auto& [tab, values] : wanted.tabs) {
    const auto found = had.tabs.find(tab);
    const TabSettings none;
    const TabSettings& before = found == had.tabs.end() ? none : found->second;
    const std::string table = "tabs." + lower(tab);
    add_entry<std::string>(entries, table, "sort", values.sort, before.sort,
                           [](const std::string& s) { return toml_string(s); });
    add_entry<bool>(entries, table, "reversed", values.reversed, before.reversed, bool_text);
    add_entry<std::string>(entries, table, "filter", values.filter, before.filter,
                           [](const std::string& s) { return toml_string(s); });
  }
  for (const auto& k : threshold_keys) {
    add_entry<double>(entries, "thresholds", std::string(k.name), wanted.thresholds.*(k.member),
                      had.thresholds.*(k.member), number_text);
  }
  return entries;
}

// Whether every member that `wanted` sets reads back from `got` with the same value.
bool reads_back(const Settings& wanted, const Settings& got) {
  // Unset in the wanted settings counts as equal, because the file's own value was left alone.
  // Nodes are not compared.
  const auto same = [](const auto& w, const auto& g) { return !w || w == g; };
  bool ok = same(wanted.refresh_tenths, got.refresh_tenths) && same(wanted.tab, got.tab) &&
            same(wanted.chart_window_minutes, got.chart_window_minutes);
  for (const auto& k : bool_keys) ok = ok && same(wanted.*(k.member), got.*(k.member));
  for (const auto& k : threshold_keys)
    ok = ok && same(wanted.thresholds.*(k.member), got.thresholds.*(k.member));
  for (const auto& [tab, values] : wanted.tabs) {
    const auto found = got.tabs.find(tab);
    const TabSettings none;
    const TabSettings& g = found == got.tabs.end() ? none : found->second;
    ok =
        ok && same(values.sort, g.sort) && same(values.reversed, g.reversed) && same(values.filter, g.filter);
  }
  return ok;
}

std::string node_text(const Node& node) {
  return fmt::format("\n[[nodes]]\nname = {}\nhost = {}\n", toml_string(node.name), toml_string(node.host));
}

}  // namespace

// An empty variable counts as unset. With XDG_CONFIG_HOME set to /x the path is
// /x/mirn/mirntop.toml; without it, .config under the home directory is used, and without either
// there is no path.
std::optional<std::filesystem::path> default_path(const char* xdg_config_home, const char* home) {
  if (xdg_config_home != nullptr && *xdg_config_home != '\0') {
    return std::filesystem::path(xdg_config_home) / "mirn" / "mirntop.toml";
  }
  if (home != nullptr && *home != '\0')
    return std::filesystem::path(home) / ".config" / "mirn" / "mirntop.toml";
  return std::nullopt;
}

Loaded parse(std::string_view text, std::string_view file) {
  Loaded loaded;
  const std::string shown_file = mirn::visible_text::show(file);
  toml::parse_result result = toml::parse(text, file);
  // A syntax error leaves no tree to read, so the settings stay unset and this one warning
  // explains why.
  if (!result) {
    const auto& error = result.error();
    loaded.warnings.push_back(fmt::format("{}:{}: {} (the whole file is ignored)", shown_file,
                                          error.source().begin.line,
                                          mirn::visible_text::show(error.description())));
    return loaded;
  }
  Parser parser(shown_file);
  parser.root(result.table(), loaded.settings);
  loaded.warnings = parser.take_warnings();
  return loaded;
}

Loaded load(const std::filesystem::path& path) {
  auto fd = mirn::open_fd(path.c_str(), O_RDONLY);
  if (!fd) {
    // A missing file is the ordinary first run: no settings and no warning.
    if (fd.error() == ENOENT) return {};
    return {.warnings = {fmt::format("{}: cannot read: {}", mirn::visible_text::show(path.string()),
                                     mirn::os_error_text(fd.error()))}};
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return {.warnings = {fmt::format("{}: cannot read: {}", mirn::visible_text::show(path.string()),
                                       mirn::os_error_text(errno))}};
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Tested after each piece, so at most one buffer beyond the limit is held. Exactly 1048576
    // bytes still pass.
    if (text.size() > (std::size_t{1} << 20)) {
      return {.warnings = {fmt::format("{}: longer than a megabyte: ignored",
                                       mirn::visible_text::show(path.string()))}};
    }
  }
  return parse(text, path.string());
}

// Changes only the entries that differ. A key found in its table has its value replaced where it
// stands; otherwise a line is added to the table, or the table itself at the end. The positions
// are searched anew for each entry, because earlier insertions shift the lines.
std::expected<std::string, std::string> rewrite(std::string_view text, const Settings& settings) {
  const Loaded before = parse(text, "settings");
  std::vector<Line> lines = split_lines(text);
  for (const Entry& entry : entries_of(settings, before.settings)) {
    if (!entry.changed) continue;
    // The last line of the key in its table (the one that counts), or where to add it.
    std::optional<std::size_t> at;
    std::optional<std::size_t> last_in_table;
    std::optional<std::size_t> first_header;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].header && !first_header) first_header = i;
      if (lines[i].table != entry.table) continue;
      // Counts headers and lines with a key, so a new key goes straight after one of them: above
      // trailing blanks and comments, and not into the middle of a value over several lines.
      if (lines[i].key || lines[i].header) last_in_table = i;
      if (lines[i].key == entry.key) at = i;
    }
    if (at) {
      Line& line = lines[*at];
      // With 2.5 as the new value, "refresh = 2  # slow" becomes "refresh = 2.5  # slow".
      line.text.replace(line.value_begin, line.value_end - line.value_begin, entry.value);
      line.value_end = line.value_begin + entry.value.size();
      continue;
    }
    // The 3 is the length of " = ": for refresh the value begins at 7 + 3 = 10.
    const Line added{.text = entry.key + " = " + entry.value,
                     .table = entry.table,
                     .key = entry.key,
                     .value_begin = entry.key.size() + 3,
                     .value_end = entry.key.size() + 3 + entry.value.size()};
    // After a header the key would belong to that header's table. With no header at all it goes to
    // the end.
    if (entry.table.empty() && !last_in_table) {
      // Keys of the root table go before the first table.
      lines.insert(lines.begin() + static_cast<long>(first_header.value_or(lines.size())), added);
    } else if (last_in_table) {
      lines.insert(lines.begin() + static_cast<long>(*last_in_table) + 1, added);
    } else {
      // A blank line sets the new table apart. Later entries of the same table find this header
      // and go below it.
      if (!lines.empty() && !trim(lines.back().text).empty()) lines.push_back(Line{});
      lines.push_back(Line{.text = "[" + entry.table + "]", .table = entry.table, .header = true});
      lines.push_back(added);
    }
  }
  std::string out;
  // Each line gets its line feed back, so a last line without one gains it.
  for (const Line& line : lines) out += line.text + "\n";
  const bool text_has_nodes = std::any_of(lines.begin(), lines.end(),
                                          [](const Line& l) { return l.header && l.table == "[[nodes]]"; });
  // Nodes are added only to a file that has none. A [[nodes]] header counts even if its entry was
  // refused, so that the user's own list is not extended.
  if (!settings.nodes.empty() && before.settings.nodes.empty() && !text_has_nodes) {
    for (const Node& node : settings.nodes) out += node_text(node);
  }

  // Catches what the line editor cannot see. If a setting stands under a dotted key, the added
  // table or key can make the text invalid or give a new warning, and the change is refused.
  const Loaded after = parse(out, "settings");
  if (!reads_back(settings, after.settings) || after.warnings.size() > before.warnings.size()) {
    return std::unexpected(
        std::string("the settings file says some of these settings in a form that cannot be changed in place "
                    "(an inline table, a dotted key or a value over several lines)"));
  }
  return out;
}

// Replaces the file in one step: the new text is complete on disk under a temporary name before it
// takes the real one. A failure up to the rename leaves the old file as it was.
std::expected<void, std::string> save(const std::filesystem::path& path, const Settings& settings) {
  const std::string shown = mirn::visible_text::show(path.string());
  const auto failure = [&](std::string_view what, int error_number) {
    return std::unexpected(
        fmt::format("cannot save settings to '{}': {}: {}", shown, what, mirn::os_error_text(error_number)));
  };
  std::string original;
  {
    auto fd = mirn::open_fd(path.c_str(), O_RDONLY);
    // A missing file is edited as an empty text; any other failure stops here, so a file that
    // exists but cannot be read is not replaced.
    if (!fd && fd.error() != ENOENT) return failure("cannot read it", fd.error());
    if (fd) {
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure("cannot read it", errno);
        if (n == 0) break;
        original.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  const auto text = rewrite(original, settings);
  if (!text) return std::unexpected(fmt::format("cannot save settings to '{}': {}", shown, text.error()));

  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return failure("cannot create its directory", ec.value());
    // Applies to a directory created just now; an existing one keeps its permissions. A failure
    // here does not stop the save.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  }
  // In the same directory, because a rename cannot cross file systems.
  std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  const int raw = ::mkstemp(temp.data());  // mode 0600
  if (raw < 0) return failure("cannot create a temporary file", errno);
  mirn::UniqueFd fd(raw);
  // Callers read the error number before the call, since closing and unlinking may change errno.
  const auto abandon = [&](std::string_view what, int error_number) {
    (void)fd.close();
    (void)::unlink(temp.c_str());
    return failure(what, error_number);
  };
  if (const auto written = mirn::write_all(fd.get(), *text); !written)
    return abandon("cannot write", written.error());
  // Flushed before the rename; otherwise a crash could leave the real name on a file whose data
  // never reached the disk.
  if (::fsync(fd.get()) != 0) return abandon("cannot flush", errno);
  // Some file systems report a failed write only on close.
  if (const auto closed = fd.close(); !closed) return abandon("cannot write", closed.error());
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Kept before unlink can overwrite errno.
    const int error_number = errno;
    (void)::unlink(temp.c_str());
    return failure("cannot replace it", error_number);
  }
  // Flushes the directory entry, so that the rename itself survives a crash. The new file is
  // already in place, so a failure is ignored.
  if (auto dir_fd = mirn::open_fd(dir.c_str(), O_RDONLY | O_DIRECTORY)) (void)::fsync(dir_fd->get());
  return {};
}

}  // namespace mirntop::settings
