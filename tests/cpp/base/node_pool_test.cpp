#include "base/node_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "frontend/ast.h"
#include "frontend/ast_build.h"
#include "ir/expr.h"
#include "support/builder.h"

namespace {

// Tree `k` of a forest: a few boxed nodes, told apart by their numbers. The
// syntax tree's nodes and the IR's share the pool.
ast::Expr tree(int k, ast::Expr*) {
  using namespace ast_build;
  return add(at({1, 1, 1}, mul(num(k), var("x"))), neg(add(num(k + 1), at({2, 3, 4}, num(k + 2)))));
}
ir::CExpr tree(int k, ir::CExpr*) {
  using namespace build;
  return add(mul(num(k), attr(1)), neg(cond(num(k + 1), num(k + 2), div(attr(2), num(k + 3)))));
}

template <class Node>
std::vector<Node> forest(int from, int count) {
  std::vector<Node> out;
  for (int k = from; k < from + count; ++k) out.push_back(tree(k, static_cast<Node*>(nullptr)));
  return out;
}

template <class Node>
void expect_forest(const std::vector<Node>& trees, int from) {
  ASSERT_EQ(trees.size(), 3000u);
  for (int k = 0; k < 3000; ++k) ASSERT_EQ(trees[k], tree(from + k, static_cast<Node*>(nullptr))) << k;
}

template <class Node>
class NodePool : public testing::Test {};
using Nodes = testing::Types<ast::Expr, ir::CExpr>;
TYPED_TEST_SUITE(NodePool, Nodes);

// Thousands of nodes, over many slabs, built by one thread and freed by
// another after the first has ended, whose slots then serve the second;
// trees built and copied meanwhile keep their values.
TYPED_TEST(NodePool, TreesOutliveTheirThreadAndAreFreedByAnother) {
  std::vector<TypeParam> built;
  std::thread([&] { built = forest<TypeParam>(0, 3000); }).join();
  std::vector<TypeParam> own = forest<TypeParam>(10000, 3000);
  const std::vector<TypeParam> copied = built;
  built.clear();
  std::vector<TypeParam> again = forest<TypeParam>(20000, 3000);
  expect_forest(copied, 0);
  expect_forest(own, 10000);
  expect_forest(again, 20000);
  std::thread([&] {
    own.clear();
    std::vector<TypeParam> there = forest<TypeParam>(30000, 3000);
    expect_forest(there, 30000);
  }).join();
  expect_forest(again, 20000);
}

// Threads that come and go, as a pool of workers made per sweep does, reuse
// the slabs of those that ended instead of making their own.
TYPED_TEST(NodePool, EndedThreadsSlotsServeTheNext) {
  auto worker = [] {
    std::thread([] {
      std::vector<TypeParam> trees = forest<TypeParam>(40000, 3000);
      expect_forest(trees, 40000);
    }).join();
  };
  worker();
  const std::size_t made = node_pool::slabs_made();
  for (int k = 0; k < 5; ++k) worker();
  EXPECT_EQ(node_pool::slabs_made(), made);
}

using node_pool::Arena;

// Slots of one size in `arena`, `count` of them, taken one after the other.
std::vector<void*> take_slots(std::size_t count, Arena arena = Arena::syntax) {
  std::vector<void*> slots;
  for (std::size_t k = 0; k < count; ++k) slots.push_back(node_pool::take(node_pool::kSlot, arena));
  return slots;
}

// `slots` given back to `arena`, in a shuffled order.
void give_shuffled(std::vector<void*> slots, unsigned seed, Arena arena = Arena::syntax) {
  std::shuffle(slots.begin(), slots.end(), std::mt19937(seed));
  for (void* slot : slots) node_pool::give(slot, node_pool::kSlot, arena);
}

// A thread that has every slot the pool can give it in `arena` (the spare
// ones and whole slabs of ended threads' included) and then 3000 more, its
// own, and has freed them all.
void take_all_then_give_back(Arena arena = Arena::syntax) {
  const std::size_t made = node_pool::slabs_made();
  std::vector<void*> slots;
  while (node_pool::slabs_made() == made) slots.push_back(node_pool::take(node_pool::kSlot, arena));
  for (void* slot : take_slots(3000, arena)) slots.push_back(slot);
  give_shuffled(std::move(slots), 1, arena);
}

// The order of slots is the slabs': where nodes are the general allocator's
// there is none to test, and taking slots until a slab is made never ends.
class NodePoolOrder : public testing::Test {
 protected:
  void SetUp() override {
    if (!node_pool::kPooled) GTEST_SKIP() << "nodes are not pooled under AddressSanitizer";
  }
};

// Once every node of a thread's is freed, whatever the order, its next
// nodes are laid out as the first were, not in the order the last were
// freed, scattered over the slabs; so too for a syntax tree freed while the
// program made from it lives on.
TEST_F(NodePoolOrder, AThreadWithNoNodeLeftTakesItsSlotsInTheirFirstOrder) {
  std::thread([] {
    take_all_then_give_back();
    const std::vector<void*> first = take_slots(3000);
    give_shuffled(first, 2);
    const std::vector<void*> again = take_slots(3000);
    EXPECT_EQ(again, first);
    give_shuffled(again, 3);
  }).join();
}
TEST_F(NodePoolOrder, ATreeFreedWhileAProgramLivesIsLaidOutAgainInOrder) {
  std::thread([] {
    take_all_then_give_back();
    const std::vector<void*> tree = take_slots(3000);
    const std::vector<void*> program = take_slots(2000, Arena::ir);
    give_shuffled(tree, 2);
    const std::vector<void*> next_tree = take_slots(3000);
    EXPECT_EQ(next_tree, tree);
    give_shuffled(next_tree, 3);
    give_shuffled(program, 4, Arena::ir);
  }).join();
}

// Slots a thread's nodes had, freed and taken again by another thread, are
// not carved again by the first while it holds none of the rest.
TEST_F(NodePoolOrder, SlotsTakenElsewhereAreNotTakenAgain) {
  std::thread([] {
    take_all_then_give_back();
    std::vector<void*> first = take_slots(3000);
    const std::vector<void*> theirs(first.begin(), first.begin() + 1500);
    std::vector<void*> held;
    std::thread([&] {
      give_shuffled(theirs, 4);
      held = take_slots(1500);
    }).join();
    give_shuffled(std::vector<void*>(first.begin() + 1500, first.end()), 5);
    const std::vector<void*> again = take_slots(3000);
    std::set<void*> out(held.begin(), held.end());
    EXPECT_EQ(out.size(), 1500u);
    for (void* slot : again) EXPECT_TRUE(out.insert(slot).second) << slot;
    give_shuffled(again, 6);
    give_shuffled(held, 7);
  }).join();
}

}  // namespace
