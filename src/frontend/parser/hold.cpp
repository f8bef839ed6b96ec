// The hold statement: `hold P (u) [reserve (r)] {, Q (v) …} [prefix (k: l, …)]
// [reuse (e)] [at admission (x = e, …)] { … } [cache (c)] [lease L (d)] [;]`.
//
// The bindings of `at admission` are no statements: each is substituted into
// the later bindings and the header, and, where the body reads it, set at the
// head of the body. Substitution copies, so every copy is charged to the
// parse's budget and held to the nesting limit.
#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/format.h"
#include "frontend/lang/supplied.h"
#include "frontend/lang/words.h"
#include "frontend/parser.h"
#include "frontend/checker/lookups.h"

namespace parser {

using checker::Bound;
using checker::ExprAt;
using checker::Extent;
using checker::NameAt;
using checker::holds;

namespace {

constexpr std::string_view kFitsNowReserve = "`fits` is now `reserve`";
constexpr std::string_view kExpectedAdmissionAfter = "expected `admission` after `at`";
constexpr std::string_view kReadsBoundAfterBinding =
    "`{}` reads `{}`, which is bound after it: a binding sees the ones "
    "before it";
constexpr std::string_view kBoundTwiceOne = "`{}` is bound twice in one `{}`";
constexpr std::string_view kDrawsSampleBindingSubstituted =
    "`{}` draws a sample: a `{}` binding is substituted, so a name used twice would draw twice";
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

namespace {

constexpr std::string_view kClause = "at admission";

// Each binding's place in its list (a list names each binding once).
using Positions = std::unordered_map<std::string_view, std::size_t>;
Positions positions_of(const std::vector<ast::NamedExpr>& bindings) {
  Positions positions;
  for (std::size_t k = 0; k < bindings.size(); ++k) positions.emplace(bindings[k].name, k);
  return positions;
}

}  // namespace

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
  // The first binding that reads one bound after it, with the first such.
  const std::vector<ast::NamedExpr>& bindings = h.bound.bindings;
  const Positions positions = positions_of(bindings);
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    std::size_t later = bindings.size();
    lang::each_read(bindings[i].expr, [&](std::string_view name, diagnostic::Source) {
      if (const auto j = positions.find(name); j != positions.end() && j->second > i) later = std::min(later, j->second);
      return false;
    });
    if (later < bindings.size())
      return model.err_at(h.bound.at[i], base::fmt(kReadsBoundAfterBinding, bindings[i].name, bindings[later].name));
  }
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
  if (std::optional<std::string> supplied = lang::takes_supplied(name, "a binding")) return model.err_at(at, *supplied);
  if (holds(h.bound.bindings, name)) return err(base::fmt(kBoundTwiceOne, name, kClause));
  TRY(expect(Tok::Assign));
  ASSIGN_OR_RETURN(ast::Expr value, expr());
  if (ast::draws(value))
    return err(base::fmt(kDrawsSampleBindingSubstituted, name, kClause));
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
  Parsed<void> read = set_bindings(h);
  if (read) read = hold_tail(h);
  if (!read) return std::move(read).take_error();
  return ast::Stmt{ast::Stmt::Hold{std::move(h.pools), std::move(h.reuse), std::move(h.body), std::move(h.cache),
                                   std::move(h.prefix), std::move(h.lease)}};
}

Parsed<void> Parser::set_bindings(HoldParts& h) {
  // The body stands one level below the hold.
  const std::size_t inside = h.base + 1;
  TRY(model.bind_unread_in(h.body, inside, h.bound));
  // The bindings a statement of the body reads, found in one walk.
  const Positions positions = positions_of(h.bound.bindings);
  std::vector<bool> read(h.bound.bindings.size(), false);
  lang::each_read(std::span<const ast::Stmt>(h.body), [&](std::string_view name, diagnostic::Source) {
    if (const auto k = positions.find(name); k != positions.end()) read[k->second] = true;
    return false;
  });
  std::vector<ast::Stmt> sets;
  for (std::size_t k = 0; k < h.bound.bindings.size(); ++k) {
    const ast::NamedExpr& b = h.bound.bindings[k];
    model.bindings.push_back(NameAt{h.bound.at[k], b.name});
    if (!read[k]) continue;
    // Two copies: the `set` at the head of the body, and the record the
    // checks after parsing read.
    const Extent size = h.bound.sizes[k];
    TRY(model.copying(h.bound.at[k], inside, Extent{2 * size.nodes + 1, size.levels}));
    sets.push_back(ast::Stmt::Set{b.name, b.expr});
    model.body_bindings.push_back(ExprAt{h.bound.at[k], b.name, b.expr});
  }
  if (!sets.empty()) {
    sets.insert(sets.end(), std::make_move_iterator(h.body.begin()), std::make_move_iterator(h.body.end()));
    h.body = std::move(sets);
  }
  return {};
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
