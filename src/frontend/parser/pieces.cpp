// Small pieces the expression and statement grammar call at fixed places:
// the prefix level with the draw, the rewriting of `floor(x, step)`,
// references to pools, stages and queues, the pool a statement names, the
// rest of an `if`, and the L2 cache queue.
#include <algorithm>
#include <string_view>
#include <utility>

#include "base/panic.h"
#include "frontend/parser.h"

namespace parser {

using checker::Extent;
using checker::extent;

using lexer::Tok;

Parsed<ast::Expr> Parser::unary() {
  if (is(Tok::Minus) || is(Tok::Not)) return prefix();
  if (is(Tok::Tilde)) return draw();
  return pow();
}

Parsed<ast::Expr> Parser::prefix() {
  const ir::UnOp op = is(Tok::Minus) ? ir::UnOp::Neg : ir::UnOp::Not;
  Levels levels(*this);
  TRY(open(levels));
  ASSIGN_OR_RETURN(ast::Expr operand, unary());
  return ast::Expr{ast::Expr::Unary{op, std::move(operand)}};
}

Parsed<ast::Expr> Parser::draw() {
  Levels levels(*this);
  TRY(open(levels));
  // The draw is located at its distribution's name, not at `~`.
  const diagnostic::Span at = span();
  ASSIGN_OR_RETURN(std::string dist, ident());
  TRY(expect(Tok::LParen));
  ast::Expr::Sample sample{std::move(dist), {}};
  if (!is(Tok::RParen)) {
    do {
      ASSIGN_OR_RETURN(ast::Expr a, expr());
      sample.args.push_back(std::move(a));
    } while (eat(Tok::Comma));
  }
  TRY(expect(Tok::RParen));
  return ast::Expr{ast::Expr::Located{at, ast::Expr{std::move(sample)}}};
}

Parsed<ast::Expr> Parser::floor_to(std::size_t at, diagnostic::Span span, std::vector<ast::Arg> args) {
  if (args.size() != 2) base::unreachable("floor(x, step) has two arguments");
  // A bare name reads as a number; an indexed one names a resource.
  const auto number = [](ast::Arg& a) -> std::optional<ast::Expr> {
    if (auto* e = std::get_if<ast::Expr>(&a)) return std::move(*e);
    ast::Ref& r = std::get<ast::Ref>(a);
    if (r.index) return std::nullopt;
    ast::Expr var = ast::Expr::Var{std::move(r.name), r.source};
    if (!r.span) return var;
    return ast::Expr{ast::Expr::Located{*r.span, std::move(var)}};
  };
  std::optional<ast::Expr> x = number(args[0]);
  std::optional<ast::Expr> step = number(args[1]);
  TRY(model.floor_args(at, x, step));
  // The step is written twice, so nested roundings double their steps: the
  // copy is charged, and the rewritten tree, two levels deeper than the call
  // it replaces, is held to the nesting limit. The call's own level is open.
  const std::size_t base = depth > 0 ? depth - 1 : 0;
  const Extent step_size = extent(*step);
  const std::size_t levels = 3 + std::max(extent(*x).levels, step_size.levels);
  TRY(model.copying(at, base, Extent{step_size.nodes, levels}));
  peak = std::max(peak, base + levels);
  ast::Expr ratio = ast::Expr::Binary{ir::BinOp::Div, std::move(*x), *step};
  ast::Expr floor = ast::Expr::Call{"floor", {ast::Arg(std::move(ratio))}};
  return ast::Expr{
      ast::Expr::Located{span, ast::Expr{ast::Expr::Binary{ir::BinOp::Mul, std::move(floor), std::move(*step)}}}};
}

Parsed<ast::Ref> Parser::reference() {
  const diagnostic::Span at = span();
  ASSIGN_OR_RETURN(std::string name, ident());
  ast::Ref ref{at, std::move(name), std::nullopt};
  if (eat(Tok::LBracket)) {
    ASSIGN_OR_RETURN(ast::Expr index, closed(expr(), Tok::RBracket));
    ref.index = std::move(index);
  }
  if (!eat(Tok::Dot)) return ref;
  const std::size_t field_at = pos;
  ASSIGN_OR_RETURN(std::string field, ident());
  ref.name += "." + field;
  if (ref.index) model.indexed_ref(field_at, ref.name);
  return ref;
}

Parsed<ast::Ref> Parser::own_pool(std::string_view word) {
  const std::size_t at = pos;
  ASSIGN_OR_RETURN(ast::Ref r, reference());
  TRY(model.own_pool(at, word, r.name));
  return r;
}

Parsed<ast::Stmt> Parser::if_rest() {
  ASSIGN_OR_RETURN(ast::Expr test, paren_expr());
  ASSIGN_OR_RETURN(std::vector<ast::Stmt> then, block());
  std::vector<ast::Stmt> otherwise;
  if (eat_kw("else")) {
    ASSIGN_OR_RETURN(std::vector<ast::Stmt> rest, is_kw("if") ? else_if() : block());
    otherwise = std::move(rest);
  }
  return ast::Stmt{ast::Stmt::If{std::move(test), std::move(then), std::move(otherwise)}};
}

Parsed<std::vector<ast::Stmt>> Parser::else_if() {
  // An `else if` nests a branch in the else-list, one level down.
  Levels levels(*this);
  TRY(open(levels));
  ASSIGN_OR_RETURN(ast::Stmt branch, if_rest());
  std::vector<ast::Stmt> list;
  list.push_back(std::move(branch));
  return list;
}


}  // namespace parser
