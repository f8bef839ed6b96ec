// Engine scheduler bodies and the order of an engine's jobs: `serve` with
// its `only` and keys sharing the budget, registers set by a body and
// restored when it plans nothing, the order's total order and stable ties,
// the kept order as jobs come and go, and the bodies' errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/keys.h"
#include "engine/probe.h"
#include "engine/simulate.h"
#include "support/builder.h"
#include "support/kv_deployment.h"

namespace {

using namespace build;
using namespace build::stmts;
using build::KvSetup;

struct Work {
  ir::RunMode mode;
  double tokens;
};
Work prefill(double n) { return Work{ir::RunMode::Prefill, n}; }
Work decode(double n) { return Work{ir::RunMode::Decode, n}; }

ir::CExpr eq(ir::CExpr a, ir::CExpr b) { return binary(ir::BinOp::Eq, std::move(a), std::move(b)); }
ir::CExpr lt(ir::CExpr a, ir::CExpr b) { return binary(ir::BinOp::Lt, std::move(a), std::move(b)); }

ir::CIter serve(std::optional<ir::CExpr> only = std::nullopt,
                std::optional<ir::Exprs> by = std::nullopt) {
  return ir::CIter::Serve{std::move(only), std::move(by)};
}
ir::CIter set_reg(std::size_t r, ir::CExpr value) { return ir::CIter::Set{r, std::move(value)}; }

// A batch of sessions at time 0: session k first sets its attribute `key`
// to keys[k] (0 when none is given), then puts jobs[k] into the engine. The
// engine's iterations last 1.
struct Engine {
  Builder b;
  std::size_t e;
  std::size_t key;

  Engine(ir::CStep s, const std::vector<Work>& jobs, const ir::Exprs& keys = {}) {
    b.program().arrival = ir::CArrival::Batch{jobs.size()};
    b.program().horizon = 100;
    s.cost = num(1);
    e = b.engine("e", std::move(s));
    key = b.attr("key");
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      std::size_t mine = b.block();
      if (k < keys.size()) b.server(mine, set(key, keys[k]));
      ir::CStmt r = run(ref(e), cost(stage_target(e), num(jobs[k].tokens)));
      std::get<ir::CStmt::Run>(r).mode = jobs[k].mode;
      b.server(mine, std::move(r));
      b.in_server(branch(eq(attr(kSerial), num(static_cast<double>(k))), mine, b.block()));
    }
  }
  ir::CStep& step() { return b.step_of(e); }
  std::string trace() { return sim::iteration_trace(b.program()); }
};

// Two engines whose pools are short of memory, so that jobs come into the
// engines and leave them finished or preempted (the last admitted first).
ir::Program preempting_engines(double horizon, uint64_t seed = 1) {
  return kv_deployment(KvSetup{.engines = 2,
                               .sessions_per_engine = 64,
                               .kv_tokens = 8192,
                               .reserve_held = false,
                               .preempt = ir::lifo(),
                               .answer_low = 100,
                               .answer_high = 400,
                               .horizon = horizon,
                               .seed = seed});
}

ir::CStep budget_of(double budget) {
  ir::CStep s = step();
  s.budget = num(budget);
  return s;
}

// A job an `only` refused in one `serve` may be served by a later one; a
// job served once is not served again in the iteration; a `serve` that
// finds no budget left plans nothing.
TEST(Scheduler, ServeStatementsShareTheBudget) {
  Engine x(budget_of(3), {prefill(5), decode(2), decode(2)});
  x.step().iteration = std::vector<ir::CIter>{
      serve(eq(ctx(ir::CtxVar::Decoding), num(1))), serve(), serve()};
  EXPECT_EQ(x.trace(),
            "ITER 0.0000 1:0:d1 2:0:d1 0:0:p1 | used 0 cached 0\n"
            "ITER 1.0000 1:0:d1 2:0:d1 0:0:p1 | used 0 cached 0\n"
            "ITER 2.0000 0:0:p3 | used 0 cached 0\n");
}

// An iteration that plans nothing leaves the engine idle with work and
// undoes the body's `set`s.
TEST(Scheduler, AnEmptyPlanRestoresTheRegisters) {
  Engine x(step(), {decode(2), prefill(4)});
  std::size_t r = x.b.reg("r", x.e, 0);
  x.step().iteration = std::vector<ir::CIter>{set_reg(r, add(reg(r), num(1))),
                                              serve(eq(ctx(ir::CtxVar::Decoding), num(1)))};
  x.b.gauge("r", reg(r));
  report::Report rep = sim::report_of(x.b.program());
  EXPECT_EQ(rep.gauges[0].points,
            (std::vector<std::pair<double, double>>{{0, 1}, {1, 2}}));
  EXPECT_EQ(rep.stages[0].iterations, 2u);
  EXPECT_TRUE(rep.stages[0].idle_with_work);
}

// The keys order the jobs in the IEEE total order (-NaN, -inf, -0, +0, …,
// +inf, +NaN), lists element by element; jobs whose keys tie keep the
// order in which they came.
TEST(Scheduler, KeysOrderTheJobsInTheTotalOrderWithStableTies) {
  auto nan = call(ir::Fun::Abs, {arg(div(num(0), num(0)))});
  const ir::Exprs keys{num(0), neg(num(0)), nan,    neg(nan),
                                    inf(),  neg(inf()),  num(1), num(1)};
  struct Case {
    std::string name;
    ir::Exprs by;
    std::string entries;
  };
  for (const Case& c : std::vector<Case>{
           {"one key", {attr(9)}, "3:0:d1 5:0:d1 1:0:d1 0:0:d1 6:0:d1 7:0:d1 4:0:d1 2:0:d1"},
           {"a second key breaks ties", {attr(9), neg(attr(kSerial))},
            "3:0:d1 5:0:d1 1:0:d1 0:0:d1 7:0:d1 6:0:d1 4:0:d1 2:0:d1"},
       }) {
    SCOPED_TRACE(c.name);
    ir::CStep s = step();
    s.serve = ir::CServe::By{c.by};
    Engine x(std::move(s), std::vector<Work>(8, decode(1)), keys);
    ASSERT_EQ(x.key, 9u);
    EXPECT_EQ(x.trace(), "ITER 0.0000 " + c.entries + " | used 0 cached 0\n");
  }
}

// The order is kept while the state stays as it was, and made again when a
// `set` changes a register the keys read.
TEST(Scheduler, TheOrderFollowsTheRegistersItReads) {
  ir::CStep s = budget_of(1);
  Engine x(std::move(s), {decode(3), decode(2), decode(1)});
  std::size_t r = x.b.reg("r", x.e, 1);
  x.step().serve = ir::CServe::By{{mul(reg(r), ctx(ir::CtxVar::Remaining))}};
  x.step().iteration = std::vector<ir::CIter>{
      serve(lt(ctx(ir::CtxVar::Remaining), num(0))), set_reg(r, neg(reg(r))), serve()};
  EXPECT_EQ(x.trace(),
            "ITER 0.0000 0:0:d1 | used 0 cached 0\n"
            "ITER 1.0000 2:0:d1 | used 0 cached 0\n"
            "ITER 2.0000 0:0:d1 | used 0 cached 0\n"
            "ITER 3.0000 0:0:d1 | used 0 cached 0\n"
            "ITER 4.0000 1:0:d1 | used 0 cached 0\n"
            "ITER 5.0000 1:0:d1 | used 0 cached 0\n");
}

TEST(Scheduler, Errors) {
  struct Case {
    std::string name;
    std::vector<ir::CIter> body;
    std::string message;
  };
  auto half = div(num(1), num(2));
  for (const Case& c : std::vector<Case>{
           {"an if", {ir::CIter::Branch{half, {serve()}, {serve()}}},
            "engine `e`: an `if` in a `scheduler` read 0.5; a test is 1 or 0"},
           {"an admit gate", {ir::CIter::Admit{std::nullopt, half}, serve()},
            "engine `e`: `admit waiting while (…)` read 0.5; a test is 1 or 0"},
           {"a set to infinity", {set_reg(0, div(num(1), num(0))), serve()},
            "engine `e`: `set r` read inf; a register holds a finite number"},
           {"a set to NaN", {set_reg(0, div(num(0), num(0))), serve()},
            "engine `e`: `set r` read NaN; a register holds a finite number"},
       }) {
    SCOPED_TRACE(c.name);
    Engine x(step(), {decode(1)});
    x.b.reg("r", x.e, 0);
    x.step().iteration = c.body;
    EXPECT_EQ(sim::error_of(x.b.program()), c.message);
  }
}

}  // namespace

// An order by keys that stay while a job is in the engine is kept as jobs
// come and go (admitted, finished, preempted while planning) rather than
// sorted again; it must be the order the sort gives. The same keys with a
// constant key after them that reads the remaining work (which is sorted
// every time) give the very same run.
TEST(Scheduler, AKeptOrderIsTheOrderASortGives) {
  using Keys = ir::Exprs;
  const ir::CExpr sorted = mul(num(0), ctx(ir::CtxVar::Remaining));
  auto with_sorted = [&](Keys keys) {
    keys.push_back(sorted);
    return keys;
  };
  const ir::CExpr decoders_last = ctx(ir::CtxVar::Decoding);
  const ir::CExpr later_turns = neg(attr(kTurnNo));
  const ir::CExpr groups = call(ir::Fun::Floor, {arg(div(attr(kSerial), num(5)))});
  struct Case {
    std::string name;
    Keys by;
    std::optional<Keys> body_by;  // a body serving by `by`, then by these
  };
  const std::vector<Case> cases = {
      {"decoders first", {neg(ctx(ir::CtxVar::Decoding))}, std::nullopt},
      {"later turns, then prefills", {later_turns, decoders_last}, std::nullopt},
      {"last admitted first", {neg(ctx(ir::CtxVar::Admission))}, std::nullopt},
      {"groups of sessions, ties in list order", {groups}, std::nullopt},
      {"a body serving by two lists", {groups}, Keys{later_turns, decoders_last}},
  };
  for (const Case& c : cases)
    for (uint64_t seed : {1u, 2u}) {
      SCOPED_TRACE(c.name + ", seed " + std::to_string(seed));
      auto run = [&](bool kept) {
        ir::Program p = preempting_engines(40, seed);
        for (ir::CStage& stage : p.stages) {
          auto* s = std::get_if<ir::CStep>(&stage.kind);
          if (!s) continue;
          s->serve = ir::CServe::By{kept ? c.by : with_sorted(c.by)};
          if (c.body_by)
            s->iteration = std::vector<ir::CIter>{
                serve(eq(ctx(ir::CtxVar::Decoding), num(1))),
                serve(std::nullopt, kept ? *c.body_by : with_sorted(*c.body_by)),
                ir::CIter::Admit{}, serve()};
        }
        return sim::simulate(p);
      };
      const auto kept = run(true), sorted_each_time = run(false);
      ASSERT_TRUE(kept) << kept.error();
      ASSERT_TRUE(sorted_each_time) << sorted_each_time.error();
      EXPECT_EQ(kept->json(), sorted_each_time->json());
      EXPECT_GT(kept->pools.at(0).preemptions, 0u);
    }
}

// The kept order, whenever it is asked for, is the stable sort of the job
// list by the keys, as jobs come into the engines and leave them (finished
// or preempted): asked for by every planning and here after every event or
// every 41st, or here alone, with jobs coming and going between two asks.
TEST(Scheduler, AKeptOrderFollowsTheJobsThatComeAndGo) {
  using Keys = ir::Exprs;
  struct Case {
    std::string name;
    Keys by;
  };
  const std::vector<Case> cases = {
      {"decoders first", {neg(ctx(ir::CtxVar::Decoding))}},
      {"later turns, then prefills", {neg(attr(kTurnNo)), ctx(ir::CtxVar::Decoding)}},
      {"last admitted first", {neg(ctx(ir::CtxVar::Admission))}},
      {"groups of sessions, ties in list order",
       {call(ir::Fun::Floor, {arg(div(attr(kSerial), num(5)))})}},
  };
  for (const Case& c : cases)
    for (const bool planned : {true, false}) {
      SCOPED_TRACE(c.name + (planned ? ", planned by it" : ", planned in list order"));
      ir::Program p = preempting_engines(20);
      std::vector<uint32_t> engines;
      for (uint32_t i = 0; i < p.stages.size(); ++i) {
        auto* s = std::get_if<ir::CStep>(&p.stages[i].kind);
        if (!s) continue;
        engines.push_back(i);
        s->serve = ir::CServe::By{c.by};
        if (!planned)
          s->iteration = std::vector<ir::CIter>{serve(std::nullopt, Keys{}), ir::CIter::Admit{}};
      }
      ASSERT_EQ(engines.size(), 2u);
      interp::Probe probe(p);
      std::size_t events = 0, asked = 0, longest = 0;
      while (probe.step(p.horizon)) {
        ++events;
        for (std::size_t i = 0; i < engines.size(); ++i) {
          if (events % (1 + 40 * i) != 0) continue;
          auto jobs = probe.serve_keys(engines[i]);
          std::stable_sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) {
            return interp::keys_before(a.second, b.second);
          });
          std::vector<uint32_t> sorted;
          for (const auto& job : jobs) sorted.push_back(job.first);
          ASSERT_EQ(probe.serve_order(engines[i]), sorted)
              << "engine " << i << ", event " << events;
          ++asked;
          longest = std::max(longest, sorted.size());
        }
      }
      EXPECT_GT(asked, 1000u);
      EXPECT_GT(longest, 10u);
      EXPECT_GT(probe.pool(0).preemptions, 0u);
    }
}
