// Projection of a program into its deployment net: the reduction to what one
// request runs, the arrivals caption, the walk, the settling of instances,
// the client's exits, the cache targets and the final node order. A pure
// function of the program: every list keeps a fixed order and nothing
// depends on hashing.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "ir/program.h"
#include "view/deployment.h"

namespace deployment {

// Whether the walk can follow the program: blocks nested at most 256 deep
// and loops at most 12 deep along any path it takes. `project` assumes a
// program that passed.
base::Status drawable(const ir::Program& program);

// The net of one request through a validated, drawable program.
Net project(const ir::Program& program);

// The arrivals caption: "Poisson 2", "closed, 8 live", ….
std::string arrivals_caption(const ir::Program& program);

// Moves each decision and gateway just before its first target when that
// target comes earlier.
void decisions_first(Net& net);
// Renumbers the nodes: order[k] is the node that gets index k.
void reorder(Net& net, const std::vector<std::size_t>& order);
// Keeps the instances with a station and at least two members.
void keep_instances(Net& net);
// The nodes of the flows that `order` would tear apart (flows now
// contiguous whose nodes it separates, and which do not span); empty when
// it keeps every flow together.
std::vector<std::size_t> contiguous_instances(const Net& net, const std::vector<std::size_t>& order);
// The sort key of a station inside its instance: stations that stay with the
// flows they cross first (key 0), the others in the middle, stations that
// the flows enter last (key 2).
std::pair<int, std::size_t> instance_order(const Net& net, std::size_t i);

namespace cache_targets {

// One enclosing hold during the walk.
struct Frame {
  std::vector<std::size_t> pools;  // claimed, in claim order
  std::vector<std::size_t> grown;  // distinct pools grown or loaded inside
  std::size_t body = 0;
};

// Keys: a hold's body block, or the number of blocks plus an engine's stage.
using Map = std::map<std::size_t, std::vector<std::size_t>>;

// Adds the cache targets of a block to the map.
void walk(const ir::Program& program, std::size_t block, std::vector<Frame>& frames, Map& map);

}  // namespace cache_targets

}  // namespace deployment
