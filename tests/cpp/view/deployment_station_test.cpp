// Stations, engines, holds, pools and instances: whole nets of tiny programs.
#include <gtest/gtest.h>

#include "view/deployment_cases.h"

namespace {

using namespace build;
using namespace build::stmts;
using deployment_cases::body;
using deployment_cases::Case;
using deployment_cases::session;

// The statement comes in by value, so the edit lands on a private copy and the caller's statement
// keeps its own mode. It must hold a Run: std::get throws std::bad_variant_access for another
// alternative, which would abort the test case building it.
ir::CStmt with_mode(ir::CStmt s, ir::RunMode mode) {
  std::get<ir::CStmt::Run>(s).mode = mode;
  return s;
}

// Works on a copy of the statement like with_mode, and likewise needs a Run. The latency becomes a
// constant expression through num, while the poster is stored as given, with no range check here.
// In the flow case below, posters 2 and 1 come back unchanged in the posters list.
ir::CStmt with_latency(ir::CStmt s, double latency, std::size_t poster) {
  auto& r = std::get<ir::CStmt::Run>(s);
  r.latency = num(latency);
  r.poster = poster;
  return s;
}

TEST(DeploymentStation, Runs) {
  // A case is a name, a function that fills a Builder, and the expected net as text. Stage and
  // pool numbers in that text follow the order of creation on the Builder, while node numbers
  // follow the order in which the walk meets the stations, so the two can differ. Reordering the
  // creation calls of a case therefore changes its expected text.
  deployment_cases::run({
      {"a second run keeps label and work, adds its mode and narrows the pools",
       [](Builder& b) {
         // P becomes pool 0 and Q pool 1, which is how the pools and hold lines below name them.
         std::size_t p = b.pool("P", 10), q = b.pool("Q", 10);
         std::size_t a = b.stage_array("A", 2, ir::CStageKind::Fifo{1});
         // Bodies are built from the inside out because a hold or branch refers to its body by the
         // index that body() returns.
         std::size_t inner = body(b, {run(ref(a, 2, num(0)), num(1))});
         std::size_t first = body(b, {hold({take(ref(q), num(1))}, inner)});
         // This run differs from the first in array index, work and mode. The node keeps the label
         // A[0] and the work 1 of the first run, and only its mode list grows, to Plain and
         // Prefill.
         std::size_t second =
             body(b, {with_mode(run(ref(a, 2, num(1)), num(2)), ir::RunMode::Prefill)});
         // The first visit to A happens under both P and Q, the second under P alone. The node
         // keeps the pools common to both visits, so {0, 1} and {0} leave [0]. The hold lines are
         // not narrowed: Q still has its own record with 1@0.
         session(b, {hold({take(ref(p), num(1))}, first), hold({take(ref(p), num(1))}, second)});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="A[0]" text="FIFO" note=none pools=[0] work="1" modes=[Plain Prefill]
edge client->0 label=none
edge 0->exit label=none
cached []
hold pool=0 enclosed=[0@0]
hold pool=1 enclosed=[1@0]
hold pool=0 enclosed=[0@0]
)net"},
      {"a fifo of one server takes a pending choose as its note, a ps keeps its capacity",
       [](Builder& b) {
         // An array takes one stage number per element: F covers stages 0 and 1, so P starts at 2.
         // That is why node 1 shows stage=2.
         std::size_t f = b.stage_array("F", 2, ir::CStageKind::Fifo{1});
         std::size_t ps = b.stage_array("P", 2, ir::CStageKind::Ps{num(4)});
         std::size_t v = b.attr("v"), w = b.attr("w");
         // Each choose stands directly before the run that uses its attribute. The single-server
         // fifo has no note of its own and takes "choose v of 2". The ps note is already its
         // capacity, 4, so the choice of w appears only in the label P[w].
         session(b, {choose(v, num(2)), run(ref(f, 2, attr(v)), num(1)), choose(w, num(3)),
                     run(ref(ps, 2, attr(w)), num(1))});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="F[v]" text="FIFO" note="choose v of 2" pools=[] work="1" modes=[Plain]
node 1 Ps stage=2 label="P[w]" text="PS" note="4" pools=[] work="1" modes=[Plain]
edge client->0 label=none
edge 0->1 label=none
edge 1->exit label=none
cached []
)net"},
      {"a delay shows a distribution it can draw, and a fifo of several servers says so",
       [](Builder& b) {
         // The 3 is the server count, and it is what gives db the note "3 servers"; the one-server
         // fifos in the other cases have none.
         std::size_t think = b.delay("think"), wait = b.delay("wait"), db = b.fifo("db", 3);
         std::size_t x = b.attr("x");
         // The work of think is a draw wrapped in a cost for that stage, so both its text and its
         // work read ~exp(2). The work of wait is an attribute rather than a distribution, so the
         // text stays empty and only the work field shows x.
         session(b, {run(ref(think), cost(stage_target(think), sample(ir::DistKind::Exp, {num(2)}))),
                     run(ref(wait), attr(x)), run(ref(db), num(1))});
       },
       R"net(arrivals "closed, 1 live"
node 0 Delay stage=0 label="think" text="~exp(2)" note="delay" pools=[] work="~exp(2)" modes=[Plain]
node 1 Delay stage=1 label="wait" text="" note="delay" pools=[] work="x" modes=[Plain]
node 2 Fifo stage=2 label="db" text="FIFO" note="3 servers" pools=[] work="1" modes=[Plain]
edge client->0 label=none
edge 0->1 label=none
edge 1->2 label=none
edge 2->exit label=none
cached []
)net"},
      {"a flow over A, B and C is reused by a second run, its latency noted once",
       [](Builder& b) {
         // The variables a, c and d hold the stages labelled A, B and C, numbered 0, 1 and 2.
         std::size_t a = b.fifo("A"), c = b.fifo("B"), d = b.fifo("C");
         // Both runs pass through the same three stages, so the net has one flow and the second
         // run adds the back edge 2->0. The equal latencies of 0.5 give a single term, but the
         // posters are collected in run order as [2 1]. Only A carries the work and the mode; B
         // and C, reached as further stages of the run, have neither.
         session(b, {with_latency(run(ref(a), num(1), {ref(c), ref(d)}), 0.5, 2),
                     with_latency(run(ref(a), num(1), {ref(c), ref(d)}), 0.5, 1)});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="A" text="FIFO" note=none pools=[] work="1" modes=[Plain]
node 1 Fifo stage=1 label="B" text="FIFO" note=none pools=[] work="" modes=[]
node 2 Fifo stage=2 label="C" text="FIFO" note=none pools=[] work="" modes=[]
edge client->0 label=none
edge 2->0 label=none back
edge 2->exit label=none
cached []
flow [0 1 2] terms=["latency (0.5)"] posters=[2 1] from=none to=none
)net"},
  });
}

TEST(DeploymentStation, PoolsAroundFlowsAndHolds) {
  deployment_cases::run({
      {"a release of p and then of q after one flow leave its note mixed",
       [](Builder& b) {
         // Creation order makes p pool 0 and q pool 1, the numbers in the pools lists and in the
         // enclosed pairs.
         std::size_t p = b.pool("p", 10), q = b.pool("q", 10);
         std::size_t a = b.fifo("A"), c = b.fifo("B");
         // A grow takes a pool without a hold body, so the claim lasts until the matching release.
         // Both pools therefore cover A and B, and each grow leaves a span with pool=none. Two
         // different pools are released after the same flow, so no single name can stand as its
         // source: from stays none and the note is marked mixed.
         session(b, {grow(ref(p), num(1)), grow(ref(q), num(1)), run(ref(a), num(1), {ref(c)}),
                     release(ref(p)), release(ref(q))});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="A" text="FIFO" note=none pools=[0 1] work="1" modes=[Plain]
node 1 Fifo stage=1 label="B" text="FIFO" note=none pools=[0 1] work="" modes=[]
edge client->0 label=none
edge 1->exit label=none
cached []
flow [0 1] terms=[] posters=[] from=none to=none mixed
hold pool=none enclosed=[0@0 0@1]
hold pool=none enclosed=[1@0 1@1]
)net"},
      {"a release and a load after a flow name where it comes from and goes to",
       [](Builder& b) {
         std::size_t p = b.pool("p", 10), q = b.pool("q", 10);
         std::size_t a = b.fifo("A"), c = b.fifo("B");
         // With one release after the flow, its pool p can be named as the source, and the load
         // that follows names q as the destination. The load comes after the run, so q is missing
         // from the pools of both nodes, which list only pool 0.
         session(b, {grow(ref(p), num(1)), run(ref(a), num(1), {ref(c)}), release(ref(p)),
                     load(ref(q), num(1))});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="A" text="FIFO" note=none pools=[0] work="1" modes=[Plain]
node 1 Fifo stage=1 label="B" text="FIFO" note=none pools=[0] work="" modes=[]
edge client->0 label=none
edge 1->exit label=none
cached []
flow [0 1] terms=[] posters=[] from="p" to="q"
hold pool=none enclosed=[0@0 0@1]
)net"},
      {"a hold of nothing holds its pool without enclosing anything",
       [](Builder& b) {
         std::size_t p = b.pool("p", 10), a = b.fifo("A");
         // The amount is the constant 0, so A is not marked as holding p. The hold still leaves a
         // record, with an empty enclosed list, so a span without pairs is a valid result.
         session(b, {hold({take(ref(p), num(0))}, body(b, {run(ref(a), num(1))}))});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="A" text="FIFO" note=none pools=[] work="1" modes=[Plain]
edge client->0 label=none
edge 0->exit label=none
cached []
hold pool=0 enclosed=[]
)net"},
      {"a hold with a lease keeps the leased pool held after its body",
       [](Builder& b) {
         std::size_t p = b.pool("p", 10), a = b.fifo("A"), c = b.fifo("B");
         // The hold is kept in a variable because its lease has to be filled in before it is
         // passed to session.
         ir::CStmt h = hold({take(ref(p), num(1))}, body(b, {run(ref(a), num(1))}));
         // The lease names the same pool the hold takes. Without it the claim would end with the
         // body and B would show no pool.
         std::get<ir::CStmt::Hold>(h).lease = ir::Lease{ref(p), num(30)};
         // B runs after the hold's body, yet it lists pool 0, and the single hold span reaches
         // from 0@0 to 0@1.
         session(b, {h, run(ref(c), num(1))});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="A" text="FIFO" note=none pools=[0] work="1" modes=[Plain]
node 1 Fifo stage=1 label="B" text="FIFO" note=none pools=[0] work="1" modes=[Plain]
edge client->0 label=none
edge 0->1 label=none
edge 1->exit label=none
cached []
hold pool=0 enclosed=[0@0 0@1]
)net"},
      {"a hold of a ticking pool that runs nothing waits at the tick",
       [](Builder& b) {
         std::size_t p = b.pool("p", 10);
         // The index returned by pool() addresses the program's pool table directly, which lets
         // the tick interval be set after creation. The 0.25 comes back in the note "every 0.25".
         b.program().pools[p].queue_every = 0.25;
         std::size_t x = b.attr("x");
         // The body only sets an attribute, so there is no station to show the held pool on. A
         // Delay node labelled tick stands in for it; it belongs to no stage, hence stage=none,
         // and has no work or modes.
         session(b, {hold({take(ref(p), num(1))}, body(b, {set(x, num(1))}))});
       },
       R"net(arrivals "closed, 1 live"
node 0 Delay stage=none label="tick" text="" note="every 0.25" pools=[0] work="" modes=[]
edge client->0 label=none
edge 0->exit label=none
cached []
hold pool=0 enclosed=[0@0]
)net"},
      {"a hold of a ticking pool that runs a stage has no tick",
       [](Builder& b) {
         std::size_t p = b.pool("p", 10), a = b.fifo("A");
         b.program().pools[p].queue_every = 0.25;
         // The pool ticks as in the case before, but the body now runs A. The hold can be shown on
         // that node, so the net has one node and no tick.
         session(b, {hold({take(ref(p), num(1))}, body(b, {run(ref(a), num(1))}))});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="A" text="FIFO" note=none pools=[0] work="1" modes=[Plain]
edge client->0 label=none
edge 0->exit label=none
cached []
hold pool=0 enclosed=[0@0]
)net"},
  });
}

TEST(DeploymentStation, Engines) {
  // An engine E whose connector loads over X and saves over Y, its `from`
  // attribute set to `from` before the request.
  auto connected = [](Builder& b, double from) {
    // The engine is created first and gets stage 0, then X gets 1 and Y gets 2. Nodes are numbered
    // by the walk instead: when the load runs, X is node 0 although it is stage 1.
    std::size_t e = b.engine("E");
    std::size_t x = b.fifo("X"), y = b.fifo("Y");
    // A size is given for both load and save, so both optionals are filled and can be dereferenced
    // below. Passing std::nullopt for one of them, as claiming does for the save, leaves that side
    // out.
    ir::CConnector& c = b.connector(e, num(1), num(1));
    c.from = b.attr("E.from");
    b.server(c.load->block, run(ref(x), num(1)));
    b.server(c.save->block, run(ref(y), num(1)));
    // The set comes before the request so that the source is a known constant when the request is
    // walked. With -1 the net starts at E and X never appears; with 2 it runs X, E, Y. The save
    // through Y happens in both.
    session(b, {set(*c.from, num(from)), request(ref(e), num(1), num(1))});
  };
  // An engine E taking `units` of kv, with a connector whose load runs X.
  auto claiming = [](Builder& b, ir::CExpr units) {
    // The units decide where the pool is first held. For 1 - Loaded the claim falls to 0 when
    // Loaded is 1, so it is taken after the load and the span is only 0@1. The constant 5 does not
    // fall with Loaded, so the pool is held from the load on: 0@0 and 0@1.
    std::size_t kv = b.pool("kv", 100);
    std::size_t e = b.engine("E");
    std::size_t x = b.fifo("X");
    b.request(e, {take(ref(kv), std::move(units))});
    // There is no save here, so E leads straight to the exit and X is the only other station.
    b.server(b.connector(e, num(1), std::nullopt).load->block, run(ref(x), num(1)));
    session(b, {request(ref(e), num(1), num(1))});
  };
  // The cases capture the two helpers by reference and call them with one varied argument, so
  // cases sharing a helper differ in that input alone.
  deployment_cases::run({
      {"a connector whose from attribute is -1 skips the load but saves",
       [&](Builder& b) { connected(b, -1); },
       R"net(arrivals "closed, 1 live"
node 0 Engine stage=0 label="E" text="engine" note="tokens cap inf" pools=[] work="" modes=[Prefill Decode]
node 1 Fifo stage=2 label="Y" text="FIFO" note=none pools=[] work="1" modes=[Plain]
edge client->0 label=none
edge 0->1 label=none
edge 1->exit label=none
cached []
)net"},
      {"a connector whose from attribute names a source loads first",
       [&](Builder& b) { connected(b, 2); },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=1 label="X" text="FIFO" note=none pools=[] work="1" modes=[Plain]
node 1 Engine stage=0 label="E" text="engine" note="tokens cap inf" pools=[] work="" modes=[Prefill Decode]
node 2 Fifo stage=2 label="Y" text="FIFO" note=none pools=[] work="1" modes=[Plain]
edge client->0 label=none
edge 0->1 label=none
edge 1->2 label=none
edge 2->exit label=none
cached []
)net"},
      {"a claim the request needs no more once all is loaded is taken after the load",
       [&](Builder& b) { claiming(b, sub(num(1), ctx(ir::CtxVar::Loaded))); },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=1 label="X" text="FIFO" note=none pools=[] work="1" modes=[Plain]
node 1 Engine stage=0 label="E" text="engine" note="tokens cap inf" pools=[0] work="" modes=[Prefill Decode]
edge client->0 label=none
edge 0->1 label=none
edge 1->exit label=none
cached []
hold pool=0 enclosed=[0@1]
)net"},
      {"any other claim is held around the load",
       [&](Builder& b) { claiming(b, num(5)); },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=1 label="X" text="FIFO" note=none pools=[0] work="1" modes=[Plain]
node 1 Engine stage=0 label="E" text="engine" note="tokens cap inf" pools=[0] work="" modes=[Prefill Decode]
edge client->0 label=none
edge 0->1 label=none
edge 1->exit label=none
cached []
hold pool=0 enclosed=[0@0 0@1]
)net"},
  });
}

TEST(DeploymentStation, Instances) {
  deployment_cases::run({
      {"a second choose of the attribute replaces the first's text",
       [](Builder& b) {
         // The pool array and the stage array have the same length and are indexed by the same
         // attribute v below. That shared index is what ties a pool and a station together into an
         // instance.
         std::size_t k = b.pool_array("K", 2, 10);
         std::size_t f = b.stage_array("F", 2, ir::CStageKind::Fifo{1});
         std::size_t v = b.attr("v");
         // Both chooses write v before it is used. The later one wins in both places that show it:
         // the note of the fifo and the name of the instance read "choose v of 3", with no trace
         // of the 2.
         session(b, {choose(v, num(2)), choose(v, num(3)),
                     hold({take(ref(k, 2, attr(v)), num(1))},
                          body(b, {run(ref(f, 2, attr(v)), num(1))}))});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="F[v]" text="FIFO" note="choose v of 3" pools=[0] work="1" modes=[Plain]
edge client->0 label=none
edge 0->exit label=none
cached []
instance "choose v of 3" stations=[0] pools=[0] slot=9 stackable
hold pool=0 enclosed=[0@0]
)net"},
      {"instances of one attribute sharing a pool merge into the first, the other is dropped",
       [](Builder& b) {
         std::size_t k = b.pool_array("K", 2, 10);
         // F takes stages 0 and 1, so G starts at stage 2, as node 1 shows.
         std::size_t f = b.stage_array("F", 2, ir::CStageKind::Fifo{1});
         std::size_t g = b.stage_array("G", 2, ir::CStageKind::Fifo{1});
         std::size_t v = b.attr("v");
         // Builds a hold of K[v] around a run of the given stage array at the same index v. Each
         // call makes a new body, so the two holds stay separate statements over the same pool.
         auto held_run = [&](std::size_t stage) {
           return hold({take(ref(k, 2, attr(v)), num(1))},
                       body(b, {run(ref(stage, 2, attr(v)), num(1))}));
         };
         // The second choose gives G its own note, "choose v of 3", but both stations share pool
         // K[v]. The result is one instance with stations [0 1] that keeps the first name, "choose
         // v of 2", while the holds remain two spans.
         session(b, {choose(v, num(2)), held_run(f), choose(v, num(3)), held_run(g)});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="F[v]" text="FIFO" note="choose v of 2" pools=[0] work="1" modes=[Plain]
node 1 Fifo stage=2 label="G[v]" text="FIFO" note="choose v of 3" pools=[0] work="1" modes=[Plain]
edge client->0 label=none
edge 0->1 label=none
edge 1->exit label=none
cached []
instance "choose v of 2" stations=[0 1] pools=[0] slot=9 stackable
hold pool=0 enclosed=[0@0]
hold pool=0 enclosed=[0@1]
)net"},
  });
}

}  // namespace
