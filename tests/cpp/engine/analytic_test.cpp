// The simulator against queueing theory: long runs of models whose means are
// known exactly. A mean with a 95% half-width in the report must lie within
// it; levels without one (utilization, mean number) within a stated margin.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/simulate.h"
#include "support/builder.h"

namespace {

using namespace build;
using namespace build::stmts;

// An open model: Poisson arrivals, each session one turn of one run.
report::Report open_model(double rate, ir::CStageKind kind, ir::CExpr work, double horizon) {
  Builder b;
  std::size_t s = b.stage("s", std::move(kind));
  auto& p = b.program();
  p.arrival = ir::CArrival::Poisson{rate};
  p.horizon = horizon;
  p.warmup = 1000;
  p.seed = 11;
  b.in_session(ir::CStmt::Turn{});
  b.in_server(run(ref(s), cost(stage_target(s), std::move(work))));
  return sim::report_of(p);
}

void expect_within_ci(const report::ObserveReport& o, double truth) {
  EXPECT_GT(o.count, 10000u);
  EXPECT_LE(std::fabs(o.mean - truth), o.ci) << o.name << " " << o.mean << " ± " << o.ci
                                             << ", truth " << truth;
}

// M/M/1: response 1/(μ − λ), utilization ρ, mean number ρ/(1 − ρ).
TEST(Analytic, MM1FirstCome) {
  auto r = open_model(0.5, ir::CStageKind::Fifo{1}, sample_exp(1), 200000);
  expect_within_ci(r.client[2], 2);
  EXPECT_NEAR(r.stages[0].utilization, 0.5, 0.01);
  EXPECT_NEAR(r.stages[0].mean_number, 1, 0.05);
  EXPECT_NEAR(r.stages[0].mean_service, 1, 0.01);
}

// M/M/c with c = 2, λ = 1.5, μ = 1: the wait from Erlang's C formula.
TEST(Analytic, MMcFirstCome) {
  const double lambda = 1.5, c = 2, a = lambda;  // offered load λ/μ
  double top = std::pow(a, c) / 2 * (c / (c - a));
  double erlang_c = top / (1 + a + top);
  double wait = erlang_c / (c - lambda);
  auto r = open_model(lambda, ir::CStageKind::Fifo{2}, sample_exp(1), 200000);
  expect_within_ci(r.client[2], wait + 1);
  EXPECT_NEAR(r.stages[0].mean_wait, wait, 0.05 * wait);
  EXPECT_NEAR(r.stages[0].mean_number, lambda * (wait + 1), 0.05 * lambda * (wait + 1));
}

// M/G/∞ as a delay stage: the response is the service itself, the mean
// number λ E[S], and the stage is busy while anyone is there: 1 − e^{−λE[S]}.
TEST(Analytic, MGInfinityAsADelayStage) {
  auto r = open_model(2, ir::CStageKind::Ps{ctx(ir::CtxVar::N)}, sample_uniform(0, 2), 100000);
  expect_within_ci(r.client[2], 1);
  EXPECT_NEAR(r.stages[0].mean_number, 2, 0.03);
  EXPECT_NEAR(r.stages[0].utilization, 1 - std::exp(-2.0), 0.01);
  EXPECT_EQ(r.stages[0].mean_wait, 0);
}

// M/M/1 under processor sharing: the same mean response 1/(μ − λ) as
// first come, first served.
TEST(Analytic, MM1ProcessorSharing) {
  auto r = open_model(0.5, ir::CStageKind::Ps{num(1)}, sample_exp(1), 200000);
  expect_within_ci(r.client[2], 2);
  EXPECT_NEAR(r.stages[0].utilization, 0.5, 0.01);
  EXPECT_NEAR(r.stages[0].mean_number, 1, 0.05);
}

// M/G/1-PS is insensitive: any service of mean D gives D / (1 − ρ), here
// for deterministic and hyper-exponential (cv² = 4) service.
TEST(Analytic, MG1ProcessorSharingIsInsensitive) {
  for (const ir::CExpr& work : {sample_det(1), sample(ir::DistKind::H2, {num(1), num(4)})}) {
    auto r = open_model(0.5, ir::CStageKind::Ps{num(1)}, work, 200000);
    expect_within_ci(r.client[2], 2);
  }
}

// ps(c) serves at c: λ = 1.5 and work of mean 1 on capacity 2 load it to
// 0.75, and the response is (1/2) / (1 − 0.75).
TEST(Analytic, ProcessorSharingOfCapacityC) {
  auto r = open_model(1.5, ir::CStageKind::Ps{num(2)}, sample_exp(1), 200000);
  expect_within_ci(r.client[2], 2);
  EXPECT_NEAR(r.stages[0].utilization, 0.75, 0.01);
}

// A shared stage that every run crosses alone is processor sharing, under
// either policy. (A run no session reaches makes it a member of a fabric.)
TEST(Analytic, OneSharedStageIsProcessorSharing) {
  for (ir::Share share : {ir::Share::MaxMin, ir::Share::Bottleneck}) {
    Builder b;
    std::size_t x = b.ps("x", num(1)), y = b.ps("y", num(1));
    auto& p = b.program();
    p.arrival = ir::CArrival::Poisson{0.5};
    p.horizon = 200000;
    p.warmup = 1000;
    p.seed = 11;
    b.in_session(ir::CStmt::Turn{});
    std::size_t never = b.block(), always = b.block();
    b.in_server(branch(binary(ir::BinOp::Lt, attr(kSerial), num(0)), never, always));
    ir::CStmt both = run(ref(x), cost(ir::joint({stage_target(x), stage_target(y)}), num(1)),
                         {ref(y)});
    std::get<ir::CStmt::Run>(both).share = share;
    b.server(never, std::move(both));
    b.server(always, run(ref(x), cost(stage_target(x), sample_exp(1))));
    auto r = sim::report_of(p);
    expect_within_ci(r.client[2], 2);
    EXPECT_NEAR(r.stages[0].utilization, 0.5, 0.01);
  }
}

// A closed interactive population of 10 (think time 5 s on a delay stage,
// service 1 s on one server) against exact mean value analysis.
TEST(Analytic, ClosedPopulationAgainstMeanValueAnalysis) {
  const int n = 10;
  const double demand = 1, think = 5;
  double queue = 0, response = 0, throughput = 0;
  for (int k = 1; k <= n; ++k) {
    response = demand * (1 + queue);
    throughput = k / (response + think);
    queue = throughput * response;
  }
  Builder b;
  std::size_t server = b.fifo("server", 1);
  std::size_t thinking = b.delay("think");
  auto& p = b.program();
  p.arrival = ir::CArrival::Closed{static_cast<std::size_t>(n)};
  p.horizon = 200000;
  p.warmup = 1000;
  p.seed = 7;
  std::size_t body = b.block();
  b.in_session(loop(body));
  b.workload(body, ir::CStmt::Turn{});
  b.server(body, run(ref(server), cost(stage_target(server), sample_exp(demand))));
  b.workload(body, run(ref(thinking), cost(stage_target(thinking), sample_exp(think))));
  auto r = sim::report_of(p);
  expect_within_ci(r.client[2], response);
  EXPECT_NEAR(r.stages[0].throughput, throughput, 0.01 * throughput);
  EXPECT_NEAR(r.stages[0].utilization, throughput * demand, 0.01);
  EXPECT_NEAR(r.stages[1].mean_number, throughput * think, 0.05);
  EXPECT_NEAR(r.mean_live, n, 1e-9);
}

// M/M/c through a pool: c units, each session holds one while its service
// runs on a delay stage, so the pool is the c servers. Used units and
// holders are the offered load λ/μ; the queue and the wait follow Erlang's C
// formula (λ = 2.4, μ = 1, c = 3).
TEST(Analytic, MMcThroughAPool) {
  const double lambda = 2.4, c = 3, a = lambda;
  double top = std::pow(a, c) / 6 * (c / (c - a));
  double erlang_c = top / (1 + a + a * a / 2 + top);
  double wait = erlang_c / (c - lambda);
  Builder b;
  std::size_t pool = b.pool("p", c), body = b.block(), service = b.delay("service");
  auto& p = b.program();
  p.arrival = ir::CArrival::Poisson{lambda};
  p.horizon = 200000;
  p.warmup = 1000;
  p.seed = 11;
  b.in_session(ir::CStmt::Turn{});
  b.in_server(hold({take(ref(pool), cost(pool_target(pool), num(1)))}, body));
  b.server(body, run(ref(service), cost(stage_target(service), sample_exp(1))));
  auto r = sim::report_of(p);
  expect_within_ci(r.client[2], wait + 1);
  const report::PoolReport& row = r.pools[0];
  EXPECT_NEAR(row.mean_used, a, 0.02 * a);
  EXPECT_NEAR(row.mean_holders, a, 0.02 * a);
  EXPECT_NEAR(row.mean_queue, lambda * wait, 0.05 * lambda * wait);
  EXPECT_NEAR(row.mean_wait, wait, 0.05 * wait);
  EXPECT_EQ(row.mean_cached, 0);
  EXPECT_EQ(row.rejected, 0u);
  EXPECT_GT(row.admissions, 400000u);
}

}  // namespace
