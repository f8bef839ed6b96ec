// The small readers of declarations: a stage's kind, a family's member
// count, a bound name and a bare reference. What a count's value, a
// `latency` after a kind and a bound name mean the checker says, asked at
// the piece read.
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"

namespace parser {

namespace {

constexpr std::string_view kUnknownStageKind = "unknown stage kind {}";
constexpr std::string_view kStepIsEngines =
    "`step` is an engine's: write `device D { … }` and `engine NAME on D { tokens cap B; scheduler { … } worker { "
    "forward (T); } }`, in a queue `engine on D { … }` (docs/language.md, Engines on devices)";

using lexer::Tok;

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
    TRY(model.kind_latency(pos));
    return kind;
  }
  TRY(expect(Tok::Semi));
  return kind;
}

Parsed<std::optional<std::size_t>> Parser::array_count() {
  if (!eat(Tok::LBracket)) return std::optional<std::size_t>{};
  const std::size_t at = pos;
  ASSIGN_OR_RETURN(ast::Expr size, expr());
  ASSIGN_OR_RETURN(std::size_t count, model.array_size(at, size));
  TRY(expect(Tok::RBracket));
  return std::optional<std::size_t>{count};
}

Parsed<std::string> Parser::definition() {
  const std::size_t at = pos;
  ASSIGN_OR_RETURN(std::string bound, name());
  model.bound_name(at, bound);
  return bound;
}

Parsed<ast::Ref> Parser::bare_reference() {
  const diagnostic::Span at = span();
  const diagnostic::Source source = model.source_at(pos);
  ASSIGN_OR_RETURN(std::string name, ident());
  return ast::Ref{at, std::move(name), std::nullopt, source};
}

}  // namespace parser
