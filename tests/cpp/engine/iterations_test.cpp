// Engine iterations: how a serve policy plans an iteration's pieces under
// the budget, chunk and granule, the iteration trace, when engines start
// iterations, iteration claims, and the state functions of an engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/probe.h"
#include "engine/simulate.h"
#include "support/builder.h"

namespace {

using namespace build;
using namespace build::stmts;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A job for the engine: prefill or decode work.
struct Work {
  ir::RunMode mode;
  double tokens;
};
Work prefill(double n) { return Work{ir::RunMode::Prefill, n}; }
Work decode(double n) { return Work{ir::RunMode::Decode, n}; }

ir::CStmt run_on(std::size_t engine, Work w) {
  ir::CStmt r = run(ref(engine), cost(stage_target(engine), num(w.tokens)));
  std::get<ir::CStmt::Run>(r).mode = w.mode;
  return r;
}

// A batch of sessions at time 0, session k putting jobs[k] into the engine,
// in that order; the engine's iterations last 1.
struct Engine {
  Builder b;
  std::size_t e;

  Engine(ir::CStep s, const std::vector<Work>& jobs) {
    b.program().arrival = ir::CArrival::Batch{jobs.size()};
    b.program().horizon = 1000;
    s.cost = num(1);
    e = b.engine("e", std::move(s));
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      std::size_t mine = b.block();
      b.server(mine, run_on(e, jobs[k]));
      b.in_server(branch(binary(ir::BinOp::Eq, attr(kSerial), num(static_cast<double>(k))), mine,
                         b.block()));
    }
  }
  std::string trace() { return sim::iteration_trace(b.program()); }
};

ir::CStep step_with(double budget, double chunk) {
  ir::CStep s = step();
  s.budget = num(budget);
  s.chunk = num(chunk);
  return s;
}

// `exclusive prefill`: an iteration with a prefill to plan is that one
// prefill piece; the decodes go when no prefill is left.
TEST(Iterations, ExclusivePrefillTakesTheWholeIteration) {
  ir::CStep s = step_with(kInf, 4);
  s.serve = ir::CServe::ExclusivePrefill{};
  Engine x(std::move(s), {decode(2), prefill(6), decode(1), decode(2)});
  EXPECT_EQ(x.trace(),
            "ITER 0.0000 1:0:p4 | used 0 cached 0\n"
            "ITER 1.0000 1:0:p2 | used 0 cached 0\n"
            "ITER 2.0000 0:0:d1 2:0:d1 3:0:d1 | used 0 cached 0\n"
            "ITER 3.0000 0:0:d1 3:0:d1 | used 0 cached 0\n");
}

// Serving by keys shares the budget: with a budget of 10 and no chunk, the
// prefill the keys put first takes its 8 tokens and two decodes the rest;
// the third decode waits.
TEST(Iterations, KeysShareTheBudget) {
  ir::CStep s = step_with(10, 0);
  s.serve = ir::CServe::By{{ctx(ir::CtxVar::Decoding)}};
  Engine x(std::move(s), {decode(2), decode(1), decode(1), prefill(8)});
  EXPECT_EQ(x.trace(),
            "ITER 0.0000 3:0:p8 0:0:d1 1:0:d1 | used 0 cached 0\n"
            "ITER 1.0000 0:0:d1 2:0:d1 | used 0 cached 0\n");
}

// The budget and the chunk may read the engine's totals over its jobs:
// with 3 jobs present, 2 of them decoding, the budget is 5 and the chunk 4.
TEST(Iterations, TheBudgetAndTheChunkReadTheTotals) {
  ir::CStep s = step();
  s.budget = add(ctx(ir::CtxVar::Nres), ctx(ir::CtxVar::Ndec));
  s.chunk = mul(num(2), ctx(ir::CtxVar::Ndec));
  Engine x(std::move(s), {decode(2), prefill(6), decode(1)});
  EXPECT_EQ(x.trace(),
            "ITER 0.0000 0:0:d1 1:0:p4 | used 0 cached 0\n"
            "ITER 1.0000 0:0:d1 1:0:p2 2:0:d1 | used 0 cached 0\n");
}

// A prefill piece that does not finish the prefill comes in whole granules
// of 16: of a chunk of 30 or 20, 16 tokens; a piece that finishes the
// prefill is not rounded.
TEST(Iterations, TheGranuleRoundsPiecesThatDoNotFinish) {
  struct Case {
    double chunk, tokens;
    std::string trace;
  };
  for (const Case& c : std::vector<Case>{
           {30, 40,
            "ITER 0.0000 0:0:p16 | used 0 cached 0\n"
            "ITER 1.0000 0:0:p24 | used 0 cached 0\n"},
           {20, 26,
            "ITER 0.0000 0:0:p16 | used 0 cached 0\n"
            "ITER 1.0000 0:0:p10 | used 0 cached 0\n"},
       }) {
    ir::CStep s = step_with(kInf, c.chunk);
    s.granule = num(16);
    Engine x(std::move(s), {prefill(c.tokens)});
    EXPECT_EQ(x.trace(), c.trace);
  }
}

// A granule that leaves a prefill no piece lets the other jobs be served;
// once only that prefill is left, the engine plans nothing and stays idle
// with work.
TEST(Iterations, AGranuleThatLeavesNoPieceServesTheOthers) {
  ir::CStep s = step_with(10, 30);
  s.granule = num(16);
  Engine x(std::move(s), {prefill(40), decode(2), decode(1)});
  EXPECT_EQ(x.trace(),
            "ITER 0.0000 1:0:d1 2:0:d1 | used 0 cached 0\n"
            "ITER 1.0000 1:0:d1 | used 0 cached 0\n");
  report::Report r = sim::report_of(x.b.program());
  EXPECT_EQ(r.stages[0].iterations, 2u);
  EXPECT_TRUE(r.stages[0].idle_with_work);
  EXPECT_EQ(r.stages[0].mean_number, (3.0 * 1 + 2.0 * 1 + 1.0 * 998) / 1000);
}

// The trace shows each entry as serial:turn:kind and tokens, and the
// memory pool's used and cached units in blocks.
TEST(Iterations, TheTraceLine) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{5};
  std::size_t kv = b.pool("kv", 4096);
  p.pools[kv].block = 16;
  ir::CStep s = step();
  s.cost = num(0.0625);
  s.memory = kv;
  std::size_t e = b.engine("e", std::move(s));
  auto only = [&](double serial, Work w) {
    std::size_t mine = b.block();
    b.server(mine, run_on(e, w));
    b.in_server(branch(binary(ir::BinOp::Eq, attr(kSerial), num(serial)), mine, b.block()));
  };
  b.in_session(turn());
  only(4, prefill(512));
  b.in_session(turn());
  only(3, decode(2));
  EXPECT_EQ(sim::iteration_trace(p),
            "ITER 0.0000 3:2:d1 4:1:p512 | used 0 cached 0\n"
            "ITER 0.0625 3:2:d1 | used 0 cached 0\n");
}

// A worker of the batch's values with every arithmetic operation, each
// operand in its place: (3 × 1 − 1) / 8 − −1 = 1.25 for a batch of one
// decode token.
TEST(Iterations, AnArithmeticWorker) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{1};
  ir::CStep s = step();
  s.cost = sub(div(sub(mul(ctx(ir::CtxVar::Ntok), num(3)), num(1)), num(8)),
               neg(ctx(ir::CtxVar::Ndec)));
  std::size_t e = b.engine("e", std::move(s));
  b.in_server(run_on(e, decode(2)));
  EXPECT_EQ(sim::iteration_trace(p),
            "ITER 0.0000 0:0:d1 | used 0 cached 0\n"
            "ITER 1.2500 0:0:d1 | used 0 cached 0\n");
}

// Events of one instant all happen before any engine plans: two jobs that
// arrive from two service ends at 1 share the first iteration.
TEST(Iterations, EnginesPlanAfterTheLastEventOfAnInstant) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{2};
  std::size_t pause = b.delay("pause");
  std::size_t e = b.engine("e");
  b.in_server(run(ref(pause), cost(stage_target(pause), num(1))));
  b.in_server(run_on(e, decode(1)));
  EXPECT_EQ(sim::iteration_trace(p), "ITER 1.0000 0:0:d1 1:0:d1 | used 0 cached 0\n");
}

// Iteration claims are checked at every iteration of their engine, in the
// worker's context with the demand, the tokens served before and the
// sessions arrived.
TEST(Iterations, ClaimsOfEveryAndSomeIteration) {
  struct Case {
    std::string name;
    bool every;
    ir::CExpr expr;
    report::ClaimResult result;
    uint64_t failures;
    std::optional<double> first;
  };
  using report::ClaimResult;
  auto c = [](ir::CtxVar v) { return ctx(v); };
  auto eq = [](ir::CExpr a, ir::CExpr b) { return binary(ir::BinOp::Eq, std::move(a), std::move(b)); };
  // Three decodes of 2 tokens: iterations at 0 and 1, of 3 tokens each.
  std::vector<Case> cases;
  cases.push_back({"every holding", true, eq(c(ir::CtxVar::Ndec), num(3)), ClaimResult::Holds, 0,
                   std::nullopt});
  cases.push_back({"every failing once", true, eq(c(ir::CtxVar::Served), num(0)),
                   ClaimResult::Fails, 1, 1.0});
  cases.push_back({"some witnessed", false, eq(c(ir::CtxVar::Served), num(3)),
                   ClaimResult::Witnessed, 1, 1.0});
  cases.push_back({"some never", false, binary(ir::BinOp::Gt, c(ir::CtxVar::Ntok), num(3)),
                   ClaimResult::NotWitnessed, 2, std::nullopt});
  cases.push_back({"demand and arrivals", true,
                   binary(ir::BinOp::And, eq(c(ir::CtxVar::Demand), c(ir::CtxVar::Ntok)),
                          eq(c(ir::CtxVar::Arrived), num(3))),
                   ClaimResult::Holds, 0, std::nullopt});
  cases.push_back({"NaN is no failure", true, div(num(0), sub(c(ir::CtxVar::Ntok), c(ir::CtxVar::Ntok))),
                   ClaimResult::Holds, 0, std::nullopt});
  cases.push_back({"NaN witnesses", false, div(num(0), sub(c(ir::CtxVar::Ntok), c(ir::CtxVar::Ntok))),
                   ClaimResult::Witnessed, 0, 0.0});
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    Engine x(step(), {decode(2), decode(2), decode(2)});
    ir::ClaimKind kind = k.every ? ir::ClaimKind(ir::ClaimKind::EveryIteration{x.e})
                                 : ir::ClaimKind(ir::ClaimKind::SomeIteration{x.e});
    x.b.claim("c", kind, std::move(k.expr));
    report::Report r = sim::report_of(x.b.program());
    ASSERT_EQ(r.claims.size(), 1u);
    EXPECT_EQ(r.claims[0].result, k.result);
    EXPECT_EQ(r.claims[0].checked, 2u);
    EXPECT_EQ(r.claims[0].failures, k.failures);
    EXPECT_EQ(r.claims[0].first, k.first);
  }
}

// A claim whose `given` a session failed is out of scope and checks nothing.
TEST(Iterations, ClaimsOutOfScopeCheckNothing) {
  Engine x(step(), {decode(2)});
  x.b.claim("c", ir::ClaimKind::EveryIteration{x.e}, num(0),
            binary(ir::BinOp::Lt, attr(kSerial), num(0)));
  report::Report r = sim::report_of(x.b.program());
  EXPECT_EQ(r.claims[0].result, report::ClaimResult::OutOfScope);
  EXPECT_EQ(r.claims[0].checked, 0u);
}

// `busy` counts the running iteration's entries, `work` the jobs' tokens
// left, `queue` the jobs, and `budget_left` what the next iteration would
// leave of the budget.
TEST(Iterations, StateFunctionsOfAnEngine) {
  Engine x(step_with(10, 3), {decode(3), prefill(8)});
  Builder& b = x.b;
  b.program().arrival = ir::CArrival::Batch{3};
  std::size_t watcher = b.block();
  auto of = [&](ir::Fun f) { return call(f, {stage_arg(ref(x.e))}); };
  sim::watch(b, watcher,
             {of(ir::Fun::Busy), of(ir::Fun::Work), of(ir::Fun::Queue), of(ir::Fun::BudgetLeft)},
             3, 1);
  b.in_server(branch(binary(ir::BinOp::Eq, attr(kSerial), num(2)), watcher, b.block()));
  report::Report r = sim::report_of(b.program());
  // At 0 (before the first iteration is planned), 1 and 2 (each before
  // the iteration that ends then is credited): the decode gets a token and
  // the prefill a chunk of 3 in each iteration.
  EXPECT_EQ(sim::samples(r, "seen0"), (std::vector<double>{0, 2, 2}));
  EXPECT_EQ(sim::samples(r, "seen1"), (std::vector<double>{11, 11, 7}));
  EXPECT_EQ(sim::samples(r, "seen2"), (std::vector<double>{2, 2, 2}));
  EXPECT_EQ(sim::samples(r, "seen3"), (std::vector<double>{6, 6, 6}));
}

// A job withdrawn from an engine leaves its list and the running
// iteration's plan: the iteration's end credits the others only.
TEST(Iterations, AWithdrawnJobLeavesTheRunningIteration) {
  Engine x(step(), {decode(2), decode(2)});
  const uint32_t e = static_cast<uint32_t>(x.e);
  interp::Probe probe(x.b.program());
  EXPECT_EQ(probe.running(e), (std::vector<std::pair<uint64_t, double>>{{0, 1}, {1, 1}}));
  probe.remove(e, probe.job_of(0));
  EXPECT_EQ(probe.ids(e), std::vector<uint64_t>{1});
  EXPECT_EQ(probe.running(e), (std::vector<std::pair<uint64_t, double>>{{1, 1}}));
  probe.until(1);
  EXPECT_EQ(probe.running(e), (std::vector<std::pair<uint64_t, double>>{{1, 1}}));
  // Session 1 finishes; session 0, whose job was withdrawn, is not woken.
  probe.until(2);
  EXPECT_TRUE(probe.ids(e).empty());
  EXPECT_FALSE(probe.ready(0));
}

}  // namespace
