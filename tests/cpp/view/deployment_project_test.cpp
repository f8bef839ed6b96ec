// The projection: arrivals caption, settled instances, cache targets and the
// final node order.
#include <gtest/gtest.h>

#include <limits>

#include "view/deployment_cases.h"

namespace {

using namespace build;
using namespace build::stmts;
using deployment_cases::body;
using deployment_cases::Case;
using deployment_cases::session;

// Each caption is checked twice, from the caption function itself and as the arrivals field of a
// projection, so the two must agree for every kind of arrival.
TEST(DeploymentProject, ArrivalsCaptions) {
  struct Row {
    ir::CArrival arrival;
    const char* want;
  };
  ir::SessionInit two_turns;
  // Two turns, the first without attribute values. The sessions row lists this session twice
  // around a default one, which adds no turns: 2 + 0 + 2 gives "4 turns". Where no session has a
  // turn, the caption leaves the turn count out.
  two_turns.turns = {{}, {ir::AttrValue{3, 1}}};
  // The sum 0.1 + 0.2 is 0.30000000000000004 as a double, so its row holds the caption to a
  // rounded number rather than every digit.
  const Row rows[] = {
      {ir::CArrival::Poisson{2}, "Poisson 2"},
      {ir::CArrival::Poisson{0.1 + 0.2}, "Poisson 0.3"},
      {ir::CArrival::Renewal{mul(num(2), sample(ir::DistKind::Exp, {num(1)}))},
       "renewal interarrival 2 * ~exp(1)"},
      {ir::CArrival::Closed{8}, "closed, 8 live"},
      {ir::CArrival::Batch{5}, "5 at t=0"},
      {ir::CArrival::Sessions{{two_turns, ir::SessionInit{}, two_turns}}, "3 sessions, 4 turns"},
      {ir::CArrival::Sessions{{ir::SessionInit{}, ir::SessionInit{}}}, "2 sessions"},
      {ir::CArrival::None{}, "no arrivals"},
  };
  for (const Row& r : rows) {
    // A fresh builder per row keeps one arrival from carrying over into the next. No session is
    // built, so the projection here has to cope with a program that has no statements.
    Builder b;
    b.program().arrival = r.arrival;
    EXPECT_EQ(deployment::arrivals_caption(b.program()), r.want);
    EXPECT_EQ(deployment::project(b.program()).arrivals, r.want);
  }
}

TEST(DeploymentProject, EmptySessionGoesStraightOut) {
  Builder b;
  EXPECT_EQ(net_text::dump(deployment::project(b.program())), R"net(arrivals "closed, 1 live"
edge client->exit label=none
cached []
)net");
}

// In the dumps a node's number is its final place in the row, while stage= is the index its stage
// got when it was built. Comparing the two shows what the ordering moved.
TEST(DeploymentProject, NodeOrder) {
  deployment_cases::run({
      {"a decision moves before its first target",
       // run A; loop { if x > 0 { run A } else { run B } }
       [](Builder& b) {
         // A is stage 0 and runs before the loop, yet it is also the first branch's target. The
         // decision therefore takes place 0 and A place 1, which turns the edge from A to the
         // decision into a back edge.
         std::size_t a = b.fifo("A"), c = b.fifo("B");
         std::size_t x = b.attr("x");
         std::size_t then = body(b, {run(ref(a), num(1))});
         std::size_t otherwise = body(b, {run(ref(c), num(1))});
         session(b, {run(ref(a), num(1)),
                     loop(body(b, {branch(binary(ir::BinOp::Gt, attr(x), num(0)), then,
                                          otherwise)}))});
       },
       R"net(arrivals "closed, 1 live"
node 0 Decision stage=none label="" text="" note=none pools=[] work="" modes=[]
node 1 Fifo stage=0 label="A" text="FIFO" note=none pools=[] work="1" modes=[Plain]
node 2 Fifo stage=1 label="B" text="FIFO" note=none pools=[] work="1" modes=[Plain]
edge client->1 label=none
edge 1->0 label=none back
edge 0->1 label="x > 0"
edge 0->2 label="else"
edge 2->0 label=none back
cached []
)net"},
      {"an instance's stations come together, a flow's start last",
       // choose v; hold K[v] { run F[v] also Y }; run G[v]
       [](Builder& b) {
         // An array takes one index per element, so F is stages 0 and 1, Y is 2 and G starts at 3.
         // F[v] and G[v] must be neighbours, and so must F[v] and Y with F[v] first. Only G, F, Y
         // meets both, so G stands first although it runs last, and the edge from Y to it goes
         // back.
         std::size_t k = b.pool_array("K", 2, 10);
         std::size_t f = b.stage_array("F", 2, ir::CStageKind::Fifo{1});
         std::size_t y = b.fifo("Y");
         std::size_t g = b.stage_array("G", 2, ir::CStageKind::Fifo{1});
         std::size_t v = b.attr("v");
         session(b, {choose(v, num(2)),
                     hold({take(ref(k, 2, attr(v)), num(1))},
                          body(b, {run(ref(f, 2, attr(v)), num(1), {ref(y)})})),
                     run(ref(g, 2, attr(v)), num(1))});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=3 label="G[v]" text="FIFO" note=none pools=[] work="1" modes=[Plain]
node 1 Fifo stage=0 label="F[v]" text="FIFO" note="choose v of 2" pools=[0] work="1" modes=[Plain]
node 2 Fifo stage=2 label="Y" text="FIFO" note=none pools=[0] work="" modes=[]
edge client->1 label=none
edge 2->0 label=none back
edge 0->exit label=none
cached []
flow [1 2] terms=[] posters=[] from=none to=none
instance "choose v of 2" stations=[0 1] pools=[0] slot=9 stackable
hold pool=0 enclosed=[0@1 0@2]
)net"},
      {"an instance order that would tear a flow apart gives up the flow's nodes",
       // choose v; hold K[v] { run G[v] }; run Y also F[v]
       [](Builder& b) {
         // Here the flow starts at Y and ends at F[v]. Putting F[v] next to G[v] would leave Y
         // between them or break the flow's order, so the instance keeps G[v] alone and F[v] stays
         // outside it, beside Y.
         std::size_t k = b.pool_array("K", 2, 10);
         std::size_t g = b.stage_array("G", 2, ir::CStageKind::Fifo{1});
         std::size_t y = b.fifo("Y");
         std::size_t f = b.stage_array("F", 2, ir::CStageKind::Fifo{1});
         std::size_t v = b.attr("v");
         session(b, {choose(v, num(2)),
                     hold({take(ref(k, 2, attr(v)), num(1))},
                          body(b, {run(ref(g, 2, attr(v)), num(1))})),
                     run(ref(y), num(1), {ref(f, 2, attr(v))})});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="G[v]" text="FIFO" note="choose v of 2" pools=[0] work="1" modes=[Plain]
node 1 Fifo stage=2 label="Y" text="FIFO" note=none pools=[] work="1" modes=[Plain]
node 2 Fifo stage=3 label="F[v]" text="FIFO" note=none pools=[] work="" modes=[]
edge client->0 label=none
edge 0->1 label=none
edge 2->exit label=none
cached []
flow [1 2] terms=[] posters=[] from=none to=none
instance "choose v of 2" stations=[0] pools=[0] slot=9 stackable
hold pool=0 enclosed=[0@0]
)net"},
  });
}

TEST(DeploymentProject, CacheTargets) {
  // The expected cached list is the union over two holds and two requests, each pool listed once:
  // p (0) comes from the first hold, q (1) from the second, m (2) from E's request and r (3) from
  // E2's.
  deployment_cases::run({
      {"a cached hold writes to the pools it grows, else to those it claims; a request to its "
       "engine's memory when it claims it",
       [](Builder& b) {
         std::size_t p = b.pool("p", 10), q = b.pool("q", 10), m = b.pool("m", 10),
                     r = b.pool("r", 10);
         std::size_t e = b.engine("E"), e2 = b.engine("E2");
         std::size_t a = b.fifo("A");
         // E's memory is m and its request claims m, so the cache goes there.
         b.request(e, {take(ref(m), num(1)), take(ref(r), num(1))}).cache = num(1);
         b.step_of(e).memory = m;
         // E2 has the same memory, but this request claims only r, so the target falls back to
         // what it claims.
         b.request(e2, {take(ref(r), num(1))}).cache = num(1);
         b.step_of(e2).memory = m;
         ir::CStmt claimed = hold({take(ref(p), num(1))}, body(b, {run(ref(a), num(1))}));
         std::get<ir::CStmt::Hold>(claimed).cache = num(1);
         // The body only grows q and runs no station, so this hold adds no node to the row and its
         // enclosed list is empty.
         ir::CStmt grown =
             hold({take(ref(p), num(1)), take(ref(q), num(1))}, body(b, {grow(ref(q), num(1))}));
         std::get<ir::CStmt::Hold>(grown).cache = num(1);
         session(b, {claimed, grown, request(ref(e), num(1), num(1)),
                     request(ref(e2), num(1), num(1))});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=2 label="A" text="FIFO" note=none pools=[0] work="1" modes=[Plain]
node 1 Engine stage=0 label="E" text="engine" note="tokens cap inf" pools=[2 3] work="" modes=[Prefill Decode]
node 2 Engine stage=1 label="E2" text="engine" note="tokens cap inf" pools=[3] work="" modes=[Prefill Decode]
edge client->0 label=none
edge 0->1 label=none
edge 1->2 label=none
edge 2->exit label=none
cached [0 1 2 3]
hold pool=0 enclosed=[0@0]
hold pool=0 enclosed=[]
hold pool=2 enclosed=[2@1 3@1]
hold pool=3 enclosed=[3@2]
)net"},
  });
}

}  // namespace
