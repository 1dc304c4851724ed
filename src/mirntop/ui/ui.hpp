#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "mirntop/app.hpp"
#include "mirntop/ui/facts.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/symbols.hpp"
#include "tui/text.hpp"

namespace mirntop::ui {

// One whole frame: the header with the tab bar, the active tab's view, and the status bar; the key
// help over it while it is shown. `now` is the time the data's age is measured at. Returns what went
// where.
Facts draw_frame(tui::Buffer& buf, tui::Rect area, const App& app, std::chrono::steady_clock::time_point now);
// The frame drawn, and what it recorded taken into the state (App::apply).
void draw(tui::Buffer& buf, tui::Rect area, App& app, std::chrono::steady_clock::time_point now);
void draw(tui::Buffer& buf, tui::Rect area, App& app);

// " mirntop " and the short version, with a space after it.
std::string header_title();
// The same, naming the node the tabs show while more than one is watched: " mirntop 0.4.0 - edge ".
std::string header_title(const App& app);
// The tab titles in tab order, the current one highlighted, with separators between groups.
tui::Line tab_bar(const App& app, tui::SymbolSet symbols = tui::SymbolSet::Unicode);
// The tab bar for a width: all titles when they fit, else shorter ones, else a part of the bar that
// holds the current tab, with "<" and ">" where tabs are left out.
tui::Line tab_bar(const App& app, std::size_t width, tui::SymbolSet symbols = tui::SymbolSet::Unicode);
// The refresh interval in seconds with one decimal when it has one: "2s", "0.5s".
std::string refresh_text(App::Interval interval);
// Connection state (naming the socket while disconnected), refresh interval and age of the data
// ("never" before any arrived), how long a query has waited (once it is a second), and the help hint.
tui::Line status_bar(const App& app, std::chrono::steady_clock::time_point now);

}  // namespace mirntop::ui
