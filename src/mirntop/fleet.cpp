/*
 * Holds each App behind a pointer, so references from add outlive the vector's growth.
 */
#include "mirntop/fleet.hpp"

#include <utility>

namespace mirntop {

App& Fleet::add(std::string name, App::Interval refresh) {
  auto& added = nodes_.emplace_back(std::make_unique<App>(refresh));
  added->node_name = std::move(name);
  added->fleet = this;
  return *added;
}

void Fleet::show(std::size_t index) {
  if (index >= nodes_.size() || index == shown_) return;
  nodes_[index]->take_choices_of(*nodes_[shown_]);
  shown_ = index;
}

void Fleet::show_next() {
  if (!nodes_.empty()) show((shown_ + 1) % nodes_.size());
}

void Fleet::show_prev() {
  // Adding the size first avoids unsigned underflow: with 3 nodes, 0 goes to 2 % 3 = 2.
  if (!nodes_.empty()) show((shown_ + nodes_.size() - 1) % nodes_.size());
}

}  // namespace mirntop
