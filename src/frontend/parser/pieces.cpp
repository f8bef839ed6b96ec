// Small pieces the expression and statement grammar call at fixed places:
// the prefix level with the draw, the rewriting of `floor(x, step)`, and
// references to pools, stages and queues.
#include <utility>

#include "base/panic.h"
#include "frontend/parser.h"

namespace parser {

using lexer::Tok;

Parsed<ast::Expr> Parser::unary() {
  if (is(Tok::Minus) || is(Tok::Not)) return prefix();
  if (is(Tok::Tilde)) return draw();
  return pow();
}

Parsed<ast::Expr> Parser::prefix() {
  const ir::UnOp op = is(Tok::Minus) ? ir::UnOp::Neg : ir::UnOp::Not;
  Levels levels(*this);
  if (Parsed<void> opened = open(levels); !opened) return std::move(opened).take_error();
  Parsed<ast::Expr> operand = unary();
  if (!operand) return operand;
  return ast::Expr{ast::Expr::Unary{op, std::move(*operand)}};
}

Parsed<ast::Expr> Parser::draw() {
  Levels levels(*this);
  if (Parsed<void> opened = open(levels); !opened) return std::move(opened).take_error();
  // The draw is located at its distribution's name, not at `~`.
  const diagnostic::Span at = span();
  Parsed<std::string> dist = ident();
  if (!dist) return std::move(dist).take_error();
  if (Parsed<void> opening = expect(Tok::LParen); !opening) return std::move(opening).take_error();
  ast::Expr::Sample sample{std::move(*dist), {}};
  if (!is(Tok::RParen)) {
    do {
      Parsed<ast::Expr> a = expr();
      if (!a) return a;
      sample.args.push_back(std::move(*a));
    } while (eat(Tok::Comma));
  }
  if (Parsed<void> closing = expect(Tok::RParen); !closing) return std::move(closing).take_error();
  return ast::Expr{ast::Expr::Located{at, ast::Expr{std::move(sample)}}};
}

Parsed<ast::Expr> Parser::floor_to(std::size_t at, diagnostic::Span span, std::vector<ast::Arg> args) {
  if (args.size() != 2) base::unreachable("floor(x, step) has two arguments");
  // A bare name reads as a number; an indexed one names a resource.
  const auto number = [](ast::Arg& a) -> std::optional<ast::Expr> {
    if (auto* e = std::get_if<ast::Expr>(&a)) return std::move(*e);
    ast::Ref& r = std::get<ast::Ref>(a);
    if (r.index) return std::nullopt;
    ast::Expr var = ast::Expr::Var{std::move(r.name)};
    if (!r.span) return var;
    return ast::Expr{ast::Expr::Located{*r.span, std::move(var)}};
  };
  std::optional<ast::Expr> x = number(args[0]);
  std::optional<ast::Expr> step = number(args[1]);
  if (!x || !step) return err_at(at, "`floor(x, step)` takes two numbers, not a resource");
  if (ast::draws(*step))
    return err_at(at, "the step of `floor(x, step)` may not draw: the rounding `floor(x / step) * step` reads it twice");
  ast::Expr ratio = ast::Expr::Binary{ir::BinOp::Div, std::move(*x), *step};
  ast::Expr floor = ast::Expr::Call{"floor", {ast::Arg(std::move(ratio))}};
  return ast::Expr{
      ast::Expr::Located{span, ast::Expr{ast::Expr::Binary{ir::BinOp::Mul, std::move(floor), std::move(*step)}}}};
}

Parsed<ast::Ref> Parser::reference() {
  const diagnostic::Span at = span();
  Parsed<std::string> name = ident();
  if (!name) return std::move(name).take_error();
  ast::Ref ref{at, std::move(*name), std::nullopt};
  if (eat(Tok::LBracket)) {
    Parsed<ast::Expr> index = closed(expr(), Tok::RBracket);
    if (!index) return std::move(index).take_error();
    ref.index = std::move(*index);
  }
  if (!eat(Tok::Dot)) return ref;
  const std::size_t field_at = pos;
  Parsed<std::string> field = ident();
  if (!field) return std::move(field).take_error();
  ref.name += "." + *field;
  // An indexed queue must not be read for a request attribute; assembly
  // checks these.
  if (ref.index) indexed_refs.push_back(NameAt{field_at, ref.name});
  return ref;
}

}  // namespace parser
