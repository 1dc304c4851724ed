#pragma once

#include "mirntop/app.hpp"
#include "mirntop/settings.hpp"

// What the settings file says about the monitor's own state, and what of it goes back into the file.
namespace mirntop::preferences {

// The start tab and each table's sort column (by its header), direction and filter. Names that match
// nothing are left out, each with a warning line naming the key.
std::vector<std::string> apply(const settings::Settings& settings, App& app);

// What the user may have changed while the monitor ran: the tab it shows, and the sort and filter of
// each table that has one or that the file already names.
settings::Settings chosen(const App& app, const settings::Settings& file);

}  // namespace mirntop::preferences
