// Flows over shared stages: max-min fair and bottleneck sharing, latencies
// before a flow shares, the work and busy levels of shared stages, and the
// withdrawal of a flow.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "engine/probe.h"
#include "engine/simulate.h"
#include "support/builder.h"
#include "support/expect.h"

namespace {

using namespace build;
using namespace build::stmts;
using sim::samples;

// One flow per session of a batch: session i runs flow i over its stages
// (the first is the run's) and observes `done{i}` = now when it is done.
struct FlowSpec {
  std::vector<std::size_t> stages;
  double work;
  double latency = 0;
};

// Shared stages of the given capacities under one policy, and the flows.
// Every stage is joined into the fabric by a run over all of them that no
// session reaches, so that runs on single stages are flows too.
struct Fabric {
  Builder b;
  std::vector<std::size_t> stage;

  Fabric(std::vector<double> caps, ir::Share share, const std::vector<FlowSpec>& flows) {
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{flows.size()};
    p.horizon = 10;
    for (std::size_t i = 0; i < caps.size(); ++i)
      stage.push_back(b.ps(base::fmt("s{}", i), num(caps[i])));
    auto run_over = [&](const std::vector<std::size_t>& stages, double work, double latency) {
      std::vector<ir::CRef> also;
      std::vector<ir::CostTarget> priced;
      for (std::size_t i = 0; i < stages.size(); ++i) {
        if (i > 0) also.push_back(ref(stage[stages[i]]));
        priced.push_back(stage_target(stage[stages[i]]));
      }
      ir::CStmt r = run(ref(stage[stages[0]]), cost(ir::joint(std::move(priced)), num(work)),
                        std::move(also));
      auto& run = std::get<ir::CStmt::Run>(r);
      if (stages.size() > 1) run.share = share;
      if (latency > 0) run.latency = num(latency);
      return r;
    };
    std::size_t at = p.session;
    for (std::size_t i = 0; i < flows.size(); ++i) {
      std::size_t then = b.block(), otherwise = b.block();
      std::size_t done = b.observe(base::fmt("done{}", i));
      b.server(then, run_over(flows[i].stages, flows[i].work, flows[i].latency));
      b.server(then, observe(done, ctx(ir::CtxVar::Now)));
      b.server(at, branch(binary(ir::BinOp::Eq, attr(kSerial), num(static_cast<double>(i))),
                          then, otherwise));
      at = otherwise;
    }
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < caps.size(); ++i) all.push_back(i);
    std::size_t dummy = b.block();
    watcher = b.block();
    b.server(at, branch(binary(ir::BinOp::Eq, attr(kSerial), num(static_cast<double>(flows.size()))),
                        watcher, dummy));
    b.server(dummy, run_over(all, 1, 0));
  }
  ir::Program& program() { return b.program(); }

  // One more session observes each expression every half second from 0,
  // `times` times, as `seen{k}`.
  void watch(const ir::Exprs& exprs, int times) {
    ++std::get<ir::CArrival::Batch>(b.program().arrival).count;
    sim::watch(b, watcher, exprs, times, 0.5);
  }

  std::size_t watcher;
};

std::vector<double> done_times(const report::Report& r, std::size_t flows) {
  std::vector<double> out;
  for (std::size_t i = 0; i < flows; ++i) {
    auto s = samples(r, base::fmt("done{}", i));
    out.push_back(s.size() == 1 ? s[0] : -1);
  }
  return out;
}

// The rates of the flows and when each is done. Two flows over stage X of
// capacity 10, the second also over Y of capacity 2: max-min gives the
// second Y's 2 and the first the 8 left of X; the even split gives the first
// 10 / 2 = 5 and leaves 3 of X unused.
TEST(Flows, SharingPolicies) {
  struct Case {
    std::string name;
    ir::Share share;
    std::vector<double> caps;
    std::vector<FlowSpec> flows;
    std::vector<double> rates_on_first;  // at time 0, in flow order
    std::vector<double> done;
    std::vector<double> utilization;  // over [0, 10]
  };
  const ir::Share maxmin = ir::Share::MaxMin, even = ir::Share::Bottleneck;
  for (const Case& c : std::vector<Case>{
           {"max-min", maxmin, {10, 2}, {{{0}, 16}, {{0, 1}, 2}}, {8, 2},
            // B's 2 ends at 1; A's 8 left then runs at 10.
            {1.8, 1}, {0.18, 0.1}},
           {"even split", even, {10, 2}, {{{0}, 16}, {{0, 1}, 2}}, {5, 2},
            // A's 11 left at 1 runs at 10; X is 7/10 busy until then.
            {2.1, 1}, {(0.7 + 1.1) / 10, 0.1}},
           // Y is the bottleneck of B and C; A takes what X has left.
           {"max-min over three", maxmin, {10, 2},
            {{{0}, 9}, {{0, 1}, 1}, {{1}, 1}}, {9, 1}, {1, 1, 1}, {0.1, 0.1}},
           {"even split over three", even, {10, 2},
            {{{0}, 9}, {{0, 1}, 1}, {{1}, 1}}, {5, 1}, {1.4, 1, 1}, {(6 * 1 + 10 * 0.4) / 100, 0.1}},
           // A single stage is processor sharing: 1 and 2 at 1/2 each end
           // at 2 and 3, whatever the policy.
           {"one stage, max-min", maxmin, {1, 1}, {{{0}, 1}, {{0}, 2}}, {0.5, 0.5}, {2, 3},
            {0.3, 0}},
           {"one stage, even split", even, {1, 1}, {{{0}, 1}, {{0}, 2}}, {0.5, 0.5}, {2, 3},
            {0.3, 0}},
       }) {
    SCOPED_TRACE(c.name);
    Fabric f(c.caps, c.share, c.flows);
    interp::Probe probe(f.program());
    EXPECT_EQ(probe.rates(f.stage[0]), c.rates_on_first);
    auto r = sim::report_of(f.program());
    auto done = done_times(r, c.flows.size());
    ASSERT_EQ(done.size(), c.done.size());
    for (std::size_t i = 0; i < done.size(); ++i) EXPECT_DOUBLE_EQ(done[i], c.done[i]) << i;
    for (std::size_t s = 0; s < c.utilization.size(); ++s)
      EXPECT_DOUBLE_EQ(r.stages[s].utilization, c.utilization[s]) << s;
  }
}

// A flow in its latency does not share yet: it has rate 0, no completion
// of its own is pending, and the stage's count leaves it out, so the other
// flow runs alone at the full capacity until the latency ends.
TEST(Flows, LatencyBeforeAFlowShares) {
  Fabric f({10, 1}, ir::Share::MaxMin, {{{0}, 10}, {{0}, 1, 0.5}});
  interp::Probe probe(f.program());
  EXPECT_EQ(probe.rates(f.stage[0]), (std::vector<double>{10, 0}));
  EXPECT_EQ(probe.finishing_flows(), 1u);
  EXPECT_EQ(probe.next_event(), 0.5);  // the latency's end comes before A's finish at 1
  probe.until(0.5);
  EXPECT_EQ(probe.rates(f.stage[0]), (std::vector<double>{5, 5}));
  EXPECT_EQ(probe.finishing_flows(), 2u);
  // At 0.5 A has 5 left and B 1, both at 5: B ends at 0.7, A at 0.7 + 4/10.
  auto r = sim::report_of(f.program());
  auto done = done_times(r, 2);
  EXPECT_DOUBLE_EQ(done[0], 1.1);
  EXPECT_DOUBLE_EQ(done[1], 0.7);
  // The latency counts as B's wait, not its service.
  EXPECT_DOUBLE_EQ(r.stages[0].mean_wait, 0.25);
}

// A flow without work waits out its latency and ends; one with neither
// makes no job and its session goes on at once.
TEST(Flows, FlowsWithoutWork) {
  Fabric f({10, 1}, ir::Share::MaxMin, {{{0, 1}, 0, 0.25}, {{0, 1}, 0, 0}});
  auto r = sim::report_of(f.program());
  EXPECT_EQ(done_times(r, 2), (std::vector<double>{0.25, 0}));
  EXPECT_EQ(r.stages[0].completed, 1u);
  EXPECT_EQ(r.stages[1].completed, 1u);
  EXPECT_EQ(r.stages[0].mean_service, 0);
  EXPECT_EQ(r.stages[0].mean_wait, 0.25);
}

// `work` of a shared stage adds the work left of the flows crossing it;
// `queue` and `busy` count their entries there. Seen every half second as
// the even split runs: A 16 at 5 and B 2 at 2 over X, then A's 11 alone at
// 10 from 1, until 2.1.
TEST(Flows, StateFunctionsOfASharedStage) {
  Fabric f({10, 2}, ir::Share::Bottleneck, {{{0}, 16}, {{0, 1}, 2}});
  std::size_t x = f.stage[0], y = f.stage[1];
  f.watch({call(ir::Fun::Work, {stage_arg(ref(x))}), call(ir::Fun::Work, {stage_arg(ref(y))}),
           call(ir::Fun::Queue, {stage_arg(ref(x))}), call(ir::Fun::Busy, {stage_arg(ref(y))})},
          6);
  auto r = sim::report_of(f.program());
  using V = std::vector<double>;
  EXPECT_EQ(samples(r, "seen0"), (V{18, 14.5, 11, 6, 1, -0.0}));
  EXPECT_TRUE(support::Same(samples(r, "seen0").back(), -0.0));
  EXPECT_EQ(samples(r, "seen1"), (V{2, 1, -0.0, -0.0, -0.0, -0.0}));
  EXPECT_EQ(samples(r, "seen2"), (V{2, 2, 1, 1, 1, 0}));
  EXPECT_EQ(samples(r, "seen3"), (V{1, 1, 0, 0, 0, 0}));
}

// Withdrawing a flow frees its share at once: the flow left takes the
// whole stage from then on.
TEST(Flows, WithdrawnFlowGivesItsShareBack) {
  Fabric f({10, 2}, ir::Share::MaxMin, {{{0}, 16}, {{0, 1}, 2}});
  interp::Probe probe(f.program());
  probe.until(0.5);
  uint32_t row_b = 1;
  probe.remove(probe.stage_of(row_b), probe.job_of(row_b));
  EXPECT_EQ(probe.rates(f.stage[0]), std::vector<double>{10});
  EXPECT_FALSE(probe.ready(row_b));
  EXPECT_EQ(probe.rates(f.stage[1]), std::vector<double>{});
  EXPECT_EQ(probe.finishing_flows(), 1u);
  // A ran 0.5 at 8: 12 left at 10 ends at 1.7. B gets no completion.
  probe.until(10);
  auto done = probe.samples(0);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_DOUBLE_EQ(done[0], 1.7);
  EXPECT_EQ(probe.completed(f.stage[0]), 1u);
  EXPECT_EQ(probe.completed(f.stage[1]), 0u);
  EXPECT_FALSE(probe.ready(row_b));
}

}  // namespace
