// Engines with KV pools: requests that hold their engine's memory, growth
// by the tokens an iteration computes, prefix reuse across a session's
// turns, pools that only their engine admits, `budget_left` while it does,
// and the connector's load with the pools it asks for afterwards.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/probe.h"
#include "engine/simulate.h"
#include "support/builder.h"

namespace {

using namespace build;
using namespace build::stmts;
using sim::samples;

// Every iteration lasts T (a binary fraction, so times are exact).
constexpr double T = 0.25;

ir::CExpr now() { return ctx(ir::CtxVar::Now); }
ir::CExpr tokens(std::size_t pool, ir::CExpr e) { return cost(pool_target(pool), std::move(e)); }
ir::CExpr input() { return ctx(ir::CtxVar::Input); }
ir::CExpr output() { return ctx(ir::CtxVar::Output); }

// An engine `e` whose memory is `kv` (cap 10,000, blocks when given), each
// request holding its input and output there.
struct Deployment {
  Builder b;
  std::size_t kv = 0, e = 0;

  explicit Deployment(std::optional<double> block = std::nullopt, bool both = true) {
    auto& p = b.program();
    p.arrival = ir::CArrival::Poisson{1};
    p.arrivals = 1;
    kv = b.pool("kv", 10000);
    p.pools[kv].block = block;
    ir::CStep s = step();
    s.cost = num(T);
    s.memory = kv;
    e = b.engine("e", std::move(s));
    b.request(e, {take(ref(kv), tokens(kv, both ? add(input(), output()) : input()))});
  }
  ir::CRequest& clause() { return *b.step_of(e).request; }
  ir::Program& program() { return b.program(); }
};

// The `used` column of each iteration's trace line, in blocks.
std::vector<double> used_per_iteration(const std::string& trace) {
  std::vector<double> out;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = line.find("| used ");
    std::istringstream rest(line.substr(at + 7));
    double used = 0;
    rest >> used;
    out.push_back(used);
  }
  return out;
}

// A request of 20 input tokens holds 32 units (two blocks of 16); each
// decode token computed grows the hold when it would pass the allocation,
// by a whole block: at the 13th decode token (21 + 12 = 33 tokens) and at
// the 29th (49).
TEST(Kv, TheHoldGrowsByTheTokensComputed) {
  Deployment d(16, false);
  d.b.in_session(turn());
  d.b.in_server(request(ref(d.e), num(20), num(30)));
  std::vector<double> want(1 + 12, 2);
  want.insert(want.end(), 16, 3);
  want.push_back(4);
  EXPECT_EQ(used_per_iteration(sim::iteration_trace(d.program())), want);
  const report::Report r = sim::report_of(d.program());
  EXPECT_EQ(r.pools[0].admissions, 1u);
  EXPECT_EQ(r.end, 30 * T);
  // 32 units for 13 iterations, 48 for 16, 64 for 1.
  EXPECT_DOUBLE_EQ(r.pools[0].mean_used, (32 * 13 + 48 * 16 + 64) / 30.0);
}

// The worker and an iteration claim read what the batch holds in the
// engine's memory: the prefill's iteration 32 units in `kv_prefill`, then
// the decodes 32 units for 12 iterations, 48 for 16 and 64 for 1 in
// `kv_decode`. A worker of T plus 1/1024 per unit held; a claim that no
// prefill holds anything (under a worker of T).
TEST(Kv, TheWorkerAndClaimsReadWhatTheBatchHolds) {
  for (bool claim : {false, true}) {
    SCOPED_TRACE(claim ? "claim" : "worker");
    Deployment d(16, false);
    if (claim)
      d.b.claim("no prefill held", ir::ClaimKind::EveryIteration{d.e},
                binary(ir::BinOp::Eq, ctx(ir::CtxVar::Kvp), num(0)));
    else
      d.b.step_of(d.e).cost =
          add(num(T), div(add(ctx(ir::CtxVar::Kvb), ctx(ir::CtxVar::Kvp)), num(1024)));
    d.b.in_session(turn());
    d.b.in_server(request(ref(d.e), num(20), num(30)));
    const report::Report r = sim::report_of(d.program());
    if (!claim) {
      EXPECT_EQ(r.end, 30 * T + (13 * 32 + 16 * 48 + 64) / 1024.0);
      continue;
    }
    ASSERT_EQ(r.claims.size(), 1u);
    EXPECT_EQ(r.claims[0].checked, 30u);
    EXPECT_EQ(r.claims[0].failures, 1u);
    EXPECT_EQ(r.claims[0].first, 0.0);
  }
}

// A `run … growing` grows the session's hold as the engine computes its
// work: 40 tokens in chunks of 16 into a hold of one block of 16.
TEST(Kv, AGrowingRunGrowsItsHold) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{1};
  std::size_t kv = b.pool("kv", 1000);
  p.pools[kv].block = 16;
  ir::CStep s = step();
  s.cost = num(T);
  s.chunk = num(16);
  s.memory = kv;
  std::size_t e = b.engine("e", std::move(s)), body = b.block();
  ir::CStmt prefill = run(ref(e), cost(stage_target(e), num(40)));
  std::get<ir::CStmt::Run>(prefill).mode = ir::RunMode::Prefill;
  std::get<ir::CStmt::Run>(prefill).growing = ref(kv);
  b.server(body, std::move(prefill));
  b.in_server(hold({take(ref(kv), tokens(kv, num(16)))}, body));
  EXPECT_EQ(used_per_iteration(sim::iteration_trace(p)), (std::vector<double>{1, 2, 3}));
}

// A session's second turn reuses what its first cached of its own history:
// the request's `cached` attribute and its `reused` and `prefill` records
// say so, and only the rest is prefilled. A paged pool caches and reuses
// whole blocks; `reuse (0)` reuses nothing.
TEST(Kv, ASecondTurnReusesTheFirstsHistory) {
  struct Case {
    std::string name;
    std::optional<double> block;
    bool none;
    double reused;
  };
  for (const Case& c : std::vector<Case>{{"unpaged", {}, false, 109},
                                         {"blocks of 16", 16, false, 96},
                                         {"reuse (0)", {}, true, 0}}) {
    SCOPED_TRACE(c.name);
    Deployment d(c.block);
    d.clause().cache = tokens(d.kv, ctx(ir::CtxVar::Known));
    if (c.none) d.clause().reuse = tokens(d.kv, num(0));
    std::size_t seen = d.b.observe("cached");
    d.b.in_session(turn());
    d.b.in_server(request(ref(d.e), num(100), num(10)));
    d.b.in_server(observe(seen, attr(kCached)));
    d.b.in_session(turn());
    d.b.in_server(request(ref(d.e), num(150), num(10)));
    d.b.in_server(observe(seen, attr(kCached)));
    const report::Report r = sim::report_of(d.program());
    // The first turn computed 100 prompt and 9 decode tokens.
    EXPECT_EQ(samples(r, "cached"), (std::vector<double>{0, c.reused}));
    EXPECT_EQ(samples(r, "e.reused"), (std::vector<double>{0, c.reused}));
    EXPECT_EQ(samples(r, "e.prefill"), (std::vector<double>{100, 150 - c.reused}));
    // Each turn: one prefill iteration and nine decode iterations.
    EXPECT_EQ(r.stages[0].iterations, 20u);
  }
}

// A turn whose prompt does not repeat the session's history still reuses
// all of that history, which is more than the prompt knows: it prefills
// nothing, and its record says 0 rather than a negative count.
TEST(Kv, APromptShorterThanTheReusedHistoryPrefillsNothing) {
  Deployment d;
  d.clause().cache = tokens(d.kv, ctx(ir::CtxVar::Known));
  for (int turns = 0; turns < 2; ++turns) {
    d.b.in_session(turn());
    d.b.in_server(request(ref(d.e), num(40), num(10)));
  }
  const report::Report r = sim::report_of(d.program());
  // The first turn computed 40 prompt and 9 decode tokens.
  EXPECT_EQ(samples(r, "e.reused"), (std::vector<double>{0, 49}));
  EXPECT_EQ(samples(r, "e.prefill"), (std::vector<double>{40, 0}));
}

// A pool that admits through its engine is admitted only when the engine
// plans an iteration: a request sent at 0.1, while an iteration runs,
// waits for its end at 0.25.
TEST(Kv, APoolAdmittedThroughItsEngineWaitsForItsPlanning) {
  for (bool via : {false, true}) {
    SCOPED_TRACE(via ? "admitted by the engine" : "admitted at once");
    Deployment d;
    auto& p = d.program();
    p.arrival = ir::CArrival::Batch{2};
    p.arrivals.reset();
    if (via) p.pools[d.kv].admit_via = d.e;
    std::size_t wait = d.b.delay("wait"), seen = d.b.observe("admitted");
    std::size_t later = d.b.block(), first = d.b.block();
    d.b.server(later, run(ref(wait), cost(stage_target(wait), num(0.1))));
    d.b.in_server(branch(binary(ir::BinOp::Eq, attr(kSerial), num(1)), later, first));
    d.b.in_server(request(ref(d.e), num(4), num(2)));
    d.b.in_server(observe(seen, attr(d.clause().records.admitted)));
    const report::Report r = sim::report_of(p);
    EXPECT_EQ(samples(r, "admitted"), (std::vector<double>{0, via ? T : 0.1}));
  }
}

// While the engine admits, `budget_left` reads the bound it admits under:
// under `exclusive prefill` the whole budget (100), where its next
// iteration would leave 99 beside a decode token.
TEST(Kv, BudgetLeftReadsTheAdmissionsBound) {
  for (bool via : {false, true}) {
    SCOPED_TRACE(via ? "admitted by the engine" : "admitted at once");
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{2};
    std::size_t kv = b.pool("kv", 1000);
    ir::CStep s = step();
    s.cost = num(T);
    s.budget = num(100);
    s.serve = ir::CServe::ExclusivePrefill{};
    std::size_t e = b.engine("e", std::move(s));
    if (via) p.pools[kv].admit_via = e;
    std::size_t seen = b.observe("allocated"), at = b.observe("at");
    std::size_t asking = b.block(), holding = b.block(), body = b.block();
    b.server(asking, request(ref(e), num(30), num(5)));
    // Session 1 waits until the request decodes.
    std::size_t wait = b.delay("wait");
    b.server(holding, run(ref(wait), cost(stage_target(wait), num(0.3))));
    b.server(holding, hold({take(ref(kv), tokens(kv, call(ir::Fun::BudgetLeft, {stage_arg(ref(e))})))},
                           body));
    b.server(body, observe(seen, call(ir::Fun::Allocated, {pool_arg(ref(kv))})));
    b.server(body, observe(at, now()));
    b.in_server(branch(binary(ir::BinOp::Eq, attr(kSerial), num(0)), asking, holding));
    const report::Report r = sim::report_of(p);
    EXPECT_EQ(samples(r, "allocated"), std::vector<double>{via ? 100.0 : 99.0});
    EXPECT_EQ(samples(r, "at"), std::vector<double>{via ? 2 * T : 0.3});
  }
}

// An engine without jobs plans as soon as a hold waits in a pool it admits
// for: a `hold` statement queued at 0.55, after the session's request
// (one iteration) and a wait of 0.3, is admitted then by the idle engine,
// which plans no iteration for it.
TEST(Kv, AHoldQueuedInAPoolOfAnIdleEngineIsAdmittedAtOnce) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{1};
  std::size_t kv = b.pool("kv", 100);
  ir::CStep s = step();
  s.cost = num(T);
  s.budget = num(100);
  std::size_t e = b.engine("e", std::move(s));
  p.pools[kv].admit_via = e;
  std::size_t wait = b.delay("wait"), body = b.block(), at = b.observe("at");
  b.in_server(request(ref(e), num(4), num(1)));
  b.in_server(run(ref(wait), cost(stage_target(wait), num(0.3))));
  b.in_server(hold({take(ref(kv), tokens(kv, num(60)))}, body));
  b.server(body, observe(at, now()));
  const report::Report r = sim::report_of(p);
  EXPECT_EQ(samples(r, "at"), std::vector<double>{T + 0.3});
  EXPECT_EQ(r.stages[0].iterations, 1u);
  EXPECT_EQ(r.pools[0].admissions, 1u);
  EXPECT_FALSE(r.stages[0].idle_with_work);
}

// A connector loads part of the prompt into the request's hold: the prefill
// record counts what is left, the load block marks it computed, and only
// the rest is prefilled (at least one token, whatever the load). A pool of
// the clause that asks for units only after the load (an attribute the load
// block sets) is taken then, as a hold of its own that the request's end
// gives back first.
TEST(Kv, AConnectorsLoadAndThePoolsAskedAfterIt) {
  struct Case {
    double load;
    double prefill;  // recorded and run
  };
  for (const Case& c : std::vector<Case>{{60, 40}, {100, 1}, {0, 100}}) {
    SCOPED_TRACE(c.load);
    Deployment d;
    std::size_t host = d.b.pool("host", 100);
    std::size_t extra = d.b.attr("extra");
    d.clause().pools.push_back(take(ref(host), tokens(host, attr(extra))));
    ir::CConnector& connector = d.b.connector(d.e, num(c.load), num(0));
    const std::size_t loaded = connector.loaded;
    const std::size_t load_block = connector.load->block, save_block = connector.save->block;
    d.b.server(load_block, load(ref(d.kv), tokens(d.kv, attr(loaded))));
    d.b.server(load_block, set(extra, num(50)));
    std::size_t seen = d.b.observe("host_used");
    d.b.server(save_block,
               observe(seen, call(ir::Fun::Used, {pool_arg(ref(host))})));
    d.b.in_session(turn());
    d.b.in_server(request(ref(d.e), num(100), num(3)));
    const report::Report r = sim::report_of(d.program());
    EXPECT_EQ(samples(r, "e.prefill"), std::vector<double>{c.prefill});
    EXPECT_EQ(samples(r, "e.loaded"), std::vector<double>{c.load});
    // One prefill iteration and two decode iterations.
    EXPECT_EQ(r.stages[0].iterations, 3u);
    EXPECT_EQ(r.client[0].samples, std::vector<double>{T});
    // Without a load nothing asks for `host` again.
    const bool asked = c.load > 0;
    EXPECT_EQ(r.pools[1].admissions, asked ? 2u : 1u);
    EXPECT_EQ(samples(r, "host_used"), std::vector<double>{asked ? 50.0 : 0.0});
  }
}

// The connector's load reads the request's hit as its admission finds it:
// serial 1 asks after serial 0 has cached its prefix of 50, finds it, and
// loads a fifth of it; serial 0 found nothing and loads nothing.
TEST(Kv, AConnectorsLoadReadsTheHitOfItsAdmission) {
  Deployment d(1, false);
  auto& p = d.program();
  p.arrival = ir::CArrival::Batch{2};
  p.arrivals.reset();
  std::size_t s = d.b.delay("s"), doc = d.b.attr("doc");
  d.clause().cache = tokens(d.kv, ctx(ir::CtxVar::Known));
  d.clause().prefix = std::vector<ir::Segment>{{attr(doc), tokens(d.kv, num(50))}};
  d.b.connector(d.e, call(ir::Fun::Floor, {arg(div(ctx(ir::CtxVar::Hit), num(5)))}), std::nullopt);
  std::size_t later = d.b.block(), now = d.b.block();
  d.b.server(later, run(ref(s), cost(stage_target(s), num(2))));
  d.b.in_server(set(doc, num(7)));
  d.b.in_server(branch(binary(ir::BinOp::Eq, attr(kSerial), num(1)), later, now));
  d.b.in_server(request(ref(d.e), num(100), num(1)));
  const report::Report r = sim::report_of(p);
  EXPECT_EQ(samples(r, "e.reused"), (std::vector<double>{0, 50}));
  EXPECT_EQ(samples(r, "e.loaded"), (std::vector<double>{0, 10}));
}

// A request that waits at the head of the queue is tried again after every
// event; `request.hit` is what it finds cached when it is admitted, not
// when it was first tried. Serial 0 caches a prefix of 50 (until 0.5);
// serial 1 holds 60 from 1 to 10, growing by 10 at 3, 4 and 5, which
// evicts the prefix down to 10; serial 2 asks at 2 for 50 with the same
// prefix, finds 40 cached then and 10 when it gets in, at 10.
TEST(Kv, AWaitingRequestHitsWhatIsCachedWhenItIsAdmitted) {
  Deployment d(1, false);
  auto& p = d.program();
  p.arrival = ir::CArrival::Batch{3};
  p.arrivals.reset();
  p.pools[d.kv].cap = 100;
  std::size_t s = d.b.delay("s"), doc = d.b.attr("doc");
  d.clause().cache = tokens(d.kv, ctx(ir::CtxVar::Known));
  d.clause().prefix = std::vector<ir::Segment>{{attr(doc), tokens(d.kv, num(50))}};
  auto wait = [&](double seconds) { return run(ref(s), cost(stage_target(s), num(seconds))); };
  std::size_t writer = d.b.block(), holder = d.b.block(), held = d.b.block(),
              waiter = d.b.block(), rest = d.b.block();
  d.b.server(writer, request(ref(d.e), num(50), num(1)));
  d.b.server(held, wait(2));
  for (int i = 0; i < 3; ++i) {
    d.b.server(held, grow(ref(d.kv), tokens(d.kv, num(10))));
    d.b.server(held, wait(1));
  }
  d.b.server(held, wait(4));
  d.b.server(holder, wait(1));
  d.b.server(holder, hold({take(ref(d.kv), tokens(d.kv, num(60)))}, held));
  d.b.server(waiter, wait(2));
  d.b.server(waiter, request(ref(d.e), num(50), num(1)));
  d.b.in_server(set(doc, num(7)));
  d.b.server(rest, branch(binary(ir::BinOp::Eq, attr(kSerial), num(1)), holder, waiter));
  d.b.in_server(branch(binary(ir::BinOp::Eq, attr(kSerial), num(0)), writer, rest));
  interp::Probe probe(d.program());
  probe.until(2.5);
  const interp::Session& waiting = probe.session(2);
  ASSERT_EQ(waiting.serial, 2u);
  ASSERT_TRUE(waiting.request);
  EXPECT_EQ(waiting.request->hit, 40);
  probe.until(10.1);
  EXPECT_EQ(probe.used(d.kv), 50);
  ASSERT_TRUE(probe.session(2).request);
  EXPECT_EQ(probe.session(2).request->hit, 10);
}

// The connector's load amount is checked like every amount.
TEST(Kv, ABadLoadAmountStopsTheRun) {
  Deployment d;
  d.b.connector(d.e, sub(num(0), input()), std::nullopt);
  d.b.in_session(turn());
  d.b.in_server(request(ref(d.e), num(100), num(3)));
  EXPECT_EQ(sim::error_of(d.program()),
            "`connector of e load (0 - request.input)`: the amount is -100, not a number of "
            "units, tokens or seconds");
}

}  // namespace
