#include "frontend/node_pool.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "frontend/ast.h"
#include "frontend/ast_build.h"

namespace {

using namespace ast_build;

// Tree `k` of a forest: a few boxed nodes, told apart by their numbers.
ast::Expr tree(int k) {
  return add(at({1, 1, 1}, mul(num(k), var("x"))), neg(add(num(k + 1), at({2, 3, 4}, num(k + 2)))));
}

std::vector<ast::Expr> forest(int from, int count) {
  std::vector<ast::Expr> out;
  for (int k = from; k < from + count; ++k) out.push_back(tree(k));
  return out;
}

void expect_forest(const std::vector<ast::Expr>& trees, int from) {
  ASSERT_EQ(trees.size(), 3000u);
  for (int k = 0; k < 3000; ++k) ASSERT_EQ(trees[k], tree(from + k)) << k;
}

// Thousands of nodes, over many slabs, built by one thread and freed by
// another after the first has ended, whose slots then serve the second;
// trees built and copied meanwhile keep their values.
TEST(NodePool, TreesOutliveTheirThreadAndAreFreedByAnother) {
  std::vector<ast::Expr> built;
  std::thread([&] { built = forest(0, 3000); }).join();
  std::vector<ast::Expr> own = forest(10000, 3000);
  const std::vector<ast::Expr> copied = built;
  built.clear();
  std::vector<ast::Expr> again = forest(20000, 3000);
  expect_forest(copied, 0);
  expect_forest(own, 10000);
  expect_forest(again, 20000);
  std::thread([&] {
    own.clear();
    std::vector<ast::Expr> there = forest(30000, 3000);
    expect_forest(there, 30000);
  }).join();
  expect_forest(again, 20000);
}

// Threads that come and go, as a pool of workers made per sweep does, reuse
// the slabs of those that ended instead of making their own.
TEST(NodePool, EndedThreadsSlotsServeTheNext) {
  auto worker = [] {
    std::thread([] {
      std::vector<ast::Expr> trees = forest(40000, 3000);
      expect_forest(trees, 40000);
    }).join();
  };
  worker();
  const std::size_t made = node_pool::slabs_made();
  for (int k = 0; k < 5; ++k) worker();
  EXPECT_EQ(node_pool::slabs_made(), made);
}

}  // namespace
