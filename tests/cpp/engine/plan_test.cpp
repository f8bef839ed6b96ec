// Lowering a program into the interpreter's plan: stage kinds, the values a
// run keeps for its claims, static eviction keys, where turns end.
#include "engine/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/builder.h"

namespace {

using namespace build;
using namespace build::stmts;

TEST(Plan, StageKindsFromDeclarationsAndShares) {
  Builder b;
  std::size_t fifo = b.fifo("fifo", 3);
  std::size_t ps = b.ps("ps", num(2));
  std::size_t delay = b.delay("delay");
  std::size_t shared = b.ps("link", num(10));
  std::size_t other = b.ps("nic", num(5));
  std::size_t engine = b.engine("engine");
  ir::CStmt r = run(ref(shared), cost(stage_target(shared), num(1)), {ref(other)});
  std::get<ir::CStmt::Run>(r).share = ir::Share::Bottleneck;
  b.in_server(std::move(r));
  auto plan = interp::Plan::lower(b.program());
  ASSERT_EQ(plan->stages.size(), 6u);
  EXPECT_EQ(plan->stages[interp::StageId(fifo)].kind, interp::Kind::Fifo);
  EXPECT_EQ(plan->stages[interp::StageId(fifo)].servers, 3u);
  EXPECT_EQ(plan->stages[interp::StageId(ps)].kind, interp::Kind::Ps);
  EXPECT_FALSE(plan->stages[interp::StageId(ps)].capacity.is_none());
  EXPECT_EQ(plan->stages[interp::StageId(delay)].kind, interp::Kind::Delay);
  EXPECT_EQ(plan->stages[interp::StageId(shared)].kind, interp::Kind::Shared);
  EXPECT_EQ(plan->stages[interp::StageId(shared)].shared_capacity, 10);
  EXPECT_EQ(plan->stages[interp::StageId(shared)].share, ir::Share::Bottleneck);
  EXPECT_EQ(plan->stages[interp::StageId(other)].kind, interp::Kind::Shared);
  EXPECT_EQ(plan->stages[interp::StageId(engine)].kind, interp::Kind::Step);
}

// A run keeps an observation's values only when a claim's expression (not its
// `given`) aggregates it.
TEST(Plan, KeptObservations) {
  Builder b;
  std::size_t a = b.observe("a"), g = b.observe("g");
  b.observe("none");
  b.claim("c", ir::ClaimKind::AtEnd{},
          binary(ir::BinOp::Gt, add(num(1), agg(ir::Agg::Total, a)), num(0)),
          binary(ir::BinOp::Gt, agg(ir::Agg::Count, g), num(0)));
  auto plan = interp::Plan::lower(b.program());
  EXPECT_EQ(plan->kept, (std::vector<bool>{true, false, false}));
}

// A stage's completions feed its estimators only where an expression reads
// them: directly, through any member of an array read by index, or in an
// expression lowered after the stages (a gauge); other state functions do
// not count.
TEST(Plan, StagesWhoseEstimatorsAreRead) {
  Builder b;
  std::size_t direct = b.fifo("direct");
  std::size_t array = b.stage_array("array", 3, ir::CStageKind::Fifo{1});
  std::size_t gauged = b.fifo("gauged");
  std::size_t queued = b.fifo("queued");
  std::size_t unread = b.fifo("unread");
  std::size_t o = b.observe("o");
  b.in_server(observe(o, call(ir::Fun::EstWait, {stage_arg(ref(direct))})));
  b.in_server(observe(o, call(ir::Fun::EstRho, {stage_arg(ref(array, 3, attr(kSerial)))})));
  b.in_server(observe(o, call(ir::Fun::Queue, {stage_arg(ref(queued))})));
  b.in_server(run(ref(unread), cost(stage_target(unread), num(1))));
  b.gauge("g", call(ir::Fun::Price, {stage_arg(ref(gauged)), arg(num(1)), arg(num(2))}));
  auto plan = interp::Plan::lower(b.program());
  std::vector<bool> estimated;
  for (const interp::StagePlan& s : plan->stages) estimated.push_back(s.estimated);
  EXPECT_EQ(estimated, (std::vector<bool>{true, true, true, true, true, false, false}));
}

TEST(Plan, StaticEvictionKeys) {
  Builder b;
  auto evicting = [&](ir::CEvict evict) {
    std::size_t p = b.pool("p", 100);
    b.program().pools[p].evict = std::move(evict);
  };
  evicting(ir::CEvict::Lru{});
  evicting(ir::CEvict::By{{ctx(ir::CtxVar::Age)}});
  evicting(ir::CEvict::By{{call(ir::Fun::EstWait, {stage_arg(ref(0))}), attr(kSerial)}});
  evicting(ir::CEvict::By{{ctx(ir::CtxVar::Age), call(ir::Fun::Used, {pool_arg(ref(0))})}});
  evicting(ir::CEvict::By{{add(num(1), sample_exp(1))}});
  evicting(ir::CEvict::By{{cond(num(1), num(0), agg(ir::Agg::Total, 0))}});
  auto plan = interp::Plan::lower(b.program());
  EXPECT_EQ(plan->static_keys, (std::vector<bool>{true, true, true, false, false, false}));
}

// A pool keeps its entries' attributes when a pool its spills reach reads
// them: along a chain against the order of declaration, around cycles, and
// into a cycle from outside.
TEST(Plan, SpilledSnapshotsFollowChainsAndCycles) {
  Builder b;
  std::size_t via = b.delay("link");
  for (int p = 0; p < 10; ++p) b.pool("p" + std::to_string(p), 100);
  auto spill = [&](std::size_t from, std::size_t to, ir::CExpr when) {
    b.program().pools[from].spill = ir::CSpill{to, via, num(1), std::move(when)};
  };
  spill(0, 1, num(1));
  spill(1, 2, num(1));
  b.program().pools[2].evict = ir::CEvict::By{{attr(kSerial)}};
  spill(3, 4, num(1));
  spill(4, 3, num(1));
  spill(5, 6, num(1));
  spill(6, 5, attr(kSerial));
  spill(8, 5, num(1));
  spill(9, 3, num(1));
  auto plan = interp::Plan::lower(b.program());
  std::vector<bool> snapshots;
  for (uint32_t p = 0; p < 10; ++p) snapshots.push_back(plan->pools[interp::PoolId(p)].snapshots);
  EXPECT_EQ(snapshots, (std::vector<bool>{true, true, true, false, false, true, true, false, true, false}));
}

// An engine's serve keys that read only what a piece given while planning
// leaves alone (the job's own values, attributes, registers, the clock):
// an order by them is kept across the pieces; where they read neither the
// remaining work, the clock nor registers, it is kept as jobs come and go.
TEST(Plan, PerJobServeKeys) {
  struct Case {
    std::string name;
    ir::CExpr key;
    bool per_job;
    bool fixed;  // and stays while its job is in the engine
  };
  Builder b;
  std::size_t pool = b.pool("kv", 100);
  std::size_t o = b.observe("o");
  std::size_t r = b.reg("r", b.engine("e0"), 1);
  const std::vector<Case> cases = {
      {"decoding", neg(ctx(ir::CtxVar::Decoding)), true, true},
      {"admission", ctx(ir::CtxVar::Admission), true, true},
      {"remaining by a register", mul(reg(r), ctx(ir::CtxVar::Remaining)), true, false},
      {"a register", add(reg(r), attr(kSerial)), true, false},
      {"remaining", ctx(ir::CtxVar::Remaining), true, false},
      {"attributes and numbers", call(ir::Fun::Floor, {arg(div(attr(kSerial), num(5)))}), true,
       true},
      {"attribute and clock", sub(ctx(ir::CtxVar::Now), attr(kSerial)), true, false},
      {"arithmetic", call(ir::Fun::Min, {arg(ctx(ir::CtxVar::Remaining)), arg(num(4))}),
       true, false},
      {"kv_decode", ctx(ir::CtxVar::Kvb), false, false},
      {"residents", add(num(1), ctx(ir::CtxVar::Nres)), false, false},
      {"decoders", ctx(ir::CtxVar::Ndec), false, false},
      {"a request's value", ctx(ir::CtxVar::Known), false, false},
      {"state", call(ir::Fun::Used, {pool_arg(ref(pool))}), false, false},
      {"aggregate", agg(ir::Agg::Total, o), false, false},
  };
  std::vector<std::size_t> engines;
  for (const Case& c : cases) {
    ir::CStep s = step();
    s.serve = ir::CServe::By{{num(1), c.key}};
    engines.push_back(b.engine(c.name, std::move(s)));
  }
  auto plan = interp::Plan::lower(b.program());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const interp::EnginePlan& e = plan->engine(interp::StageId(engines[i]));
    EXPECT_EQ(plan->per_job(e.keys_first, e.keys_count), cases[i].per_job);
    EXPECT_TRUE(plan->per_job(e.keys_first, 1));
    EXPECT_EQ(plan->fixed(e.keys_first, e.keys_count), cases[i].fixed);
  }
}

// A turn ends at the next workload statement of its block, or at the block's
// end.
TEST(Plan, TurnsEndAtTheNextWorkloadStatement) {
  Builder b;
  std::size_t s = b.delay("s");
  auto work = run(ref(s), cost(stage_target(s), num(1)));
  b.in_session(turn());   // 0: ends at 3
  b.in_server(work);      // 1
  b.in_server(work);      // 2
  b.in_session(turn());   // 3: ends at 5, the block's end
  b.in_server(work);      // 4
  auto plan = interp::Plan::lower(b.program());
  const interp::BlockId block(b.program().session);
  EXPECT_EQ(plan->stmt(block, 0).kind, interp::StmtKind::Turn);
  EXPECT_EQ(plan->stmt(block, 0).at, 3u);
  EXPECT_EQ(plan->stmt(block, 3).at, 5u);
  EXPECT_EQ(plan->stmt(block, 1).kind, interp::StmtKind::Run);
}

}  // namespace

namespace {

// The trie identity of each `prefix` key: an attribute read is its slot
// (`serial` is the session chain's), any other key a value of its whole
// structure with the top bit set: equal for keys built apart alike, apart
// for keys that differ anywhere.
TEST(Plan, PrefixKeysHaveIdentities) {
  Builder b;
  std::size_t pool = b.pool("p", 100), body = b.block();
  std::size_t doc = b.attr("doc");
  auto keyed = [&] { return add(mul(attr(doc), num(3)), ctx(ir::CtxVar::Now)); };
  auto units = [&](double v) { return cost(pool_target(pool), num(v)); };
  ir::Exprs keys;
  keys.push_back(attr(doc));
  keys.push_back(attr(kSerial));
  keys.push_back(keyed());
  keys.push_back(keyed());
  keys.push_back(add(mul(attr(doc), num(4)), ctx(ir::CtxVar::Now)));
  keys.push_back(add(ctx(ir::CtxVar::Now), mul(attr(doc), num(3))));
  keys.push_back(num(3));
  std::vector<ir::Segment> prefix;
  for (ir::CExpr& k : keys) prefix.push_back(ir::Segment{std::move(k), units(1)});
  ir::CStmt h = hold({take(ref(pool), units(4))}, body);
  std::get<ir::CStmt::Hold>(h).prefix = std::move(prefix);
  b.in_server(std::move(h));
  auto plan = interp::Plan::lower(b.program());
  ASSERT_EQ(plan->segments.size(), 7u);
  std::vector<uint64_t> ids;
  for (const interp::SegmentPlan& s : plan->segments) ids.push_back(s.identity);
  EXPECT_EQ(ids[0], doc);
  EXPECT_EQ(ids[1], b.program().slot_serial);
  const uint64_t top = uint64_t{1} << 63;
  for (std::size_t i = 2; i < ids.size(); ++i) EXPECT_NE(ids[i] & top, 0u) << i;
  EXPECT_EQ(ids[2], ids[3]);
  EXPECT_NE(ids[2], ids[4]);
  EXPECT_NE(ids[2], ids[5]);
  EXPECT_NE(ids[2], ids[6]);
  EXPECT_NE(ids[4], ids[5]);
  // Lowered again, the identities are the same.
  auto again = interp::Plan::lower(b.program());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(again->segments[i].identity, ids[i]);
}

// A worker of numbers, the batch's values and + - * / and negation runs
// apart from the machine; the clock, an attribute, a request's size, a draw,
// a call or a test takes the machine.
TEST(Plan, ArithmeticOfTheContextsValues) {
  using ir::CtxVar;
  struct Case {
    std::string name;
    ir::CExpr worker;
    bool arithmetic;
  };
  const auto ntok = ctx(CtxVar::Ntok);
  for (const Case& c : std::vector<Case>{
           {"affine", add(num(0.002), mul(num(0.000063), ntok)), true},
           {"every operation", div(sub(ntok, neg(ctx(CtxVar::Kvb))), num(4)), true},
           {"a number alone", num(1), false},
           {"the clock", add(ntok, ctx(CtxVar::Now)), false},
           {"an attribute", add(ntok, attr(0)), false},
           {"a request's size", add(ntok, ctx(CtxVar::Input)), false},
           {"a draw", add(ntok, sample_exp(1)), false},
           {"a call", call(ir::Fun::Max, {arg(ntok), arg(num(1))}), false},
           {"a test", binary(ir::BinOp::Lt, ntok, num(1)), false},
           {"a power", binary(ir::BinOp::Pow, ntok, num(2)), false},
       }) {
    SCOPED_TRACE(c.name);
    Builder b;
    b.attr("a");
    ir::CStep s = step();
    s.cost = c.worker;
    const std::size_t e = b.engine("e", std::move(s));
    auto plan = interp::Plan::lower(b.program());
    EXPECT_EQ(plan->exprs[plan->engine(interp::StageId(e)).worker].arithmetic, c.arithmetic);
  }
  // Deeper than its stack: the machine's.
  ir::CExpr deep = ntok;
  for (uint32_t i = 0; i < interp::kArithmeticDepth; ++i) deep = add(ntok, deep);
  Builder b;
  ir::CStep s = step();
  s.cost = deep;
  const std::size_t e = b.engine("e", std::move(s));
  auto plan = interp::Plan::lower(b.program());
  EXPECT_FALSE(plan->exprs[plan->engine(interp::StageId(e)).worker].arithmetic);
}

}  // namespace
