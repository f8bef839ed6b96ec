// Stage jobs: first-come stages with one or more servers, delay stages,
// latencies and jobs without work, with the completion times, waits and
// statistics that follow from them.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/probe.h"
#include "engine/simulate.h"
#include "support/builder.h"
#include "support/expect.h"

namespace {

using namespace build;
using namespace build::stmts;
using sim::samples;

// A batch whose sessions each run `work` (an expression of the session's
// attributes) on one stage after `latency`, then observe `done` = now and
// `who` = their serial.
struct BatchOn {
  Builder b;
  std::size_t stage;
  std::size_t done = b.observe("done");
  std::size_t who = b.observe("who");

  BatchOn(std::size_t n, ir::CStageKind kind, ir::CExpr work,
          std::optional<ir::CExpr> latency = std::nullopt)
      : stage(b.stage("s", std::move(kind))) {
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{n};
    p.horizon = 10;
    ir::CStmt r = run(ref(stage), cost(stage_target(stage), std::move(work)));
    std::get<ir::CStmt::Run>(r).latency = std::move(latency);
    b.in_server(std::move(r));
    b.in_server(observe(done, ctx(ir::CtxVar::Now)));
    b.in_server(observe(who, attr(kSerial)));
  }
};

TEST(Stages, BatchOnFirstComeStages) {
  struct Case {
    std::size_t servers;
    std::vector<double> done;
    double mean_wait;
    double mean_number;  // over [0, 10]
    double utilization;
  };
  for (const Case& c : std::vector<Case>{
           // Four jobs of 2 s on one server end at 2, 4, 6, 8 and wait 0,
           // 2, 4, 6; four, three, two, one job stay for 2 s each.
           {1, {2, 4, 6, 8}, 3, (4 + 3 + 2 + 1) * 2 / 10.0, 0.8},
           // On two servers they end in pairs, the second pair after 2 s.
           {2, {2, 2, 4, 4}, 1, (4 + 2) * 2 / 10.0, 0.4},
       }) {
    SCOPED_TRACE(c.servers);
    BatchOn t(4, ir::CStageKind::Fifo{c.servers}, num(2));
    auto r = sim::report_of(t.b.program());
    EXPECT_EQ(samples(r, "done"), c.done);
    EXPECT_EQ(samples(r, "who"), (std::vector<double>{0, 1, 2, 3}));
    const auto& s = r.stages[0];
    EXPECT_EQ(s.completed, 4u);
    EXPECT_EQ(s.mean_wait, c.mean_wait);
    EXPECT_EQ(s.mean_service, 2);
    EXPECT_EQ(s.throughput, 0.4);
    EXPECT_DOUBLE_EQ(s.mean_number, c.mean_number);
    EXPECT_DOUBLE_EQ(s.utilization, c.utilization);
  }
}

// First come, first served, whatever the work: 3, 2 and 1 s end at 3, 5, 6.
TEST(Stages, FirstComeKeepsArrivalOrder) {
  BatchOn t(3, ir::CStageKind::Fifo{1}, sub(num(3), attr(kSerial)));
  auto r = sim::report_of(t.b.program());
  EXPECT_EQ(samples(r, "done"), (std::vector<double>{3, 5, 6}));
}

// A delay stage takes each job's work exactly, however many share it.
TEST(Stages, DelayTakesEachJobsWork) {
  BatchOn t(3, ir::CStageKind::Ps{ctx(ir::CtxVar::N)}, add(num(0.5), attr(kSerial)));
  auto r = sim::report_of(t.b.program());
  EXPECT_EQ(samples(r, "done"), (std::vector<double>{0.5, 1.5, 2.5}));
  EXPECT_EQ(r.stages[0].mean_wait, 0);
  EXPECT_EQ(r.stages[0].mean_service, 1.5);
  EXPECT_DOUBLE_EQ(r.stages[0].utilization, 0.25);
}

// A latency is waited out before the job joins the stage's queue, and counts
// as waiting; a job without work waits its latency and ends.
TEST(Stages, LatenciesAndJobsWithoutWork) {
  struct Case {
    std::string name;
    double work;
    double latency;
    std::vector<double> done;
    uint64_t completed;
    std::optional<double> mean_wait;
  };
  for (const Case& c : std::vector<Case>{
           {"latency then work", 2, 1, {3, 5}, 2, 2},
           {"latency alone", 0, 1, {1, 1}, 2, 1},
           // Neither: the session goes on at once and no job is made.
           {"nothing", 0, 0, {0, 0}, 0, std::nan("")},
       }) {
    SCOPED_TRACE(c.name);
    BatchOn t(2, ir::CStageKind::Fifo{1}, num(c.work), num(c.latency));
    auto r = sim::report_of(t.b.program());
    EXPECT_EQ(samples(r, "done"), c.done);
    EXPECT_EQ(r.stages[0].completed, c.completed);
    EXPECT_TRUE(support::Same(r.stages[0].mean_wait, c.mean_wait));
  }
}

// Processor sharing: the begun jobs share the capacity evenly, the capacity
// read with `present` = their number; a latency keeps a job out of the share
// until it ends.
TEST(Stages, ProcessorSharing) {
  struct Case {
    std::string name;
    ir::CExpr capacity;
    ir::CExpr work;
    std::optional<ir::CExpr> latency;
    std::vector<double> done;  // in serial order
  };
  const ir::CExpr one_two = add(num(1), attr(kSerial));
  for (const Case& c : std::vector<Case>{
           // 1 and 2 at 1/2 each: the first ends at 2, the second alone at 3.
           {"ps(1)", num(1), one_two, std::nullopt, {2, 3}},
           {"ps(2)", num(2), one_two, std::nullopt, {1, 1.5}},
           {"ps(present / 2)", div(ctx(ir::CtxVar::N), num(2)), one_two, std::nullopt, {2, 4}},
           // 2 and 2, the second from 1: 1 alone, then 1/2 each.
           {"latency", num(1), num(2), attr(kSerial), {3, 4}},
           // Infinite capacity serves at once.
           {"ps(inf)", inf(), one_two, std::nullopt, {0, 0}},
       }) {
    SCOPED_TRACE(c.name);
    BatchOn t(2, ir::CStageKind::Ps{c.capacity}, c.work, c.latency);
    auto r = sim::report_of(t.b.program());
    std::vector<double> done = samples(r, "done"), who = samples(r, "who");
    ASSERT_EQ(done.size(), 2u);
    if (who[0] == 1) std::swap(done[0], done[1]);
    EXPECT_EQ(done, c.done);
  }
}

TEST(Stages, ProcessorSharingStatistics) {
  BatchOn t(2, ir::CStageKind::Ps{num(1)}, add(num(1), attr(kSerial)));
  auto r = sim::report_of(t.b.program());
  const auto& s = r.stages[0];
  EXPECT_EQ(s.completed, 2u);
  EXPECT_EQ(s.mean_wait, 0);
  EXPECT_EQ(s.mean_service, 2.5);
  EXPECT_DOUBLE_EQ(s.mean_number, (2 * 2 + 1 * 1) / 10.0);
  EXPECT_DOUBLE_EQ(s.utilization, 3 / 10.0);
}

// `work` of a processor-sharing stage counts how far the virtual time is
// from each begun job's finish, and a job in its latency whole; `busy`
// counts the begun jobs. Jobs of 2 at 0 and, after a latency, at 1: the
// first runs alone until 1, then both at 1/2; the first ends at 3, the
// second at 4. A third session watches every half second.
TEST(Stages, StateFunctionsOfAProcessorSharingStage) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{3};
  std::size_t s = b.ps("s", num(1));
  std::size_t runner = b.block(), watcher = b.block();
  b.in_server(branch(binary(ir::BinOp::Lt, attr(kSerial), num(2)), runner, watcher));
  ir::CStmt r = run(ref(s), cost(stage_target(s), num(2)));
  std::get<ir::CStmt::Run>(r).latency = attr(kSerial);
  b.server(runner, std::move(r));
  sim::watch(b, watcher,
             {call(ir::Fun::Work, {stage_arg(ref(s))}), call(ir::Fun::Busy, {stage_arg(ref(s))})},
             9, 0.5);
  auto report = sim::report_of(p);
  using V = std::vector<double>;
  EXPECT_EQ(samples(report, "seen0"), (V{4, 3.5, 3, 2.5, 2, 1.5, 1, 0.5, -0.0}));
  EXPECT_TRUE(support::Same(samples(report, "seen0").back(), -0.0));
  EXPECT_EQ(samples(report, "seen1"), (V{1, 1, 2, 2, 2, 2, 1, 1, 0}));
}

// A withdrawn job completes never and wakes no one: a first-come stage
// starts its next waiting job at once, a processor-sharing stage shares its
// capacity among the others, a delay stage's end for it finds nothing.
TEST(Stages, WithdrawnJobs) {
  struct Case {
    std::string name;
    ir::CStageKind kind;
    std::size_t jobs;
    ir::CExpr work;
    uint32_t withdrawn;  // the row whose job goes at 1
    std::vector<double> done;  // the others', in serial order
  };
  for (const Case& c : std::vector<Case>{
           // Jobs of 2 s: the second starts at 1 instead of 2.
           {"first come, in service", ir::CStageKind::Fifo{1}, 3, num(2), 0, {3, 5}},
           {"first come, waiting", ir::CStageKind::Fifo{1}, 3, num(2), 1, {2, 4}},
           // 1 and 2 at 1/2 each until 1; the second's 1.5 left then alone.
           {"processor sharing", ir::CStageKind::Ps{num(1)}, 2, add(num(1), attr(kSerial)), 0,
            {2.5}},
           {"delay", ir::CStageKind::Ps{ctx(ir::CtxVar::N)}, 2, add(num(2), attr(kSerial)), 0,
            {3}},
       }) {
    SCOPED_TRACE(c.name);
    BatchOn t(c.jobs, c.kind, c.work);
    interp::Probe probe(t.b.program());
    probe.until(1);
    probe.remove(probe.stage_of(c.withdrawn), probe.job_of(c.withdrawn));
    EXPECT_FALSE(probe.ready(c.withdrawn));
    probe.until(100);
    EXPECT_EQ(probe.samples(static_cast<uint32_t>(t.done)), c.done);
    EXPECT_EQ(probe.completed(static_cast<uint32_t>(t.stage)), c.jobs - 1);
  }
}

// Completions while warming up feed the estimators but not the statistics,
// and the throughput is over the measuring window.
TEST(Stages, StatisticsCountFromTheWarmup) {
  BatchOn t(4, ir::CStageKind::Fifo{1}, num(2));
  t.b.program().warmup = 5;
  auto r = sim::report_of(t.b.program());
  const auto& s = r.stages[0];
  EXPECT_EQ(s.completed, 2u);       // at 6 and 8
  EXPECT_EQ(s.throughput, 2 / 5.0);
  EXPECT_EQ(s.mean_wait, 5);        // 4 and 6
  // Two jobs in [5, 6), one in [6, 8), none after.
  EXPECT_DOUBLE_EQ(s.mean_number, (2 * 1 + 1 * 2) / 5.0);
  EXPECT_DOUBLE_EQ(s.utilization, 3 / 5.0);
  // Nothing of an engine on a plain stage.
  EXPECT_EQ(s.iterations, 0u);
  EXPECT_EQ(s.prefill_only, 0);
  EXPECT_EQ(s.mean_decodes, 0);
  EXPECT_TRUE(std::isnan(s.mean_decode_batch));
  EXPECT_TRUE(std::isnan(s.mean_decode_step));
  EXPECT_TRUE(std::isnan(s.mean_itl));
  EXPECT_TRUE(std::isnan(s.itl_p50));
  EXPECT_TRUE(std::isnan(s.itl_p99));
  EXPECT_FALSE(s.idle_with_work);
}

}  // namespace
