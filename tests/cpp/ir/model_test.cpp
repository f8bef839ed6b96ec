#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ir/program.h"

namespace {

using ir::CExpr;

CExpr num(double v) { return CExpr::Num{v}; }
CExpr attr(std::size_t slot) { return CExpr::Attr{slot}; }

TEST(Model, NumbersCompareAsIeeeDoubles) {
  EXPECT_EQ(num(0.0), num(-0.0));
  EXPECT_NE(num(std::nan("")), num(std::nan("")));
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
  auto& set = std::get<ir::CStmt::Set>(q.blocks[0][0]);
  *std::get<CExpr::Unary>(set.value).operand = num(7);
  EXPECT_NE(p, q);
  EXPECT_EQ(std::get<CExpr::Unary>(std::get<ir::CStmt::Set>(p.blocks[0][0]).value).operand->index(),
            2u);
}

TEST(Model, DefaultExpressionIsZero) { EXPECT_EQ(CExpr{}, num(0)); }

}  // namespace
