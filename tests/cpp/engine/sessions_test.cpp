// Sessions: their streams, turns and client measures, explicit sessions and
// trace replay, the statements' run errors, and the limits that turn
// programs which never let time pass into errors.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/simulate.h"
#include "support/builder.h"
#include "support/expect.h"

namespace {

using namespace build;
using namespace build::stmts;
using sim::samples;
using sim::serials;

// Computed with the Python transcription of the generator and of the
// per-session seeds (tests/python/reference_rng.py): for seed 7 and serials
// 0, 1, 2, the first uniform of the workload stream at the start (turn 0)
// and of turns 1 and 2, and the first two of the server stream.
struct Draws {
  double init, turn1, turn2, server1, server2;
};
const Draws kSeed7[] = {
    {0.015492696379878157, 0.19284914112117812, 0.7787797952980737, 0.23367196071649077,
     0.989105117972699},
    {0.04586766793870978, 0.13120924448983762, 0.13337447133880775, 0.22634420095986096,
     0.5169515662587791},
    {0.8278846975356636, 0.6720411675353191, 0.983635188391636, 0.20759392064117244,
     0.48968141796310793},
};

// `init` draws from the session's workload stream of turn 0, each `turn`
// block from the stream of its turn, the session's own statements from its
// server stream, which turns do not touch.
TEST(Sessions, EachDrawTakesItsOwnStream) {
  Builder b;
  auto& p = b.program();
  p.seed = 7;
  p.arrival = ir::CArrival::Batch{3};
  // Workload blocks assign sizes.
  std::size_t a = b.attr("a", ir::ValueType::Size{}), t = b.attr("t", ir::ValueType::Size{});
  std::size_t s1 = b.attr("s1"), s2 = b.attr("s2");
  std::size_t oa = b.observe("a"), ot = b.observe("t"), os = b.observe("s");
  b.in_init(set(a, sample_uniform(0, 1)));
  b.in_turn(set(t, sample_uniform(0, 1)));
  b.in_session(turn());
  b.in_server(set(s1, sample_uniform(0, 1)));
  b.in_server(observe(ot, attr(t)));
  b.in_session(turn());
  b.in_server(set(s2, sample_uniform(0, 1)));
  b.in_server(observe(ot, attr(t)));
  b.in_server(observe(oa, attr(a)));
  b.in_server(observe(os, attr(s1)));
  b.in_server(observe(os, attr(s2)));
  auto r = sim::report_of(p);
  std::vector<double> want_a, want_t, want_s;
  for (const Draws& d : kSeed7) {
    want_a.push_back(d.init);
    want_t.insert(want_t.end(), {d.turn1, d.turn2});
    want_s.insert(want_s.end(), {d.server1, d.server2});
  }
  EXPECT_EQ(samples(r, "a"), want_a);
  EXPECT_EQ(samples(r, "t"), want_t);
  EXPECT_EQ(samples(r, "s"), want_s);
  EXPECT_EQ(r.turns, 6u);
}

trace::Corpus corpus_of(std::size_t sessions) {
  trace::Corpus c;
  for (std::size_t i = 0; i < sessions; ++i)
    c.sessions.push_back(trace::TraceSession{{trace::Turn{10.0 * i, 1, 0, 0}}});
  return c;
}

// Each new session replays one trace session: in order, serial mod n; or
// one drawn from the run's trace stream. The draws for seed 7 over 5 trace
// sessions come from the Python transcription of the generator: 3, 4, 1, 1,
// 1, 0.
TEST(Sessions, TraceSessionsInOrderOrDrawn) {
  for (bool ordered : {true, false}) {
    Builder b;
    auto& p = b.program();
    p.seed = 7;
    p.arrival = ir::CArrival::Batch{6};
    p.trace = "t.csv";
    p.trace_ordered = ordered;
    std::size_t o = b.observe("new");
    b.in_session(turn());
    b.in_server(observe(o, attr(kNew)));
    auto r = sim::report_of(p, corpus_of(5));
    std::vector<double> want = ordered ? std::vector<double>{0, 10, 20, 30, 40, 0}
                                       : std::vector<double>{30, 40, 10, 10, 10, 0};
    EXPECT_EQ(samples(r, "new"), want) << ordered;
  }
}

// A replayed session's turns set `new`, `out`, `think`, `forced` and `more`;
// past its last turn only `more` = 0 is set.
TEST(Sessions, ReplayedTurnsAndMore) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{1};
  p.trace = "t.csv";
  p.trace_ordered = true;
  std::size_t o = b.observe("values");
  for (int k = 0; k < 3; ++k) {
    b.in_session(turn());
    for (std::size_t slot : {kNew, kOut, kThink, kForced, kMore})
      b.in_server(observe(o, attr(slot)));
  }
  trace::Corpus c;
  c.sessions.push_back(trace::TraceSession{{{1, 2, 3, 4}, {5, 6, 7, 0}}});
  auto r = sim::report_of(p, c);
  EXPECT_EQ(samples(r, "values"),
            (std::vector<double>{1, 2, 3, 4, 1, 5, 6, 7, 0, 0, 5, 6, 7, 0, 0}));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The explicit sessions of an IR file: the first sets `user` = 3 and has two
// turns (120 then 64 units of work), the second `user` = 7 and `new` = 256
// without turns. Each turn runs `new` on `db` (two servers), observes `user`
// and ends the session when `more` is 0.
TEST(Sessions, ExplicitSessionsFromAnIrFile) {
  auto p = ir::Program::from_json(read_file(RAZAVA_TEST_DATA "/ir/sessions.json"));
  ASSERT_TRUE(p) << p.error();
  auto r = sim::report_of(*p);
  EXPECT_EQ(samples(r, "user"), (std::vector<double>{3, 3, 7}));
  EXPECT_EQ(r.client[2].samples, (std::vector<double>{120, 64, 256}));
  EXPECT_EQ(serials(r.client[2]), (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(r.arrivals, 2u);
  EXPECT_EQ(r.ended, 2u);
  EXPECT_EQ(r.turns, 3u);
}

// Explicit values are set after `init`, so they override it.
TEST(Sessions, ExplicitValuesOverrideInit) {
  Builder b;
  auto& p = b.program();
  std::size_t x = b.attr("x", ir::ValueType::Size{});
  std::size_t o = b.observe("x");
  p.arrival = ir::CArrival::Sessions{{ir::SessionInit{{{x, 5}}, {}}, ir::SessionInit{}}};
  b.in_init(set(x, num(1)));
  b.in_server(observe(o, attr(x)));
  auto r = sim::report_of(p);
  EXPECT_EQ(samples(r, "x"), (std::vector<double>{5, 1}));
}

// A turn covers the server statements after its `turn`, nested blocks
// included: it closes at the block's next workload statement, or when the
// session leaves the block.
TEST(Sessions, TurnsCloseAtTheNextWorkloadStatement) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{1};
  std::size_t s = b.fifo("s"), think = b.delay("think");
  auto work = [&](double w) { return run(ref(s), cost(stage_target(s), num(w))); };
  std::size_t nested = b.block(), none = b.block();
  b.in_session(turn());
  b.in_server(work(1));
  b.in_server(branch(binary(ir::BinOp::Eq, attr(kSerial), num(0)), nested, none));
  b.server(nested, work(2));
  b.in_session(run(ref(think), cost(stage_target(think), num(4))));  // closes the turn
  b.in_session(turn());
  b.in_server(work(8));  // the block ends: the turn closes
  auto r = sim::report_of(p);
  EXPECT_EQ(r.client[2].samples, (std::vector<double>{3, 8}));
  EXPECT_EQ(r.client[2].marks[1].time, 15);
  EXPECT_EQ(r.client[2].marks[1].turn, 2u);
  EXPECT_EQ(r.client[0].count, 0u);  // no first token without an engine
  EXPECT_EQ(r.client[1].count, 0u);
}

// Run errors of statements, each asserted whole; a run error gives no report.
struct ErrorCase {
  std::string name;
  std::function<void(Builder&)> build;
  std::string message;
};

void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    b.program().arrival = ir::CArrival::Batch{1};
    c.build(b);
    EXPECT_EQ(sim::error_of(b.program()), c.message);
  }
}

TEST(Sessions, GuardsChooseIndicesAndAmounts) {
  auto with_x = [](Builder& b, double value) {
    std::size_t x = b.attr("x");
    b.in_server(set(x, num(value)));
    return x;
  };
  expect_errors({
      {"if", [&](Builder& b) {
         std::size_t x = with_x(b, 0.5);
         b.in_server(branch(attr(x), b.block(), b.block()));
       },
       "`if (x)`: the guard is 0.5, not 0 or 1; a draw is written `if (~bernoulli(p))`"},
      {"while",
       [&](Builder& b) {
         std::size_t x = with_x(b, 2);
         std::size_t s = b.delay("s"), body = b.block();
         b.server(body, run(ref(s), cost(stage_target(s), num(1))));
         b.in_server(while_(attr(x), body));
       },
       "`while (x)`: the guard is 2, not 0 or 1"},
      {"choose",
       [&](Builder& b) {
         std::size_t x = with_x(b, 2.5);
         std::size_t i = b.attr("i");
         b.in_server(choose(i, attr(x), {attr(i)}));
       },
       "`choose … in (x)`: the count is 2.5, not a whole number"},
      {"choose of -1",
       [&](Builder& b) {
         std::size_t x = with_x(b, -1);
         std::size_t i = b.attr("i");
         b.in_server(choose(i, attr(x), {attr(i)}));
       },
       "`choose … in (x)`: the count is -1, not a whole number"},
      // Found by fuzzing: weighing 4.4e77 candidates would never end.
      {"choose of too many",
       [&](Builder& b) {
         std::size_t x = with_x(b, 1000001);
         std::size_t i = b.attr("i");
         b.in_server(choose(i, attr(x), {attr(i)}));
       },
       "`choose … in (x)`: the count is 1000001; a choice weighs at most 1000000 candidates"},
      {"index",
       [&](Builder& b) {
         std::size_t x = with_x(b, 2);
         std::size_t s = b.stage_array("s", 2, ir::CStageKind::Fifo{1});
         b.in_server(run(ref(s, 2, attr(x)), cost(stage_target(s, 2), num(1))));
       },
       "index `x` is 2: a member of an array of 2 is 0 to 1"},
      {"fractional index",
       [&](Builder& b) {
         std::size_t x = with_x(b, 0.5);
         std::size_t s = b.stage_array("s", 3, ir::CStageKind::Fifo{1});
         b.in_server(run(ref(s, 3, add(attr(x), num(1))), cost(stage_target(s, 3), num(1))));
       },
       "index `x + 1` is 1.5: a member of an array of 3 is 0 to 2"},
      {"negative index",
       [&](Builder& b) {
         std::size_t x = with_x(b, -1);
         std::size_t s = b.stage_array("s", 2, ir::CStageKind::Fifo{1});
         b.in_server(run(ref(s, 2, attr(x)), cost(stage_target(s, 2), num(1))));
       },
       "index `x` is -1: a member of an array of 2 is 0 to 1"},
      {"amount",
       [&](Builder& b) {
         std::size_t x = with_x(b, -1e-8);
         std::size_t s = b.stage_array("s", 2, ir::CStageKind::Fifo{1});
         b.in_server(run(ref(s, 2, num(1)), cost(stage_target(s, 2), attr(x))));
       },
       "`run s (cost(s, x))`: the amount is -0.00000001, not a number of units, tokens or "
       "seconds"},
      {"latency",
       [&](Builder& b) {
         std::size_t x = with_x(b, 0);
         std::size_t s = b.fifo("s");
         ir::CStmt r = run(ref(s), cost(stage_target(s), num(1)));
         std::get<ir::CStmt::Run>(r).latency = div(attr(x), attr(x));
         b.in_server(std::move(r));
       },
       "`run s latency (x / x)`: the amount is NaN, not a number of units, tokens or seconds"},
      // The guard's message replaces the index error its own evaluation set.
      {"guard after an index error",
       [&](Builder& b) {
         std::size_t x = with_x(b, 7);
         std::size_t s = b.stage_array("s", 2, ir::CStageKind::Fifo{1});
         std::size_t then = b.block(), otherwise = b.block();
         b.server(then, run(ref(s, 2, num(0)), cost(stage_target(s, 2), num(1))));
         b.in_server(branch(add(call(ir::Fun::Queue, {stage_arg(ref(s, 2, attr(x)))}), num(0.5)),
                            then, otherwise));
       },
       "`if (queue(s[x]) + 0.5)`: the guard is 0.5, not 0 or 1; a draw is written "
       "`if (~bernoulli(p))`"},
  });
}

// What the simulator does not run yet ends the run with a message, never
// anything worse. (Each case goes as its part of the simulator arrives.)
// An amount just below 0 counts as 0; one below -1e-9 is an error.
TEST(Sessions, AmountsWithinTheSlackAreZero) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{1};
  std::size_t x = b.attr("x"), s = b.fifo("s"), o = b.observe("done");
  b.in_server(set(x, num(-1e-10)));
  b.in_server(run(ref(s), cost(stage_target(s), attr(x))));
  b.in_server(observe(o, ctx(ir::CtxVar::Now)));
  auto r = sim::report_of(p);
  EXPECT_EQ(samples(r, "done"), std::vector<double>{0});
  EXPECT_EQ(r.stages[0].completed, 0u);
}

TEST(Sessions, ChooseKeepsTheLeastKeys) {
  struct Case {
    std::string name;
    double count;
    ir::Exprs keys;  // of attribute 9, the chosen variable
    double chosen;
  };
  auto i = attr(9);
  auto nan = div(num(0), sub(i, i));
  for (const Case& c : std::vector<Case>{
           {"least first key", 3, {neg(i)}, 2},
           {"none to choose", 0, {i}, 0},
           {"as many as a choice weighs", 1000000, {neg(i)}, 999999},
           {"ties keep the first", 4, {num(1)}, 0},
           {"the second key breaks a tie", 3, {num(1), binary(ir::BinOp::Ne, i, num(1))}, 1},
           {"NaN keeps the kept one", 3, {nan}, 0},
       }) {
    SCOPED_TRACE(c.name);
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{1};
    std::size_t var = b.attr("i");
    ASSERT_EQ(var, 9u);
    std::size_t o = b.observe("i");
    std::size_t n = b.attr("n");
    b.in_server(set(n, num(c.count)));
    b.in_server(set(var, num(-5)));
    b.in_server(choose(var, attr(n), c.keys));
    b.in_server(observe(o, attr(var)));
    auto r = sim::report_of(p);
    EXPECT_EQ(samples(r, "i"), std::vector<double>{c.chosen});
  }
}

// A session that runs zero work in a loop becomes ready again at once; the
// 1001st time at one instant is an error.
TEST(Sessions, ReadinessLimit) {
  Builder b;
  b.program().arrival = ir::CArrival::Batch{1};
  std::size_t x = b.attr("x"), s = b.fifo("s"), body = b.block();
  b.in_session(loop(body));
  b.server(body, run(ref(s), cost(stage_target(s), attr(x))));
  EXPECT_EQ(sim::error_of(b.program()),
            "the instant t = 0 does not settle: session 0 became ready 1001 times without time "
            "passing (a `run` of zero work, or a `hold` admitted and released, inside a loop)");
}

// A closed population whose sessions end without letting time pass would
// replace them for ever at one instant; the 1001st replacement in a row is
// an error.
TEST(Sessions, ClosedPopulationThatNeverLetsTimePass) {
  Builder b;
  b.program().arrival = ir::CArrival::Closed{2};
  EXPECT_EQ(sim::error_of(b.program()),
            "the instant t = 0 does not settle: the closed population replaced a session 1001 "
            "times without time passing (a session that ends without a `run` or a wait)");
}

// Validation refuses a loop whose body may not let time pass, so only a
// program it has not seen can spin without blocking: the limit on passes
// stops it all the same.
TEST(Sessions, PassLimit) {
  Builder b;
  b.program().arrival = ir::CArrival::Batch{1};
  std::size_t x = b.attr("x"), body = b.block();
  b.in_session(loop(body));
  b.server(body, set(x, add(attr(x), num(1))));
  ASSERT_FALSE(b.program().validate());
  auto r = interp::Interp(interp::Plan::lower(b.program()), std::nullopt).run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "session 0 executes statements at t = 0 without reaching a `run`, a `hold` that "
            "waits, or `end` (1000000 statements: a loop that never blocks)");
}

// Observations made during the warm-up reach a claim's kept values but not
// the observation's statistics; a `given` that is 0 puts the claim out of
// scope with the first such session.
TEST(Sessions, ObservationsClaimsAndGiven) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{3};
  p.warmup = 5;
  std::size_t wait = b.delay("wait"), o = b.observe("o");
  b.in_server(observe(o, num(1)));
  b.in_server(run(ref(wait), cost(stage_target(wait), num(10))));
  b.in_server(observe(o, num(2)));
  b.claim("sum", ir::ClaimKind::AtEnd{}, binary(ir::BinOp::Eq, agg(ir::Agg::Total, o), num(9)));
  b.claim("scoped", ir::ClaimKind::AtEnd{}, num(1),
          binary(ir::BinOp::Ne, attr(kSerial), num(1)));
  auto r = sim::report_of(p);
  EXPECT_EQ(r.observes[0].count, 3u);
  EXPECT_EQ(r.observes[0].samples, (std::vector<double>{2, 2, 2}));
  ASSERT_EQ(r.claims.size(), 2u);
  EXPECT_EQ(r.claims[0].result, report::ClaimResult::Holds);
  EXPECT_EQ(r.claims[0].checked, 1u);
  EXPECT_EQ(r.claims[1].result, report::ClaimResult::OutOfScope);
  EXPECT_EQ(r.claims[1].note, "session 1 fails `given`");
}

}  // namespace
