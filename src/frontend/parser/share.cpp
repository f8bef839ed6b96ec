// Sharing policies and the work clause of a run: the tokens each is written
// with; what a policy and a clause mean is checker/share.cpp's.
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"

namespace parser {

using checker::WorkClause;

namespace {

constexpr std::string_view kFlowTakesShareAndLatency = "`{} (w, …)` takes `share = …` and `latency = …`, found {}";

using lexer::Tok;

}  // namespace

Parsed<ir::Share> Parser::share_policy() {
  // Both tokens are tested here and the outcome given to the checker first, because the two steps
  // below consume them without looking.
  TRY(model.share_written(pos, is_kw("share") && peek_at(1).tok.kind == Tok::Dot));
  advance();  // `share`
  advance();  // `.`
  const std::size_t at = pos;
  ASSIGN_OR_RETURN(std::string name, ident());
  return model.share_policy(at, name);
}

// Reads `(w, …)` with `share = …` and `latency = …` in either order, as in `(w, latency = 2)`. A
// clause left out stays empty in the result. Used by `run` and by the role statements, whose
// `label` opens the messages.
Parsed<WorkClause> Parser::work_clauses(bool several, std::string_view label) {
  const std::size_t at = pos;
  TRY(expect(Tok::LParen));
  ASSIGN_OR_RETURN(ast::Expr work, expr());
  WorkClause clause{std::move(work), std::nullopt, std::nullopt};
  while (eat(Tok::Comma)) {
    const bool share = is_kw("share");
    if (!share && !is_kw("latency"))
      return err(base::fmt(kFlowTakesShareAndLatency, label, lexer::display(current().tok)));
    // Asked with the clauses read so far, before this one is stored.
    TRY(model.work_clause_once(pos, label, clause, share));
    advance();
    TRY(expect(Tok::Assign));
    if (share) {
      ASSIGN_OR_RETURN(ir::Share policy, share_policy());
      clause.share = policy;
    } else {
      ASSIGN_OR_RETURN(ast::Expr latency, expr());
      clause.latency = std::move(latency);
    }
  }
  TRY(expect(Tok::RParen));
  // Comes last, since it weighs the finished clauses against whether the run has several stages.
  TRY(model.work_stages(at, label, several, clause));
  return clause;
}

}  // namespace parser
