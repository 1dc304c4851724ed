#pragma once

#include "mirntop/ui/description.hpp"

#include <cstdint>
#include <string>

#include "mirntop/app.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/style.hpp"

// The Gateway tab: the gateway service's pool and DNS settings, pool utilization and its NAT mappings.
namespace mirntop::ui::gateway {

// The status part (summary and pool gauge) over the NAT mappings table; only "  Gateway not running"
// while the gateway is unreachable.
extern const TabDescription tab;
extern const TableDescription table;

// 45s, 2m 5s, 2h 1m, 1d 1h.
std::string format_duration_secs(std::uint64_t secs);
// 59s, 1m 0s, 1h 0m 0s, 1d 0h 0m 0s.
std::string format_uptime(std::uint64_t secs);

// The pool gauge's figures: allocated over total (0 for an empty pool), as a fill ratio of at most 1
// and a percentage of at most 100, and the colour that percentage earns.
struct PoolUsage {
  double ratio = 0.0;
  double percent = 0.0;
  tui::Color color = tui::Color::Green;
};
PoolUsage pool_usage(std::uint64_t allocated, std::uint64_t total);

}  // namespace mirntop::ui::gateway
