#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The monitor's settings file, mirntop.toml: what it holds, read with a warning for each bad line (the
// default stands for what is bad; a bad file never stops the monitor), and written back in place so
// the user's comments and layout stay.
//
//   refresh = 2.5            # seconds, at least 0.1, at most one decimal (as -r)
//   tab = "peers"            # the tab to start on (any case)
//   color = true
//   ascii = false
//   mouse = true
//   save = true              # write the settings back on quit
//   chart_window = 5         # minutes: 1, 5 or 10
//   [tabs.peers]
//   sort = "SRTT"
//   reversed = true
//   filter = "tcp"
//   [thresholds]
//   loss_warn = 0.02         # and loss_bad, srtt_warn_ms, srtt_bad_ms, lqi_warn, lqi_bad,
//                            # etx_warn, etx_bad, delivery_warn, delivery_bad
//   [[nodes]]
//   name = "edge"
//   host = "ssh://admin@edge.example.org"
namespace mirntop::settings {

// The tabs by the names the file uses, in tab order.
inline constexpr std::array<std::string_view, 9> tab_names{
    "Node", "Peers", "Transports", "Sessions", "Tree", "Filters", "Performance", "Routing", "Gateway"};

struct TabSettings {
  std::optional<std::string> sort;  // a column's header text, as the tab names it
  std::optional<bool> reversed;
  std::optional<std::string> filter;
  bool operator==(const TabSettings&) const = default;
};

struct Thresholds {
  std::optional<double> loss_warn, loss_bad;
  std::optional<double> srtt_warn_ms, srtt_bad_ms;
  std::optional<double> lqi_warn, lqi_bad;
  std::optional<double> etx_warn, etx_bad;
  std::optional<double> delivery_warn, delivery_bad;
  bool operator==(const Thresholds&) const = default;
};

struct Node {
  std::string name;
  std::string host;  // "ssh://[user@]host[:port]", or the path of a local control socket
  bool operator==(const Node&) const = default;
};

// Every member is optional: absent means "not in the file", so the command line and the defaults can
// fill in what the file does not say.
struct Settings {
  std::optional<unsigned> refresh_tenths;   // the interval in tenths of a second (25 is 2.5 s)
  std::optional<std::string> tab;           // one of tab_names, as spelt there
  std::map<std::string, TabSettings> tabs;  // by tab name as spelt in tab_names
  std::optional<bool> color;
  std::optional<bool> ascii;
  std::optional<bool> mouse;
  std::optional<bool> save;
  Thresholds thresholds;
  std::optional<unsigned> chart_window_minutes;  // 1, 5 or 10
  std::vector<Node> nodes;
  bool operator==(const Settings&) const = default;
};

struct Loaded {
  Settings settings;
  // One line each: "FILE:LINE: KEY: what is wrong", e.g.
  // mirntop.toml:3: refresh: expected a number of seconds, got "fast"
  std::vector<std::string> warnings;
};

// $XDG_CONFIG_HOME/mirn/mirntop.toml when XDG_CONFIG_HOME is set and not empty, else
// $HOME/.config/mirn/mirntop.toml; none when neither is known.
std::optional<std::filesystem::path> default_path(const char* xdg_config_home, const char* home);

// The settings of a file's text; `file` names it in the warnings.
Loaded parse(std::string_view text, std::string_view file);

// The settings of the file at `path`: none and no warning when it does not exist; a file that cannot be
// read is one warning.
Loaded load(const std::filesystem::path& path);

// The text with the values of `settings` written in: a key whose value differs has only its value
// replaced on its own line (comments and spacing stay), a key that is missing is added at the end of
// its table (the table at the end of the text when there is none). Members that are absent leave the
// text alone; so does a list of nodes when the text has one. Fails (with the text to show) when the
// result would not read back as the settings, for keys written in a form this editor does not change
// in place (inline tables, dotted keys, values over several lines).
std::expected<std::string, std::string> rewrite(std::string_view text, const Settings& settings);

// Writes the settings into the file at `path` (creating it, and its directory with mode 0700, when
// missing) through `rewrite`: a temporary file in the same directory, flushed, mode 0600, renamed over
// the file. On failure the file is as it was and no temporary file is left; the error is the text to
// show.
std::expected<void, std::string> save(const std::filesystem::path& path, const Settings& settings);

}  // namespace mirntop::settings
