#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "mirntop/app.hpp"

namespace mirntop {

// The nodes the monitor watches, each with its own state (store, history, selections), and the one the
// tabs show. A node's state refers back to the fleet, so the fleet stays where it was made.
class Fleet {
 public:
  Fleet() = default;
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // A node more, named `name`, with a state of its own; the first one added is shown.
  App& add(std::string name, App::Interval refresh);

  std::size_t size() const { return nodes_.size(); }
  App& node(std::size_t index) { return *nodes_[index]; }
  const App& node(std::size_t index) const { return *nodes_[index]; }
  std::size_t shown_index() const { return shown_; }
  App& shown() { return *nodes_[shown_]; }
  const App& shown() const { return *nodes_[shown_]; }

  // Shows node `index` (nothing happens past the last one): it takes over the choices made on the one
  // shown before (App::take_choices_of).
  void show(std::size_t index);
  // The next or the previous node, wrapping around.
  void show_next();
  void show_prev();

 private:
  std::vector<std::unique_ptr<App>> nodes_;
  std::size_t shown_ = 0;
};

}  // namespace mirntop
