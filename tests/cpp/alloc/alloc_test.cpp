// The interpreter allocates nothing per event once its tables have grown:
// a closed population (whose occupancy is bounded) run for twice as long
// makes exactly as many allocations. This suite counts every allocation of
// its process, so it lives in an executable of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/interp.h"
#include "engine/plan.h"
#include "support/builder.h"

// The replacements below pair malloc with free; GCC, seeing the library's
// inlined allocations end in them, would warn of a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// Every form of the plain allocation functions, so that none reaches another
// allocator (the sanitizers' own) and is freed by these.
void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  ++g_allocations;
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace build;
using namespace build::stmts;

// Sessions that send a request to an engine that serves by keys while a leg
// sends one to an engine with a scheduler body and an iteration claim,
// choose a stage by its queue, run on it, sometimes think on a delay stage,
// loop a while on a draw, fork a leg onto a processor-sharing stage while
// they copy over a fabric, join, and end (to be replaced): every kind of
// statement, stage, draw and state function the interpreter runs so far.
ir::Program closed_population(double horizon) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Closed{20};
  p.horizon = horizon;
  p.warmup = 100;
  // Every session starts with its requests, so that each engine holds every
  // session at time 0 and plans them all in one iteration: its lists reach
  // their longest at once. Each serves every decode at least every other
  // iteration, so that the gaps between tokens (whose histogram grows with
  // their range) stay in a bounded range.
  ir::CStep keyed = step();
  keyed.budget = num(80);
  keyed.chunk = num(4);
  keyed.granule = num(2);
  keyed.cost = add(num(0.01), mul(num(0.001), ctx(ir::CtxVar::Ntok)));
  keyed.serve = ir::CServe::By{{neg(ctx(ir::CtxVar::Decoding)), ctx(ir::CtxVar::Remaining)}};
  std::size_t gpu = b.engine("gpu", std::move(keyed));
  ir::CStep bodied = step();
  bodied.budget = num(32);
  bodied.chunk = num(1);
  bodied.cost = add(num(0.02), mul(num(0.0005), ctx(ir::CtxVar::Ntok)));
  std::size_t npu = b.engine("npu", std::move(bodied));
  std::size_t flip = b.reg("flip", npu, 0);
  // Every other iteration serves the decodes first.
  std::vector<ir::CIter> schedule;
  schedule.push_back(ir::CIter::Set{flip, sub(num(1), reg(flip))});
  ir::CIter::Branch decodes_first{binary(ir::BinOp::Eq, reg(flip), num(1)), {}, {}};
  decodes_first.then.push_back(
      ir::CIter::Serve{binary(ir::BinOp::Eq, ctx(ir::CtxVar::Decoding), num(1)), std::nullopt});
  schedule.push_back(std::move(decodes_first));
  schedule.push_back(ir::CIter::Admit{});
  schedule.push_back(ir::CIter::Serve{});
  b.step_of(npu).iteration = std::move(schedule);
  b.claim("batch", ir::ClaimKind::EveryIteration{npu},
          binary(ir::BinOp::Le, ctx(ir::CtxVar::Ntok), num(32)));
  auto tokens = [](double low, double high) {
    return call(ir::Fun::Floor, {arg(sample_uniform(low, high))});
  };
  std::size_t asking = b.block();
  b.server(asking, request(ref(npu), tokens(0, 20), tokens(1, 10)));
  b.in_server(fork(asking));
  b.in_server(request(ref(gpu), tokens(0, 40), tokens(1, 20)));
  b.in_server(join());

  std::size_t front = b.stage_array("front", 3, ir::CStageKind::Fifo{2});
  std::size_t think = b.delay("think");
  std::size_t pick = b.attr("pick");
  std::size_t rounds = b.attr("rounds");
  auto queue_of = [&](ir::CExpr i) {
    return call(ir::Fun::Queue, {stage_arg(ref(front, 3, std::move(i)))});
  };
  b.in_server(choose(pick, num(3), {queue_of(attr(pick)), call(ir::Fun::EstWait,
                                                                {stage_arg(ref(front, 3, attr(pick)))})}));
  std::size_t body = b.block();
  b.in_server(set(rounds, num(0)));
  b.in_server(while_(binary(ir::BinOp::Lt, attr(rounds), sample_uniform(0, 3)), body));
  b.server(body, set(rounds, add(attr(rounds), num(1))));
  b.server(body, run(ref(front, 3, attr(pick)),
                     cost(stage_target(front, 3),
                          add(sample_exp(0.5),
                              mul(num(0), call(ir::Fun::Work, {stage_arg(ref(front, 3, num(0)))}))))));
  std::size_t yes = b.block(), no = b.block();
  b.in_server(branch(sample(ir::DistKind::Bernoulli, {num(0.5)}), yes, no));
  b.server(yes, run(ref(think), cost(stage_target(think), sample_exp(3))));
  // A leg on a processor-sharing stage beside a flow over two shared
  // stages of a fabric, and a join.
  std::size_t cpu = b.ps("cpu", num(2));
  std::size_t nic = b.stage_array("nic", 3, ir::CStageKind::Ps{num(10)});
  std::size_t link = b.ps("link", num(4));
  std::size_t leg = b.block();
  b.server(leg, run(ref(cpu), cost(stage_target(cpu),
                                   add(sample_exp(0.3),
                                       mul(num(0), call(ir::Fun::Work, {stage_arg(ref(cpu))}))))));
  b.in_server(fork(leg));
  ir::CStmt copy = run(ref(nic, 3, attr(pick)),
                       cost(ir::joint({stage_target(nic, 3), stage_target(link)}),
                            add(sample_exp(1),
                                mul(num(0), call(ir::Fun::Work, {stage_arg(ref(link))})))),
                       {ref(link)});
  std::get<ir::CStmt::Run>(copy).share = ir::Share::MaxMin;
  b.in_server(std::move(copy));
  b.in_server(join());
  return p;
}

long allocations_of_run(double horizon) {
  ir::Program p = closed_population(horizon);
  EXPECT_TRUE(p.validate()) << p.validate().error();
  interp::Interp interp(interp::Plan::lower(p), std::nullopt);
  long before = g_allocations.load();
  auto report = std::move(interp).run();
  long made = g_allocations.load() - before;
  EXPECT_TRUE(report) << report.error();
  EXPECT_GT(report->events, 100000u);
  return made;
}

TEST(Allocations, NoneInASteadyState) {
  EXPECT_EQ(allocations_of_run(20000), allocations_of_run(40000));
}

}  // namespace
