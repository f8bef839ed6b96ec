// Gauges and claims: a gauge's change points and their summary over the
// measuring window; claims checked at the end and their `given`.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/gauge.h"
#include "engine/simulate.h"
#include "support/builder.h"
#include "support/expect.h"

namespace {

using namespace build;
using namespace build::stmts;
using Points = interp::GaugePoints;

TEST(Gauges, PointRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    Points before;
    double time, value;
    Points after;
  };
  for (const Case& c : std::vector<Case>{
           {"first", {}, 0, 3, {{0, 3}}},
           {"a change", {{0, 3}}, 2, 4, {{0, 3}, {2, 4}}},
           {"no change", {{0, 3}}, 2, 3, {{0, 3}}},
           {"again at the same time", {{0, 3}, {2, 4}}, 2, 5, {{0, 3}, {2, 5}}},
           // Back to the value before it: the point goes.
           {"back at the same time", {{0, 3}, {2, 4}}, 2, 3, {{0, 3}}},
           {"again at the only point", {{0, 3}}, 0, 5, {{0, 5}}},
           {"signed zeros differ", {{0, 0.0}}, 1, -0.0, {{0, 0.0}, {1, -0.0}}},
       }) {
    SCOPED_TRACE(c.name);
    Points points = c.before;
    interp::record_gauge(points, c.time, c.value);
    EXPECT_EQ(points, c.after);
  }
  // The same NaN is no change.
  Points points{{0, nan}};
  interp::record_gauge(points, 1, nan);
  EXPECT_EQ(points.size(), 1u);
}

// Jobs of 2 s, four at 0 and two more at 2, on two servers: the queue's
// length moves at 0, 2, 4 and 6, each time through several changes at one
// instant; a gauge records what each instant settled into, once.
struct Queue {
  Builder b;
  std::size_t stage = b.fifo("s", 2);
  std::size_t before = b.delay("before");

  Queue() {
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{6};
    p.horizon = 10;
    b.in_server(run(ref(before), cost(stage_target(before),
                                      cond(binary(ir::BinOp::Lt, attr(kSerial), num(4)), num(0),
                                           num(2)))));
    b.in_server(run(ref(stage), cost(stage_target(stage), num(2))));
    b.gauge("queue", call(ir::Fun::Queue, {stage_arg(ref(stage))}));
    b.gauge("constant", num(7));
  }
};

TEST(Gauges, PointsOfARun) {
  Queue q;
  auto r = sim::report_of(q.b.program());
  // At 2 two jobs end and two arrive: 4 before, 4 after, no point.
  EXPECT_EQ(r.gauges[0].points, (Points{{0, 4}, {4, 2}, {6, 0}}));
  EXPECT_EQ(r.gauges[1].points, (Points{{0, 7}}));
  EXPECT_EQ(r.gauges[0].name, "queue");
  // 4 over [0, 4), 2 over [4, 6), 0 over [6, 10].
  EXPECT_DOUBLE_EQ(r.gauges[0].mean, (4 * 4 + 2 * 2) / 10.0);
  EXPECT_EQ(r.gauges[0].min, 0);
  EXPECT_EQ(r.gauges[0].max, 4);
  // A constant gauge: its value, with no spread at all.
  EXPECT_EQ(r.gauges[1].mean, 7);
  EXPECT_EQ(r.gauges[1].min, 7);
  EXPECT_EQ(r.gauges[1].max, 7);
  EXPECT_EQ(r.gauges[1].ci, 0);
}

// The summary covers the measuring window only; the points keep everything
// from time 0, and the value before the warm-up's end holds into it.
TEST(Gauges, SummaryRestartsAtTheWarmup) {
  Queue q;
  q.b.program().warmup = 5;
  auto r = sim::report_of(q.b.program());
  EXPECT_EQ(r.gauges[0].points, (Points{{0, 4}, {4, 2}, {6, 0}}));
  // 2 over [5, 6), 0 over [6, 10].
  EXPECT_DOUBLE_EQ(r.gauges[0].mean, 2 / 5.0);
  EXPECT_EQ(r.gauges[0].min, 0);
  EXPECT_EQ(r.gauges[0].max, 2);
}

// A program whose sessions observe `x` = 1 + serial and end.
struct Claims {
  Builder b;
  std::size_t x = b.observe("x");

  explicit Claims(ir::CArrival arrival) {
    b.program().arrival = std::move(arrival);
    b.program().horizon = 10;
    b.in_server(observe(x, add(num(1), attr(kSerial))));
  }
  ir::CExpr largest() { return agg(ir::Agg::Largest, x); }
};

TEST(Claims, AtTheEnd) {
  const ir::ClaimKind at_end = ir::ClaimKind::AtEnd{};
  Claims c(ir::CArrival::Batch{15});
  c.b.claim("small", at_end, binary(ir::BinOp::Le, c.largest(), num(15)));
  c.b.claim("smaller", at_end, binary(ir::BinOp::Lt, c.largest(), num(15)));
  // Only exactly 0 refutes.
  c.b.claim("nan", at_end, div(num(0), sub(c.largest(), num(15))));
  // The first session whose `given` is 0 puts the claim out of scope;
  // neither NaN nor 0.5 is 0.
  c.b.claim("given", at_end, num(1),
            mul(mul(sub(attr(kSerial), num(7)), sub(attr(kSerial), num(9))),
                sub(attr(kSerial), num(12))));
  c.b.claim("given holds", at_end, num(1),
            cond(binary(ir::BinOp::Lt, attr(kSerial), num(5)), num(0.5),
                 div(num(0), num(0))));
  auto r = sim::report_of(c.b.program());
  ASSERT_EQ(r.claims.size(), 5u);
  struct Row {
    std::string result;
    uint64_t checked, failures;
    std::optional<double> first;
    std::optional<std::string> note;
  };
  std::vector<Row> want = {
      {"holds", 1, 0, std::nullopt, std::nullopt},
      {"fails", 1, 1, 10.0, std::nullopt},
      {"holds", 1, 0, std::nullopt, std::nullopt},
      {"out_of_scope", 0, 0, std::nullopt, "session 7 fails `given`"},
      {"holds", 1, 0, std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(r.claims[i].name);
    EXPECT_EQ(report::name(r.claims[i].kind), "at_end");
    EXPECT_EQ(report::name(r.claims[i].result), want[i].result);
    EXPECT_EQ(r.claims[i].checked, want[i].checked);
    EXPECT_EQ(r.claims[i].failures, want[i].failures);
    EXPECT_EQ(r.claims[i].first, want[i].first);
    EXPECT_EQ(r.claims[i].note, want[i].note);
  }
}

// Sessions still live at the end leave a claim at the end unevaluated,
// whatever its value.
TEST(Claims, NotEvaluatedWhileSessionsLive) {
  for (std::size_t live : {1, 3}) {
    Claims c(ir::CArrival::Closed{live});
    std::size_t wait = c.b.delay("wait");
    c.b.in_server(run(ref(wait), cost(stage_target(wait), num(3))));
    c.b.claim("c", ir::ClaimKind::AtEnd{}, num(0));
    auto r = sim::report_of(c.b.program());
    EXPECT_EQ(report::name(r.claims[0].result), "not_evaluated");
    EXPECT_EQ(r.claims[0].checked, 0u);
    EXPECT_EQ(r.claims[0].note, live == 1 ? "1 session live at the end"
                                          : "3 sessions live at the end");
  }
}

}  // namespace
