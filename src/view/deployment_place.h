// Placement of a deployment net's nodes in one row, left to right in net
// order, with the boxes of the groups of nodes that share a pool drawn
// around them. Everything else in the drawing is placed relative to the row.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ir/program.h"
#include "view/deployment.h"
#include "view/figure.h"

namespace deployment {

// The node rectangle's size, and the gap between two columns.
inline constexpr double kNodeWidth = 84;
inline constexpr double kNodeHeight = 52;
inline constexpr double kColumnGap = 74;
// Per level of group nesting, horizontally and vertically.
inline constexpr double kNestStep = 15;
// Between a group's edge and its content.
inline constexpr double kGroupMargin = 20;
// Between note lines.
inline constexpr double kNotePitch = 11;
// The client's rectangle, left of the row: its left edge and width.
inline constexpr double kClientLeft = 28;
inline constexpr double kClientWidth = 64;
inline constexpr double kClientRight = kClientLeft + kClientWidth;

// The pools drawn for one node: inside its panel (stations only), and
// around it, shared with its neighbours.
struct NodePools {
  std::vector<std::size_t> resident;
  std::vector<std::size_t> shared;
};
std::vector<NodePools> node_pools(const Net& net);

// A run of consecutive nodes that share one pool drawn outside them.
struct Group {
  std::size_t pool = 0;
  std::size_t first = 0;
  std::size_t last = 0;   // inclusive
  std::size_t depth = 0;  // how deep the groups that enclose this one nest
  double left = 0;        // of the box, set by the placement
  double right = 0;
  double pool_x = 0;      // of the pool's title, glyphs and notes inside the box
};

// One group per pool and maximal run of nodes sharing it, by pool, then by
// position, with their nesting depth. Two groups over the same run nest in
// the order of their pools at the run's first node, the later one inside;
// of two groups that overlap without one holding the other, the later one
// lies inside.
std::vector<Group> groups(const Net& net);

struct Placement {
  std::vector<NodePools> pools;                  // per node
  std::vector<std::optional<std::size_t>> inst;  // per node: the first instance holding it
  std::vector<Group> groups;
  std::size_t max_depth = 0;
  std::vector<double> extra;  // per group: height below the row for its notes
  double row_top = 0;
  double server_left = 0;     // the right edge of the client's column
  double row_right = 0;       // where the last column ends
  std::vector<figure::Rect> rect;  // per node: its glyph
  std::vector<figure::Rect> box;   // per node: the glyph, or the panel holding it and its pools
};

// "new sessions: {}" with the net's arrivals caption.
std::string arrivals_text(const Net& net);

Placement place(const ir::Program& program, const Net& net);

// The estimated width of a text of size 1 or 2.
double label_width(const std::string& text);
double note_width(const std::string& text);

bool is_cached(const Net& net, std::size_t pool);

}  // namespace deployment
