// The pools' rules and the engines' iterations, each built alone on a
// kernel of its own (no event loop, no statements): admission by the queue's
// keys up to exactly the cap, growth within a hold's reserve, the choice of
// a preemption victim and of an eviction leaf, a budget shared by the serve
// keys. A broken rule fails these tests and leaves the others running.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/pool_fixture.h"
#include "engine/subsystem_fixture.h"
#include "support/builder.h"

namespace {

using namespace build;
using namespace build::stmts;
using namespace pool_fixture;
using interp::IterationsProbe;
using interp::KvProbe;
using interp::TestKernel;

// A program of one pool of `cap` and one `hold` statement taking `need`
// units (attribute `need`, reserving the attribute `res` where
// `reserve`); sessions are made by hand.
struct OnePool {
  Builder b;
  std::size_t pool = 0, need = 0, res = 0, prio = 0;

  OnePool(double cap, bool reserve = false, std::optional<double> cache = std::nullopt) {
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{1};
    p.horizon = 100;
    pool = b.pool("p", cap);
    need = b.attr("need");
    res = b.attr("res");
    prio = b.attr("prio");
    const std::size_t s = b.delay("s"), body = b.block();
    b.server(body, run(ref(s), seconds(s, 1)));
    std::optional<ir::CExpr> reserved;
    if (reserve) reserved = units(pool, attr(res));
    ir::CStmt h = hold({take(ref(pool), units(pool, attr(need)), std::move(reserved))}, body);
    if (cache) clauses(h).cache = units(pool, *cache);
    b.in_server(std::move(h));
  }
  ir::CPool& decl() { return b.program().pools[pool]; }
};

std::vector<uint32_t> queued(const TestKernel& k, std::size_t pool) {
  std::vector<uint32_t> out;
  const auto& q = k.kv.pools().queue(interp::PoolId(static_cast<uint32_t>(pool)));
  for (std::size_t i = 0; i < q.size(); ++i) out.push_back(q[i].session.value());
  return out;
}

// The waiter with the least `queue by` keys is admitted first, and a demand
// of exactly the cap fits an empty pool; one above it is refused at once.
// Each hold's end admits the next by its keys.
TEST(KvAlone, AdmissionTakesTheLeastKeysAndADemandOfExactlyTheCap) {
  OnePool f(4);
  f.decl().queue = ir::Exprs{attr(f.prio)};
  TestKernel k(f.b.program());
  const interp::PoolId pool(static_cast<uint32_t>(f.pool));
  const double prios[] = {3, 1, 2, 0};
  const double needs[] = {4, 4, 4, 5};
  for (int i = 0; i < 4; ++i) k.add_session({{f.need, needs[i]}, {f.prio, prios[i]}});
  for (uint32_t r = 0; r < 4; ++r) k.hold(r, 0);
  EXPECT_EQ(k.refused, std::vector<interp::Row>{interp::Row(3)});
  EXPECT_EQ(k.kv.pools().counts(pool).rejected, 1u);
  EXPECT_EQ(queued(k, f.pool), (std::vector<uint32_t>{0, 1, 2}));

  std::vector<uint32_t> admitted;
  k.kv.try_admit(pool);
  for (int round = 0; round < 3; ++round) {
    const std::vector<uint32_t> ready = k.take_ready();
    ASSERT_EQ(ready.size(), 1u) << "round " << round;
    admitted.push_back(ready[0]);
    EXPECT_EQ(k.kv.pools().used(pool), 4);
    k.close_hold(ready[0]);
  }
  EXPECT_EQ(admitted, (std::vector<uint32_t>{1, 2, 0}));
  EXPECT_EQ(k.kv.pools().used(pool), 0);
  EXPECT_EQ(k.kv.pools().counts(pool).admissions, 3u);
  k.check();
}

// Where a pool keeps room for what its holds reserve, a hold grows within
// its own reserve though the others' reserves fill the rest, and the kept
// sum follows; past its reserve the growth waits.
TEST(KvAlone, GrowthWithinItsReserveFits) {
  OnePool f(10, true);
  f.decl().reserve_held = true;
  TestKernel k(f.b.program());
  KvProbe kv{k};
  const interp::PoolId pool(static_cast<uint32_t>(f.pool));
  k.add_session({{f.need, 2}, {f.res, 6}});
  k.add_session({{f.need, 2}, {f.res, 4}});
  k.hold(0, 0);
  k.hold(1, 0);
  k.kv.try_admit(pool);
  EXPECT_EQ(k.take_ready(), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(k.kv.pools().used(pool), 4);
  EXPECT_EQ(kv.reserves(f.pool), 6);

  EXPECT_TRUE(kv.grow(0, static_cast<uint32_t>(f.pool), 4));
  EXPECT_EQ(k.kv.pools().used(pool), 8);
  EXPECT_EQ(kv.reserves(f.pool), 2);
  EXPECT_EQ(k.session(0)->holds[0].held[0].allocated, 6);

  EXPECT_FALSE(kv.grow(0, static_cast<uint32_t>(f.pool), 1));
  EXPECT_EQ(k.session(0)->status.kind, interp::StatusKind::Growing);
  EXPECT_EQ(k.kv.pools().used(pool), 8);
  k.check();
}

// `preempt by` takes the candidate with the least keys, the last of
// equals; `preempt lifo` the one admitted last.
TEST(KvAlone, TheVictimHasTheLeastKeysTheLastOfEquals) {
  struct Case {
    std::string name;
    std::function<ir::Preempt(ir::CExpr prio)> preempt;
    uint32_t victim;
  };
  auto by = [](ir::CExpr key) { return ir::Preempt(ir::Preempt::By{{std::move(key)}, false}); };
  const std::vector<Case> cases = {
      {"by prio, 1 and 2 tie", [&](ir::CExpr prio) { return by(std::move(prio)); }, 2},
      {"lifo", [](ir::CExpr) { return ir::lifo(); }, 3},
      {"all equal", [&](ir::CExpr) { return by(num(0)); }, 3},
      {"by -prio", [&](ir::CExpr prio) { return by(neg(std::move(prio))); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnePool f(10);
    f.decl().preempt = c.preempt(attr(f.prio));
    TestKernel k(f.b.program());
    KvProbe kv{k};
    const double prios[] = {2, 1, 1, 3};
    for (double prio : prios) k.add_session({{f.need, 2}, {f.prio, prio}});
    for (uint32_t r = 0; r < 4; ++r) k.hold(r, 0);
    k.kv.try_admit(interp::PoolId(static_cast<uint32_t>(f.pool)));
    EXPECT_EQ(k.take_ready(), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(kv.victim(static_cast<uint32_t>(f.pool)), c.victim);
  }
}

// Three sessions cache 2 units each, written at 1, 2 and 3, in a pool of 8;
// room for 4 more takes one entry: under `evict lru` the least recently
// written, under keys the one whose keys are least.
TEST(KvAlone, EvictionTakesTheLeastLeaf) {
  struct Case {
    std::string name;
    std::optional<ir::Exprs> keys;
    std::vector<uint64_t> kept;  // the writers whose entries stay
  };
  const std::vector<Case> cases = {
      {"lru", std::nullopt, {1, 2}},
      {"by -last", ir::Exprs{neg(ctx(ir::CtxVar::Last))}, {0, 1}},
      {"by serial of the writer, descending", ir::Exprs{neg(attr(kSerial))}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnePool f(8, false, 2);
    if (c.keys) f.decl().evict = ir::CEvict::By{*c.keys};
    TestKernel k(f.b.program());
    const interp::PoolId pool(static_cast<uint32_t>(f.pool));
    for (uint32_t r = 0; r < 3; ++r) {
      k.add_session({{f.need, 2}});
      k.at(r + 1.0);
      k.hold(r, 0);
      k.kv.try_admit(pool);
      k.close_hold(r);
    }
    EXPECT_EQ(k.kv.pools().cached(pool), 6);
    k.kv.evict_for(pool, 4);
    EXPECT_EQ(k.kv.pools().cached(pool), 4);
    std::vector<uint64_t> kept;
    const auto nodes = k.kv.pools().trie(pool).nodes();
    for (std::size_t id = 1; id < nodes.size(); ++id)
      if (nodes[id].live && nodes[id].length > 0) kept.push_back(nodes[id].writer);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept);
    k.check();
  }
}

// An engine with a budget of 8 tokens serves its jobs in the order of its
// keys, each piece out of what the ones before left: a prefill takes its
// whole work or what is left, a decode one token.
TEST(IterationsAlone, TheBudgetIsSharedInTheOrderOfTheKeys) {
  struct Case {
    std::string name;
    bool descending;
    std::vector<std::pair<uint32_t, double>> plan;  // (session row, tokens)
  };
  const std::vector<Case> cases = {
      {"by prio", false, {{1, 5}, {0, 3}}},
      {"by -prio", true, {{2, 1}, {0, 5}, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{1};
    p.horizon = 100;
    const std::size_t prio = b.attr("prio");
    ir::CStep e = step();
    e.budget = num(8);
    e.chunk = num(0);
    e.serve = ir::CServe::By{{c.descending ? neg(attr(prio)) : attr(prio)}};
    const std::size_t engine = b.engine("gpu", std::move(e));
    ir::CStmt r = run(ref(engine), cost(stage_target(engine), num(1)));
    std::get<ir::CStmt::Run>(r).mode = ir::RunMode::Prefill;
    b.in_server(std::move(r));
    TestKernel k(p);
    IterationsProbe it{k};
    const interp::StageId stage(static_cast<uint32_t>(engine));
    const double prios[] = {2, 1, 3};
    const ir::RunMode modes[] = {ir::RunMode::Prefill, ir::RunMode::Prefill, ir::RunMode::Decode};
    const double work[] = {5, 5, 3};
    std::vector<interp::JobHandle> jobs;
    for (uint32_t r = 0; r < 3; ++r) {
      k.add_session({{prio, prios[r]}});
      jobs.push_back(k.job(r, stage, modes[r], work[r]));
    }
    std::vector<std::pair<interp::JobHandle, double>> want;
    for (const auto& [row, tokens] : c.plan) want.emplace_back(jobs[row], tokens);
    EXPECT_EQ(it.plan(static_cast<uint32_t>(engine)), want);
    EXPECT_EQ(k.error(), std::nullopt);
    k.check();
  }
}

// The running batch keeps with each piece its job's slot, owner and turn,
// and the units the owner holds in the engine's memory where the worker
// reads the batch's KV; its sums are the worker's, and a job that leaves
// the engine leaves the batch and its sums.
TEST(IterationsAlone, TheRunningBatchKeepsItsPiecesAndTheirSums) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{1};
  p.horizon = 100;
  const std::size_t pool = b.pool("kv", 100), need = b.attr("need");
  ir::CStep e = step();
  e.budget = num(64);
  e.chunk = num(16);
  e.cost = add(num(1), mul(num(0.5), ctx(ir::CtxVar::Kvb)));
  e.memory = pool;
  const std::size_t engine = b.engine("gpu", std::move(e));
  const std::size_t body = b.block();
  ir::CStmt r = run(ref(engine), cost(stage_target(engine), num(1)));
  std::get<ir::CStmt::Run>(r).mode = ir::RunMode::Prefill;
  b.server(body, std::move(r));
  b.in_server(hold({take(ref(pool), units(pool, attr(need)))}, body));
  TestKernel k(p);
  IterationsProbe it{k};
  const interp::StageId stage(static_cast<uint32_t>(engine));
  const interp::PoolId kv(static_cast<uint32_t>(pool));
  const ir::RunMode modes[] = {ir::RunMode::Decode, ir::RunMode::Prefill, ir::RunMode::Decode};
  const double needs[] = {30, 20, 12};
  std::vector<interp::JobHandle> jobs;
  for (uint32_t r = 0; r < 3; ++r) {
    k.add_session({{need, needs[r]}});
    k.hold(r, 0);
    k.kv.try_admit(kv);
    jobs.push_back(k.job(r, stage, modes[r], 40));
  }
  ASSERT_EQ(it.plan(static_cast<uint32_t>(engine)).size(), 3u);
  // (owner row, tokens, held units, decode)
  using Piece = std::tuple<uint32_t, double, double, bool>;
  auto pieces = [&] {
    std::vector<Piece> out;
    for (const interp::PlanEntry& e : it.running(static_cast<uint32_t>(engine))) {
      EXPECT_FALSE(k.jobs().find(e.job, stage).is_none());
      out.push_back({e.owner.value(), e.tokens, e.kv, e.decode});
    }
    return out;
  };
  auto sums = [&] {
    const interp::Batch::Sums& s = it.running(static_cast<uint32_t>(engine)).sums();
    return std::vector<double>{s.tokens, s.decoders, s.prefilled, s.kv_decode, s.kv_prefill};
  };
  EXPECT_EQ(pieces(), (std::vector<Piece>{{0, 1, 30, true}, {1, 16, 20, false}, {2, 1, 12, true}}));
  EXPECT_EQ(sums(), (std::vector<double>{18, 2, 16, 42, 20}));
  k.check();
  // The first decoder's job leaves the engine.
  k.remove_job(stage, jobs[0]);
  EXPECT_EQ(pieces(), (std::vector<Piece>{{1, 16, 20, false}, {2, 1, 12, true}}));
  EXPECT_EQ(sums(), (std::vector<double>{17, 1, 16, 12, 20}));
  EXPECT_EQ(k.error(), std::nullopt);
}

}  // namespace
