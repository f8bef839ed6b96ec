// The state of one layout of a deployment net, which its steps build in
// order: placement, then the drawing of flows, group boxes, pool panels,
// stations and instance frames (deployment_draw.cpp), the stacking of
// instances over engine arrays (deployment_stack.cpp), the routing of edges
// (deployment_route.cpp), and the client and server frame.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ir/program.h"
#include "view/deployment.h"
#include "view/deployment_place.h"
#include "view/deployment_stack.h"
#include "view/figure.h"

namespace deployment {

inline double right(const figure::Rect& r) { return r.x + r.w; }
inline double bottom(const figure::Rect& r) { return r.y + r.h; }
inline double centre_x(const figure::Rect& r) { return r.x + r.w / 2; }
inline double centre_y(const figure::Rect& r) { return r.y + r.h / 2; }
// A copy's poster is marked by a dot of this radius centred this far above
// the poster's node: between the node and its label, whose baseline lies 8
// above the node.
inline constexpr double kDotRise = 3;
inline constexpr double kDotRadius = 3;

// The smallest rectangle holding both.
figure::Rect join(const figure::Rect& a, const figure::Rect& b);

// A group's box as drawn, with the nodes it encloses.
struct GroupBox {
  std::size_t first = 0;
  std::size_t last = 0;
  figure::Rect rect;
};

// One drawn member of a node: its member number and its name there.
struct Member {
  std::size_t k = 0;
  std::string name;
};

struct MemberPair {
  Member from;
  Member to;
};

struct Sheet {
  Sheet(const ir::Program& program, const Net& net);

  const ir::Program& program;
  const Net& net;
  Placement at;
  figure::Figure figure;
  std::vector<GroupBox> group_boxes;
  std::vector<figure::Rect> frames;          // per instance, once drawn
  std::vector<std::optional<Stack>> stacks;  // per instance, once drawn
  double dy = 0;                             // from one stacked member to the next

  // The stack of the node's instance, if it has one.
  const Stack* stack(std::size_t node) const;
  // The frame of the node's instance, if it lies in one.
  const figure::Rect* frame(std::size_t node) const;
  // The node's drawn members: every member of its stack, or the node alone.
  std::vector<Member> members(std::size_t node) const;
  // The members an edge joins: member k to member k inside one stack, every
  // member of one end with every member of the other otherwise.
  std::vector<MemberPair> pairs(std::size_t from, std::size_t to) const;
};

// The steps of the drawing, in the order the layout runs them.
void draw_flows(Sheet& sheet);
void draw_groups(Sheet& sheet);
void draw_panels(Sheet& sheet);
void draw_stations(Sheet& sheet);
void draw_frames(Sheet& sheet);
void replicate_stacks(Sheet& sheet);
void route_crossing_flows(Sheet& sheet);
void draw_client(Sheet& sheet);
void route_edges(Sheet& sheet);
void draw_server(Sheet& sheet);

// Whether a flow is drawn after the stacks: it crosses an instance and one
// of its nodes lies in a stacked one.
bool crosses_a_stack(const Sheet& sheet, std::size_t flow);

}  // namespace deployment
