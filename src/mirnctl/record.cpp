#include "mirnctl/record.hpp"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "mirn/control.hpp"
#include "mirn/fd.hpp"
#include "mirn/visible_text.hpp"
#include "mirnctl/query.hpp"

namespace mirnctl::record {
namespace {

// The number at the front of the text and the unit after it.
std::expected<std::pair<double, std::string_view>, std::string> number_and_unit(std::string_view text,
                                                                                std::string_view what) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || text.empty() || !std::isfinite(value) || value < 0) {
    return std::unexpected(fmt::format("invalid {} '{}'", what, mirn::visible_text::show(text)));
  }
  return std::pair{value, text.substr(static_cast<std::size_t>(end - text.data()))};
}

}  // namespace

std::expected<double, std::string> parse_seconds(std::string_view text) {
  const auto parsed = number_and_unit(text, "duration");
  if (!parsed) return std::unexpected(parsed.error());
  const auto [value, unit] = *parsed;
  struct Unit {
    std::string_view name;
    double seconds;
  };
  for (const Unit u :
       {Unit{"", 1}, Unit{"s", 1}, Unit{"ms", 0.001}, Unit{"m", 60}, Unit{"h", 3600}, Unit{"d", 86400}}) {
    if (unit == u.name) return value * u.seconds;
  }
  return std::unexpected(fmt::format("invalid duration '{}' (a number of seconds, or with s, ms, m, h or d)",
                                     mirn::visible_text::show(text)));
}

std::expected<std::uint64_t, std::string> parse_size(std::string_view text) {
  const auto parsed = number_and_unit(text, "size");
  if (!parsed) return std::unexpected(parsed.error());
  const auto [value, unit] = *parsed;
  struct Unit {
    std::string_view names[3];
    double bytes;
  };
  static constexpr Unit units[] = {
      {{"", "B", "B"}, 1},
      {{"K", "KiB", "KB"}, 1024.0},
      {{"M", "MiB", "MB"}, 1024.0 * 1024},
      {{"G", "GiB", "GB"}, 1024.0 * 1024 * 1024},
      {{"T", "TiB", "TB"}, 1024.0 * 1024 * 1024 * 1024},
  };
  for (const Unit& u : units) {
    for (const auto name : u.names) {
      if (unit == name && value * u.bytes < 1.8e19) return static_cast<std::uint64_t>(value * u.bytes);
    }
  }
  return std::unexpected(
      fmt::format("invalid size '{}' (bytes, or with K, M, G or T)", mirn::visible_text::show(text)));
}

RefreshResult refresh(mirn::recording::Writer& writer, Node& node,
                      const std::function<bool()>& stop_requested) {
  RefreshResult result;
  // Every answer of a refresh carries the refresh's time, so a moment of the recording is one refresh.
  const mirn::recording::Stamp stamp = mirn::recording::now();
  // True when the command was answered.
  const auto fetch = [&](mirn::remote::Service service, std::string_view command,
                         std::string* error) -> bool {
    const auto line = node.exchange(service, mirn::control::bare_request(command));
    if (!line) {
      if (error != nullptr) *error = line.error().message;
      return false;
    }
    if (const auto appended = writer.append({command, stamp, *line}); appended) {
      ++result.recorded;
    } else {
      result.write_error = appended.error().message();
    }
    return true;
  };
  for (const std::string_view command : daemon_commands) {
    if (stop_requested()) return result;
    const bool answered = fetch(mirn::remote::Service::Daemon, command,
                                command == "show_status" ? &result.daemon_error : nullptr);
    if (command == "show_status") {
      result.daemon_up = answered;
      if (!answered) return result;
    }
  }
  // A node without a gateway is the common case: its absence is no failure.
  for (const std::string_view command : gateway_commands) {
    if (stop_requested()) return result;
    if (!fetch(mirn::remote::Service::Gateway, command, nullptr)) break;
  }
  return result;
}

namespace {

// SIGINT and SIGTERM are blocked and taken with sigtimedwait, so a stop lands between two frames.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    (void)::sigprocmask(SIG_BLOCK, &set_, &old_);
  }
  ~StopSignals() { (void)::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits up to `limit` for a stop; true once one has arrived.
  bool wait(std::chrono::nanoseconds limit) {
    if (stopped_) return true;
    if (limit < std::chrono::nanoseconds::zero()) limit = std::chrono::nanoseconds::zero();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    const timespec timeout{.tv_sec = static_cast<time_t>(seconds.count()),
                           .tv_nsec = static_cast<long>((limit - seconds).count())};
    for (;;) {
      if (::sigtimedwait(&set_, nullptr, &timeout) > 0) {
        stopped_ = true;
        return true;
      }
      if (errno == EAGAIN) return false;  // EINTR: another signal; wait again
    }
  }
  bool poll() { return wait(std::chrono::nanoseconds::zero()); }

 private:
  sigset_t set_{};
  sigset_t old_{};
  bool stopped_ = false;
};

}  // namespace

int run(const Record& command, Node& node) {
  // A file size limit must give EFBIG (a dropped frame), not end the recorder.
  (void)::signal(SIGXFSZ, SIG_IGN);
  StopSignals stop;
  auto writer = mirn::recording::Writer::open(command.file, {.max_bytes = command.max_bytes});
  if (!writer) return fail(writer.error().message());

  using clock = std::chrono::steady_clock;
  const auto interval =
      std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(command.interval_seconds));
  const auto start = clock::now();
  // Without a duration: some thirty years.
  const auto end = start + std::chrono::duration_cast<clock::duration>(
                               std::chrono::duration<double>(command.duration_seconds.value_or(1e9)));
  std::string last_daemon_error;
  std::string last_write_error;
  for (auto tick = start;;) {
    const auto result = refresh(*writer, node, [&] { return stop.poll(); });
    // A dropped ssh connection is not the end of a recording: the next refresh dials again.
    node.restart_failed_link();
    // Each failure is told when it begins (and again after it cleared), not on every refresh.
    const std::string daemon_error = result.daemon_up ? "" : result.daemon_error;
    if (!daemon_error.empty() && daemon_error != last_daemon_error) warn(daemon_error);
    if (daemon_error.empty() && !last_daemon_error.empty()) warn("the daemon answers again");
    last_daemon_error = daemon_error;
    if (!result.write_error.empty() && result.write_error != last_write_error) {
      warn(result.write_error + " (frames are dropped until it can be written)");
    }
    last_write_error = result.write_error;

    // The next refresh on the interval's grid; ticks missed by a slow refresh are skipped.
    const auto now = clock::now();
    while (tick <= now) tick += interval;
    if (tick >= end) {
      (void)stop.wait(end - clock::now());
      break;
    }
    if (stop.wait(tick - clock::now())) break;
  }
  return 0;
}

}  // namespace mirnctl::record
