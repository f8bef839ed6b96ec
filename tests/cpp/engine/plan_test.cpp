// Lowering a program into the interpreter's plan: stage kinds, the values a
// run keeps for its claims, static eviction keys, where turns end.
#include "engine/plan.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(plan->stages[fifo].kind, interp::Kind::Fifo);
  EXPECT_EQ(plan->stages[fifo].servers, 3u);
  EXPECT_EQ(plan->stages[ps].kind, interp::Kind::Ps);
  EXPECT_NE(plan->stages[ps].capacity, interp::kNone);
  EXPECT_EQ(plan->stages[delay].kind, interp::Kind::Delay);
  EXPECT_EQ(plan->stages[shared].kind, interp::Kind::Shared);
  EXPECT_EQ(plan->stages[shared].shared_capacity, 10);
  EXPECT_EQ(plan->stages[shared].share, ir::Share::Bottleneck);
  EXPECT_EQ(plan->stages[other].kind, interp::Kind::Shared);
  EXPECT_EQ(plan->stages[engine].kind, interp::Kind::Step);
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
  std::size_t block = b.program().session;
  EXPECT_EQ(plan->stmt(block, 0).kind, interp::StmtKind::Turn);
  EXPECT_EQ(plan->stmt(block, 0).at, 3u);
  EXPECT_EQ(plan->stmt(block, 3).at, 5u);
  EXPECT_EQ(plan->stmt(block, 1).kind, interp::StmtKind::Run);
}

}  // namespace
