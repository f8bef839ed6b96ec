// Stacks of like instances. An instance that a `choose` picks from an array
// of stages (usually engines) stands for every member of the array: the
// drawing lays it out once, then stacks copies of it below, one per further
// member, each with the names of array members indexed by its member number.
// At most 8 members are drawn.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ir/program.h"
#include "view/deployment.h"
#include "view/figure.h"

namespace deployment {

struct Stack {
  std::string index;               // the chosen index's name
  std::vector<std::string> names;  // names of the array members the instance uses
  std::size_t drawn = 0;           // members drawn
  std::size_t members = 0;         // the array's size (the smallest, over its stations)

  // The stack of an instance whose stations are all members of stage arrays
  // and whose name is "choose {index}…"; none for any other instance.
  static std::optional<Stack> of(const ir::Program& program, const std::vector<Node>& nodes,
                                 const Instance& instance);

  // The text as member k shows it: "[{index}]" written "[{k}]".
  std::string text(std::string text, std::size_t k) const;

  // "{name}[{k}]" for one of the stack's names, else the name unchanged.
  std::string name(const std::string& name, std::size_t k) const;

  // Member k's copy of an item, moved down by dy: names of array members
  // indexed by k, and "[{index}]" in texts written "[{k}]".
  figure::Item member(const figure::Item& item, std::size_t k, double dy) const;
};

// Most members a stack draws.
inline constexpr std::size_t kMostDrawn = 8;

}  // namespace deployment
