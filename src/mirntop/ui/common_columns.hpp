#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mirntop/ui/description.hpp"
#include "mirntop/ui/helpers.hpp"
#include "mirntop/ui/trends.hpp"

// What the tables of peers and sessions show alike: their keys, and the SRTT and loss of their `mmp`.
namespace mirntop::ui::common {

// A string member as a sort key, and a number of the row's `mmp`.
inline SortKey text_key(const RowRef& r, std::string_view key) {
  return {{}, r.item.member(key).str()};
}
inline SortKey mmp_key(const RowRef& r, std::string_view key) {
  return {mirn::json::nested(r.item, "mmp", key).f64(), {}};
}
// The loss: `smoothed_loss` when the row has it, else `loss_rate`.
inline SortKey loss_key(const RowRef& r) {
  return mirn::json::nested(r.item, "mmp", "smoothed_loss") ? mmp_key(r, "smoothed_loss")
                                                       : mmp_key(r, "loss_rate");
}

// A row's item by its npub.
inline std::optional<ItemKey> npub_key(const RowRef& r) {
  const auto npub = r.item.member("npub").str();
  if (!npub) return std::nullopt;
  return ItemKey{.text = std::string(*npub)};
}

// Names of the string members the tables show as they are.
inline constexpr std::string_view display_name = "display_name";
inline constexpr std::string_view npub = "npub";
inline constexpr std::string_view remote_addr = "remote_addr";

// A column of a string member of the row, as the daemon sent it, sorted by its text.
template <const std::string_view& Key>
constexpr ColumnDescription text_column(std::string_view header, std::uint16_t width, std::uint8_t priority) {
  return {.header = header,
          .kind = ColumnKind::Text,
          .width = width,
          .priority = priority,
          .text = [](const RowRef& r, std::string& out) { out.append(helpers::str_field(r.item, Key)); },
          .sort = [](const RowRef& r) { return text_key(r, Key); }};
}

constexpr ColumnDescription srtt_column(std::uint8_t priority) {
  return {.header = "SRTT",
          .kind = ColumnKind::Number,
          .width = 8,
          .priority = priority,
          .text = [](const RowRef& r,
                     std::string& out) { out = helpers::nested_f64(r.item, "mmp", "srtt_ms", 1); },
          .sort = [](const RowRef& r) { return mmp_key(r, "srtt_ms"); },
          .level = trends::mmp_level_of<thresholds::Metric::Srtt>,
          .series = history::Series::Srtt};
}

constexpr ColumnDescription loss_column(std::uint8_t priority) {
  return {.header = "Loss",
          .kind = ColumnKind::Number,
          .width = 7,
          .priority = priority,
          .text =
              [](const RowRef& r, std::string& out) {
                out = helpers::nested_f64_prefer(r.item, "mmp", "smoothed_loss", "loss_rate", 3);
              },
          .sort = loss_key,
          .level = trends::mmp_level_of<thresholds::Metric::Loss>,
          .series = history::Series::Loss};
}

}  // namespace mirntop::ui::common
