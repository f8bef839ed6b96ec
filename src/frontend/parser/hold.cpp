// The hold statement: `hold P (u) [reserve (r)] {, Q (v) …} [prefix (k: l, …)]
// [reuse (e)] [at admission (x = e, …)] { … } [cache (c)] [lease L (d)] [;]`.
//
// The bindings of `at admission` are no statements: each is substituted into
// the later bindings and the header, and, where the body reads it, set at the
// head of the body. Substitution copies, so every copy is charged to the
// parse's budget and held to the nesting limit. What the bindings mean, and
// what they give the body, is checker/hold.cpp's.
#include <memory>
#include <string_view>
#include <utility>

#include "frontend/lang/words.h"
#include "frontend/parser.h"

namespace parser {

using checker::Bound;

namespace {

constexpr std::string_view kFitsNowReserve = "`fits` is now `reserve`";
constexpr std::string_view kExpectedAdmissionAfter = "expected `admission` after `at`";
constexpr std::string_view kKeepNowCache = "`keep` is now `cache`";

}  // namespace

using lexer::Tok;

struct HoldParts {
  std::vector<ast::Taking> pools;
  std::optional<std::vector<ast::Segment>> prefix;
  std::optional<ast::Expr> reuse;
  Bound bound;  // the bindings of `at admission`, each with the earlier ones substituted
  std::vector<ast::Stmt> body;
  std::optional<ast::Expr> cache;
  std::optional<ast::Lease> lease;
  std::size_t base = 0;  // the levels open where the hold stands
};

Parsed<ast::Stmt> Parser::hold() {
  // This frame and `hold_body`'s stay on the stack while the body is read,
  // once for every hold nested in it: the parts live on the heap, and what
  // follows the body is read by a routine of its own.
  const auto h = std::make_unique<HoldParts>();
  h->base = depth;
  Parsed<void> read = hold_header(*h);
  if (read) read = hold_body(*h);
  if (!read) return std::move(read).take_error();
  return held(*h);
}

Parsed<void> Parser::hold_header(HoldParts& h) {
  do {
    ASSIGN_OR_RETURN(ast::Ref pool, own_pool("hold"));
    ASSIGN_OR_RETURN(ast::Expr units, paren_expr());
    if (is_kw("fits")) return err(std::string(kFitsNowReserve));
    std::optional<ast::Expr> reserve;
    if (eat_kw("reserve")) {
      ASSIGN_OR_RETURN(ast::Expr r, paren_expr());
      reserve = std::move(r);
    }
    h.pools.push_back(ast::Taking{std::move(pool), std::move(units), std::move(reserve)});
  } while (eat(Tok::Comma));
  if (eat_kw("prefix")) {
    TRY(expect(Tok::LParen));
    h.prefix.emplace();
    do {
      ASSIGN_OR_RETURN(ast::Expr key, expr());
      TRY(expect(Tok::Colon));
      ASSIGN_OR_RETURN(ast::Expr length, expr());
      h.prefix->push_back(ast::Segment{std::move(key), std::move(length)});
    } while (eat(Tok::Comma));
    TRY(expect(Tok::RParen));
  }
  if (eat_kw("reuse")) {
    ASSIGN_OR_RETURN(ast::Expr reuse, paren_expr());
    h.reuse = std::move(reuse);
  }
  if (is(Tok::Ident))
    if (std::optional<std::string_view> message = lang::retired(current().tok.name())) return err(std::string(*message));
  if (is_kw("at")) return hold_bindings(h);
  return {};
}

Parsed<void> Parser::hold_bindings(HoldParts& h) {
  advance();  // `at`
  if (!is_kw("admission")) return err(std::string(kExpectedAdmissionAfter));
  advance();
  TRY(expect(Tok::LParen));
  do {
    TRY(hold_binding(h));
  } while (eat(Tok::Comma));
  TRY(model.bindings_order(h.bound));
  TRY(expect(Tok::RParen));
  for (ast::Taking& t : h.pools) {
    TRY(model.substitute_in(t.amount, h.base, h.bound));
    if (t.reserve)
      TRY(model.substitute_in(*t.reserve, h.base, h.bound));
  }
  if (h.reuse)
    TRY(model.substitute_in(*h.reuse, h.base, h.bound));
  if (h.prefix)
    for (ast::Segment& s : *h.prefix) {
      TRY(model.substitute_in(s.key, h.base, h.bound));
      TRY(model.substitute_in(s.length, h.base, h.bound));
    }
  return {};
}

Parsed<void> Parser::hold_binding(HoldParts& h) {
  const std::size_t at = pos;
  ASSIGN_OR_RETURN(std::string name, this->name());
  TRY(model.binding_name(at, pos, h.bound, name));
  TRY(expect(Tok::Assign));
  ASSIGN_OR_RETURN(ast::Expr value, expr());
  TRY(model.binding_value(pos, name, value));
  // The earlier bindings, already substituted themselves, written out here:
  // a failure is this binding's.
  TRY(model.substitute_in(value, h.base, h.bound, at));
  h.bound.add(ast::NamedExpr{std::move(name), std::move(value)}, at);
  return {};
}

Parsed<void> Parser::hold_body(HoldParts& h) {
  const auto in = model.reading.hold_body();
  ASSIGN_OR_RETURN(std::vector<ast::Stmt> body, block());
  h.body = std::move(body);
  return {};
}

Parsed<ast::Stmt> Parser::held(HoldParts& h) {
  Parsed<void> read = model.set_bindings(h.body, h.base, h.bound);
  if (read) read = hold_tail(h);
  if (!read) return std::move(read).take_error();
  return ast::Stmt{ast::Stmt::Hold{std::move(h.pools), std::move(h.reuse), std::move(h.body), std::move(h.cache),
                                   std::move(h.prefix), std::move(h.lease)}};
}

Parsed<void> Parser::hold_tail(HoldParts& h) {
  if (is_kw("keep")) return err(std::string(kKeepNowCache));
  if (eat_kw("cache")) {
    ASSIGN_OR_RETURN(ast::Expr cache, paren_expr());
    TRY(model.substitute_in(cache, h.base, h.bound));
    h.cache = std::move(cache);
  }
  if (eat_kw("lease")) {
    ASSIGN_OR_RETURN(ast::Ref pool, own_pool("lease"));
    ASSIGN_OR_RETURN(ast::Expr duration, paren_expr());
    TRY(model.substitute_in(duration, h.base, h.bound));
    h.lease = ast::Lease{std::move(pool), std::move(duration)};
  }
  eat(Tok::Semi);
  return {};
}

}  // namespace parser
