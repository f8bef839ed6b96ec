// Edge routing over ports, rails and links, traced by hand on hand-built
// nets. (Rails 22 apart in edge order, straight links between level nodes
// and the caption over the first arrival are in the whole drawings of
// deployment_layout_test.cpp.)
#include <gtest/gtest.h>

#include <string>

#include "view/overlaps.h"
#include "view/sketch.h"

namespace {

using deployment::At;
using sketch::lines;
using sketch::Sketch;

// A net whose node 0 is a station of an array of three, stacked.
std::size_t stacked(Sketch& s) {
  std::size_t eng = s.b.stage_array("eng", 3, ir::CStageKind::Fifo{1});
  std::size_t n = s.station(eng);
  s.net.nodes[n].label = "eng[v]";
  s.instance("choose v of 3", {n}, true);
  return n;
}

// The last node's exit runs right of its instance's frame, which reaches
// beyond the row.
TEST(DeploymentRoute, ExitRightOfEveryFrame) {
  Sketch s;
  s.instance("choose v of 2", {s.station("a")});
  s.edge(At::client(), At::node(0));
  s.edge(At::node(0), At::exit(), "done");
  EXPECT_EQ(lines(s.draw(), {"rect instance", "edge flow exit", "note end"}),
            "rect instance (256.4 85 108 128) r10 [a]\n"
            "edge flow exit a-> (352.4 157) (378.4 157) (378.4 231) (72.8 231) (72.8 183)\n"
            "note end s2 (374.4 226) \"done\"\n");
}

// Out of a stacked member that is not the last drawn, a route first leaves
// below the member's frame and runs outside it, in the first lane: 3 below
// the frame, 11 beside it; the last member drawn leaves straight down.
// Every member has its own arrival and link.
TEST(DeploymentRoute, PortsOfStackedMembers) {
  Sketch s;
  stacked(s);
  s.station("sink");
  s.edge(At::client(), At::node(0));
  s.edge(At::node(0), At::exit());
  s.edge(At::node(0), At::node(1));
  EXPECT_EQ(lines(s.draw(), {"edge"}),
            "edge flow arrival ->eng[0] (92 157) (268.4 157)\n"
            "edge flow arrival ->eng[1] (92 157) (248.4 157) (248.4 319) (268.4 319)\n"
            "edge flow arrival ->eng[2] (92 157) (248.4 157) (248.4 481) (268.4 481)\n"
            "edge flow exit eng[0]-> (331.4 183) (331.4 216) (375.4 216) (375.4 555) (72.8 555) (72.8 183)\n"
            "edge flow exit eng[1]-> (331.4 345) (331.4 378) (375.4 378) (375.4 555) (72.8 555) (72.8 183)\n"
            "edge flow exit eng[2]-> (331.4 507) (331.4 555) (72.8 555) (72.8 183)\n"
            "edge flow flow eng[0]->sink (352.4 157) (438.4 157)\n"
            "edge flow flow eng[1]->sink (352.4 319) (372.4 319) (372.4 157) (438.4 157)\n"
            "edge flow flow eng[2]->sink (352.4 481) (372.4 481) (372.4 157) (438.4 157)\n");
}

// Every route that leaves a stack's members has a lane of its own, in edge
// order, 3 apart: below each member's frame, and beside it, to the side of
// the route's other end, outside the links that turn 8 beside the frame.
TEST(DeploymentRoute, LanesOutOfAStack) {
  Sketch s;
  s.station("src");
  std::size_t eng = s.b.stage_array("eng", 3, ir::CStageKind::Fifo{1});
  s.station(eng);
  s.net.nodes[1].label = "eng[v]";
  s.instance("choose v of 3", {1}, true);
  s.station("x");
  s.station("y");
  s.edge(At::client(), At::node(0));
  s.edge(At::node(0), At::node(1));
  s.edge(At::node(1), At::node(2));
  s.edge(At::node(1), At::node(3));
  s.edge(At::node(3), At::node(1), std::nullopt, true);
  s.edge(At::node(1), At::node(0), std::nullopt, true, true);
  s.edge(At::node(1), At::exit());
  figure::Figure f = s.draw();
  EXPECT_EQ(lines(f, {"edge"}),
            "edge flow arrival ->src (92 157) (256.4 157)\n"
            "edge flow flow src->eng[0] (340.4 157) (426.4 157)\n"
            "edge flow flow src->eng[1] (340.4 157) (406.4 157) (406.4 319) (426.4 319)\n"
            "edge flow flow src->eng[2] (340.4 157) (406.4 157) (406.4 481) (426.4 481)\n"
            "edge flow flow eng[0]->x (510.4 157) (596.4 157)\n"
            "edge flow flow eng[1]->x (510.4 319) (530.4 319) (530.4 157) (596.4 157)\n"
            "edge flow flow eng[2]->x (510.4 481) (530.4 481) (530.4 157) (596.4 157)\n"
            "edge flow flow eng[0]->y (478.9 183) (478.9 216) (533.4 216) (533.4 555) (796.4 555) (796.4 183)\n"
            "edge flow flow eng[1]->y (478.9 345) (478.9 378) (533.4 378) (533.4 555) (796.4 555) (796.4 183)\n"
            "edge flow flow eng[2]->y (478.9 507) (478.9 555) (796.4 555) (796.4 183)\n"
            "edge back flow y->eng[0] (775.4 183) (775.4 577) (536.4 577) (536.4 219) (436.9 219) (436.9 183)\n"
            "edge back flow y->eng[1] (775.4 183) (775.4 577) (536.4 577) (536.4 381) (436.9 381) (436.9 345)\n"
            "edge back flow y->eng[2] (775.4 183) (775.4 577) (436.9 577) (436.9 507)\n"
            "edge flow reply eng[0]->src (499.9 183) (499.9 222) (397.4 222) (397.4 599) (287.9 599) (287.9 183)\n"
            "edge flow reply eng[1]->src (499.9 345) (499.9 384) (397.4 384) (397.4 599) (287.9 599) (287.9 183)\n"
            "edge flow reply eng[2]->src (499.9 507) (499.9 599) (287.9 599) (287.9 183)\n"
            "edge flow exit eng[0]-> (489.4 183) (489.4 225) (542.4 225) (542.4 621) (72.8 621) (72.8 183)\n"
            "edge flow exit eng[1]-> (489.4 345) (489.4 387) (542.4 387) (542.4 621) (72.8 621) (72.8 183)\n"
            "edge flow exit eng[2]-> (489.4 507) (489.4 621) (72.8 621) (72.8 183)\n");
  EXPECT_EQ(overlaps::find(f), "");
}

// When more than five routes leave a stack, the lanes close up to share
// the same 15 below the frame (here six, 2.5 apart: 215.5 to 228 under the
// frame's bottom at 213, clear of the next member's title at 230 to 240),
// and each route still runs on its own line beside the frame.
TEST(DeploymentRoute, LanesCloseUpWhenMoreThanFiveLeave) {
  Sketch s;
  s.station("src");
  std::size_t eng = s.b.stage_array("eng", 2, ir::CStageKind::Fifo{1});
  s.station(eng);
  s.net.nodes[1].label = "eng[v]";
  s.instance("choose v of 2", {1}, true);
  for (const char* name : {"a", "b", "c", "d", "e"}) s.station(name);
  s.edge(At::client(), At::node(0));
  s.edge(At::node(0), At::node(1));
  for (std::size_t k = 3; k <= 6; ++k) s.edge(At::node(1), At::node(k));
  s.edge(At::node(1), At::node(0), std::nullopt, true, true);
  s.edge(At::node(1), At::exit());
  s.edge(At::node(1), At::node(2));
  figure::Figure f = s.draw();
  EXPECT_EQ(lines(f, {"edge"}),
            "edge flow arrival ->src (92 157) (256.4 157)\n"
            "edge flow flow src->eng[0] (340.4 157) (426.4 157)\n"
            "edge flow flow src->eng[1] (340.4 157) (406.4 157) (406.4 319) (426.4 319)\n"
            "edge flow flow eng[0]->b (478.9 183) (478.9 215.5) (532.9 215.5) (532.9 393) (796.4 393) (796.4 183)\n"
            "edge flow flow eng[1]->b (478.9 345) (478.9 393) (796.4 393) (796.4 183)\n"
            "edge flow flow eng[0]->c (478.9 183) (478.9 218) (535.4 218) (535.4 415) (954.4 415) (954.4 183)\n"
            "edge flow flow eng[1]->c (478.9 345) (478.9 415) (954.4 415) (954.4 183)\n"
            "edge flow flow eng[0]->d (478.9 183) (478.9 220.5) (537.9 220.5) (537.9 437) (1112.4 437) (1112.4 183)\n"
            "edge flow flow eng[1]->d (478.9 345) (478.9 437) (1112.4 437) (1112.4 183)\n"
            "edge flow flow eng[0]->e (478.9 183) (478.9 223) (540.4 223) (540.4 459) (1270.4 459) (1270.4 183)\n"
            "edge flow flow eng[1]->e (478.9 345) (478.9 459) (1270.4 459) (1270.4 183)\n"
            "edge flow reply eng[0]->src (499.9 183) (499.9 225.5) (393.9 225.5) (393.9 481) (287.9 481) (287.9 183)\n"
            "edge flow reply eng[1]->src (499.9 345) (499.9 481) (287.9 481) (287.9 183)\n"
            "edge flow exit eng[0]-> (489.4 183) (489.4 228) (545.4 228) (545.4 503) (72.8 503) (72.8 183)\n"
            "edge flow exit eng[1]-> (489.4 345) (489.4 503) (72.8 503) (72.8 183)\n"
            "edge flow flow eng[0]->a (510.4 157) (596.4 157)\n"
            "edge flow flow eng[1]->a (510.4 319) (530.4 319) (530.4 157) (596.4 157)\n");
  EXPECT_EQ(overlaps::find(f), "");
}

// A link into a stacked instance turns just left of its frame.
TEST(DeploymentRoute, LinkIntoAStack) {
  Sketch s;
  s.station("src");
  std::size_t eng = s.b.stage_array("eng", 3, ir::CStageKind::Fifo{1});
  std::size_t n = s.station(eng);
  s.instance("choose v of 3", {n}, true);
  s.edge(At::node(0), At::node(1));
  EXPECT_EQ(lines(s.draw(), {"edge"}),
            "edge flow flow src->eng[0] (340.4 157) (426.4 157)\n"
            "edge flow flow src->eng[1] (340.4 157) (406.4 157) (406.4 319) (426.4 319)\n"
            "edge flow flow src->eng[2] (340.4 157) (406.4 157) (406.4 481) (426.4 481)\n");
}

// A flow that leaves a stacked instance is drawn after the stacking, once
// per member, with the poster's dot on every member and its labels over the
// first member's edge; it has no bracket.
TEST(DeploymentRoute, FlowLeavingAStack) {
  Sketch s;
  std::size_t eng = stacked(s);
  std::size_t sink = s.station("sink");
  s.flow({eng, sink}, deployment::FlowNote{{"latency (1)"}, {eng}, {}, {}, false});
  EXPECT_EQ(lines(s.draw(), {"rect rail", "edge", "dot", "note middle s2 (429.6"}),
            "edge flow flow eng[0]->sink push:eng[0] (352.4 157) (506.8 157)\n"
            "edge flow flow eng[1]->sink push:eng[1] (352.4 319) (372.4 319) (372.4 157) (506.8 157)\n"
            "edge flow flow eng[2]->sink push:eng[2] (352.4 481) (372.4 481) (372.4 157) (506.8 157)\n"
            "dot (310.4 128) r3\n"
            "dot (310.4 290) r3\n"
            "dot (310.4 452) r3\n"
            "note middle s2 (429.6 149) \"push · latency (1)\"\n");
}

// A reply runs on a rail from near the right of its start to near the left
// of its end, and draws no label.
TEST(DeploymentRoute, ReplyWithoutLabel) {
  Sketch s;
  s.station("a");
  s.station("b");
  s.edge(At::node(0), At::node(1));
  s.edge(At::node(1), At::node(0), "guard", true, true);
  EXPECT_EQ(lines(s.draw(), {"edge", "note"}),
            "edge flow flow a->b (340.4 119) (414.4 119)\n"
            "edge flow reply b->a (487.9 145) (487.9 193) (287.9 193) (287.9 145)\n");
}

// Only the first arrival can go straight to node 0; the caption goes with
// the first, before its lines since it takes a rail. An arrival on a rail
// comes in at three eighths of its node's width.
TEST(DeploymentRoute, SecondArrivalToNodeZeroOnARail) {
  Sketch s;
  s.station("a");
  s.station("b");
  s.edge(At::client(), At::node(1));
  s.edge(At::client(), At::node(0));
  EXPECT_EQ(lines(s.draw(), {"edge", "note"}),
            "note start s2 (98 109) \"new sessions: closed, 1 live\"\n"
            "edge flow arrival ->b (47.2 145) (47.2 193) (445.9 193) (445.9 145)\n"
            "edge flow arrival ->a (47.2 145) (47.2 215) (287.9 215) (287.9 145)\n");
}

// Labels of exits from inside the row, back edges and jumps sit over their
// rails; a link's beside the box it leaves. Routes leave a node with a
// panel from under the panel, and each kind of route meets a node in a
// column of its own: a back edge comes in at an eighth of the node's width.
TEST(DeploymentRoute, Labels) {
  Sketch s;
  s.station("a", {s.b.pool("p", 1)});  // a panel: the box is wider than the node
  s.station("b");
  s.station("c");
  s.edge(At::node(0), At::exit(), "out");
  s.edge(At::node(2), At::node(0), "again", true);
  s.edge(At::node(0), At::node(2), "skip");
  s.edge(At::node(0), At::node(1), "next");
  EXPECT_EQ(lines(s.draw(), {"edge", "note"}),
            "note start s2 (300.4 178) \"cap 1\"\n"
            "edge flow exit a-> (331.4 191) (331.4 227) (72.8 227) (72.8 145)\n"
            "note start s2 (335.4 222) \"out\"\n"
            "edge back flow c->a (617.4 145) (617.4 249) (278.9 249) (278.9 191)\n"
            "note middle s2 (474.4 244) \"again\"\n"
            "edge flow flow a->c (320.9 191) (320.9 271) (638.4 271) (638.4 145)\n"
            "note middle s2 (474.4 266) \"skip\"\n"
            "edge flow flow a->b (352.4 119) (438.4 119)\n"
            "note start s2 (370.4 111) \"next\"\n");
}

}  // namespace
