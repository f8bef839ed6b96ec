// The primary of an expression, the rules that decide what a name means
// where it is read, and the call arguments that may name a pool or stage.
#include <algorithm>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"

namespace parser {

namespace {

constexpr std::string_view kExpectedExpressionFound = "expected an expression, found {}";
constexpr std::string_view kTakesNumberConstantName =
    "`{} {} in` takes a number, a constant's name or `( expr )`, found {}";

using lexer::Tok;

ast::Expr located(diagnostic::Span span, ast::Expr e) { return ast::Expr::Located{span, std::move(e)}; }

bool is_engine_list(std::string_view name) {
  return name == "running" || name == "waiting" || name == "batch" || name == "request";
}

bool ends_argument(const lexer::Token& t) { return t.tok.kind == Tok::RParen || t.tok.kind == Tok::Comma; }

}  // namespace

// Measures how deep the base reaches, in case a `^` after it pushes it down a level. `peak` is
// reset to the current depth first, or an earlier, deeper part of the expression would be counted
// as the base's. Afterwards it becomes the larger of the two: with an outer peak of 9 and a base
// reaching 6, `lowest` is 6 and `peak` is 9 again.
Parsed<ast::Expr> Parser::pow() {
  const std::size_t outer = peak;
  peak = depth;
  Parsed<ast::Expr> base = primary();
  const std::size_t lowest = peak;
  peak = std::max(outer, peak);
  if (!base || !is(Tok::Caret)) return base;
  return power(std::move(*base), lowest);
}

// `lowest` is the deepest level the base reached, as measured by pow(). The parser stands on the
// `^`, which open() takes along with the new level.
Parsed<ast::Expr> Parser::power(ast::Expr base, std::size_t lowest) {
  // The base goes one level down under `^`; the exponent stands one level
  // down too.
  TRY(push_down(lowest));
  Levels levels(*this);
  TRY(open(levels));
  ASSIGN_OR_RETURN(ast::Expr exponent, unary());
  return ast::Expr{ast::Expr::Binary{ir::BinOp::Pow, std::move(base), std::move(exponent)}};
}

// A `def` use is spliced in first, because that can change the token at `pos`. The switch must
// therefore read current() after it.
Parsed<ast::Expr> Parser::primary() {
  TRY(splice_use());
  switch (current().tok.kind) {
    case Tok::Num: return ast::Expr{ast::Expr::Num{advance().number()}};
    case Tok::Ident: return named();
    case Tok::LParen: return paren();
    case Tok::Unread: return unread();
    default: return no_expression();
  }
}

ParseError Parser::no_expression() const {
  return err(base::fmt(kExpectedExpressionFound, lexer::display(current().tok)));
}

// Acts only on a name followed by `(`. If that name is no `def`, the tokens stay as they are and
// named() goes on to read an ordinary call.
Parsed<void> Parser::splice_use() {
  if (!is(Tok::Ident) || peek_at(1).tok.kind != Tok::LParen) return {};
  ASSIGN_OR_RETURN(const std::optional<checker::DefId> d, model.def_use(pos, false));
  if (!d) return {};
  // The splice begins with `(` or `Unread`, never with another use.
  return expand(*d);
}

Parsed<ast::Expr> Parser::paren() {
  Levels levels(*this);
  // Takes the `(` as well as a level, which is why no expect() for it is seen here. The level is
  // tied to `levels` and lasts until the function returns.
  TRY(open(levels));
  return closed(expr(), Tok::RParen);
}

// Reads the token `Unread`, then `(EXPR, ARG, …)`. The expression comes first in the tokens
// although the node lists its arguments first, and at least one argument is required.
Parsed<ast::Expr> Parser::unread() {
  Levels levels(*this);
  TRY(open(levels));
  TRY(expect(Tok::LParen));
  ASSIGN_OR_RETURN(ast::Expr inner, closed(expr(), Tok::Comma));
  ASSIGN_OR_RETURN(std::vector<ast::Arg> args, unread_args());
  return ast::Expr{ast::Expr::Unread{std::move(args), std::move(inner)}};
}

// The name rules, tried in order for the name N just taken. The name is read
// from its token each time: a `def` use inside a call may splice the token
// list while it is read.
Parsed<ast::Expr> Parser::named() {
  const std::size_t at = pos;
  advance();
  const std::string_view name = model.tokens[at].tok.name();
  // `pos` is already past the name, so is() looks at the index and peek_at(1) at `in`. This rule
  // has to come first: an aggregate's name is followed by neither `(` nor `.`, and plain() would
  // take it for a variable.
  if (ast::from_name<ast::Agg>(name) && is(Tok::Ident) && peek_at(1).tok.kind == Tok::Ident &&
      peek_at(1).tok.name() == "in")
    return aggregate(at);
  // Comes before the rules for the engine's lists and the reply, so `running(…)` is read as a
  // call.
  if (is(Tok::LParen)) return call(at);
  if (is_engine_list(name) && is(Tok::Dot)) return engine_value(at);
  if (name == "reply" && is(Tok::Dot)) return reply(at);
  if (is(Tok::Dot)) return dotted(at);
  return plain(at);
}

Parsed<ast::Expr> Parser::plain(std::size_t at) {
  const std::string_view name = model.tokens[at].tok.name();
  if (is(Tok::LBracket)) {
    // An index belongs to references (call arguments, statements), not to
    // expressions: the `[` stays unread for the caller to refuse.
    const std::optional<std::size_t> close = matching_bracket(pos);
    if (close && model.tokens[*close + 1].tok.kind == Tok::Dot) return model.member_attribute(at);
  }
  if (name == "self")
    if (std::optional<std::string_view> refused = model.reading.self_refused()) {
      // err() reports at the current token, so the parser steps back to `self` first.
      pos = at;
      return err(std::string(*refused));
    }
  TRY(model.plain_in_engine(at, name));
  return located(model.span_at(at), ast::Expr::Var{std::string(name), model.source_at(at)});
}

// `at` is the aggregate's name and `at + 1` its index variable. Unlike open(), nest() takes no
// token, so the index and `in` are stepped over by hand. Splices in the count or the body come
// after both names, whose positions therefore still hold when the node is built.
Parsed<ast::Expr> Parser::aggregate(std::size_t at) {
  Levels levels(*this);
  TRY(nest(levels, at));
  advance();  // the index
  advance();  // `in`
  ASSIGN_OR_RETURN(ast::Expr count, aggregate_count(at));
  ASSIGN_OR_RETURN(ast::Expr body, paren_expr());
  return located(model.span_at(at), ast::Expr::Over{*ast::from_name<ast::Agg>(model.tokens[at].tok.name()),
                                                    model.source_at(at + 1),
                                                    std::string(model.tokens[at + 1].tok.name()), std::move(count),
                                                    std::move(body)});
}

// Reads a single token or a parenthesised expression, never a free one. In `i in N (BODY)`, expr()
// would take `N (BODY)` for a call and leave no body.
Parsed<ast::Expr> Parser::aggregate_count(std::size_t at) {
  switch (current().tok.kind) {
    case Tok::Num: return ast::Expr{ast::Expr::Num{advance().number()}};
    case Tok::Ident: {
      const diagnostic::Span name_span = span();
      const diagnostic::Source source = model.source_at(pos);
      return located(name_span, ast::Expr::Var{std::string(advance().name()), source});
    }
    case Tok::LParen: return paren_expr();
    default:
      return err(base::fmt(kTakesNumberConstantName, model.tokens[at].tok.name(), model.tokens[at + 1].tok.name(),
                           lexer::display(current().tok)));
  }
}

// Starts on the `(`, which open() takes. `f()` is accepted with no arguments, but after a comma
// another argument must follow.
Parsed<ast::Expr> Parser::call(std::size_t at) {
  Levels levels(*this);
  TRY(open(levels));
  std::vector<ast::Arg> args;
  if (!is(Tok::RParen)) {
    do {
      TRY(append_arg(args));
    } while (eat(Tok::Comma));
  }
  TRY(expect(Tok::RParen));
  return called(at, std::move(args));
}

Parsed<void> Parser::append_arg(std::vector<ast::Arg>& args) {
  ASSIGN_OR_RETURN(ast::Arg a, arg());
  args.push_back(std::move(a));
  return {};
}

// The checker sees the arguments before they are moved into a node. Only `floor` with two
// arguments becomes something other than a call here; with one it stays a plain call.
Parsed<ast::Expr> Parser::called(std::size_t at, std::vector<ast::Arg> args) {
  const std::string_view name = model.tokens[at].tok.name();
  TRY(model.call(at, name, args));
  if (name == "floor" && args.size() == 2) return floor_to(at, model.span_at(at), std::move(args));
  return located(model.span_at(at), ast::Expr::Call{std::string(name), std::move(args)});
}

// The list itself is checked before the field is read, so its error comes first. Both positions
// are passed on, letting the checker report on the list or on the field.
Parsed<ast::Expr> Parser::engine_value(std::size_t at) {
  const std::string list(model.tokens[at].tok.name());
  TRY(model.engine_list(at, list));
  advance();  // `.`
  const std::size_t field_at = pos;
  ASSIGN_OR_RETURN(std::string field, ident());
  return model.engine_value(at, field_at, list, field);
}

Parsed<ast::Expr> Parser::reply(std::size_t at) {
  advance();  // `.`
  ASSIGN_OR_RETURN(std::string field, ident());
  // Built before the next line moves `field` away.
  ast::Expr read = located(model.span_at(at), ast::Expr::Var{"reply." + field});
  model.reply_read(at, std::move(field));
  return read;
}

// Joins the whole chain into one variable name: `a.b.c` becomes a single Var called "a.b.c", not
// nested accesses.
Parsed<ast::Expr> Parser::dotted(std::size_t at) {
  std::string text(model.tokens[at].tok.name());
  while (eat(Tok::Dot)) {
    ASSIGN_OR_RETURN(std::string part, ident());
    text += "." + part;
  }
  ast::Expr read = located(model.span_at(at), ast::Expr::Var{text});
  model.dotted_read(at, std::move(text));
  return read;
}

// A Ref is produced only when the argument is nothing but a reference; whatever else it holds goes
// through expr().
Parsed<ast::Arg> Parser::arg() {
  switch (arg_form()) {
    case ArgForm::Bare: return bare_arg();
    case ArgForm::Reference: return reference_arg();
    case ArgForm::Expression: break;
  }
  ASSIGN_OR_RETURN(ast::Expr e, expr());
  return ast::Arg(std::move(e));
}

// Looks ahead without taking a token. `P,` is bare, `P[2].x)` is a reference, and `P[2] + 1` is an
// expression because the argument does not end after the bracket.
Parser::ArgForm Parser::arg_form() const {
  if (!is(Tok::Ident)) return ArgForm::Expression;
  const lexer::Token& next = peek_at(1);
  if (ends_argument(next)) return ArgForm::Bare;
  if (next.tok.kind == Tok::LBracket) {
    // `P[…]` or `P[…].x`, then the argument ends.
    const std::optional<std::size_t> close = matching_bracket(pos + 1);
    if (!close) return ArgForm::Expression;
    std::size_t after = *close + 1;
    // Skips the dot and the field's name. In `P[2].x)` with `P` at 10, the `]` is at 13, so
    // `after` goes from 14 to 16, the `)`. The step can pass the end of the list, hence the bound
    // in the return.
    if (model.tokens[after].tok.kind == Tok::Dot) after += 2;
    return after < model.tokens.size() && ends_argument(model.tokens[after]) ? ArgForm::Reference : ArgForm::Expression;
  }
  // `Q.x`, then the argument ends; the engine's lists and the reply are
  // values.
  const std::string_view name = current().tok.name();
  // Counted from the name, the dot is token 1, the field 2 and the end of the argument 3. `Q.x.y`
  // has a dot at 3, so it is an expression and dotted() reads it.
  if (next.tok.kind == Tok::Dot && !is_engine_list(name) && name != "reply" && ends_argument(peek_at(3)))
    return ArgForm::Reference;
  return ArgForm::Expression;
}

// Gives a Ref rather than a variable, so that the argument can name a pool or a stage. The span
// and source are taken before advance() moves on.
Parsed<ast::Arg> Parser::bare_arg() {
  TRY(model.plain_in_engine(pos, current().tok.name()));
  const diagnostic::Span name_span = span();
  const diagnostic::Source source = model.source_at(pos);
  return ast::Arg(ast::Ref{name_span, std::string(advance().name()), std::nullopt, source});
}

Parsed<ast::Arg> Parser::reference_arg() {
  ASSIGN_OR_RETURN(ast::Ref r, reference());
  return ast::Arg(std::move(r));
}

Parsed<std::vector<ast::Arg>> Parser::unread_args() {
  std::vector<ast::Arg> args;
  do {
    TRY(append_arg(args));
  } while (eat(Tok::Comma));
  TRY(expect(Tok::RParen));
  return args;
}

// `open` must be the index of a `[`, so that the count is at least 1 before the first `]` lowers
// it. `[a[1]]` counts 1, 2, 1, 0 and ends at the outer bracket. Without a match the result is
// empty.
std::optional<std::size_t> Parser::matching_bracket(std::size_t open) const {
  std::size_t open_brackets = 0;
  for (std::size_t i = open; i < model.tokens.size(); ++i) {
    if (model.tokens[i].tok.kind == Tok::LBracket) ++open_brackets;
    if (model.tokens[i].tok.kind == Tok::RBracket && --open_brackets == 0) return i;
  }
  return std::nullopt;
}



}  // namespace parser
