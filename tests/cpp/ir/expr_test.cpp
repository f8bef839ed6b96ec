/*
 * Pins down how expression trees are searched, compared and classified. A predicate that answers
 * false sends find through the whole tree, so the order of its calls can be recorded and compared.
 * Equality is tested as structural with floating-point rules for numbers, and cost targets as
 * having a total order that joint relies on to sort. The last tests run the yes/no predicates,
 * some of which look up slot numbers in a Program, and check which preemption rules count as
 * last-in-first-out.
 */
#include "ir/expr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ir/predicate.h"
#include "ir/program.h"
#include "support/builder.h"

namespace {

using namespace build;
using ir::CExpr;
using ir::CtxVar;

// The kinds of the nodes find visits, in order, until the predicate holds.
std::vector<std::size_t> visit_order(const CExpr& e) {
  std::vector<std::size_t> kinds;
  ir::find(e, [&](const CExpr& n) {
    kinds.push_back(n.index());
    // Returning true would end the search at this node, so false is what makes the list complete.
    return false;
  });
  return kinds;
}

TEST(Find, PreOrderLeftToRight) {
  // cond(a, -b, c + d): the node, then test, then, else.
  CExpr e = cond(attr(1), neg(attr(2)), add(attr(3), attr(4)));
  std::vector<std::size_t> slots;
  ir::find(e, [&](const CExpr& n) {
    if (const auto* a = std::get_if<CExpr::Attr>(&n)) slots.push_back(a->slot);
    return false;
  });
  EXPECT_EQ(slots, (std::vector<std::size_t>{1, 2, 3, 4}));
  // These are variant indexes, so reordering the alternatives of CExpr changes them: 8 is the
  // conditional, 2 an attribute, 6 the negation, 7 the addition.
  EXPECT_EQ(visit_order(e), (std::vector<std::size_t>{8, 2, 6, 2, 7, 2, 2}));

  const CExpr* hit =
      ir::find(e, [](const CExpr& n) { return std::holds_alternative<CExpr::Attr>(n); });
  // An assertion that stops the test, because the next line dereferences the pointer.
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(*hit, attr(1));
}

TEST(Find, CallArgumentsAndCostTargets) {
  // used(kv[now]): the index expression of a pool argument is visited.
  CExpr indexed = call(ir::Fun::Used, {pool_arg(ref(0, 4, ctx(CtxVar::Now)))});
  EXPECT_EQ(visit_order(indexed), (std::vector<std::size_t>{5, 3}));
  // used(kv): nothing below the call.
  EXPECT_EQ(visit_order(call(ir::Fun::Used, {pool_arg(ref(0))})), (std::vector<std::size_t>{5}));
  // price(s[1], 2, 3): stage index, then the expression arguments.
  CExpr price = call(ir::Fun::Price, {stage_arg(ref(0, 2, num(1))), arg(num(2)), arg(attr(0))});
  EXPECT_EQ(visit_order(price), (std::vector<std::size_t>{5, 1, 1, 2}));
  // A cost's target is never searched, only its inner expression.
  EXPECT_EQ(visit_order(cost(pool_target(0), attr(3))), (std::vector<std::size_t>{0, 2}));
  // Samples: their parameters in order.
  EXPECT_EQ(visit_order(sample(ir::DistKind::Uniform, {num(1), ctx(CtxVar::Now)})),
            (std::vector<std::size_t>{4, 1, 3}));
}

TEST(Equality, StructuralAndIeee) {
  EXPECT_EQ(num(0), num(-0.0));
  EXPECT_NE(num(std::nan("")), num(std::nan("")));
  EXPECT_NE(num(1), attr(1));
  EXPECT_EQ(ref(1, 2), ref(1, 2));
  // An absent index and an index of zero are different references.
  EXPECT_NE(ref(1, 2), ref(1, 2, num(0)));
  EXPECT_EQ(ref(1, 2, num(0)), ref(1, 2, num(-0.0)));
  // The same reference inside differs once it is wrapped as a pool or as a stage.
  EXPECT_NE(ir::CArg(pool_arg(ref(0))), ir::CArg(stage_arg(ref(0))));
  EXPECT_EQ(cost(pool_target(0), num(1)), cost(pool_target(0), num(1)));
  EXPECT_NE(cost(pool_target(0), num(1)), cost(stage_target(0), num(1)));
  EXPECT_EQ(ir::ValueType(ir::ValueType::Cost{pool_target(1)}),
            ir::ValueType(ir::ValueType::Cost{pool_target(1)}));
  EXPECT_NE(ir::ValueType(ir::ValueType::Size{}), ir::ValueType(ir::ValueType::Value{}));
  // A NaN anywhere in a tree makes it unequal even to itself.
  CExpr nan_inside = add(attr(1), num(std::nan("")));
  // Equality therefore must not take a shortcut when both sides are the same object.
  EXPECT_NE(nan_inside, nan_inside);
}

TEST(CostTargets, OrderAndJoint) {
  using T = ir::CostTarget;
  T joint_ps = T::Joint{{pool_target(0), stage_target(0)}};
  // Joint before Pool before Stage; then base, then count; joints member by
  // member, a prefix first.
  EXPECT_LT(joint_ps, pool_target(0));
  EXPECT_LT(pool_target(9, 9), stage_target(0));
  // The base decides before the count: (1, 5) sorts below (2, 1) although 5 is greater than 1.
  EXPECT_LT(pool_target(1, 5), pool_target(2, 1));
  EXPECT_LT(pool_target(1, 1), pool_target(1, 2));
  EXPECT_LT(T(T::Joint{{pool_target(0)}}), joint_ps);
  // The first member decides before the length does, so a two-member joint sorts below a
  // one-member joint with a larger base.
  EXPECT_LT(joint_ps, T(T::Joint{{pool_target(1)}}));

  // joint sorts its members and drops duplicates: three go in, two come out, with the pool first.
  EXPECT_EQ(ir::joint({stage_target(2), pool_target(0, 3), stage_target(2)}),
            T(T::Joint{{pool_target(0, 3), stage_target(2)}}));
  // When one distinct member is left, the result is that member itself, not a joint of one.
  EXPECT_EQ(ir::joint({pool_target(1), pool_target(1)}), pool_target(1));
  EXPECT_EQ(ir::joint({stage_target(4)}), stage_target(4));
  EXPECT_EQ(ir::joint({stage_target(1), stage_target(0), stage_target(0, 2)}),
            T(T::Joint{{stage_target(0), stage_target(0, 2), stage_target(1)}}));
  // Joint members are kept whole, sorted first.
  EXPECT_EQ(ir::joint({pool_target(0), joint_ps}), T(T::Joint{{joint_ps, pool_target(0)}}));
}

TEST(Predicates, Table) {
  Builder b;
  const ir::Program& p = b.program();
  struct Case {
    CExpr e;
    bool draws, moves, clock, pure;
  };
  // The four answers are independent. A register moves and yet is pure, while the Input context
  // neither moves nor is pure. A Det sample counts as a draw although its parameter is a constant.
  // The cost row shows that the search enters the inner expression, where it finds the clock.
  const Case cases[] = {
      {num(1), false, false, false, true},
      {sample(ir::DistKind::Exp, {num(1)}), true, true, false, true},
      {add(num(1), sample(ir::DistKind::Det, {num(2)})), true, true, false, true},
      {reg(0), false, true, false, true},
      {agg(ir::Agg::Total, 0), false, false, false, true},
      {ctx(CtxVar::Now), false, true, true, false},
      {ctx(CtxVar::Input), false, false, false, false},
      {ctx(CtxVar::Output), false, false, false, false},
      {ctx(CtxVar::Known), false, false, false, false},
      {ctx(CtxVar::Hit), false, true, false, false},
      {attr(kNew), false, false, false, false},
      {call(ir::Fun::Work, {stage_arg(ref(0))}), false, true, true, false},
      {call(ir::Fun::Queue, {stage_arg(ref(0))}), false, true, false, false},
      {call(ir::Fun::Min, {arg(num(1)), arg(num(2))}), false, false, false, true},
      {call(ir::Fun::Max, {arg(num(1)), arg(attr(0))}), false, false, false, false},
      {cost(stage_target(0), ctx(CtxVar::Now)), false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(p.show_expr(c.e));
    EXPECT_EQ(ir::draws(c.e), c.draws);
    EXPECT_EQ(ir::moves(c.e), c.moves);
    EXPECT_EQ(ir::reads_clock(c.e), c.clock);
    EXPECT_EQ(ir::arrival_expr_is_pure(c.e), c.pure);
  }
}

TEST(Predicates, Reads) {
  Builder b;
  ir::Program& p = b.program();
  EXPECT_TRUE(ir::reads_attr(add(num(1), attr(4)), 4));
  EXPECT_FALSE(ir::reads_attr(add(num(1), attr(4)), 5));
  EXPECT_TRUE(ir::reads_cached_or_computed(attr(kCached), p));
  EXPECT_TRUE(ir::reads_cached_or_computed(neg(attr(kComputed)), p));
  EXPECT_FALSE(ir::reads_cached_or_computed(attr(kNew), p));
  // Through the program's slot fields, not fixed numbers.
  p.slot_computed = kNew;
  // Same expression as in the false case above; only the slot field has changed, so the answer
  // flips.
  EXPECT_TRUE(ir::reads_cached_or_computed(attr(kNew), p));
  EXPECT_FALSE(ir::reads_cached_or_computed(attr(kComputed), p));
  EXPECT_TRUE(ir::reads_hit_or_loaded(ctx(CtxVar::Hit)));
  EXPECT_TRUE(ir::reads_hit_or_loaded(add(num(1), ctx(CtxVar::Loaded))));
  EXPECT_FALSE(ir::reads_hit_or_loaded(ctx(CtxVar::Known)));
  EXPECT_TRUE(ir::reads_loaded(ctx(CtxVar::Loaded)));
  // Narrower than reads_hit_or_loaded, which accepts both variables.
  EXPECT_FALSE(ir::reads_loaded(ctx(CtxVar::Hit)));
}

TEST(Declarations, StageWordAndLifo) {
  EXPECT_EQ(ir::word(ir::CStageKind::Fifo{2}), "fifo");
  EXPECT_EQ(ir::word(ir::CStageKind::Ps{ctx(CtxVar::N)}), "delay");
  // The word depends on the exact shape: N alone gives "delay", while N + 0 is not simplified
  // first and gives "ps".
  EXPECT_EQ(ir::word(ir::CStageKind::Ps{add(ctx(CtxVar::N), num(0))}), "ps");
  EXPECT_EQ(ir::word(ir::CStageKind::Ps{num(4)}), "ps");
  EXPECT_EQ(ir::word(build::step()), "step");

  ir::Preempt lifo = ir::lifo();
  const auto& by = std::get<ir::Preempt::By>(lifo);
  ASSERT_EQ(by.keys.size(), 1u);
  EXPECT_EQ(by.keys[0], neg(ctx(CtxVar::Admission)));
  EXPECT_FALSE(by.tail);
  EXPECT_TRUE(ir::is_lifo(lifo));
  // A rule built by hand counts as well, since the test is on content. The sign of the key, the
  // tail flag and the kind of rule all matter, as the refused cases below show.
  EXPECT_TRUE(ir::is_lifo(ir::Preempt::By{{neg(ctx(CtxVar::Admission))}, false}));
  EXPECT_FALSE(ir::is_lifo(ir::Preempt::By{{neg(ctx(CtxVar::Admission))}, true}));
  EXPECT_FALSE(ir::is_lifo(ir::Preempt::By{{ctx(CtxVar::Admission)}, false}));
  EXPECT_FALSE(ir::is_lifo(ir::Preempt::Leases{{neg(ctx(CtxVar::Admission))}, {}, {}}));
  EXPECT_FALSE(ir::is_lifo(ir::Preempt::None{}));
}

}  // namespace
