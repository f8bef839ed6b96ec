/*
 * Checks that the IR's expressions, statements and scheduler bodies behave as plain values.
 * Programs and statements are copied and the copy is then edited deep inside, so any node shared
 * with the source shows up as a change in the source. The last test flattens a nested body and
 * compares the visiting order. The tests share no state; each one builds its own values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ir/program.h"
#include "support/builder.h"

namespace {

using build::attr;
using build::num;
using ir::CExpr;

TEST(Model, NumbersCompareAsIeeeDoubles) {
  EXPECT_EQ(num(0.0), num(-0.0));
  EXPECT_NE(num(std::nan("")), num(std::nan("")));
  // Trees compare by content: two built separately are equal, and one differing slot or operator
  // is enough to make them unequal.
  CExpr sum = CExpr::Binary{ir::BinOp::Add, num(1), attr(2)};
  EXPECT_EQ(sum, (CExpr::Binary{ir::BinOp::Add, num(1), attr(2)}));
  EXPECT_NE(sum, (CExpr::Binary{ir::BinOp::Add, num(1), attr(3)}));
  EXPECT_NE(sum, (CExpr::Binary{ir::BinOp::Sub, num(1), attr(2)}));
}

TEST(Model, ProgramCopiesDeeply) {
  ir::Program p;
  p.version = ir::IR_VERSION;
  p.blocks.push_back({ir::CStmt::Set{0, CExpr{CExpr::Unary{ir::UnOp::Neg, attr(1)}}}});
  ir::Program q = p;
  EXPECT_EQ(p, q);
  // Edits a node two levels down, in place. If the copy shared that operand with p, both would
  // change together and still compare equal.
  auto& set = std::get<ir::CStmt::Set>(q.blocks[0][0]);
  *std::get<CExpr::Unary>(set.value).operand = num(7);
  EXPECT_NE(p, q);
  // The operand in p is still the attr(1) put there, so 2 is the position of Attr among the
  // expression alternatives. Inserting an alternative ahead of it shifts this number.
  EXPECT_EQ(std::get<CExpr::Unary>(std::get<ir::CStmt::Set>(p.blocks[0][0]).value).operand->index(),
            2u);
}

// A statement's rare parts live out of line: still a value that copies
// deeply, and compares as an optional does (absent equals absent only).
TEST(Model, OutOfLinePartsCopyDeeplyAndCompareAsOptionals) {
  ir::CStmt::Run run = std::get<ir::CStmt::Run>(build::stmts::run(build::ref(0, 2, attr(1)), num(1)));
  run.growing = build::ref(3);
  run.latency = num(5);
  ir::CStmt::Run copy = run;
  EXPECT_EQ(copy, run);
  *copy.latency = num(6);
  // Overwrites the value inside the existing box instead of assigning a new box, so a shared box
  // would turn the index in run into attr(2) as well.
  copy.stage.index->emplace<CExpr::Attr>(CExpr::Attr{2});
  EXPECT_EQ(*run.latency, num(5));
  EXPECT_EQ(*run.stage.index, attr(1));

  ir::CStmt::Run without = run;
  without.latency.reset();
  EXPECT_NE(without, run);
  ir::CStmt::Run also_without = run;
  also_without.latency = std::nullopt;
  EXPECT_EQ(without, also_without);
  // A written index of 0 is still an index, so it differs from having none.
  EXPECT_NE(build::ref(0), build::ref(0, 1, num(0)));

  // Assigning a box to itself keeps its value.
  const auto& same = run.latency;
  // Going through a const reference makes this a copy assignment whose source is its own target.
  // Releasing the old value before copying would lose the 5.
  run.latency = same;
  EXPECT_EQ(*run.latency, num(5));
}

TEST(Model, DefaultExpressionIsZero) { EXPECT_EQ(CExpr{}, num(0)); }

// Each `if` comes before its then-list, which comes before its else-list.
TEST(Model, SchedulerBodyInPreorder) {
  using ir::CIter;
  auto set = [](std::size_t reg) { return CIter{CIter::Set{reg, num(0)}}; };
  CIter inner = CIter::Branch{attr(2), {CIter::Serve{}}, {}};
  CIter outer = CIter::Branch{attr(1), {set(0)}, {inner, set(1)}};
  const std::vector<CIter> body{CIter::Admit{}, outer, set(2)};
  std::vector<std::string> walked;
  for (const CIter* it : ir::preorder(body)) {
    if (const auto* s = std::get_if<CIter::Set>(it))
      walked.push_back("set " + std::to_string(s->reg));
    else if (const auto* b = std::get_if<CIter::Branch>(it))
      walked.push_back("if " + std::to_string(std::get<CExpr::Attr>(b->test).slot));
    else
      walked.push_back(std::holds_alternative<CIter::Serve>(*it) ? "serve" : "admit");
  }
  // The else-list of "if 1" is walked to its end, nested "if 2" included, before "set 2" from the
  // top level. The empty else-list of "if 2" adds nothing.
  EXPECT_EQ(walked, (std::vector<std::string>{"admit", "if 1", "set 0", "if 2", "serve", "set 1",
                                              "set 2"}));
  EXPECT_TRUE(ir::preorder({}).empty());
}

}  // namespace
