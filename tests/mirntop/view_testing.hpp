#pragma once

#include <cstdint>
#include <string_view>

#include "mirntop/answers.hpp"
#include "mirntop/app.hpp"
#include "mirntop/event.hpp"
#include "mirntop/ui/tabs.hpp"
#include "mirntop/ui/ui.hpp"
#include "tui/buffer.hpp"
#include "tui/input.hpp"
#include "tui/rect.hpp"
#include "tui/testing.hpp"

// The monitor drawn and driven the way the tests look at it.
namespace mirntop::view_testing {

// A monitor on `tab` with `answer` (JSON text) stored as the answer that tab shows first.
inline App app_showing(Tab tab, std::string_view answer) {
  App app(App::Interval(2));
  app.current_tab = tab;
  answers::put_text(app, ui::tab_description(tab).answer, answer);
  return app;
}

// A tab's content drawn by itself into a blank buffer of a given size, the way the frame draws it (what it
// recorded taken into the state): `renderer(tab)(app, width, height)`.
inline auto renderer(const ui::TabDescription& tab) {
  return [&tab](App& app, std::uint16_t width, std::uint16_t height) {
    ui::Facts facts;
    app.current_tab = tab.tab;
    app.settle_filters();
    auto buf = tui::testing::render(width, height, [&](tui::Buffer& b, tui::Rect area) {
      tab.draw(b, area, app, facts);
    });
    app.apply(facts);
    return buf;
  };
}

// The whole screen, tab bar and status bar included, as the monitor draws it at that size.
inline tui::Buffer render_screen(App& app, std::uint16_t width, std::uint16_t height) {
  return tui::testing::render(width, height,
                              [&](tui::Buffer& buf, tui::Rect area) { ui::draw(buf, area, app); });
}

// A key as the terminal's decoder hands it over, and a plain character key.
inline tui::KeyEvent key(tui::KeyCode code, tui::KeyModifiers mods = tui::KeyModifiers::None) {
  return tui::KeyEvent{code, mods};
}
inline tui::KeyEvent ch(char32_t c, tui::KeyModifiers mods = tui::KeyModifiers::None) {
  return key(tui::KeyCode::Char(c), mods);
}
// Types the text as the keys of one read: each key handled, then one frame drawn, as the monitor does.
inline void type(App& app, std::string_view text) {
  for (const char c : text) handle_key(app, ch(static_cast<unsigned char>(c)));
  render_screen(app, 80, 24);
}

}  // namespace mirntop::view_testing
