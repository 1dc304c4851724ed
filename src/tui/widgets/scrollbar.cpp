/*
 * Scales the content's position and viewport to a thumb on the track, then draws the bar cell by
 * cell from its begin end to its other end. render settles the symbols first, because each end
 * symbol present takes a cell from the track whose length thumb needs. The drawing loop works with
 * steps along the bar, and place turns a step into a buffer position for the orientation, so the
 * loop is the same for all four edges.
 */
#include "tui/widgets/scrollbar.hpp"

#include <algorithm>
#include <cmath>

namespace tui {

Scrollbar& Scrollbar::style(Style s) & {
  // Overwrites all four styles, so a setter for a single part only has effect when called after
  // this one.
  track_style_ = s;
  thumb_style_ = s;
  begin_style_ = s;
  end_style_ = s;
  return *this;
}

Scrollbar::Thumb Scrollbar::thumb(const ScrollbarState& state, std::uint16_t track_length,
                                  std::uint16_t viewport_default) {
  if (state.content_length() == 0 || track_length == 0) return Thumb{};
  const double t = track_length;
  const double max_position = static_cast<double>(state.content_length() - 1);
  const double position = std::min(static_cast<double>(state.position()), max_position);
  const double viewport = state.viewport_content_length() != 0
                              ? static_cast<double>(state.viewport_content_length())
                              : static_cast<double>(viewport_default);
  const double span = max_position + viewport;
  // Reached with a content length of 1 and a viewport of 0: the thumb fills the track and the
  // divisions below are avoided.
  if (span <= 0) return Thumb{0, track_length};
  // Content 100, viewport 20, position 50 and a track of 10 give a span of 99 + 20 = 119, start
  // round(4.2) = 4, end round(5.9) = 6 and length 2. Holding start to t - 1 leaves room for the
  // minimum length of 1, so the thumb stays on the track.
  const double start = std::clamp(std::round(position * t / span), 0.0, t - 1);
  const double end = std::clamp(std::round((position + viewport) * t / span), 0.0, t);
  const double length = std::max(end - start, 1.0);
  return Thumb{static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(length)};
}

void Scrollbar::render(Rect area, Buffer& buf, const ScrollbarState& state) const {
  area = area.intersection(buf.area());
  if (area.is_empty() || state.content_length() == 0) return;
  const bool vertical = orientation_ == ScrollbarOrientation::VerticalRight ||
                        orientation_ == ScrollbarOrientation::VerticalLeft;
  const ScrollbarSymbols& defaults = vertical ? buf.symbols().vertical : buf.symbols().horizontal;
  auto pick = [](const std::optional<Chosen>& chosen,
                 std::string_view fallback) -> std::optional<std::string> {
    // A chosen value wins even when it is nullopt, which is how a symbol is removed; only a
    // setting never made falls back to the symbol set.
    if (chosen) return chosen->symbol;
    return std::string(fallback);
  };
  const std::optional<std::string> begin_symbol = pick(begin_symbol_, defaults.begin);
  const std::optional<std::string> end_symbol = pick(end_symbol_, defaults.end);
  const std::optional<std::string> track_symbol = pick(track_symbol_, defaults.track);
  const std::string thumb_symbol = thumb_symbol_.value_or(std::string(defaults.thumb));
  const std::uint16_t extent = vertical ? area.height : area.width;
  const int ends = (begin_symbol ? 1 : 0) + (end_symbol ? 1 : 0);
  if (extent <= ends) return;
  const auto track = static_cast<std::uint16_t>(extent - ends);
  // The fallback viewport is the whole extent, end cells included: a height of 20 with both end
  // symbols has a track of 18 but a viewport of 20.
  const Thumb th = thumb(state, track, extent);

  // The cell at step i along the bar.
  auto place = [&](std::uint16_t i) -> Position {
    switch (orientation_) {
      case ScrollbarOrientation::VerticalRight:
        return Position{static_cast<std::uint16_t>(area.right() - 1), static_cast<std::uint16_t>(area.y + i)};
      case ScrollbarOrientation::VerticalLeft:
        return Position{area.x, static_cast<std::uint16_t>(area.y + i)};
      case ScrollbarOrientation::HorizontalBottom:
        return Position{static_cast<std::uint16_t>(area.x + i),
                        static_cast<std::uint16_t>(area.bottom() - 1)};
      case ScrollbarOrientation::HorizontalTop:
        break;
    }
    return Position{static_cast<std::uint16_t>(area.x + i), area.y};
  };
  auto put = [&](std::uint16_t i, const std::string& symbol, const Style& style) {
    const Position p = place(i);
    buf.set_string(p.x, p.y, symbol, style);
  };

  std::uint16_t i = 0;
  if (begin_symbol) put(i++, *begin_symbol, begin_style_);
  // k counts track cells and i cells of the whole bar. i advances even where nothing is drawn, so
  // the end symbol still lands on the last cell.
  for (std::uint16_t k = 0; k < track; ++k, ++i) {
    if (k >= th.start && k < th.start + th.length) {
      put(i, thumb_symbol, thumb_style_);
    } else if (track_symbol) {
      put(i, *track_symbol, track_style_);
    }
  }
  if (end_symbol) put(i, *end_symbol, end_style_);
}

}  // namespace tui
