// The walk of control statements, blocks and routes: whole nets of tiny
// programs.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "support/expect.h"
#include "view/deployment_cases.h"
#include "view/deployment_walker.h"

namespace {

using namespace build;
using namespace build::stmts;
using deployment_cases::body;
using deployment_cases::Case;
using deployment_cases::session;

TEST(DeploymentWalk, BlocksAndEnds) {
  deployment_cases::run({
      {"a session that starts with end sends the client straight out",
       [](Builder& b) { b.in_session(end()); },
       R"net(arrivals "closed, 1 live"
edge client->exit label=none
cached []
)net"},
      {"statements after an end make nodes no edge reaches",
       [](Builder& b) {
         std::size_t a = b.fifo("A");
         // The end sends the client to the exit, but the walk goes on through the remaining
         // statements. A still becomes node 0 with an edge to the exit, and no edge leads into it.
         session(b, {end(), run(ref(a), num(1))});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="A" text="FIFO" note=none pools=[] work="1" modes=[Plain]
edge client->exit label=none
edge 0->exit label=none
cached []
)net"},
      {"a loop body that starts with a branch gets a decision with its chooses",
       [](Builder& b) {
         std::size_t a = b.fifo("A"), c = b.fifo("B");
         // Neither attribute is given a known value, so the guard on x cannot be decided and both
         // arms are walked.
         std::size_t x = b.attr("x"), pick = b.attr("pick");
         std::size_t then = body(b, {run(ref(a), num(1))});
         std::size_t otherwise = body(b, {run(ref(c), num(2))});
         // The body begins with two possible stations, A and B, so the loop needs one place to
         // return to. The decision node is that place, and it takes the preceding choose as its
         // label, "choose pick". Both arms lead back to it, as edges 1->0 and 2->0.
         std::size_t loop_body = body(b, {choose(pick, num(2)),
                                          branch(binary(ir::BinOp::Gt, attr(x), num(0.5)), then,
                                                 otherwise)});
         // The loop is the whole session and contains no end, so the net has no edge to the exit.
         session(b, {loop(loop_body)});
       },
       R"net(arrivals "closed, 1 live"
node 0 Decision stage=none label="choose pick" text="" note=none pools=[] work="" modes=[]
node 1 Fifo stage=0 label="A" text="FIFO" note=none pools=[] work="1" modes=[Plain]
node 2 Fifo stage=1 label="B" text="FIFO" note=none pools=[] work="2" modes=[Plain]
edge client->0 label=none
edge 0->1 label="x > 0.5"
edge 0->2 label="else"
edge 1->0 label=none back
edge 2->0 label=none back
cached []
)net"},
      {"a loop body with one first station is walked twice, closing the loop",
       [](Builder& b) {
         std::size_t a = b.fifo("A"), c = b.fifo("B");
         // The body has the single first station A, so no decision is needed. The second pass
         // finds the existing nodes again instead of adding new ones; what it adds is the edge
         // 1->0, marked back.
         session(b, {loop(body(b, {run(ref(a), num(1)), run(ref(c), num(1))}))});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="A" text="FIFO" note=none pools=[] work="1" modes=[Plain]
node 1 Fifo stage=1 label="B" text="FIFO" note=none pools=[] work="1" modes=[Plain]
edge client->0 label=none
edge 0->1 label=none
edge 1->0 label=none back
cached []
)net"},
  });
}

TEST(DeploymentWalk, Branches) {
  // set x = 1; if x == 1 { run A } else { … }
  auto constant_guard = [](Builder& b, bool station_in_else) {
    std::size_t a = b.fifo("A"), c = b.fifo("B");
    std::size_t x = b.attr("x");
    std::size_t then = body(b, {run(ref(a), num(1))});
    // The else block starts empty and gets its station only on request, so the two cases share one
    // program shape and differ just in whether this arm reaches a station.
    std::size_t otherwise = body(b, {});
    if (station_in_else) b.server(otherwise, run(ref(c), num(1)));
    // The set makes x a known 1, so x == 1 is true before the branch is walked. With an empty else
    // arm only A is visited and its edge has no label. With B in the else arm the known value is
    // not used to drop it: both arms are drawn, labelled "x == 1" and "else".
    session(b, {set(x, num(1)), branch(binary(ir::BinOp::Eq, attr(x), num(1)), then, otherwise)});
  };
  deployment_cases::run({
      {"a known guard whose other arm reaches no station walks one arm, unlabelled",
       [&](Builder& b) { constant_guard(b, false); },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="A" text="FIFO" note=none pools=[] work="1" modes=[Plain]
edge client->0 label=none
edge 0->exit label=none
cached []
)net"},
      {"a known guard with a station in both arms walks and labels both (behind a decision)",
       [&](Builder& b) { constant_guard(b, true); },
       R"net(arrivals "closed, 1 live"
node 0 Decision stage=none label="" text="" note=none pools=[] work="" modes=[]
node 1 Fifo stage=0 label="A" text="FIFO" note=none pools=[] work="1" modes=[Plain]
node 2 Fifo stage=1 label="B" text="FIFO" note=none pools=[] work="1" modes=[Plain]
edge client->0 label=none
edge 0->1 label="x == 1"
edge 0->2 label="else"
edge 1->exit label=none
edge 2->exit label=none
cached []
)net"},
      {"two edges between the same nodes keep the shorter label, else before a longer guard",
       [](Builder& b) {
         std::size_t a = b.fifo("A"), c = b.fifo("B");
         // The attribute is never set, which keeps the guard undecided and both arms alive.
         std::size_t x = b.attr("x");
         // Both arms run the same stage B in separate bodies, so the walk meets the edge from A to
         // B twice, once for each arm.
         std::size_t then = body(b, {run(ref(c), num(1))});
         std::size_t otherwise = body(b, {run(ref(c), num(1))});
         // The two candidate labels for edge 0->1 are "x > 10" with 6 characters and "else" with
         // 4. One edge remains and carries the shorter text. Running A first gives the branch a
         // node to start from, so no decision appears.
         session(b, {run(ref(a), num(1)),
                     branch(binary(ir::BinOp::Gt, attr(x), num(10)), then, otherwise)});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="A" text="FIFO" note=none pools=[] work="1" modes=[Plain]
node 1 Fifo stage=1 label="B" text="FIFO" note=none pools=[] work="1" modes=[Plain]
edge client->0 label=none
edge 0->1 label="else"
edge 1->exit label=none
cached []
)net"},
  });
}

TEST(DeploymentWalk, RoutesAndGateways) {
  // A route over "choose NAME; run A", gateway "gw".
  auto routed = [](Builder& b, const char* name) {
    std::size_t a = b.fifo("A");
    // The attribute's name sets the length of the choose text. "choose abcde" is 7 + 5 = 12
    // characters and fits as the gateway's text; "choose abcdef" is 13, so it moves to the note
    // and the text becomes "route".
    std::size_t v = b.attr(name);
    session(b, {choose(v, num(2)), run(ref(a), num(1))});
    // The last two numbers are a half-open range of statements in the session block: 0 to 2 covers
    // the choose and the run. The gateway stands in front of that range, and A answers through a
    // reply edge back to it before the exit.
    b.program().routes.push_back(ir::Route{"gw", b.program().session, 0, 2});
  };
  deployment_cases::run({
      {"a choose text of 12 characters stands inside the gateway",
       [&](Builder& b) { routed(b, "abcde"); },
       R"net(arrivals "closed, 1 live"
node 0 Gateway stage=none label="gw" text="choose abcde" note=none pools=[] work="" modes=[]
node 1 Fifo stage=0 label="A" text="FIFO" note=none pools=[] work="1" modes=[Plain]
edge client->0 label=none
edge 0->1 label=none
edge 1->0 label=none back reply
edge 0->exit label=none
cached []
)net"},
      {"a longer choose text goes under the gateway",
       [&](Builder& b) { routed(b, "abcdef"); },
       R"net(arrivals "closed, 1 live"
node 0 Gateway stage=none label="gw" text="route" note="choose abcdef" pools=[] work="" modes=[]
node 1 Fifo stage=0 label="A" text="FIFO" note=none pools=[] work="1" modes=[Plain]
edge client->0 label=none
edge 0->1 label=none
edge 1->0 label=none back reply
edge 0->exit label=none
cached []
)net"},
      {"an order that does not change keeps the back flags the walk gave",
       // run A; route { run B; if x > 0 { run A } }: the reply from A runs
       // forwards in net order, yet stays drawn backwards.
       [](Builder& b) {
         std::size_t a = b.fifo("A"), c = b.fifo("B");
         // Left unset, so the guard x > 0 is undecided and the route can finish either at A or
         // directly after B.
         std::size_t x = b.attr("x");
         std::size_t then = body(b, {run(ref(a), num(1))});
         // A is run both before the route and inside it, and both runs share node 0. The edge 2->0
         // therefore leads back to a node that comes before the gateway.
         session(b, {run(ref(a), num(1)), run(ref(c), num(1)),
                     branch(binary(ir::BinOp::Gt, attr(x), num(0)), then, body(b, {}))});
         // The range 1 to 3 leaves out statement 0, the first run of A, and covers the run of B
         // and the branch. That is why the gateway is node 1, after A. Both possible ends reply to
         // it: node 0 when the guard holds and node 2 through the empty else arm.
         b.program().routes.push_back(ir::Route{"gw", b.program().session, 1, 3});
       },
       R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="A" text="FIFO" note=none pools=[] work="1" modes=[Plain]
node 1 Gateway stage=none label="gw" text="route" note=none pools=[] work="" modes=[]
node 2 Fifo stage=1 label="B" text="FIFO" note=none pools=[] work="1" modes=[Plain]
edge client->0 label=none
edge 0->1 label=none
edge 1->2 label=none
edge 2->0 label="x > 0" back
edge 0->1 label=none back reply
edge 2->1 label=none back reply
edge 1->exit label=none
cached []
)net"},
  });
}

TEST(DeploymentWalk, ForksAndJoins) {
  // fork { run A }; run B; join; run C [also D]. The session's first
  // targets are A and B, so it starts at a decision.
  auto forked = [](Builder& b, bool also) {
    // The variables c, d and e hold the stages labelled B, C and D. D is created in both cases,
    // but it becomes a node only when a run names it, so the first net has no trace of it.
    std::size_t a = b.fifo("A"), c = b.fifo("B"), d = b.fifo("C"), e = b.fifo("D");
    // An empty list makes the last run a plain one. With D in it the run becomes a flow over C and
    // D.
    std::vector<ir::CRef> more;
    if (also) more.push_back(ref(e));
    // After the fork, A is the end of the forked leg and B is the current head. In the plain case
    // both enter C, the head first: 2->3, then 1->3. With D added they part: the leg enters the
    // flow at C by 1->3, while the head waits at the last stage by 2->4, and the walk leaves from
    // D.
    session(b, {fork(body(b, {run(ref(a), num(1))})), run(ref(c), num(1)), join(),
                run(ref(d), num(1), more)});
  };
  deployment_cases::run({
      {"a join before a plain run merges the legs with the current heads",
       [&](Builder& b) { forked(b, false); },
       R"net(arrivals "closed, 1 live"
node 0 Decision stage=none label="" text="" note=none pools=[] work="" modes=[]
node 1 Fifo stage=0 label="A" text="FIFO" note=none pools=[] work="1" modes=[Plain]
node 2 Fifo stage=1 label="B" text="FIFO" note=none pools=[] work="1" modes=[Plain]
node 3 Fifo stage=2 label="C" text="FIFO" note=none pools=[] work="1" modes=[Plain]
edge client->0 label=none
edge 0->1 label=none
edge 0->2 label=none
edge 2->3 label=none
edge 1->3 label=none
edge 3->exit label=none
cached []
)net"},
      {"a join before a run with also stages parks the current heads at its last stage",
       [&](Builder& b) { forked(b, true); },
       R"net(arrivals "closed, 1 live"
node 0 Decision stage=none label="" text="" note=none pools=[] work="" modes=[]
node 1 Fifo stage=0 label="A" text="FIFO" note=none pools=[] work="1" modes=[Plain]
node 2 Fifo stage=1 label="B" text="FIFO" note=none pools=[] work="1" modes=[Plain]
node 3 Fifo stage=2 label="C" text="FIFO" note=none pools=[] work="1" modes=[Plain]
node 4 Fifo stage=3 label="D" text="FIFO" note=none pools=[] work="" modes=[]
edge client->0 label=none
edge 0->1 label=none
edge 0->2 label=none
edge 1->3 label=none
edge 2->4 label=none
edge 4->exit label=none
cached []
flow [3 4] terms=[] posters=[] from=none to=none
)net"},
  });
}

TEST(DeploymentWalk, PartialEvaluation) {
  Builder b;
  // Both attributes have to exist before the expressions below can refer to them.
  std::size_t x = b.attr("x"), y = b.attr("y");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  deployment::Walker w(b.program(), "");
  // The order matters. First x becomes 2, then y copies it and is known as well, and the last set
  // overwrites y with a run-time value. The rows that read y expect no number, which shows that an
  // unknown value replaces a known one rather than leaving the old 2 behind.
  const std::vector<ir::CStmt> known{set(x, num(2)), set(y, attr(x)), set(y, ctx(ir::CtxVar::Now))};
  // Walking the statements is what gives the walker its knowledge of x and y; the rows are
  // evaluated against that state.
  w.walk_in(known, false, 0);
  // One expression with both halves of the expected result. The halves are independent: a number
  // can be known with or without an attribute being read, and a read can end without a number.
  struct Row {
    const char* name;
    ir::CExpr e;
    // Empty when the number cannot be known before the run, as for a draw or the current time.
    std::optional<double> value;
    // Whether the evaluation got as far as reading an attribute. It is true even when the
    // attribute's value turns out to be unknown.
    bool read;
  };
  // With x = 2, the arithmetic row gives 2 * 3 + 1 = 7. Evaluation goes from left to right and
  // stops at an unknown left operand, so Now * x reports no read. There are no shortcuts: 0 * y
  // stays unknown despite the zero, and a conditional needs both arms even when its condition is
  // known. For logic, NaN counts as true, so its negation is 0 and 0 or NaN is 1.
  const Row rows[] = {
      {"a number", num(3), 3, false},
      {"a known attribute", attr(x), 2, true},
      {"an attribute set to what is known only at run time", attr(y), std::nullopt, true},
      {"a run-time value", ctx(ir::CtxVar::Now), std::nullopt, false},
      {"a draw", sample(ir::DistKind::Exp, {num(1)}), std::nullopt, false},
      {"inside a cost", cost(stage_target(0), attr(x)), 2, true},
      {"arithmetic", add(mul(attr(x), num(3)), num(1)), 7, true},
      {"the power", binary(ir::BinOp::Pow, num(2), num(3)), 8, false},
      {"division by zero", div(num(1), num(0)), inf, false},
      {"an unknown left operand hides the right", mul(ctx(ir::CtxVar::Now), attr(x)), std::nullopt,
       false},
      {"an unknown right operand", mul(num(0), attr(y)), std::nullopt, true},
      {"negation", neg(attr(x)), -2, true},
      {"not of zero", unary(ir::UnOp::Not, num(0)), 1, false},
      {"not of NaN", unary(ir::UnOp::Not, num(nan)), 0, false},
      {"NaN is unequal to itself", binary(ir::BinOp::Ne, num(nan), num(nan)), 1, false},
      {"NaN is not less", binary(ir::BinOp::Lt, num(nan), num(1)), 0, false},
      {"zero equals minus zero", binary(ir::BinOp::Eq, num(0), num(-0.0)), 1, false},
      {"and", binary(ir::BinOp::And, num(2), num(0)), 0, false},
      {"or of NaN", binary(ir::BinOp::Or, num(0), num(nan)), 1, false},
      {"a conditional", cond(attr(x), num(5), num(6)), 5, true},
      {"a conditional needs all three", cond(attr(x), num(5), attr(y)), std::nullopt, true},
  };
  // The rows share one walker, so evaluating an expression must not change what is known: the last
  // rows still rely on x being 2.
  for (const Row& r : rows) {
    deployment::Partial got = w.value(r.e);
    // The EXPECT forms let the remaining rows run after a mismatch, and the row's name in the
    // message tells which one failed.
    EXPECT_TRUE(support::Same(got.number, r.value)) << r.name;
    EXPECT_EQ(got.read, r.read) << r.name;
  }
}

}  // namespace
