/*
 * Compares the text printed for expressions, references, guards, cost targets and numbers with
 * literal strings, mostly through tables of cases. The fixture's builder hands out slots for named
 * attributes, pools, stages and the like; expressions carry only those slots, and the program
 * turns them back into names when printing. A slot with no name behind it prints as "?" instead of
 * failing. The number and spelling tests need no program and call the free functions directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ir/number.h"
#include "ir/program.h"
#include "ir/spelling.h"
#include "support/builder.h"

namespace {

using namespace build;
using ir::BinOp;
using ir::CExpr;
using ir::CtxVar;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Builds a Pow node and computes nothing. Being declared in this namespace, it is what the
// unqualified calls below find, ahead of the numeric pow from <cmath>.
CExpr pow(CExpr l, CExpr r) { return binary(BinOp::Pow, std::move(l), std::move(r)); }

// A program with attributes a, b, c, x, pools kv and a three-member array
// shard, stages gpu and link, an observation and a register.
struct Printing : ::testing::Test {
  // Members initialise in declaration order, so the builder must stay first: the slots below are
  // drawn from it, and A, B, C and X are made from those slots.
  Builder b;
  std::size_t a = b.attr("a"), bb = b.attr("b"), c = b.attr("c"), x = b.attr("x");
  std::size_t kv = b.pool("kv", 100);
  // The result is the slot of the first member; the others follow it, so shard + 2 is the last of
  // the three.
  std::size_t shard = b.pool_array("shard", 3, 10);
  std::size_t gpu = b.engine("gpu");
  std::size_t link = b.fifo("link");
  std::size_t lat = b.observe("lat");
  std::size_t credit = b.reg("credit", gpu, 0);
  const ir::Program& p = b.program();
  CExpr A = attr(a), B = attr(bb), C = attr(c), X = attr(x);
};

// Parentheses come from the shape of the tree: they appear where the text would otherwise group
// differently. Subtraction and division group to the left, so a - (b - c) needs them and a - b - c
// does not, while ^ groups to the right. Unary minus binds looser than ^, hence -a ^ 2 for the
// negated power and (-a) ^ 2 for the power of a negation.
TEST_F(Printing, Parentheses) {
  struct Case {
    CExpr e;
    const char* want;
  };
  // A negative constant is not printed like a negation node: it is wrapped after * and ^ and under
  // a unary minus, but not after a binary minus, giving x * (-2) yet x - -2. The two infinities
  // show the same split: neg(inf()) stays bare, num(-kInf) is wrapped. Negative zero prints as 0
  // and so needs no wrapping. Comparisons share one level and group left, so only a comparison on
  // the right of == is wrapped.
  const Case cases[] = {
      {sub(A, sub(B, C)), "a - (b - c)"},
      {sub(sub(A, B), C), "a - b - c"},
      {div(A, mul(B, C)), "a / (b * c)"},
      {div(mul(A, B), C), "a * b / c"},
      {mul(add(A, B), C), "(a + b) * c"},
      {add(A, mul(B, C)), "a + b * c"},
      {pow(A, pow(B, C)), "a ^ b ^ c"},
      {pow(pow(A, B), C), "(a ^ b) ^ c"},
      {neg(pow(A, num(2))), "-a ^ 2"},
      {pow(neg(A), num(2)), "(-a) ^ 2"},
      {pow(A, neg(B)), "a ^ -b"},
      {pow(num(-2), num(2)), "(-2) ^ 2"},
      {pow(num(2), num(-2)), "2 ^ (-2)"},
      {mul(X, num(-2)), "x * (-2)"},
      {sub(X, num(-2)), "x - -2"},
      {mul(X, num(-0.0)), "x * 0"},
      {mul(X, num(kNaN)), "x * nan"},
      {mul(X, neg(inf())), "x * -inf"},
      {mul(X, num(-kInf)), "x * (-inf)"},
      {neg(neg(A)), "--a"},
      {neg(unary(ir::UnOp::Not, A)), "-!a"},
      {neg(add(A, B)), "-(a + b)"},
      {neg(num(-2)), "-(-2)"},
      {neg(mul(A, B)), "-(a * b)"},
      {mul(neg(A), B), "-a * b"},
      {binary(BinOp::Or, binary(BinOp::And, A, B), C), "a && b || c"},
      {binary(BinOp::And, binary(BinOp::Or, A, B), C), "(a || b) && c"},
      {binary(BinOp::Lt, add(A, num(1)), B), "a + 1 < b"},
      {binary(BinOp::Eq, binary(BinOp::Lt, A, B), num(1)), "a < b == 1"},
      {binary(BinOp::Eq, num(1), binary(BinOp::Lt, A, B)), "1 == (a < b)"},
      {call(ir::Fun::Max, {arg(cond(A, B, C)), arg(num(1))}), "max(a ? b : c, 1)"},
      {add(cond(A, B, C), num(1)), "(a ? b : c) + 1"},
      {cond(cond(A, B, C), num(1), num(2)), "(a ? b : c) ? 1 : 2"},
      {cond(A, cond(B, num(1), num(2)), num(3)), "a ? b ? 1 : 2 : 3"},
      {cond(binary(BinOp::Or, A, B), num(1), num(2)), "a || b ? 1 : 2"},
      {neg(cond(A, B, C)), "-(a ? b : c)"},
  };
  for (const Case& k : cases) EXPECT_EQ(p.show_expr(k.e), k.want);
}

TEST_F(Printing, Leaves) {
  struct Case {
    CExpr e;
    const char* want;
  };
  // Constants inside expressions print in rounded form, so 0.1 + 0.2 shows as 0.3. Arguments are
  // separated by commas, which is why a + 1 stays bare within a call. A distribution with no
  // parameters still prints, with empty brackets. The joint cost lists its pool before its stage
  // although the stage was given first.
  const Case cases[] = {
      {num(0.1 + 0.2), "0.3"},
      {attr(99), "?"},
      {ctx(CtxVar::Queued), "waiting"},
      {ctx(CtxVar::Requeued), "request.preempted"},
      {sample(ir::DistKind::Exp, {num(2)}), "~exp(2)"},
      {sample(ir::DistKind::Uniform, {num(1), add(A, num(1))}), "~uniform(1, a + 1)"},
      {sample(ir::DistKind::Det, {}), "~det()"},
      {call(ir::Fun::Used, {pool_arg(ref(kv))}), "used(kv)"},
      {call(ir::Fun::Queue, {stage_arg(ref(gpu, 1, A))}), "queue(gpu[a])"},
      {call(ir::Fun::Price, {stage_arg(ref(link)), arg(num(1)), arg(neg(B))}),
       "price(link, 1, -b)"},
      {call(ir::Fun::BudgetLeft, {}), "budget_left()"},
      {agg(ir::Agg::PrefixTotal, lat), "prefix_total(lat)"},
      {agg(ir::Agg::Count, 7), "count(?)"},
      {reg(credit), "credit"},
      {reg(3), "?"},
      {cost(pool_target(kv), A), "cost(kv, a)"},
      {cost(ir::joint({stage_target(gpu), pool_target(kv)}), add(A, num(1))),
       "cost(kv, gpu, a + 1)"},
      {cost(stage_target(50), A), "cost(?, a)"},
      {mul(num(2), cost(pool_target(kv), A)), "2 * cost(kv, a)"},
  };
  for (const Case& k : cases) EXPECT_EQ(p.show_expr(k.e), k.want);
}

TEST_F(Printing, NamingFunction) {
  CExpr e = add(ctx(CtxVar::Nres), mul(ctx(CtxVar::Queued), ctx(CtxVar::Ntok)));
  std::string out = "cap ";
  // write_expr appends, so the "cap " already in the string survives; the later calls need the
  // string cleared first. The 0 is the binding strength demanded by the surroundings, low enough
  // to leave the sum bare.
  p.write_expr(out, e, 0, ir::tokens_cap_name);
  EXPECT_EQ(out, "cap running.count + waiting * tokens");
  out.clear();
  // A demanded strength of 5 is more than + offers, so the whole sum is wrapped, while the product
  // inside it is not. The other naming function turns running.count into residents.
  p.write_expr(out, e, 5, ir::name);
  EXPECT_EQ(out, "(residents + waiting * tokens)");
  // Index expressions of references always use the plain spelling.
  out.clear();
  p.write_expr(out, call(ir::Fun::Used, {pool_arg(ref(shard, 3, ctx(CtxVar::Nres)))}), 0,
               ir::tokens_cap_name);
  EXPECT_EQ(out, "used(shard[residents])");
}

TEST_F(Printing, References) {
  EXPECT_EQ(p.show_pool_ref(ref(kv)), "kv");
  EXPECT_EQ(p.show_pool_ref(ref(shard, 3, A)), "shard[a]");
  // A member is named by its array; the member number is never printed.
  EXPECT_EQ(p.show_pool_ref(ref(shard + 2)), "shard");
  // The brackets of an index already delimit it, so the sum stays bare; the conditional is wrapped
  // because it is an operand of that sum.
  EXPECT_EQ(p.show_pool_ref(ref(shard, 3, add(num(1), cond(A, B, C)))), "shard[1 + (a ? b : c)]");
  EXPECT_EQ(p.show_pool_ref(ref(40)), "?");
  // An unknown base does not suppress the index, which is still printed after the "?".
  EXPECT_EQ(p.show_pool_ref(ref(40, 1, num(2))), "?[2]");
  EXPECT_EQ(p.show_stage_ref(ref(link)), "link");
  EXPECT_EQ(p.show_stage_ref(ref(gpu, 1, num(0))), "gpu[0]");
  // The fixture has two stages, in slots 0 and 1, so 2 is the first slot past the end.
  EXPECT_EQ(p.show_stage_ref(ref(2)), "?");
  EXPECT_EQ(p.show_stage_ref(ref(2, 1, A)), "?[a]");
}

TEST_F(Printing, GuardsAndCostTargets) {
  // The "w.p." form is for a Bernoulli sample with exactly one parameter, which may be any
  // expression. With two parameters, or with another distribution, the guard prints as an ordinary
  // expression.
  EXPECT_EQ(p.show_guard(sample(ir::DistKind::Bernoulli, {num(0.25)})), "w.p. 0.25");
  EXPECT_EQ(p.show_guard(sample(ir::DistKind::Bernoulli, {div(A, num(4))})), "w.p. a / 4");
  EXPECT_EQ(p.show_guard(sample(ir::DistKind::Bernoulli, {num(0.25), num(1)})),
            "~bernoulli(0.25, 1)");
  EXPECT_EQ(p.show_guard(sample(ir::DistKind::Det, {num(1)})), "~det(1)");
  EXPECT_EQ(p.show_guard(binary(BinOp::Lt, A, num(1))), "a < 1");

  EXPECT_EQ(p.show_cost_target(pool_target(kv)), "kv");
  EXPECT_EQ(p.show_cost_target(stage_target(link)), "link");
  // Given as link, shard, gpu, the joint target prints the pool first and then the stages in slot
  // order, so the text does not depend on how the parts were listed.
  EXPECT_EQ(p.show_cost_target(ir::joint({stage_target(link), pool_target(shard, 3),
                                          stage_target(gpu)})),
            "shard, gpu, link");
  // Built directly, without ir::joint. Slot 9 is past the end for pools and stages alike, and the
  // two unknown parts still print separately.
  EXPECT_EQ(p.show_cost_target(ir::CostTarget::Joint{{pool_target(9), stage_target(9)}}), "?, ?");
}

// Finite values get the fewest digits that read back as the same double, except that negative zero
// loses its sign.
TEST(Numbers, ShowNumExact) {
  struct Case {
    double v;
    const char* want;
  };
  // The choice between plain and exponent form goes by length, and a tie goes to plain: 0.001 is
  // longer than 1e-3, but 0.01 is as long as 1e-2 and 0.0015 as long as 1.5e-3, so both stay
  // plain. Likewise 1e15 is short, while 1e15 + 1 would need all its digits anyway. Doubles near
  // 12345678901234567 lie 2 apart, so that literal is stored, and printed, ending in 8.
  const Case cases[] = {
      {3, "3"},
      {-0.0, "0"},
      {0, "0"},
      {-7, "-7"},
      {999999999999999, "999999999999999"},
      {-999999999999999, "-999999999999999"},
      {1e15, "1e15"},
      {-1e15, "-1e15"},
      {1e15 + 1, "1000000000000001"},
      {1234567890123456, "1234567890123456"},
      {12345678901234567.0, "12345678901234568"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {0.001, "1e-3"},
      {-0.001, "-1e-3"},
      {0.01, "0.01"},
      {0.0015, "0.0015"},
      {0.00015, "1.5e-4"},
      {2.5e-7, "2.5e-7"},
      {123456.789, "123456.789"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {kNaN, "nan"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(ir::show_num_exact(c.v), c.want) << c.want;
}

// Fractions are rounded to 12 significant digits, which hides noise such as that in 0.7 * 3. Whole
// numbers keep all their digits, as 1234567890123456 shows.
TEST(Numbers, ShowNum) {
  struct Case {
    double v;
    const char* want;
  };
  // 2.9999999999999996 would round to 3 and pass for a whole number, so it is printed exactly
  // instead. The case of 3 * 2^-18 = 1.1444091796875e-5 is no tie: the digits 75 after the twelfth
  // are above half, so the final 8 goes up to 9.
  const Case cases[] = {
      {0.1 + 0.2, "0.3"},
      {-(0.1 + 0.2), "-0.3"},
      {0.7 * 3, "2.1"},
      {2.9999999999999996, "2.9999999999999996"},
      {0.9999999999999999, "0.9999999999999999"},
      {1.0 / 3, "0.333333333333"},
      // 2^-18 = 3.814697265625e-6 lies exactly halfway at 12 digits: ties
      // go to the even digit.
      {std::ldexp(1.0, -18), "3.81469726562e-6"},
      {std::ldexp(3.0, -18), "1.14440917969e-5"},
      {0.001, "1e-3"},
      {3, "3"},
      {-0.0, "0"},
      {1e20, "1e20"},
      {1234567890123456, "1234567890123456"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNaN, "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(ir::show_num(c.v), c.want) << c.want;
}

TEST(Spellings, EngineContextTable) {
  std::vector<std::string> rows;
  // Each row is flattened to its plain name, its engine name and its bracketed clauses. The
  // comparison covers order too, so moving a row or a clause fails the test.
  for (const ir::EngineSpelling& r : ir::engine_spellings()) {
    std::string row = std::string(r.plain) + " " + std::string(r.engine) + ":";
    for (std::string_view c : r.clauses) row += " [" + std::string(c) + "]";
    rows.push_back(row);
  }
  // The clause list shared by the four plain resident counts and waiting.count. A plain name alone
  // does not pick a row: decoders is running.decoding in these clauses but batch.decoding in
  // [worker].
  const std::string running = ": [tokens cap] [each at most] [only] [by] [scheduler]";
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "residents running.count" + running,
                      "decoders running.decoding" + running,
                      "kv_decode running.kv_decode" + running,
                      "kv_prefill running.kv_prefill" + running,
                      "preempted running.preempted: [scheduler]",
                      "waiting.count waiting.count" + running,
                      "admitted waiting.admitted: [scheduler]",
                      "tokens batch.tokens: [scheduler] [worker]",
                      "prefilled batch.prefilled: [scheduler] [worker]",
                      "decoders batch.decoding: [worker]",
                      "kv_decode batch.kv_decode: [worker]",
                      "kv_prefill batch.kv_prefill: [worker]",
                      "attention batch.attention: [worker]",
                      "request.input request.input: [taking] [cache]",
                      "request.output request.output: [taking] [cache]",
                      "request.known request.known: [taking] [cache]",
                      "request.hit request.hit: [taking]",
                      "request.finished request.finished: [cache]",
                      "request.loaded request.loaded: [taking]",
                      "request.preempted request.preempted: [taking]",
                  }));
}

TEST(Spellings, TokensCapName) {
  struct Case {
    CtxVar v;
    const char* want;
  };
  // Only the four running counts gain a prefix here. Ntok stays tokens, not the batch.tokens of
  // the table above, and Queued stays waiting, without .count.
  const Case cases[] = {
      {CtxVar::Nres, "running.count"},   {CtxVar::Ndec, "running.decoding"},
      {CtxVar::Kvb, "running.kv_decode"}, {CtxVar::Kvp, "running.kv_prefill"},
      {CtxVar::Queued, "waiting"},        {CtxVar::Now, "now"},
      {CtxVar::Ntok, "tokens"},           {CtxVar::Npre, "prefilled"},
      {CtxVar::Attn, "attention"},        {CtxVar::Preempted, "preempted"},
      {CtxVar::Admitted, "admitted"},     {CtxVar::Input, "request.input"},
  };
  for (const Case& c : cases) EXPECT_EQ(ir::tokens_cap_name(c.v), c.want) << c.want;
}

}  // namespace
