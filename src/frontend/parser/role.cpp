// `transfer` and `tool`: statements that run work on the stage playing a
// role rather than on a stage they name. What they yield are ordinary runs,
// loads and releases; nothing after the parser knows them as kinds of their
// own.
#include <algorithm>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"
#include "frontend/checker/lists.h"

namespace parser {

using checker::Side;
using checker::WorkClause;
using checker::role_stages;
using checker::role_words;
using checker::serving_latency;
using checker::serving_queue;
using checker::stage_list;

namespace {

constexpr std::string_view kDidYouMeanStage = "did you mean stage `{}`?";
constexpr std::string_view kDeclareStageAbove = "declare the stage above this statement";
constexpr std::string_view kRoleOnStages = "{} on {}";
constexpr std::string_view kMemberShown = "{}[…]";
constexpr std::string_view kStageDeclaredAboveHelp = "`{} on {}`: no stage `{1}` is declared above\nhelp: {}";
constexpr std::string_view kStageDeclaredAbovePlays =
    "no stage declared above plays `{}`: name a stage {}, or write `{0} on STAGE (...)`";
constexpr std::string_view kSeveralStagesPlayWrite = "several stages play `{}` ({}): write `{0} on STAGE (...)`";
constexpr std::string_view kTransferWithoutFromP =
    "`transfer` without `from P to Q (n)`: a KV transfer leaves the lease (or hold) on P "
    "and enters the hold on Q\nhelp: write `transfer (w) from P to Q (n);`, or `run {} "
    "(cost({}, w));` for a link that only takes time";
constexpr std::string_view kTransferFromPQ = "`transfer … from P to Q`: a transfer does not grow a pool";
constexpr std::string_view kTransferFromReadTakes =
    "`transfer … from {}`: a read takes from the entry's source, `from {}`";
constexpr std::string_view kTransferNamesLatencyServe =
    "`transfer on {}` names a `latency` and `{}`'s `serve` has one: the wait is written "
    "once, on the link or on the transfer";

using lexer::Tok;

std::string joined(std::span<const std::string> names, std::string_view separator) {
  std::string out;
  for (const std::string& n : names) out += base::fmt("{}{}", out.empty() ? "" : separator, n);
  return out;
}

}  // namespace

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
        if (open == 0) return false;
        --open;
        break;
      case Tok::Comma:
        if (open == 0) return true;
        break;
      case Tok::Semi:
      case Tok::Eof: return false;
      default: break;
    }
  }
  return false;
}

Parsed<ast::Ref> Parser::declared_stage(std::string_view word) {
  const std::size_t at = pos;
  ASSIGN_OR_RETURN(ast::Ref stage, reference());
  if (std::find(model.stage_names.begin(), model.stage_names.end(), stage.name) != model.stage_names.end())
    return stage;
  const std::optional<std::string> near = diagnostic::suggestion(stage.name, model.stage_names);
  return model.err_at(at, base::fmt(kStageDeclaredAboveHelp, word, stage.name,
                              near ? base::fmt(kDidYouMeanStage, *near) : std::string(kDeclareStageAbove)));
}

Parsed<ast::Ref> Parser::role_stage(std::size_t at, bool tool, std::optional<ast::Expr> index) {
  const std::vector<std::string> playing = role_stages(model.stage_names, tool);
  const std::string_view word = tool ? "tool" : "transfer";
  if (playing.empty() && tool && model.reading.side() == Side::Session && model.reading.block() == "session") {
    // The session may run the tool before the deployment declares it; a
    // check after parsing reports the first such use.
    if (!model.tool_at) model.tool_at = at;
    return ast::Ref{model.span_at(at), "tool", std::move(index)};
  }
  if (playing.empty())
    return model.err_at(at, base::fmt(kStageDeclaredAbovePlays, word, role_words(tool)));
  if (playing.size() > 1)
    return model.err_at(at, base::fmt(kSeveralStagesPlayWrite, word,
                                joined(playing, ", ")));
  return ast::Ref{model.span_at(at), playing.front(), std::move(index)};
}

Parsed<void> Parser::role_stmt(std::vector<ast::Stmt>& list) {
  const std::size_t at = pos;
  const bool tool = is_kw("tool");
  const std::string_view word = tool ? "tool" : "transfer";
  advance();

  // The stages.
  ast::Stmt::Run run;
  bool named = false;  // the stages came from `on`
  const auto& entry = model.reading.entry();
  const bool pull = !tool && is(Tok::LParen) && entry && entry->from && entry->queue.value() < model.queues.size() &&
                    model.queues[entry->queue].has_nic;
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
    std::optional<ast::Expr> index;
    if (eat(Tok::LBracket)) {
      ASSIGN_OR_RETURN(ast::Expr member, closed(expr(), Tok::RBracket));
      index = std::move(member);
    }
    ASSIGN_OR_RETURN(ast::Ref stage, role_stage(at, tool, std::move(index)));
    run.stage = std::move(stage);
  }

  // The work: a plain expression, or work clauses.
  const bool several = !run.also.empty();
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

Parsed<void> Parser::transfer_tail(std::size_t at, bool pull, ast::Stmt::Run run, std::vector<ast::Stmt>& list) {
  if (!is_kw("from")) {
    const std::string stage = run.stage.index ? base::fmt(kMemberShown, run.stage.name) : run.stage.name;
    return model.err_at(at, base::fmt(kTransferWithoutFromP, stage, run.stage.name));
  }
  advance();
  if (run.growing) return model.err_at(at, std::string(kTransferFromPQ));
  const std::size_t from_at = pos;
  ASSIGN_OR_RETURN(ast::Ref from, own_pool("transfer … from"));
  const auto& entry = model.reading.entry();
  if (pull && (from.index || from.name != *entry->from))
    return model.err_at(from_at, base::fmt(kTransferFromReadTakes, from.name, *entry->from));
  TRY(expect_kw("to"));
  ASSIGN_OR_RETURN(ast::Ref filled, own_pool("transfer … to"));
  ASSIGN_OR_RETURN(ast::Expr amount, paren_expr());
  TRY(expect(Tok::Semi));

  // The link's fixed wait is written once: on the transfer or with the
  // `serve` of a queue it runs over.
  std::optional<ast::Expr> served = serving_latency(run.stage, run.also, model.queues);
  if (run.latency && served)
    return model.err_at(at, base::fmt(kTransferNamesLatencyServe, stage_list(run.stage, run.also),
                                      serving_queue(run.stage, run.also, model.queues)->name));
  if (!run.latency) run.latency = std::move(served);

  const ast::Ref filled_pool[] = {filled};
  ast::Expr load = ast::cost(filled_pool, std::move(amount));
  list.push_back(std::move(run));
  list.push_back(ast::Stmt::Load{std::move(filled), std::move(load)});
  list.push_back(ast::Stmt::Release{std::move(from)});
  return {};
}

}  // namespace parser
