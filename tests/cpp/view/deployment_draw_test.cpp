// Drawing a placed net: flows, instance frames and their titles, the server
// frame; traced by hand on hand-built nets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/expect.h"
#include "view/deployment_sheet.h"
#include "view/sketch.h"

namespace {

using deployment::At;
using deployment::NodeKind;
using figure::Item;
using sketch::lines;
using sketch::Sketch;

// A flow of one station: its bracket and its label, but no edge.
TEST(DeploymentDraw, OneStationFlow) {
  Sketch s;
  s.flow({s.station("a")}, deployment::FlowNote{{"latency (1)"}, {}, {}, {}, false});
  s.edge(At::client(), At::node(0));
  EXPECT_EQ(lines(s.draw(), {"rect rail", "edge flow flow", "note middle"}),
            "rect rail (250.4 87 96 64) r4 [a]\n"
            "note middle s2 (298.4 175) \"latency (1)\"\n");
}

// A flow between two instances crosses: one straight edge from its first to
// its last station, the pools' label above, the latency below; the labels
// widen the gap between the instances.
TEST(DeploymentDraw, CrossingFlow) {
  Sketch s;
  std::size_t a = s.station("a"), b = s.station("b");
  s.instance("choose v of 2", {a});
  s.instance("choose w of 2", {b});
  s.flow({a, b}, deployment::FlowNote{{"latency (1)"}, {a}, "kv", "host", false});
  EXPECT_EQ(lines(s.draw(), {"rect rail", "dot", "edge flow flow", "note middle"}),
            "rect rail (262.4 125 336.8 64) r4 [a b] push:a\n"
            "dot (310.4 128) r3\n"
            "edge flow flow a->b push:a (352.4 157) (509.2 157)\n"
            "note middle s2 (430.8 149) \"push · kv → host\"\n"
            "note middle s2 (430.8 172) \"latency (1)\"\n");
}

// A flow of three stations that crosses nothing: an edge per step without
// the copy, which only its bracket carries; a flow that runs right to left.
TEST(DeploymentDraw, FlowSteps) {
  Sketch s;
  std::size_t a = s.station("a"), b = s.station("b"), c = s.station("c");
  s.flow({a, b, c}, deployment::FlowNote{{}, {b}, {}, {}, false});
  EXPECT_EQ(lines(s.draw(), {"rect rail", "dot", "edge flow flow", "note middle"}),
            "rect rail (250.4 87 412 64) r4 [a b c] pull:b\n"
            "dot (456.4 90) r3\n"
            "edge flow flow a->b (340.4 119) (414.4 119)\n"
            "edge flow flow b->c (498.4 119) (572.4 119)\n"
            "note middle s2 (456.4 175) \"pull\"\n");
  Sketch back;
  std::size_t x = back.station("x"), y = back.station("y");
  back.flow({y, x});
  EXPECT_EQ(lines(back.draw(), {"edge flow flow"}), "edge flow flow y->x (414.4 119) (340.4 119)\n");
}

// Instance frames go to the front as they are drawn, so they lie behind
// everything, in reverse order, until the server frame goes before them.
TEST(DeploymentDraw, InstanceFramesAtTheFront) {
  Sketch s;
  s.instance("choose v of 2", {s.station("a")});
  s.instance("choose w of 2", {s.station("b")});
  std::string dump = figure_text::dump(s.draw());
  EXPECT_EQ(dump.substr(0, dump.find("node")),
            "canvas 626.8 257\n"
            "rect server (240.4 52 358.4 177) r12\n"
            "rect instance (438.4 85 108 128) r10 [b]\n"
            "rect instance (256.4 85 108 128) r10 [a]\n");
}

// An instance's frame holds its stations' labels as drawn: in a stack, as
// its last member shows them, here 156 wide where the node is 84.
TEST(DeploymentDraw, InstanceFrameHoldsItsLabels) {
  Sketch s;
  std::size_t eng = s.b.stage_array("eng", 3, ir::CStageKind::Fifo{1});
  std::size_t n = s.station(eng);
  s.net.nodes[n].label = "engine_with_a_long_name[v]";
  s.instance("choose v of 3", {n}, true);
  EXPECT_EQ(lines(s.draw(), {"rect instance", "node Fifo", "text middle"}),
            "rect instance (260.4 247 180 128) r10 [eng[1]]\n"
            "rect instance (260.4 409 180 128) r10 [eng[2]]\n"
            "rect instance (260.4 85 180 128) r10 [eng[0]]\n"
            "node Fifo eng[0] \"FIFO\" stage=eng[0] (308.4 131 84 52)\n"
            "text middle s1 (350.4 123) \"engine_with_a_long_name[0]\"\n"
            "node Fifo eng[1] \"FIFO\" stage=eng[1] (308.4 293 84 52)\n"
            "node Fifo eng[2] \"FIFO\" stage=eng[2] (308.4 455 84 52)\n"
            "text middle s1 (350.4 285) \"engine_with_a_long_name[1]\"\n"
            "text middle s1 (350.4 447) \"engine_with_a_long_name[2]\"\n");
}

// The titles of instance frames, with the instance's name beside them: an
// instance whose engines only prefill says so, and then the instances whose
// chosen station decodes say that.
TEST(DeploymentDraw, InstanceTitles) {
  using Modes = std::vector<ir::RunMode>;
  const Modes prefill{ir::RunMode::Prefill}, both{ir::RunMode::Prefill, ir::RunMode::Decode},
      decode{ir::RunMode::Decode}, plain{ir::RunMode::Plain};
  struct Station {
    const char* name;
    NodeKind kind;
    Modes modes;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<Station>> instances;
    const char* want;
  };
  const Case cases[] = {
      {"prefill and decode instances",
       {{{"p", NodeKind::Engine, prefill}}, {{"d", NodeKind::Engine, both}}},
       "text start s1 (266.4 78) \"prefill instance p\"\n"
       "note start s2 (386.4 78) \"choose v0 of 2\"\n"
       "text start s1 (448.4 78) \"decode instance d\"\n"
       "note start s2 (562.4 78) \"choose v1 of 2\"\n"
       "text start s1 (250.4 47) \"server\"\n"},
      {"no instance only prefills",
       {{{"p", NodeKind::Engine, both}}, {{"d", NodeKind::Engine, decode}}},
       "text start s1 (266.4 78) \"instance p\"\n"
       "note start s2 (338.4 78) \"choose v0 of 2\"\n"
       "text start s1 (448.4 78) \"instance d\"\n"
       "note start s2 (520.4 78) \"choose v1 of 2\"\n"
       "text start s1 (250.4 47) \"server\"\n"},
      {"the chosen station is the first engine; one that does not decode has no word",
       {{{"f", NodeKind::Fifo, plain}, {"p", NodeKind::Engine, prefill}},
        {{"g", NodeKind::Fifo, plain}}},
       "text start s1 (266.4 78) \"prefill instance p\"\n"
       "note start s2 (386.4 78) \"choose v0 of 2\"\n"
       "text start s1 (606.4 78) \"instance g\"\n"
       "note start s2 (678.4 78) \"choose v1 of 2\"\n"
       "text start s1 (250.4 47) \"server\"\n"},
  };
  for (const Case& c : cases) {
    Sketch s;
    for (std::size_t k = 0; k < c.instances.size(); ++k) {
      std::vector<std::size_t> stations;
      for (const Station& st : c.instances[k]) {
        std::size_t n = s.station(st.name);
        s.net.nodes[n].kind = st.kind;
        s.net.nodes[n].modes = st.modes;
        stations.push_back(n);
      }
      s.instance("choose v" + std::to_string(k) + " of 2", stations);
    }
    EXPECT_EQ(lines(s.draw(), {"text start s1 (", "note start s2 ("}), c.want) << c.name;
  }
}

// The server frame holds every item but the client and what lies left of
// its edge; a text starting exactly on the edge is inside.
TEST(DeploymentDraw, ServerFrame) {
  Sketch s;
  s.station("a");
  deployment::Sheet empty(s.b.program(), s.net);
  deployment::draw_server(empty);
  EXPECT_EQ(figure_text::dump(empty.figure),
            "canvas 314.4 137\n"
            "rect server (240.4 77 32 32) r12\n"
            "text start s1 (250.4 72) \"server\"\n");

  deployment::Sheet sheet(s.b.program(), s.net);
  auto add = [&](Item item) { sheet.figure.items.push_back(std::move(item)); };
  add(Item::Text{"abc", {240.4, 300}, false, figure::Anchor::Start, 1});
  add(Item::Text{"far below", {240.39, 400}, false, figure::Anchor::Start, 1});
  add(Item::Edge{{}, {{100, 500}, {240.4, 500}}, {}, true, figure::EdgeStyle::Flow});
  add(Item::Node{"client", "#client", {}, {28, 1000, 64, 52}, figure::Shape::Client});
  add(Item::Dot{{300, 20}, 3});
  deployment::draw_server(sheet);
  EXPECT_EQ(lines(sheet.figure, {"canvas", "rect server", "text start s1 (250.4"}),
            "canvas 347 1080\n"
            "rect server (240.4 1 78.6 315) r12\n"
            "text start s1 (250.4 -4) \"server\"\n");
}

TEST(DeploymentDraw, NetsTheWalkNeverMakes) {
  Sketch flow;
  flow.station("a");
  flow.flow({});
  EXPECT_EQ(support::internal_error([&] { (void)flow.draw(); }), "a flow holds a stage");
  Sketch instance;
  instance.station("a");
  instance.instance("choose v of 2", {});
  EXPECT_EQ(support::internal_error([&] { (void)instance.draw(); }), "an instance has a station");
}

}  // namespace
