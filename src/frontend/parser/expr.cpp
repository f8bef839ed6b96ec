// The precedence levels of the expression grammar, loosest first:
//   1 `||` chains, then `c ? a : b` (`expr`)
//   2 `&&` chains
//   3 at most one comparison: `a < b < c` leaves the second `<` unread
//   4 `+`, `-` chains
//   5 `*`, `/` chains
//   6 prefix `-`, `!`, the draw `~d(…)` (`unary`, parser/pieces.cpp)
//   7 a primary, then `^` and a level-6 exponent (`pow`, parser/primary.cpp)
// Chains nest to the left; `^` and `?:` to the right. Levels 1 to 5 are read
// by one routine, `binary`, which climbs the precedences in a loop.
#include <algorithm>
#include <optional>
#include <utility>

#include "frontend/parser.h"

namespace parser {

namespace {

using lexer::Tok;

struct Operator {
  ir::BinOp op;
  int level;
};

constexpr int kComparisons = 3;
constexpr int kTightest = 5;

std::optional<Operator> binary_operator(Tok::Kind kind) {
  switch (kind) {
    case Tok::OrOr: return Operator{ir::BinOp::Or, 1};
    case Tok::AndAnd: return Operator{ir::BinOp::And, 2};
    case Tok::Lt: return Operator{ir::BinOp::Lt, kComparisons};
    case Tok::Le: return Operator{ir::BinOp::Le, kComparisons};
    case Tok::Gt: return Operator{ir::BinOp::Gt, kComparisons};
    case Tok::Ge: return Operator{ir::BinOp::Ge, kComparisons};
    case Tok::EqEq: return Operator{ir::BinOp::Eq, kComparisons};
    case Tok::Ne: return Operator{ir::BinOp::Ne, kComparisons};
    case Tok::Plus: return Operator{ir::BinOp::Add, 4};
    case Tok::Minus: return Operator{ir::BinOp::Sub, 4};
    case Tok::Star: return Operator{ir::BinOp::Mul, kTightest};
    case Tok::Slash: return Operator{ir::BinOp::Div, kTightest};
    default: return std::nullopt;
  }
}

}  // namespace

Parsed<ast::Expr> Parser::expr() {
  std::size_t lowest = 0;
  Parsed<ast::Expr> test = binary(1, lowest);
  if (!test || !is(Tok::Question)) return test;
  return conditional(std::move(*test), lowest);
}

Parsed<ast::Expr> Parser::conditional(ast::Expr test, std::size_t lowest) {
  // The test goes one level down under the conditional; both branches stand
  // one level down too.
  TRY(push_down(lowest));
  Levels levels(*this);
  TRY(open(levels));
  ASSIGN_OR_RETURN(ast::Expr then, closed(expr(), Tok::Colon));
  ASSIGN_OR_RETURN(ast::Expr otherwise, expr());
  return ast::Expr{ast::Expr::Cond{std::move(test), std::move(then), std::move(otherwise)}};
}

Parsed<ast::Expr> Parser::binary(int level, std::size_t& lowest) {
  const std::size_t outer = peak;
  peak = depth;
  Parsed<ast::Expr> left = unary();
  lowest = peak;
  if (left)
    if (Parsed<void> extended = extend(*left, level, lowest); !extended) left = std::move(extended).take_error();
  peak = std::max(outer, peak);
  return left;
}

Parsed<void> Parser::extend(ast::Expr& left, int level, std::size_t& lowest) {
  // After a node of some level only operators of that level (to the left)
  // or looser may follow: its right operand took every tighter one, and a
  // comparison takes no second comparison.
  int ceiling = kTightest;
  for (std::optional<Operator> o = binary_operator(current().tok.kind); o && o->level >= level && o->level <= ceiling;
       o = binary_operator(current().tok.kind)) {
    // Everything read so far goes one level down, under the new node.
    TRY(push_down(lowest));
    Levels levels(*this);
    TRY(open(levels));
    std::size_t reached = 0;
    ASSIGN_OR_RETURN(ast::Expr right, binary(o->level + 1, reached));
    lowest = std::max(lowest, reached);
    left = ast::Expr::Binary{o->op, std::move(left), std::move(right)};
    ceiling = o->level == kComparisons ? kComparisons - 1 : o->level;
  }
  return {};
}

Parsed<ast::Expr> Parser::paren_expr() {
  TRY(expect(Tok::LParen));
  return closed(expr(), Tok::RParen);
}

Parsed<ast::Expr> Parser::closed(Parsed<ast::Expr> e, lexer::Tok::Kind close) {
  if (!e) return e;
  TRY(expect(close));
  return e;
}

}  // namespace parser
