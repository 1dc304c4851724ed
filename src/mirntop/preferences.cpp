/*
 * Carries saved preferences into the app's state and reads that state back as settings. Going in,
 * sorting and direction are reached through the app's own stepping and toggling calls, so the
 * current view is consulted at each step. Both directions take a position in settings::tab_names
 * as the Tab value, so the two orders must agree.
 */
#include "mirntop/preferences.hpp"

#include <algorithm>

#include "mirntop/ui/data_table.hpp"
#include "mirntop/ui/tabs.hpp"

namespace mirntop::preferences {
namespace {

std::optional<Tab> tab_named(std::string_view name) {
  for (std::size_t i = 0; i < settings::tab_names.size(); ++i) {
    if (settings::tab_names[i] == name) return static_cast<Tab>(i);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> apply(const settings::Settings& settings, App& app) {
  std::vector<std::string> warnings;
  if (settings.tab) {
    if (const auto tab = tab_named(*settings.tab)) app.current_tab = *tab;
  }
  for (const auto& [name, wanted] : settings.tabs) {
    const auto tab = tab_named(name);
    const ui::TableDescription* table = tab ? app.table_description(*tab) : nullptr;
    if (table == nullptr) {
      warnings.push_back("tabs." + name + ": this tab has no table to sort or filter");
      continue;
    }
    if (wanted.filter) app.set_filter(*tab, *wanted.filter);
    if (wanted.sort && !wanted.sort->empty()) {
      const auto columns = ui::sort_columns(*table);
      const auto at = std::find_if(columns.begin(), columns.end(),
                                   [&](std::size_t c) { return table->columns[c].header == *wanted.sort; });
      if (at == columns.end()) {
        warnings.push_back("tabs." + name + ".sort: no column \"" + *wanted.sort + "\" to sort by");
      } else {
        // The sort can only be stepped, so it is stepped until the wanted column is the sorted
        // one. The bound ends the loop if that never happens: with 3 sortable columns, after 4
        // steps.
        for (std::size_t i = 0; i <= columns.size() && ui::sorted_column(*table, app.view(*tab)) != *at; ++i) {
          app.cycle_sort(*tab);
        }
      }
    }
    // Compared after the stepping above, so the direction that left behind is the one toggled.
    if (wanted.reversed && *wanted.reversed != app.view(*tab).reversed) app.reverse_sort(*tab);
  }
  return warnings;
}

settings::Settings chosen(const App& app, const settings::Settings& file) {
  settings::Settings out;
  // The Fleet tab depends on the nodes of the run: it is not kept.
  if (static_cast<std::size_t>(app.current_tab) < settings::tab_names.size()) {
    out.tab = std::string(settings::tab_names[static_cast<std::size_t>(app.current_tab)]);
  }
  for (const ui::TabDescription* described : ui::tab_descriptions()) {
    if (described->table == nullptr || static_cast<std::size_t>(described->tab) >= settings::tab_names.size())
      continue;
    const TableView& view = app.view(described->tab);
    const std::string name(settings::tab_names[static_cast<std::size_t>(described->tab)]);
    // A plain table the file names is still written out; otherwise its old sort or filter would
    // stay in the file.
    if (view.plain() && !file.tabs.contains(name)) continue;
    settings::TabSettings tab;
    tab.filter = view.filter;
    if (described->table->sortable) {
      const auto column = ui::sorted_column(*described->table, view);
      // An empty name means no sort column; apply skips it.
      tab.sort = column ? std::string(described->table->columns[*column].header) : std::string();
      tab.reversed = view.reversed;
    }
    out.tabs[name] = std::move(tab);
  }
  return out;
}

}  // namespace mirntop::preferences
