// `transfer` and `tool`: statements that run work on the stage playing a
// role rather than on a stage they name, which the checker finds. What they
// yield are ordinary runs, loads and releases; nothing after the parser
// knows them as kinds of their own.
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"
#include "frontend/checker/lists.h"

namespace parser {

using checker::WorkClause;
using checker::stage_list;

namespace {

constexpr std::string_view kRoleOnStages = "{} on {}";
constexpr std::string_view kMemberShown = "{}[…]";
constexpr std::string_view kTransferWithoutFromP =
    "`transfer` without `from P to Q (n)`: a KV transfer leaves the lease (or hold) on P "
    "and enters the hold on Q\nhelp: write `transfer (w) from P to Q (n);`, or `run {} "
    "(cost({}, w));` for a link that only takes time";

using lexer::Tok;

}  // namespace

// Looks ahead without moving the cursor, which must stand on the opening parenthesis. A comma
// directly inside that parenthesis means clauses: `(w, latency = 2)` gives true, while `(max(a,
// b))` gives false because its comma lies one bracket deeper.
bool Parser::work_has_clauses() const {
  std::size_t open = 0;
  for (std::size_t k = pos + 1; k < model.tokens.size(); ++k) {
    switch (model.tokens[k].tok.kind) {
      case Tok::LParen:
      case Tok::LBracket:
      case Tok::LBrace: ++open; break;
      case Tok::RParen:
      case Tok::RBracket:
      case Tok::RBrace:
        // This bracket closes the opening parenthesis itself. What follows is not examined, so
        // `(w) * 2` counts as a plain expression.
        if (open == 0) return false;
        --open;
        break;
      case Tok::Comma:
        if (open == 0) return true;
        break;
      case Tok::Semi:
      // An unclosed parenthesis stops the search at the end of the statement, and the real parse
      // then reports it.
      case Tok::Eof: return false;
      default: break;
    }
  }
  return false;
}

// The position is taken before the name is read, so the checker is given the place of the name and
// not of what follows it.
Parsed<ast::Ref> Parser::declared_stage(std::string_view word) {
  const std::size_t at = pos;
  ASSIGN_OR_RETURN(ast::Ref stage, reference());
  TRY(model.declared_stage(at, word, stage.name));
  return stage;
}

// Reads the part `transfer` and `tool` share: the stages, the work and an optional `growing`. A
// `tool` ends there as one run; a `transfer` hands its run to transfer_tail() for the pools.
Parsed<void> Parser::role_stmt(std::vector<ast::Stmt>& list) {
  const std::size_t at = pos;
  const bool tool = is_kw("tool");
  const std::string_view word = tool ? "tool" : "transfer";
  advance();

  // The stages.
  ast::Stmt::Run run;
  bool named = false;  // the stages came from `on`
  // Needs the parenthesis straight after the word, so `transfer on S …` and `transfer[i] …` do not
  // take this path.
  const bool pull = !tool && is(Tok::LParen) && model.transfer_pulls();
  if (pull) {
    run.stage = ast::Ref{model.span_at(at), std::string(queue::kPull), std::nullopt};
  } else if (eat_kw("on")) {
    named = true;
    ASSIGN_OR_RETURN(ast::Ref first, declared_stage(word));
    run.stage = std::move(first);
    while (eat(Tok::Comma)) {
      ASSIGN_OR_RETURN(ast::Ref more, declared_stage(word));
      run.also.push_back(std::move(more));
    }
  } else {
    // `transfer[i] (w)` picks a member of the stage; the stage itself comes from role_stage()
    // below.
    std::optional<ast::Expr> index;
    if (eat(Tok::LBracket)) {
      ASSIGN_OR_RETURN(ast::Expr member, closed(expr(), Tok::RBracket));
      index = std::move(member);
    }
    ASSIGN_OR_RETURN(std::string stage, model.role_stage(at, tool));
    run.stage = ast::Ref{model.span_at(at), std::move(stage), std::move(index)};
  }

  // The work: a plain expression, or work clauses.
  const bool several = !run.also.empty();
  // Several stages go through work_clauses() even for a bare `(w)`, because that is where the
  // number of stages is checked against the clauses. With one stage the lookahead decides, so that
  // `(w) * 2` is still read whole by expr().
  if (several || (is(Tok::LParen) && work_has_clauses())) {
    const std::string label = named ? base::fmt(kRoleOnStages, word, stage_list(run.stage, run.also)) : std::string(word);
    ASSIGN_OR_RETURN(WorkClause clause, work_clauses(several, label));
    run.work = std::move(clause.work);
    run.share = clause.share;
    run.latency = std::move(clause.latency);
  } else {
    ASSIGN_OR_RETURN(ast::Expr work, expr());
    run.work = std::move(work);
  }
  // The written work becomes a cost over the run's stages, so `tool on S (w);` yields the same
  // work as `run S (cost(S, w));`. A pull keeps its work as written.
  if (!pull) {
    std::vector<ast::Ref> stages{run.stage};
    stages.insert(stages.end(), run.also.begin(), run.also.end());
    run.work = ast::cost(stages, std::move(run.work));
  }
  if (eat_kw("growing")) {
    ASSIGN_OR_RETURN(ast::Ref pool, own_pool("growing"));
    run.growing = std::move(pool);
  }

  if (tool) {
    TRY(expect(Tok::Semi));
    list.push_back(std::move(run));
    return {};
  }
  return transfer_tail(at, pull, std::move(run), list);
}

// Turns `transfer (w) from P to Q (n);` into three statements: the run, a load of `n` into `Q`,
// and a release of `P`. They join the list after the last check, so a failure adds none of them.
Parsed<void> Parser::transfer_tail(std::size_t at, bool pull, ast::Stmt::Run run, std::vector<ast::Stmt>& list) {
  if (!is_kw("from")) {
    // A run on a member is shown as `S[…]`, while the second use in the message names the stage
    // without its index.
    const std::string stage = run.stage.index ? base::fmt(kMemberShown, run.stage.name) : run.stage.name;
    return model.err_at(at, base::fmt(kTransferWithoutFromP, stage, run.stage.name));
  }
  advance();
  TRY(model.transfer_from(at, run.growing.has_value()));
  const std::size_t from_at = pos;
  ASSIGN_OR_RETURN(ast::Ref from, own_pool("transfer … from"));
  if (pull) TRY(model.pulled_from(from_at, from));
  TRY(expect_kw("to"));
  ASSIGN_OR_RETURN(ast::Ref filled, own_pool("transfer … to"));
  ASSIGN_OR_RETURN(ast::Expr amount, paren_expr());
  TRY(expect(Tok::Semi));

  // Must come before the run is moved into the list below.
  TRY(model.transfer_latency(at, run));

  // A copy, since the pool itself is moved into the load below; the amount is wrapped as a cost
  // over that pool.
  const ast::Ref filled_pool[] = {filled};
  ast::Expr load = ast::cost(filled_pool, std::move(amount));
  // The order matters: the target is loaded before the source is released, and both follow the
  // run.
  list.push_back(std::move(run));
  list.push_back(ast::Stmt::Load{std::move(filled), std::move(load)});
  list.push_back(ast::Stmt::Release{std::move(from)});
  return {};
}

}  // namespace parser
