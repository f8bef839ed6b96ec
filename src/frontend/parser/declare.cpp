// The small readers of declarations: a stage's kind, a family's member
// count, bound names, constants folded while parsing, and what a queue entry
// may read.
#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/panic.h"
#include "frontend/lang/entry_reads.h"
#include "frontend/parser.h"
#include "frontend/checker/entry_checks.h"
#include "frontend/checker/lookups.h"

namespace parser {

using checker::Lets;

namespace {

constexpr std::string_view kUnknownStageKind = "unknown stage kind {}";
constexpr std::string_view kLatencyBelongsServeQueue =
    "`latency` belongs to the `serve` of a queue that plays `link`: a link's fixed wait";
constexpr std::string_view kLetOverrideAffectsArray =
    "the `let` override `{}` affects an array size resolved during parsing";
constexpr std::string_view kArraySizeMustPositive =
    "array size must be a positive integer or a `let` constant that is one";
constexpr std::string_view kArraySizeMoreThan =
    "array size {} is more than a family holds ({}): every member is a pool or stage of "
    "its own";
constexpr std::string_view kArraySizeMustPositive2 = "array size must be a positive integer, found {}";
constexpr std::string_view kArraySizeLetConstant =
    "array size: `{}` is not a `let` constant, and an array size is resolved during "
    "parsing, where no other name is known";
constexpr std::string_view kStepIsEngines =
    "`step` is an engine's: write `device D { … }` and `engine NAME on D { tokens cap B; scheduler { … } worker { "
    "forward (T); } }`, in a queue `engine on D { … }` (docs/language.md, Engines on devices)";

using lexer::Tok;

// A family holds at most this many members: each is a pool or stage of its
// own.
constexpr double kMaxMembers = 10000;

}  // namespace

Parsed<ast::StageKind> Parser::stage_kind() {
  ast::StageKind kind = ast::StageKind::Delay{};
  if (eat_kw("ps")) {
    ASSIGN_OR_RETURN(ast::Expr capacity, paren_expr());
    kind = ast::StageKind::Ps{std::move(capacity)};
  } else if (eat_kw("fifo")) {
    ast::Expr servers = ast::Expr::Num{1};
    if (is(Tok::LParen)) {
      ASSIGN_OR_RETURN(ast::Expr written, paren_expr());
      servers = std::move(written);
    }
    kind = ast::StageKind::Fifo{std::move(servers)};
  } else if (is_kw("step")) {
    return err(std::string(kStepIsEngines));
  } else if (!eat_kw("delay")) {
    return model.unknown_at(pos, base::fmt(kUnknownStageKind, lexer::display(current().tok)),
                      is(Tok::Ident) ? current().tok.name() : std::string_view());
  }
  if (is_kw("latency")) {
    if (model.reading.link_serve()) return kind;
    return err(std::string(kLatencyBelongsServeQueue));
  }
  TRY(expect(Tok::Semi));
  return kind;
}

Parsed<std::optional<std::size_t>> Parser::array_count() {
  if (!eat(Tok::LBracket)) return std::optional<std::size_t>{};
  const std::size_t at = pos;
  ASSIGN_OR_RETURN(ast::Expr size, expr());
  std::vector<std::string> names;
  {
    std::vector<std::string> in_index;
    std::vector<ast::Ref> refs;
    lang::names_in(size, names, in_index, refs);
    names.insert(names.end(), in_index.begin(), in_index.end());
    for (const ast::Ref& r : refs) names.push_back(r.name);
  }
  const diagnostic::Source source = model.source_at(at);
  for (const std::string& n : names)
    if (model.arguments.replaces(n, source))
      return model.err_at(at, base::fmt(kLetOverrideAffectsArray, n));
  Lets lets(model.folded);
  lang::Folding<double> value = lets.eval_const(size);
  if (!value) {
    if (lets.clashed()) return model.err_at(at, value.error());
    return model.err_at(at, std::string(kArraySizeMustPositive));
  }
  const double x = *value;
  const bool whole = std::isfinite(x) && x == std::floor(x);
  if (whole && x > kMaxMembers)
    return model.err_at(at, base::fmt(kArraySizeMoreThan, x, kMaxMembers));
  if (!whole || x < 1) return model.err_at(at, base::fmt(kArraySizeMustPositive2, x));
  if (std::optional<std::string> unknown = model.first_unresolved(names, source))
    return model.err_at(at, base::fmt(kArraySizeLetConstant, *unknown));
  TRY(expect(Tok::RBracket));
  return std::optional<std::size_t>{static_cast<std::size_t>(x)};
}

Parsed<std::string> Parser::definition() {
  const diagnostic::Span at = span();
  const diagnostic::Source source = model.source_at(pos);
  Parsed<std::string> bound = name();
  if (bound) model.sites.push_back(ast::Definition{*bound, at, source});
  return bound;
}


Parsed<ast::Ref> Parser::bare_reference() {
  const diagnostic::Span at = span();
  const diagnostic::Source source = model.source_at(pos);
  ASSIGN_OR_RETURN(std::string name, ident());
  return ast::Ref{at, std::move(name), std::nullopt, source};
}

}  // namespace parser
