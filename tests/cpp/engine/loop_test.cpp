// The event loop: when sessions arrive, the order of events at one time, the
// horizon and the warm-up, bounded arrivals and their end-of-run messages,
// and that a run is a function of its program and seed.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/simulate.h"
#include "support/builder.h"

namespace {

using namespace build;
using namespace build::stmts;
using sim::samples;

// A program whose sessions observe `at` = now when they start and then,
// when `work` is positive, run it on a delay stage; otherwise they end at once.
struct Arrivals {
  Builder b;
  std::size_t at = b.observe("at");

  explicit Arrivals(ir::CArrival arrival, double work = 0) {
    b.program().arrival = std::move(arrival);
    b.program().horizon = 1000;
    b.in_server(observe(at, ctx(ir::CtxVar::Now)));
    if (work > 0) {
      std::size_t wait = b.delay("wait");
      b.in_server(run(ref(wait), cost(stage_target(wait), num(work))));
    }
  }
  ir::Program& program() { return b.program(); }
};

// Computed with the Python transcription of the generator (tests/python/
// reference_rng.py): the first arrival at 0, then gaps -ln(1 - U) / 0.5 with
// U from the stream seeded with 7.
const std::vector<double> kPoissonSeed7 = {0.0, 0.061572874336182026, 0.7952724634910111,
                                           1.1030722516794058, 2.667104173982712};

TEST(Loop, PoissonArrivalTimesFollowTheSeed) {
  Arrivals a(ir::CArrival::Poisson{0.5});
  a.program().seed = 7;
  a.program().arrivals = 5;
  auto r = sim::report_of(a.program());
  EXPECT_EQ(samples(r, "at"), kPoissonSeed7);
  EXPECT_EQ(r.arrivals, 5u);
  EXPECT_EQ(r.events, 5u);
  // Bounded arrivals end the run at the last event.
  EXPECT_EQ(r.end, kPoissonSeed7.back());
}

TEST(Loop, OneRequestedArrivalSchedulesNoSecond) {
  Arrivals a(ir::CArrival::Poisson{0.5}, 1);
  a.program().arrivals = 1;
  auto r = sim::report_of(a.program());
  EXPECT_EQ(samples(r, "at"), std::vector<double>{0.0});
  EXPECT_EQ(r.events, 2u);  // the arrival and its service end
  EXPECT_EQ(r.end, 1.0);
}

// With bounded arrivals the run ends when the last session leaves, long
// before the horizon.
TEST(Loop, BoundedArrivalsEndWhenTheLastSessionLeaves) {
  Arrivals a(ir::CArrival::Poisson{0.5}, 100);
  a.program().seed = 7;
  a.program().arrivals = 3;
  auto r = sim::report_of(a.program());
  EXPECT_EQ(r.end, kPoissonSeed7[2] + 100);
  EXPECT_EQ(r.arrivals, 3u);
  EXPECT_EQ(r.ended, 3u);
  EXPECT_EQ(r.events, 6u);
}

TEST(Loop, BoundedArrivalMessages) {
  struct Case {
    std::size_t arrivals;
    double horizon;
    double warmup;
    double work;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {5, 1, 0, 0, "run: horizon 1 reached before requested arrivals: got 3, requested 5"},
           {3, 50, 0, 100, "run: failed to drain 3 active sessions within horizon 50"},
           {1, 50, 10, 5,
            "run: arrivals drained at 5 before or at warmup 10; no measurement interval"},
           {1, 50, 5, 5,
            "run: arrivals drained at 5 before or at warmup 5; no measurement interval"},
       }) {
    SCOPED_TRACE(c.message);
    Arrivals a(ir::CArrival::Poisson{0.5}, c.work);
    a.program().seed = 7;
    a.program().arrivals = c.arrivals;
    a.program().horizon = c.horizon;
    a.program().warmup = c.warmup;
    EXPECT_EQ(sim::error_of(a.program()), c.message);
  }
}

// Arrivals every 5 s: an event exactly at the horizon still runs, one past
// it does not, and an unbounded run ends at the horizon.
TEST(Loop, TheHorizonItselfRuns) {
  for (double horizon : {10.0, 9.999}) {
    Arrivals a(ir::CArrival::Renewal{num(5)});
    a.program().horizon = horizon;
    auto r = sim::report_of(a.program());
    std::vector<double> want = horizon == 10 ? std::vector<double>{5, 10} : std::vector<double>{5};
    EXPECT_EQ(samples(r, "at"), want);
    EXPECT_EQ(r.end, horizon);
  }
}

// The warm-up end is pushed before the first arrival, so at the same time it
// runs first and the arrival at 5 is measured.
TEST(Loop, WarmupBeforeAnArrivalAtTheSameTime) {
  Arrivals a(ir::CArrival::Renewal{num(5)});
  a.program().horizon = 12;
  a.program().warmup = 5;
  auto r = sim::report_of(a.program());
  EXPECT_EQ(samples(r, "at"), (std::vector<double>{5, 10}));
  EXPECT_EQ(r.ended, 2u);
}

// Events at one time run in the order they were pushed: session 0 ends its
// first second at 1 and then pushes its second end for 2, after the ends
// that sessions 1 and 2 pushed at the start for 2.
TEST(Loop, EqualTimesRunInPushOrder) {
  Builder b;
  std::size_t wait = b.delay("wait");
  std::size_t done = b.observe("done");
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{3};
  auto serial = attr(kSerial);
  std::size_t first = b.block(), others = b.block();
  b.in_server(branch(binary(ir::BinOp::Eq, serial, num(0)), first, others));
  b.server(first, run(ref(wait), cost(stage_target(wait), num(1))));
  b.server(first, run(ref(wait), cost(stage_target(wait), num(1))));
  b.server(others, run(ref(wait), cost(stage_target(wait), num(2))));
  b.in_server(observe(done, serial));
  auto r = sim::report_of(p);
  EXPECT_EQ(samples(r, "done"), (std::vector<double>{1, 2, 0}));
}

TEST(Loop, RenewalGapsThatAreNotPositiveTimes) {
  struct Case {
    ir::CExpr gap;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {sample_det(0), "`arrive renewal(~det(0))`: the interarrival time is 0, not a positive "
                           "time"},
           // -2 plus the first uniform of the stream seeded with 1 (the
           // Python transcription of the generator gives it).
           {sample_uniform(-2, -1),
            "`arrive renewal(~uniform(-2, -1))`: the interarrival time is -1.0257552627415971, "
            "not a positive time"},
           {div(sample_det(0), sample_det(0)),
            "`arrive renewal(~det(0) / ~det(0))`: the interarrival time is NaN, not a positive "
            "time"},
           {div(sample_det(1), sample_det(0)),
            "`arrive renewal(~det(1) / ~det(0))`: the interarrival time is inf, not a positive "
            "time"},
       }) {
    Arrivals a(ir::CArrival::Renewal{c.gap});
    EXPECT_EQ(sim::error_of(a.program()), c.message);
  }
}

// A gap that turns bad later ends the run at that arrival.
TEST(Loop, ALaterBadGapEndsTheRun) {
  Arrivals a(ir::CArrival::Renewal{sample_uniform(-1, 3)});
  std::string e = sim::error_of(a.program());
  EXPECT_EQ(e.rfind("`arrive renewal(~uniform(-1, 3))`: the interarrival time is -", 0), 0u) << e;
}

// A closed population keeps its size: each end starts a replacement with the
// next serial, and arrivals count the replacements.
TEST(Loop, ClosedPopulationReplacesEverySession) {
  Builder b;
  std::size_t wait = b.delay("wait");
  std::size_t who = b.observe("who");
  auto& p = b.program();
  p.arrival = ir::CArrival::Closed{3};
  p.horizon = 10;
  b.in_server(observe(who, attr(kSerial)));
  b.in_server(run(ref(wait), cost(stage_target(wait), num(4))));
  auto r = sim::report_of(p);
  // Starts at 0, 4 and 8: nine sessions, six ended.
  EXPECT_EQ(samples(r, "who"), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(r.arrivals, 9u);
  EXPECT_EQ(r.ended, 6u);
  EXPECT_EQ(r.mean_live, 3);
}

ir::Program two_servers(uint64_t seed) {
  Builder b;
  std::size_t server = b.fifo("server", 2);
  std::size_t latency = b.observe("latency");
  auto& p = b.program();
  p.arrival = ir::CArrival::Poisson{1.5};
  p.horizon = 500;
  p.warmup = 10;
  p.seed = seed;
  std::size_t start = b.attr("start");
  b.in_session(turn());
  b.in_server(set(start, ctx(ir::CtxVar::Now)));
  b.in_server(run(ref(server), cost(stage_target(server), sample_exp(1))));
  b.in_server(observe(latency, sub(ctx(ir::CtxVar::Now), attr(start))));
  return p;
}

// One program and seed give the same bytes; another seed gives others.
TEST(Loop, RunsAreAFunctionOfTheSeed) {
  auto json = [](uint64_t seed) { return sim::report_of(two_servers(seed)).json(); };
  EXPECT_EQ(json(3), json(3));
  EXPECT_NE(json(3), json(4));
}

// Runs share nothing but the plan: many at once in threads give what one
// alone gives.
TEST(Loop, RunsInThreadsShareOnlyThePlan) {
  ir::Program p = two_servers(3);
  ASSERT_TRUE(p.validate());
  auto plan = interp::Plan::lower(p);
  auto once = [&] { return interp::Interp(plan, std::nullopt).run()->json(); };
  std::string alone = once();
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (std::string& g : got) threads.emplace_back([&] { g = once(); });
  for (std::thread& t : threads) t.join();
  for (const std::string& g : got) EXPECT_EQ(g, alone);
}

}  // namespace

// A caller that answers "stop" at its `stop_at`-th question (never for 0).
struct Stopper {
  uint64_t stop_at = 0;
  uint64_t asked = 0;

  interp::StopCheck check() {
    return {[](void* context) {
              Stopper& s = *static_cast<Stopper*>(context);
              return ++s.asked == s.stop_at;
            },
            this};
  }
};

// A caller that never says stop is asked after every so many events and
// changes nothing in the report.
TEST(Loop, ACallerThatLetsTheRunGoOnChangesNothing) {
  ir::Program p = two_servers(3);
  p.horizon = 20'000;
  ASSERT_TRUE(p.validate());
  auto plan = interp::Plan::lower(p);
  auto alone = interp::Interp(plan, std::nullopt).run();
  ASSERT_TRUE(alone) << alone.error();
  Stopper never;
  auto asked = interp::Interp(plan, std::nullopt, {}, never.check()).run();
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(asked->json(), alone->json());
  EXPECT_GE(never.asked, 3u);
  EXPECT_EQ(never.asked, alone->events / interp::kAskEvery);
}

// A session that executes statements without blocking (validation refuses
// such a loop; the pass limit would end it after 1,000,000 statements).
ir::Program spinning() {
  Builder b;
  b.program().arrival = ir::CArrival::Batch{1};
  std::size_t x = b.attr("x"), body = b.block();
  b.in_session(loop(body));
  b.server(body, set(x, add(attr(x), num(1))));
  return b.program();
}

// The first "stop" ends the run at once, with its message and no report,
// whether it comes between events or inside one long step of a session.
TEST(Loop, ACallerStopsTheRun) {
  ir::Program many_events = two_servers(3);
  many_events.horizon = 1e5;
  ASSERT_TRUE(many_events.validate());
  struct Case {
    const char* name;
    ir::Program program;
    uint64_t stop_at;
  };
  const Case cases[] = {{"between events", many_events, 3}, {"inside a step", spinning(), 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stopper s{.stop_at = c.stop_at};
    auto r = interp::Interp(interp::Plan::lower(c.program), std::nullopt, {}, s.check()).run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the run was stopped before its end");
    EXPECT_EQ(s.asked, c.stop_at);
  }
}
