// Whole drawings of small programs, each traced by hand item by item.
#include <gtest/gtest.h>

#include <string>

#include "view/deployment_layout.h"
#include "view/figure_text.h"
#include "view/layout_programs.h"

namespace {

std::string drawn(const ir::Program& program) {
  base::Result<figure::Figure> f = deployment::figure(program);
  EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.error());
  return f.ok() ? figure_text::dump(*f) : "";
}

// A two-stage flow: its bracket with the poster's dot above the poster, the
// pull copy on its one edge, the latency under it; the exit leaves from the
// flow's last stage.
TEST(DeploymentLayout, FlowWithPosterAndLatency) {
  EXPECT_EQ(drawn(layout_programs::flow()), R"fig(canvas 556.4 237
rect server (240.4 59 288 150) r12
rect rail (250.4 87 254 64) r4 [send wire] pull:wire
dot (456.4 90) r3
edge flow flow send->wire pull:wire (340.4 119) (414.4 119)
note middle s2 (377.4 175) "pull · latency (0.5)"
node Fifo send "FIFO" stage=send (256.4 93 84 52)
text middle s1 (298.4 85) "send"
node Fifo wire "FIFO" stage=wire (414.4 93 84 52)
text middle s1 (456.4 85) "wire"
node Client #client "client" stage=none (28 93 64 52)
edge flow arrival ->send (92 119) (256.4 119)
note start s2 (98 109) "new sessions: closed, 1 live"
edge flow exit wire-> (498.4 119) (512.4 119) (512.4 193) (72.8 193) (72.8 145)
text start s1 (250.4 54) "server"
)fig");
}

// A pool held around two stations: a group box left of them with the pool's
// title, queue, drum and notes; the box's notes push the rails down.
TEST(DeploymentLayout, PoolHeldAroundTwoStations) {
  EXPECT_EQ(drawn(layout_programs::group()), R"fig(canvas 674.4 256
rect server (240.4 42 406 186) r12
rect enclosure (256.4 73 360 103) r8
text start s1 (276.4 68) "pool kv"
queue kv (276.4 108 30 22) cells 3
drum kv (316.4 106 22 26)
note start s2 (276.4 143) "cap 100"
note start s2 (276.4 154) "block 16"
note start s2 (276.4 165) "preempt lifo"
node Fifo a "FIFO" stage=a (354.4 93 84 52)
text middle s1 (396.4 85) "a"
node Fifo b "FIFO" stage=b (512.4 93 84 52)
text middle s1 (554.4 85) "b"
node Client #client "client" stage=none (28 93 64 52)
edge flow arrival ->a (92 119) (354.4 119)
note start s2 (98 109) "new sessions: closed, 1 live"
edge flow flow a->b (438.4 119) (512.4 119)
edge flow exit b-> (596.4 119) (630.4 119) (630.4 212) (72.8 212) (72.8 145)
text start s1 (250.4 37) "server"
)fig");
}

// A pool held around one station only is drawn in the station's panel: the
// column widens for the panel and the node is centred in it.
TEST(DeploymentLayout, PoolResidentInOneStation) {
  EXPECT_EQ(drawn(layout_programs::panel()), R"fig(canvas 610 282
rect server (240.4 51 341.6 203) r12
rect frame (256.4 67 137.6 135) r8
drum scratch (268.4 156 22 26)
text start s1 (300.4 166) "pool scratch"
note start s2 (300.4 178) "cap 64 · block 16"
note start s2 (300.4 189) "queue by (new)"
node Fifo a "FIFO" stage=a (283.2 93 84 52)
text middle s1 (325.2 85) "a"
node Fifo b "FIFO" stage=b (468 93 84 52)
text middle s1 (510 85) "b"
node Client #client "client" stage=none (28 93 64 52)
edge flow arrival ->a (92 119) (283.2 119)
note start s2 (98 109) "new sessions: closed, 1 live"
edge flow flow a->b (367.2 119) (468 119)
edge flow exit b-> (552 119) (566 119) (566 238) (72.8 238) (72.8 145)
text start s1 (250.4 46) "server"
)fig");
}

// Two pools held over the same run: the groups come in pool order, but the
// pool held first encloses the other; only its hold draws a queue.
TEST(DeploymentLayout, TwoGroupsOverOneRunNestByPoolOrder) {
  EXPECT_EQ(drawn(layout_programs::nested()), R"fig(canvas 822.4 275
rect server (240.4 42 554 205) r12
rect enclosure (369.4 88 360 92) r8
text start s1 (389.4 83) "pool inner"
drum inner (429.4 121 22 26)
note start s2 (389.4 158) "cap 10"
rect enclosure (256.4 73 508 122) r8
text start s1 (291.4 68) "pool outer"
queue outer (291.4 123 30 22) cells 3
drum outer (331.4 121 22 26)
note start s2 (291.4 158) "cap 20"
node Fifo a "FIFO" stage=a (467.4 108 84 52)
text middle s1 (509.4 100) "a"
node Fifo b "FIFO" stage=b (625.4 108 84 52)
text middle s1 (667.4 100) "b"
node Client #client "client" stage=none (28 108 64 52)
edge flow arrival ->a (92 134) (467.4 134)
note start s2 (98 124) "new sessions: closed, 1 live"
edge flow flow a->b (551.4 134) (625.4 134)
edge flow exit b-> (709.4 134) (778.4 134) (778.4 231) (72.8 231) (72.8 160)
text start s1 (250.4 37) "server"
)fig");
}

// A loop whose body branches: the decision first, the arrival on a rail since
// it does not reach node 0, the back edges and the jump over a node on rails
// 22 apart in edge order, the guard beside the link and "else" over its rail.
TEST(DeploymentLayout, LoopWithDecisionAndBackEdges) {
  EXPECT_EQ(drawn(layout_programs::decision()), R"fig(canvas 700.4 303
rect server (240.4 59 432 216) r12
node Decision #0 "" stage=none (256.4 93 84 52)
text middle s1 (298.4 85) ""
node Fifo a "FIFO" stage=a (414.4 93 84 52)
text middle s1 (456.4 85) "a"
node Fifo b "FIFO" stage=b (572.4 93 84 52)
text middle s1 (614.4 85) "b"
node Client #client "client" stage=none (28 93 64 52)
note start s2 (98 109) "new sessions: closed, 1 live"
edge flow arrival ->a (47.2 145) (47.2 193) (445.9 193) (445.9 145)
edge back flow a->#0 (435.4 145) (435.4 215) (266.9 215) (266.9 145)
edge flow flow #0->a (340.4 119) (414.4 119)
note start s2 (346.4 111) "x > 0"
edge flow flow #0->b (308.9 145) (308.9 237) (614.4 237) (614.4 145)
note middle s2 (456.4 232) "else"
edge back flow b->#0 (593.4 145) (593.4 259) (266.9 259) (266.9 145)
text start s1 (250.4 54) "server"
)fig");
}

// A route: the gateway, the reply from the routed stage back to it on a
// rail, and the request leaving the gateway for the stage after the route.
TEST(DeploymentLayout, RouteGatewayWithReply) {
  EXPECT_EQ(drawn(layout_programs::gateway()), R"fig(canvas 714.4 281
rect server (240.4 59 446 194) r12
node Gateway lb.route "route" stage=none (256.4 93 84 52)
text middle s1 (298.4 85) "lb"
node Fifo a "FIFO" stage=a (414.4 93 84 52)
text middle s1 (456.4 85) "a"
node Fifo b "FIFO" stage=b (572.4 93 84 52)
text middle s1 (614.4 85) "b"
node Client #client "client" stage=none (28 93 64 52)
edge flow arrival ->lb.route (92 119) (256.4 119)
note start s2 (98 109) "new sessions: closed, 1 live"
edge flow flow lb.route->a (340.4 119) (414.4 119)
edge flow reply a->lb.route (487.9 145) (487.9 193) (287.9 193) (287.9 145)
edge flow flow lb.route->b (308.9 145) (308.9 215) (614.4 215) (614.4 145)
edge flow exit b-> (656.4 119) (670.4 119) (670.4 237) (72.8 237) (72.8 145)
text start s1 (250.4 54) "server"
)fig");
}

// A cached pool admitted via a stage: the eviction note, the prefix cache
// strip along the box's bottom, and the relation edge to the admitting
// station.
TEST(DeploymentLayout, CachedPoolAdmittedViaAStage) {
  EXPECT_EQ(drawn(layout_programs::cached()), R"fig(canvas 674.4 265
rect server (240.4 42 406 195) r12
rect enclosure (256.4 73 360 112) r8
text start s1 (276.4 68) "pool hbm on b"
queue hbm (276.4 108 30 22) cells 3
drum hbm (316.4 106 22 26)
note start s2 (276.4 143) "cap 1000"
note start s2 (276.4 154) "evict lru"
rect cached (276.4 170 330 11) r2
note middle s2 (441.4 178.5) "prefix cache"
edge relation none (291.4 106) (554.4 93)
node Fifo a "FIFO" stage=a (354.4 93 84 52)
text middle s1 (396.4 85) "a"
node Fifo b "FIFO" stage=b (512.4 93 84 52)
text middle s1 (554.4 85) "b"
node Client #client "client" stage=none (28 93 64 52)
edge flow arrival ->a (92 119) (354.4 119)
note start s2 (98 109) "new sessions: closed, 1 live"
edge flow flow a->b (438.4 119) (512.4 119)
edge flow exit b-> (596.4 119) (630.4 119) (630.4 221) (72.8 221) (72.8 145)
text start s1 (250.4 37) "server"
)fig");
}

// A choose over an array of 3 engines, each with its member of a KV pool
// array: the instance is drawn once and stacked twice below, frames first;
// every member is named by its index, and each gets its own arrival and its
// own edge to the next station, which turns just right of the frame.
TEST(DeploymentLayout, ChooseOverThreeEngines) {
  EXPECT_EQ(drawn(layout_programs::stack(3)), R"fig(canvas 604.4 769
rect server (240.4 72 336 669) r12
rect instance (256.4 315 132 176) r10 [eng[1]]
rect instance (256.4 525 132 176) r10 [eng[2]]
rect instance (256.4 105 132 176) r10 [eng[0]]
rect frame (268.4 131 108 138) r8
drum kv[0] (280.4 234 22 26)
text start s1 (312.4 244) "pool kv"
note start s2 (312.4 256) "cap 100"
node Engine eng[0] "engine" stage=eng[0] (280.4 157 84 52)
text middle s1 (322.4 149) "eng[0]"
note middle s2 (322.4 222) "tokens cap inf"
node Fifo sink "FIFO" stage=sink (462.4 157 84 52)
text middle s1 (504.4 149) "sink"
text start s1 (266.4 98) "instance eng[0]"
note start s2 (368.4 98) "choose v of 3"
rect frame (268.4 341 108 138) r8
rect frame (268.4 551 108 138) r8
drum kv[1] (280.4 444 22 26)
drum kv[2] (280.4 654 22 26)
text start s1 (312.4 454) "pool kv"
text start s1 (312.4 664) "pool kv"
note start s2 (312.4 466) "cap 100"
note start s2 (312.4 676) "cap 100"
node Engine eng[1] "engine" stage=eng[1] (280.4 367 84 52)
node Engine eng[2] "engine" stage=eng[2] (280.4 577 84 52)
text middle s1 (322.4 359) "eng[1]"
text middle s1 (322.4 569) "eng[2]"
note middle s2 (322.4 432) "tokens cap inf"
note middle s2 (322.4 642) "tokens cap inf"
text start s1 (266.4 308) "instance eng[1]"
text start s1 (266.4 518) "instance eng[2]"
node Client #client "client" stage=none (28 157 64 52)
edge flow arrival ->eng[0] (92 183) (280.4 183)
edge flow arrival ->eng[1] (92 183) (248.4 183) (248.4 393) (280.4 393)
edge flow arrival ->eng[2] (92 183) (248.4 183) (248.4 603) (280.4 603)
note start s2 (98 173) "new sessions: closed, 1 live"
edge flow flow eng[0]->sink (364.4 183) (462.4 183)
edge flow flow eng[1]->sink (364.4 393) (396.4 393) (396.4 183) (462.4 183)
edge flow flow eng[2]->sink (364.4 603) (396.4 603) (396.4 183) (462.4 183)
edge flow exit sink-> (546.4 183) (560.4 183) (560.4 725) (72.8 725) (72.8 209)
text start s1 (250.4 67) "server"
)fig");
}

}  // namespace
