// Placement: shared-pool groups, their nesting and room, the row and its
// columns, traced by hand on hand-built nets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "view/deployment_place.h"
#include "view/sketch.h"

namespace {

using deployment::Group;
using sketch::Sketch;

std::string shown(const std::vector<Group>& groups) {
  std::string out;
  for (const Group& g : groups)
    out += "pool " + std::to_string(g.pool) + " nodes " + std::to_string(g.first) + ".." +
           std::to_string(g.last) + " depth " + std::to_string(g.depth) + "\n";
  return out;
}

TEST(DeploymentGroups, ByPoolThenPositionNestedByHoldOrder) {
  struct Case {
    const char* name;
    std::function<void(Sketch&)> build;
    const char* want;
  };
  const Case cases[] = {
      {"a pool shared by nodes 0-1 and again by node 3 makes two groups",
       [](Sketch& s) {
         std::size_t p = s.b.pool("p", 1);
         s.station("s0", {p});
         s.station("s1", {p});
         s.station("s2");
         s.station("s3", {p});
         s.held(p, {0, 1, 3});
       },
       "pool 0 nodes 0..1 depth 0\npool 0 nodes 3..3 depth 0\n"},
      {"a longer run encloses, and of two over one run the pool held later is inside",
       [](Sketch& s) {
         std::size_t a = s.b.pool("a", 1), b = s.b.pool("b", 1), c = s.b.pool("c", 1);
         s.station("x", {c, b, a});
         s.station("y", {c, b, a});
         s.station("z", {c});
         s.held(c, {0, 1, 2});
         s.held(b, {0, 1});
         s.held(a, {0, 1});
       },
       "pool 0 nodes 0..1 depth 2\npool 1 nodes 0..1 depth 1\npool 2 nodes 0..2 depth 0\n"},
      {"of two groups that overlap without one holding the other, the later one lies inside",
       [](Sketch& s) {
         std::size_t a = s.b.pool("a", 1), b = s.b.pool("b", 1);
         s.station("x", {a});
         s.station("y", {a, b});
         s.station("z", {b});
         s.held(a, {0, 1});
         s.held(b, {1, 2});
       },
       "pool 0 nodes 0..1 depth 0\npool 1 nodes 1..2 depth 1\n"},
      {"a group inside one that lies inside another by overlapping it is deeper than both",
       [](Sketch& s) {
         std::size_t a = s.b.pool("a", 1), b = s.b.pool("b", 1), c = s.b.pool("c", 1);
         s.station("w", {a});
         s.station("x", {a, b});
         s.station("y", {b, c});
         s.station("z", {b, c});
         s.held(a, {0, 1});
         s.held(b, {1, 2, 3});
         s.held(c, {2, 3});
       },
       "pool 0 nodes 0..1 depth 0\npool 1 nodes 1..3 depth 1\npool 2 nodes 2..3 depth 2\n"},
      {"pools held inside one station only are no groups",
       [](Sketch& s) {
         std::size_t p = s.b.pool("p", 1);
         s.station("x", {p});
         s.station("y");
       },
       ""},
      {"a decision's pools are always shared",
       [](Sketch& s) {
         std::size_t p = s.b.pool("p", 1);
         deployment::Node d;
         d.kind = deployment::NodeKind::Decision;
         d.pools = {p};
         s.net.nodes.push_back(d);
       },
       "pool 0 nodes 0..0 depth 0\n"},
  };
  for (const Case& c : cases) {
    Sketch s;
    c.build(s);
    EXPECT_EQ(shown(deployment::groups(s.net)), c.want) << c.name;
  }
}

TEST(DeploymentPlace, RowTop) {
  struct Case {
    const char* name;
    std::function<void(Sketch&)> build;
    double want;
  };
  const Case cases[] = {
      {"no groups, instances or panels", [](Sketch& s) { s.station("a"); }, 93},
      {"groups nested one deep",
       [](Sketch& s) {
         std::size_t p = s.b.pool("p", 1), q = s.b.pool("q", 1);
         s.station("a", {p, q});
         s.station("b", {p, q});
         s.held(p, {0, 1});
         s.held(q, {0, 1});
       },
       108},
      {"instances", [](Sketch& s) { s.instance("choose v of 2", {s.station("a")}); }, 131},
      {"panels alone", [](Sketch& s) { s.station("a", {s.b.pool("p", 1)}); }, 93},
      {"panels and instances",
       [](Sketch& s) { s.instance("choose v of 2", {s.station("a", {s.b.pool("p", 1)})}); }, 157},
      {"panels and groups",
       [](Sketch& s) {
         s.station("a", {s.b.pool("p", 1)});
         std::size_t q = s.b.pool("q", 1);
         s.station("b", {q});
         s.station("c", {q});
         s.held(q, {1, 2});
       },
       119},
  };
  for (const Case& c : cases) {
    Sketch s;
    c.build(s);
    deployment::Placement at = deployment::place(s.b.program(), s.net);
    EXPECT_EQ(at.row_top, c.want) << c.name;
    EXPECT_EQ(at.rect[0].y, c.want) << c.name;
  }
}

// Where the second of two stations stands, and where the row ends: the
// column gap of 74 grows only where the row crosses an instance's edge, by
// 12 or 24, and then also for a flow label wider than the gap; labels and
// notes widen a column, which centres its node.
TEST(DeploymentPlace, Columns) {
  struct Case {
    const char* name;
    std::function<void(Sketch&)> build;
    double first, second, right;  // x of the two rectangles, the row's end
  };
  deployment::FlowNote long_label;
  long_label.terms = {"latency (1234567890)"};
  const Case cases[] = {
      {"plain: no gap after the last column",
       [](Sketch& s) {
         s.station("a");
         s.station("b");
       },
       256.4, 414.4, 498.4},
      {"a long flow label between plain nodes",
       [&](Sketch& s) {
         s.flow({s.station("a"), s.station("b")}, long_label);
       },
       256.4, 414.4, 498.4},
      {"leaving an instance",
       [](Sketch& s) {
         s.instance("choose v of 2", {s.station("a")});
         s.station("b");
       },
       268.4, 438.4, 522.4},
      {"a long flow label leaving an instance",
       [&](Sketch& s) {
         std::size_t a = s.station("a");
         s.instance("choose v of 2", {a});
         s.flow({a, s.station("b")}, long_label);
       },
       268.4, 516.4, 600.4},
      {"from one instance into another",
       [](Sketch& s) {
         s.instance("choose v of 2", {s.station("a")});
         s.instance("choose w of 2", {s.station("b")});
       },
       268.4, 450.4, 534.4},
      {"inside one instance",
       [](Sketch& s) {
         std::size_t a = s.station("a"), b = s.station("b");
         s.instance("choose v of 2", {a, b});
       },
       268.4, 426.4, 510.4},
      {"a note wider than the node",
       [](Sketch& s) {
         s.station("a");
         s.net.nodes[0].note = "12345678901234567890";
         s.station("b");
       },
       266.4, 434.4, 518.4},
      {"a label wider than the node", [](Sketch& s) {
         s.station("abcdefghijklmno");
         s.station("b");
       },
       263.4, 428.4, 512.4},
  };
  for (const Case& c : cases) {
    Sketch s;
    c.build(s);
    deployment::Placement at = deployment::place(s.b.program(), s.net);
    EXPECT_EQ(figure_text::n(at.rect[0].x), figure_text::n(c.first)) << c.name;
    EXPECT_EQ(figure_text::n(at.rect[1].x), figure_text::n(c.second)) << c.name;
    EXPECT_EQ(figure_text::n(at.row_right), figure_text::n(c.right)) << c.name;
  }
}

// A group's room for its notes below the row, which the groups around it
// leave too, less a nesting step per level and plus 6.
TEST(DeploymentPlace, ExtraHeights) {
  Sketch s;
  std::size_t outer = s.b.pool("outer", 1), inner = s.b.pool("inner", 1);
  ir::CPool& p = s.b.program().pools[inner];
  p.block = 16;
  p.queue = ir::Exprs{build::num(1)};
  p.queue_every = 1;
  p.reserve_held = true;  // five notes: 11 × 5 + 24 - 46
  s.station("a", {outer});
  s.station("b", {outer, inner});
  s.station("c", {outer});
  s.held(outer, {0, 1, 2});
  s.held(inner, {1, 2});  // keeps inner out of b's panel, though c does not hold it
  deployment::Placement at = deployment::place(s.b.program(), s.net);
  EXPECT_EQ(shown(at.groups), "pool 0 nodes 0..2 depth 0\npool 1 nodes 1..1 depth 1\n");
  EXPECT_EQ(at.extra, (std::vector<double>{24, 33}));
  s.net.cached = {outer};  // a strip of 20 and no more notes, but inner's room is more
  at = deployment::place(s.b.program(), s.net);
  EXPECT_EQ(at.extra, (std::vector<double>{24, 33}));
  s.net.cached = {inner};  // a strip of 20 and the eviction note: 11 × 6 + 24 - 46 + 20
  at = deployment::place(s.b.program(), s.net);
  EXPECT_EQ(at.extra, (std::vector<double>{55, 64}));

  // A group that only overlaps the one it lies inside leaves it its own
  // room: the earlier group's box does not hold the later one's notes.
  s.net.cached = {};
  s.net.nodes[0].pools = {outer};
  s.net.nodes[1].pools = {outer, inner};
  s.net.nodes[2].pools = {inner};
  s.net.holds.clear();
  s.held(outer, {0, 1});
  s.held(inner, {1, 2});
  at = deployment::place(s.b.program(), s.net);
  EXPECT_EQ(shown(at.groups), "pool 0 nodes 0..1 depth 0\npool 1 nodes 1..2 depth 1\n");
  EXPECT_EQ(at.extra, (std::vector<double>{0, 33}));
}

}  // namespace
