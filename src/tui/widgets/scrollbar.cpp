#include "tui/widgets/scrollbar.hpp"

#include <algorithm>
#include <cmath>

namespace tui {

Scrollbar::Scrollbar(ScrollbarOrientation o) : orientation_(o) {
  const bool vertical = o == ScrollbarOrientation::VerticalRight || o == ScrollbarOrientation::VerticalLeft;
  begin_symbol_ = vertical ? "▲" : "◄";
  end_symbol_ = vertical ? "▼" : "►";
  track_symbol_ = vertical ? "║" : "═";
  thumb_symbol_ = "█";
}

Scrollbar& Scrollbar::style(Style s) & {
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
  if (span <= 0) return Thumb{0, track_length};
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
  const std::uint16_t extent = vertical ? area.height : area.width;
  const int ends = (begin_symbol_ ? 1 : 0) + (end_symbol_ ? 1 : 0);
  if (extent <= ends) return;
  const auto track = static_cast<std::uint16_t>(extent - ends);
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
  if (begin_symbol_) put(i++, *begin_symbol_, begin_style_);
  for (std::uint16_t k = 0; k < track; ++k, ++i) {
    if (k >= th.start && k < th.start + th.length) {
      put(i, thumb_symbol_, thumb_style_);
    } else if (track_symbol_) {
      put(i, *track_symbol_, track_style_);
    }
  }
  if (end_symbol_) put(i, *end_symbol_, end_style_);
}

}  // namespace tui
