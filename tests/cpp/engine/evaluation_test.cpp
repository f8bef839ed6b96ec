// Expression evaluation: every operator's IEEE rules, short circuits that
// do not draw, the state functions of first-come and delay stages, and the
// estimators.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/rng.h"
#include "engine/simulate.h"
#include "support/builder.h"
#include "support/expect.h"

namespace {

using namespace build;
using namespace build::stmts;
using sim::samples;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The first uniform of the server stream of session 0 under seed 7 (the
// Python transcription of the generator gives it): a draw that follows an
// expression sees it only if the expression drew nothing.
constexpr double kFirstServerUniform = 0.23367196071649077;

TEST(Evaluation, OperatorsFollowIeee) {
  struct Case {
    std::string name;
    ir::CExpr e;  // of attribute 9 = NaN, 10 = 3
    double want;
  };
  auto nan = attr(9), three = attr(10);
  auto op = [](ir::BinOp o, ir::CExpr l, ir::CExpr r) { return binary(o, l, r); };
  using ir::BinOp;
  for (const Case& c : std::vector<Case>{
           {"and skips its right", op(BinOp::And, num(0), sample_exp(1)), 0},
           {"or skips its right", op(BinOp::Or, num(1), sample_exp(1)), 1},
           {"and of -0", op(BinOp::And, num(-0.0), num(1)), 0},
           {"and is 1 or 0", op(BinOp::And, num(2), num(5)), 1},
           {"or of NaN", op(BinOp::Or, nan, num(0)), 1},
           {"and with NaN right", op(BinOp::And, num(1), nan), 1},
           {"max ignores NaN", call(ir::Fun::Max, {arg(nan), arg(three)}), 3},
           {"min ignores NaN", call(ir::Fun::Min, {arg(three), arg(nan)}), 3},
           {"not NaN", unary(ir::UnOp::Not, nan), 0},
           {"not 0", unary(ir::UnOp::Not, num(0)), 1},
           {"NaN != NaN", op(BinOp::Ne, nan, nan), 1},
           {"NaN == NaN", op(BinOp::Eq, nan, nan), 0},
           {"NaN < 1", op(BinOp::Lt, nan, num(1)), 0},
           {"negation flips the sign of 0", neg(sub(three, three)), -0.0},
           {"x / 0", div(three, sub(three, three)), kInf},
           {"pow", op(BinOp::Pow, three, num(2)), 9},
           {"a NaN test takes the then-branch", cond(nan, num(1), sample_exp(1)), 1},
           {"a 0 test takes the else-branch", cond(num(0), sample_exp(1), num(2)), 2},
           {"abs", call(ir::Fun::Abs, {arg(neg(three))}), 3},
           {"ln of 0", call(ir::Fun::Ln, {arg(sub(three, three))}), -kInf},
           {"a cost is its value", cost(stage_target(0), three), 3},
       }) {
    SCOPED_TRACE(c.name);
    Builder b;
    auto& p = b.program();
    p.seed = 7;
    p.arrival = ir::CArrival::Batch{1};
    std::size_t s = b.fifo("s");  // the cost target of case "a cost is its value"
    b.in_server(run(ref(s), cost(stage_target(s), num(1))));
    ASSERT_EQ(b.attr("nan"), 9u);
    ASSERT_EQ(b.attr("three"), 10u);
    std::size_t v = b.observe("v"), d = b.observe("d");
    b.in_server(set(9, div(sub(three, three), sub(three, three))));
    b.in_server(set(10, num(3)));
    b.in_server(observe(v, c.e));
    b.in_server(observe(d, sample_uniform(0, 1)));
    auto r = sim::report_of(p);
    ASSERT_EQ(samples(r, "v").size(), 1u);
    EXPECT_TRUE(support::Same(samples(r, "v")[0], c.want));
    EXPECT_EQ(samples(r, "d"), std::vector<double>{kFirstServerUniform});
  }
}

// An exponential draw of a number, which is taken without running the
// stack machine, draws from the stream of its block as one of an evaluated
// mean does: in the `turn` block the workload stream, in the session's
// block the server stream, each session's own.
TEST(Evaluation, AnExponentialOfANumberDrawsFromItsBlocksStream) {
  for (bool of_number : {true, false}) {
    SCOPED_TRACE(of_number);
    Builder b;
    auto& p = b.program();
    p.seed = 7;
    p.arrival = ir::CArrival::Batch{2};
    const std::size_t mean = b.attr("mean", ir::ValueType::Size{});
    const std::size_t w = b.observe("w"), s = b.observe("s");
    b.in_init(set(mean, num(2)));
    const ir::CExpr draw = of_number ? sample_exp(2) : sample(ir::DistKind::Exp, {attr(mean)});
    b.in_turn(observe(w, draw));
    b.in_session(ir::CStmt::Turn{});
    b.in_server(observe(s, draw));
    auto r = sim::report_of(p);
    std::vector<double> workload, server;
    for (uint64_t serial : {0, 1}) {
      rng::Generator ws(interp::substream(7, serial, 1, interp::kWorkloadStream));
      rng::Generator ss(interp::substream(7, serial, 0, interp::kServerStream));
      workload.push_back(-2 * std::log(1 - ws.random_f64()));
      server.push_back(-2 * std::log(1 - ss.random_f64()));
    }
    EXPECT_EQ(samples(r, "w"), workload);
    EXPECT_EQ(samples(r, "s"), server);
  }
}

// queue, busy and work of a first-come stage with one server: a job of 10 s
// starts at 4, another of 5 s arrives at 5 and waits. At 7 the first has 7
// left and the second counts whole; at 20 the stage is empty and its work is
// -0, a sum over no job.
TEST(Evaluation, StateFunctionsOfAFirstComeStage) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{3};
  std::size_t f = b.fifo("f"), wait = b.delay("wait");
  std::size_t q = b.observe("queue"), busy = b.observe("busy"), work = b.observe("work");
  auto on = [&](ir::CExpr w) { return run(ref(f), cost(stage_target(f), std::move(w))); };
  auto pause = [&](double w) { return run(ref(wait), cost(stage_target(wait), num(w))); };
  auto state = [&](ir::Fun fun) { return call(fun, {stage_arg(ref(f))}); };
  std::size_t first = b.block(), rest = b.block(), second = b.block(), third = b.block();
  auto serial_is = [&](double v) { return binary(ir::BinOp::Eq, attr(kSerial), num(v)); };
  b.in_server(branch(serial_is(0), first, rest));
  b.server(first, pause(4));
  b.server(first, on(num(10)));
  b.server(rest, branch(serial_is(1), second, third));
  b.server(second, pause(5));
  b.server(second, on(num(5)));
  b.server(third, pause(7));
  for (double later : {0.0, 13.0}) {
    if (later > 0) b.server(third, pause(later));
    b.server(third, observe(q, state(ir::Fun::Queue)));
    b.server(third, observe(busy, state(ir::Fun::Busy)));
    b.server(third, observe(work, state(ir::Fun::Work)));
  }
  auto r = sim::report_of(p);
  EXPECT_EQ(samples(r, "queue"), (std::vector<double>{2, 0}));
  EXPECT_EQ(samples(r, "busy"), (std::vector<double>{1, 0}));
  auto w = samples(r, "work");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], 12);
  EXPECT_TRUE(support::Same(w[1], -0.0));
}

// The estimators after three jobs of 2 s on one server (service starts 0,
// 2, 4; waits 0, 2, 4), read at 7: λ = 1/2, ρ capped at 0.99, the wait as
// weighted means with weight 0.01, and price from them.
TEST(Evaluation, Estimators) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{4};
  std::size_t f = b.fifo("f"), wait = b.delay("wait");
  std::size_t lambda = b.observe("lambda"), rho = b.observe("rho"), w = b.observe("wait"),
              price = b.observe("price");
  std::size_t job = b.block(), watch = b.block();
  b.in_server(branch(binary(ir::BinOp::Lt, attr(kSerial), num(3)), job, watch));
  b.server(job, run(ref(f), cost(stage_target(f), num(2))));
  auto est = [&](ir::Fun fun) { return call(fun, {stage_arg(ref(f))}); };
  auto price_of = [&](double a, double c) {
    return call(ir::Fun::Price, {stage_arg(ref(f)), arg(num(a)), arg(num(c))});
  };
  // Before any completion: no gap, so the price is its second argument.
  b.server(watch, observe(price, price_of(2, 3)));
  b.server(watch, run(ref(wait), cost(stage_target(wait), num(7))));
  b.server(watch, observe(lambda, est(ir::Fun::EstLambda)));
  b.server(watch, observe(rho, est(ir::Fun::EstRho)));
  b.server(watch, observe(w, est(ir::Fun::EstWait)));
  b.server(watch, observe(price, price_of(2, 3)));
  auto r = sim::report_of(p);
  double mean_wait = 0.01 * 4 + 0.99 * (0.01 * 2 + 0.99 * 0);
  EXPECT_EQ(samples(r, "lambda"), std::vector<double>{0.5});
  EXPECT_EQ(samples(r, "rho"), std::vector<double>{0.99});
  EXPECT_EQ(samples(r, "wait"), std::vector<double>{mean_wait});
  double a = 2, c = 3, l = 0.5, rh = 0.99, s = a + c;
  double t1 = ((s * s - a * a) * l) / ((1 - rh) + (1 - rh));
  double t2 = (c * (l * mean_wait)) / (1 - rh);
  EXPECT_EQ(samples(r, "price"), (std::vector<double>{3, (c + t1) + t2}));
}

// An aggregate reads the values kept for a claim at the end, from time 0 on,
// warm-up included: exactly 0 fails, anything else holds.
TEST(Evaluation, AggregatesReadKeptValues) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{1};
  p.warmup = 1;
  std::size_t o = b.observe("o"), wait = b.delay("wait");
  for (double x : {4.0, 1.0}) b.in_server(observe(o, num(x)));
  b.in_server(run(ref(wait), cost(stage_target(wait), num(2))));
  b.in_server(observe(o, num(7)));
  auto is = [&](ir::Agg a, double v) { return binary(ir::BinOp::Eq, agg(a, o), num(v)); };
  b.claim("total", ir::ClaimKind::AtEnd{}, is(ir::Agg::Total, 12));
  b.claim("count", ir::ClaimKind::AtEnd{}, is(ir::Agg::Count, 3));
  b.claim("largest", ir::ClaimKind::AtEnd{}, is(ir::Agg::Largest, 7));
  b.claim("smallest", ir::ClaimKind::AtEnd{}, is(ir::Agg::Smallest, 1));
  b.claim("wrong", ir::ClaimKind::AtEnd{}, is(ir::Agg::Total, 11));
  auto r = sim::report_of(p);
  ASSERT_EQ(r.claims.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(r.claims[i].result, report::ClaimResult::Holds) << r.claims[i].name;
  EXPECT_EQ(r.claims[4].result, report::ClaimResult::Fails);
  EXPECT_EQ(r.claims[4].first, p.horizon);
  EXPECT_EQ(r.observes[0].count, 1u);  // only 7 came after the warm-up
}

}  // namespace
