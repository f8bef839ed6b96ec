// The interpreter allocates nothing per event once its tables have grown:
// a closed population (whose occupancy is bounded) run for twice as long
// makes exactly as many allocations. This suite counts every allocation of
// its process, so it lives in an executable of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/interp.h"
#include "engine/observe.h"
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

// Sessions of four turns (then replaced) whose requests hold a paged KV
// pool too small for all of them: they queue by a key, reuse what their
// earlier turns and a document prefix shared with others left cached, grow
// within the reserve the pool keeps for them by the tokens computed, and
// evict cached entries for room. Each turn also holds a host pool with a
// short lease, grows (waiting, when the pool is full) and shrinks it.
// Decodes are served first, so that every turn's tokens come one iteration
// apart; a session keeps at most one lease, and no request reuses part of a
// document, nor is a document evicted while its sessions live (either would
// split its node, and split ones again, ever more rarely), so that the
// run's lists reach their longest early.
ir::Program pool_population(double horizon) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Closed{16};
  p.horizon = horizon;
  p.warmup = 100;
  std::size_t kv = b.pool("kv", 1024);
  p.pools[kv].block = 16;
  p.pools[kv].reserve_held = true;
  std::size_t doc = b.attr("doc"), size = b.attr("size");
  p.pools[kv].queue = ir::Exprs{attr(doc), neg(ctx(ir::CtxVar::Waited))};
  std::size_t host = b.pool("host", 96);
  ir::CStep gpu_step = step();
  gpu_step.budget = num(256);
  gpu_step.chunk = num(64);
  gpu_step.cost = add(num(0.01), mul(num(0.0001), ctx(ir::CtxVar::Ntok)));
  gpu_step.memory = kv;
  gpu_step.serve = ir::CServe::By{{neg(ctx(ir::CtxVar::Decoding))}};
  std::size_t gpu = b.engine("gpu", std::move(gpu_step));
  auto kv_units = [&](ir::CExpr e) { return cost(pool_target(kv), std::move(e)); };
  ir::CRequest& clause =
      b.request(gpu, {take(ref(kv), kv_units(ctx(ir::CtxVar::Input)),
                           kv_units(add(ctx(ir::CtxVar::Input), ctx(ir::CtxVar::Output))))});
  clause.cache = kv_units(ctx(ir::CtxVar::Known));
  // At most the prompt less one token, so that a hold never grows past its
  // reserve.
  clause.reuse = kv_units(sub(ctx(ir::CtxVar::Input), num(1)));
  clause.prefix = std::vector<ir::Segment>{{attr(doc), kv_units(num(64))},
                                           {attr(kSerial), kv_units(inf())}};
  auto tokens = [](double low, double high) {
    return call(ir::Fun::Floor, {arg(sample_uniform(low, high))});
  };
  auto host_units = [&](ir::CExpr e) { return cost(pool_target(host), std::move(e)); };
  std::size_t think = b.delay("think");
  // Sessions take the four documents in turn, so that each document always
  // has live sessions whose history hangs below it.
  b.in_server(set(doc, sub(attr(kSerial), mul(num(4), call(ir::Fun::Floor,
                                                           {arg(div(attr(kSerial), num(4)))})))));
  std::size_t turns = b.block(), body = b.block();
  b.in_session(while_(binary(ir::BinOp::Lt, attr(kTurnNo), num(4)), turns));
  b.workload(turns, ir::CStmt::Turn{});
  b.server(turns, request(ref(gpu), tokens(81, 200), tokens(10, 40)));
  b.server(turns, set(size, tokens(4, 16)));
  ir::CStmt leased = hold({take(ref(host), host_units(attr(size)))}, body);
  std::get<ir::CStmt::Hold>(leased).lease = ir::Lease{ref(host), num(0.05)};
  b.server(turns, std::move(leased));
  b.server(body, grow(ref(host), host_units(num(4))));
  b.server(body, shrink(ref(host), host_units(num(2))));
  b.server(body, run(ref(think), cost(stage_target(think), sample_exp(0.5))));
  return p;
}

// The allocations that the report's samples take as their lists grow:
// recording the same samples at the same times in the same window grows a
// list (and its marks) as the run did.
long sample_allocations(const report::Report& r) {
  long made = 0;
  const interp::Window window{r.warmup > 0 ? r.warmup : 0, r.horizon};
  auto lists = [&](const std::vector<report::ObserveReport>& rows) {
    for (const report::ObserveReport& o : rows) {
      interp::ObserveStat replay;
      for (std::size_t i = 0; i < o.samples.size(); ++i) {
        const std::size_t room = replay.samples.capacity();
        replay.record(o.samples[i], o.marks[i].time, 0, 0, window);
        if (replay.samples.capacity() != room) made += 2;
      }
    }
  };
  lists(r.observes);
  lists(r.client);
  return made;
}

long allocations_of_run(ir::Program (*program)(double), double horizon) {
  ir::Program p = program(horizon);
  EXPECT_TRUE(p.validate()) << p.validate().error();
  interp::Interp interp(interp::Plan::lower(p), std::nullopt);
  long before = g_allocations.load();
  auto report = std::move(interp).run();
  long made = g_allocations.load() - before;
  EXPECT_TRUE(report) << report.error();
  EXPECT_GT(report->events, 100000u);
  return made - sample_allocations(*report);
}

TEST(Allocations, NoneInASteadyState) {
  EXPECT_EQ(allocations_of_run(closed_population, 20000),
            allocations_of_run(closed_population, 40000));
}

TEST(Allocations, NoneInASteadyStateOfPools) {
  EXPECT_EQ(allocations_of_run(pool_population, 20000),
            allocations_of_run(pool_population, 40000));
}

}  // namespace
