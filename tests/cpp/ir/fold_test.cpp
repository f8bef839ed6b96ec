/*
 * Checks folding of expressions to a number and the message for amounts that cannot be used.
 * constant yields a value or nothing, and amount yields a message or nothing, so an empty result
 * means "not constant" in the first and "no complaint" in the second.
 */
#include "ir/fold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "support/builder.h"
#include "support/expect.h"

namespace {

using support::Same;

using namespace build;
using ir::BinOp;
using ir::CtxVar;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(Constant, Table) {
  Builder b;
  const ir::Program& p = b.program();
  struct Case {
    ir::CExpr e;
    std::optional<double> want;
  };
  // NaN counts as true in And, Or and a condition, whereas -0.0 counts as false. Ordered
  // comparisons and Eq with NaN give 0, and Ne gives 1. A NaN result, as from 0/0 or the root of
  // -4, is still a constant and not an empty result. Not stays unfolded even on a number, and so
  // does Min with a single argument.
  const Case cases[] = {
      {num(2.5), 2.5},
      {inf(), kInf},
      {cost(pool_target(0), num(4)), 4},
      {neg(num(0)), -0.0},
      {neg(num(3)), -3},
      {unary(ir::UnOp::Not, num(0)), std::nullopt},
      {unary(ir::UnOp::Not, num(1)), std::nullopt},
      {div(num(1), num(0)), kInf},
      {div(num(-1), num(0)), -kInf},
      {div(num(0), num(0)), kNaN},
      {binary(BinOp::Pow, num(2), num(10)), 1024},
      {binary(BinOp::Pow, num(0), num(0)), 1},
      {sub(num(1), num(1)), 0.0},
      {binary(BinOp::Lt, num(0), num(kNaN)), 0},
      {binary(BinOp::Ge, num(kNaN), num(kNaN)), 0},
      {binary(BinOp::Eq, num(kNaN), num(kNaN)), 0},
      {binary(BinOp::Ne, num(kNaN), num(kNaN)), 1},
      {binary(BinOp::Eq, num(0), num(-0.0)), 1},
      {binary(BinOp::Le, num(2), num(2)), 1},
      {binary(BinOp::And, num(kNaN), num(2)), 1},
      {binary(BinOp::And, num(1), num(-0.0)), 0},
      {binary(BinOp::Or, num(0), num(kNaN)), 1},
      {binary(BinOp::Or, num(0), num(-0.0)), 0},
      {add(num(1), attr(kNew)), std::nullopt},
      {add(ctx(CtxVar::Now), num(1)), std::nullopt},
      // Only the chosen branch must be constant.
      {cond(num(0), ctx(CtxVar::Now), num(5)), 5},
      {cond(num(-0.0), ctx(CtxVar::Now), num(5)), 5},
      {cond(num(kNaN), num(7), ctx(CtxVar::Now)), 7},
      {cond(num(2), num(7), ctx(CtxVar::Now)), 7},
      {cond(num(1), ctx(CtxVar::Now), num(5)), std::nullopt},
      {cond(attr(kNew), num(1), num(1)), std::nullopt},
      {call(ir::Fun::Min, {arg(num(kNaN)), arg(num(3))}), 3},
      {call(ir::Fun::Max, {arg(num(1)), arg(add(num(1), num(2)))}), 3},
      {call(ir::Fun::Min, {arg(num(3))}), std::nullopt},
      {call(ir::Fun::Sqrt, {arg(num(-4))}), kNaN},
      {call(ir::Fun::Used, {arg(num(1))}), std::nullopt},
      {call(ir::Fun::Used, {pool_arg(ref(0))}), std::nullopt},
      {attr(kNew), std::nullopt},
      {ctx(CtxVar::Now), std::nullopt},
      {sample(ir::DistKind::Det, {num(1)}), std::nullopt},
      {agg(ir::Agg::Count, 0), std::nullopt},
      {reg(0), std::nullopt},
  };
  // Plain equality would fail on the rows that expect NaN, hence the helper.
  for (const Case& c : cases) EXPECT_TRUE(Same(ir::constant(c.e), c.want)) << p.show_expr(c.e);
}

TEST(Constant, Amount) {
  const std::string tail = ": an amount of units, tokens or seconds is a number, and not negative";
  EXPECT_EQ(ir::amount(num(-2), "grow kv"), "`grow kv (-2)`" + tail);
  EXPECT_EQ(ir::amount(num(kNaN), "hold kv"), "`hold kv (NaN)`" + tail);
  // The amount is folded before it is judged, so the message shows -inf and not a negation.
  EXPECT_EQ(ir::amount(neg(inf()), "load kv"), "`load kv (-inf)`" + tail);
  // Small numbers are printed in plain decimals, without an exponent.
  EXPECT_EQ(ir::amount(num(-1e-7), "x"), "`x (-0.0000001)`" + tail);
  // Negative zero passes because it does not compare below zero.
  EXPECT_EQ(ir::amount(num(-0.0), "grow kv"), std::nullopt);
  EXPECT_EQ(ir::amount(num(0), "grow kv"), std::nullopt);
  EXPECT_EQ(ir::amount(inf(), "grow kv"), std::nullopt);
  // An expression that is not constant draws no message, as its sign is not known here.
  EXPECT_EQ(ir::amount(neg(attr(kNew)), "grow kv"), std::nullopt);
}

}  // namespace
