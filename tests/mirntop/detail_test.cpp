#include "mirntop/ui/detail.hpp"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "mirntop/answers.hpp"
#include "mirntop/ui/helpers.hpp"

namespace mirntop::ui::detail {
namespace {

TEST(DetailSplit, ClosedPaneLeavesTheWholeAreaToTheTable) {
  const tui::Rect area{3, 2, 101, 17};
  const Split split = detail::split(area, false);
  EXPECT_EQ(split.table, area);
  EXPECT_FALSE(split.pane);
}

TEST(DetailSplit, OpenPaneTilesTheAreaAtEveryWidth) {
  for (std::uint16_t width = 0; width <= 130; ++width) {
    const tui::Rect area{5, 1, width, 9};
    const Split split = detail::split(area, true);
    ASSERT_TRUE(split.pane) << width;
    const tui::Rect table = split.table;
    const tui::Rect pane = *split.pane;
    // Side by side, full height, no gap and no overlap.
    EXPECT_EQ(table.x, area.x) << width;
    EXPECT_EQ(pane.x, table.x + table.width) << width;
    EXPECT_EQ(table.width + pane.width, width) << width;
    EXPECT_EQ(table.y, area.y) << width;
    EXPECT_EQ(pane.y, area.y) << width;
    EXPECT_EQ(table.height, area.height) << width;
    EXPECT_EQ(pane.height, area.height) << width;
    EXPECT_LE(std::abs(table.width - 0.4 * width), 1.0) << width;
  }
}

// A peer finds its link, and a link its transport, only by an id that is a non-negative integer equal
// to a stored one; the first stored entry with that id wins.
TEST(DetailLookups, OnlyAnEqualIntegerIdFindsTheStoredLinkAndTransport) {
  App app(App::Interval(2));
  answers::put_text(app, Answer::Links, R"({"links": [
    {"link_id": 7, "state": "first", "transport_id": 1},
    {"link_id": 7, "state": "second", "transport_id": 2}
  ]})");
  answers::put_text(app, Answer::Transports, R"({"transports": [
    {"transport_id": 1, "type": "first"}, {"transport_id": 1, "type": "second"}
  ]})");
  const struct {
    const char* value;
    const char* link_state;      // of link_of, "-" when nothing is found
    const char* transport_type;  // of transport_of
  } cases[] = {
      {R"({"link_id": 7, "transport_id": 1})", "first", "first"},
      {R"({"link_id": 8, "transport_id": 2})", "-", "-"},
      {R"({"link_id": "7", "transport_id": "1"})", "-", "-"},
      {R"({"link_id": 7.0, "transport_id": 1.0})", "-", "-"},
      {R"({"link_id": -7, "transport_id": -1})", "-", "-"},
      {R"({"link_id": null})", "-", "-"},
      {R"({})", "-", "-"},
      {R"([7])", "-", "-"},
  };
  for (const auto& c : cases) {
    const answers::Parsed v = answers::parse(c.value);
    EXPECT_EQ(helpers::str_field(link_of(app.store(), v), "state"), c.link_state) << c.value;
    EXPECT_EQ(helpers::str_field(transport_of(app.store(), v), "type"), c.transport_type) << c.value;
  }
  // A missing link has no transport.
  EXPECT_FALSE(transport_of(app.store(), link_of(app.store(), answers::parse(R"({"link_id": 9})"))));
}

}  // namespace
}  // namespace mirntop::ui::detail
