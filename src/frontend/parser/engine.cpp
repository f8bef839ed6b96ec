// An engine's body: its clauses in any order, each handed to the checker as
// it is read, then assembled into the step stage the linker lowers; the
// checker makes the record the closing passes read, and the request its
// admissions take. The scheduler is read in parser/schedule.cpp.
#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "diagnostic/diagnostic.h"
#include "frontend/parser.h"
#include "frontend/parser/engine_parts.h"

namespace parser {

namespace device = checker::device;

namespace {

constexpr std::string_view kEngineWritesThisAs = "an engine writes this as {} (docs/design/engine-device.md)";
constexpr std::string_view kWorkerTakesForwardT = "a worker takes `forward (T);`, the batch's time; found {}";
constexpr std::string_view kConnectorTakesPerToken =
    "a connector takes `per_token (r);`, `load (n);` and `save (n);`; found {}";
constexpr std::string_view kEngineHoldsCapacitiesCap =
    "an engine holds capacities (`{} cap expr;`), `tokens cap`, `granule`, `state`, "
    "`connector`, `scheduler` and `worker`; found {}";

using lexer::Tok;

// The clauses of an older form of the language, with how an engine writes
// each now.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kRetiredClauses = {{
    {"budget", "`tokens cap B;`"},
    {"chunk", "`each at most (e)` on the schedule's statements"},
    {"cost", "`worker { forward (T); }`"},
    {"execute", "`worker { forward (T); }`"},
    {"memory", "nothing: the engine's KV is the pool on its device"},
    {"serve", "a statement of `scheduler { … }`"},
    {"iteration", "`scheduler { … }`"},
    {"schedule", "`scheduler { … }`"},
}};

constexpr std::string_view kNoRequestClause =
    "an engine keeps a request's state, as vLLM's scheduler does: no `request (…) { … }` says what it does with one. "
    "What its admission takes is `taking … [reuse (e)] [prefix (…)] [cache (e)]` on `admit waiting`, and the server "
    "calls `E (input, output);` (docs/design/scheduler-worker.md)";

std::optional<std::string_view> retired_clause(std::string_view word) {
  for (const auto& [old, now] : kRetiredClauses)
    if (old == word) return now;
  return std::nullopt;
}

}  // namespace

// Collects the clauses in `e`, has the checker judge them as a whole, registers the engine and
// only then appends its stage to the program. Clauses may come in any order, so whether one is
// absent can be known only after the closing brace.
Parsed<void> Parser::engine_body(diagnostic::Span span, std::size_t at, std::string name, checker::DeviceId device) {
  TRY(model.engine_on(at, device));
  TRY(expect(Tok::LBrace));
  EngineParts e;
  e.name = std::move(name);
  e.device = device;
  // Without a `tokens cap` clause the budget stays at this infinity; `tokens_cap` overwrites it.
  e.spec.budget = ast::Expr::Num{std::numeric_limits<double>::infinity()};
  e.spec.chunk = ast::Expr::Var{"inf"};
  model.reading.open_engine();
  while (!is(Tok::RBrace))
    TRY(engine_clause(e));
  advance();  // `}`
  TRY(model.engine_complete(at, e.name, e.read));
  // The stage count passed here is the index that the `push_back` below gives this engine's stage,
  // so no stage may be appended in between. The name and the spec are still needed here, which is
  // why they are moved only afterwards.
  TRY(model.enter_engine(at, e.name, device, std::move(e.caps), e.spec, program.stages.size()));
  // The engine's stage takes its count and its `[N]` mark from the device: on a device declared
  // with `[4]`, the stage has a count of 4 and is a family.
  const device::DeviceDecl& d = model.devices[device];
  program.stages.push_back(
      ast::StageDecl{span, std::move(e.name), ast::StageKind::Step{std::move(e.spec)}, d.count, d.family});
  return {};
}

// Chooses the reader by the clause's first word. A word that matches no clause is taken as the
// name of a capacity, and a token that is no identifier gives an empty word and also ends in
// `engine_capacity`, where `ident` meets it.
Parsed<void> Parser::engine_clause(EngineParts& e) {
  const std::string_view word = is(Tok::Ident) ? std::string_view(current().tok.name()) : std::string_view();
  if (word == "tokens") return tokens_cap(e);
  if (word == "request") return err(std::string(kNoRequestClause));
  if (std::optional<std::string_view> now = retired_clause(word))
    return err(base::fmt(kEngineWritesThisAs, *now));
  if (word == "state") {
    advance();
    ASSIGN_OR_RETURN(std::string reg, ident());
    TRY(expect(Tok::Assign));
    ASSIGN_OR_RETURN(ast::Expr value, expr());
    TRY(expect(Tok::Semi));
    // An engine may have several `state` clauses; their registers are kept in the order written.
    e.spec.state.push_back(ast::NamedExpr{std::move(reg), std::move(value)});
    return {};
  }
  if (word == "granule") {
    advance();
    ASSIGN_OR_RETURN(ast::Expr granule, expr());
    TRY(expect(Tok::Semi));
    e.spec.granule = std::move(granule);
    return {};
  }
  if (word == "worker") return worker(e);
  if (word == "scheduler") {
    const std::size_t word_at = pos;
    advance();
    // The check gets the flag as it was before this clause, so the flag must be set after it; the
    // other way round, the first `scheduler` would look like a second.
    TRY(model.clause_once(word_at, checker::EngineClause::Scheduler, e.read.scheduler));
    e.read.scheduler = true;
    return schedule(e);
  }
  if (word == "connector") return connector(e);
  return engine_capacity(e);
}

Parsed<void> Parser::tokens_cap(EngineParts& e) {
  const std::size_t word_at = pos;
  advance();  // `tokens`
  TRY(model.clause_once(word_at, checker::EngineClause::TokensCap, e.read.budget));
  TRY(expect_kw("cap"));
  // Kept so that the checker gets the position of the expression itself, not of the word `tokens`.
  const std::size_t expr_at = pos;
  ASSIGN_OR_RETURN(ast::Expr budget, clause_expr("tokens cap"));
  TRY(model.tokens_cap(expr_at, budget));
  TRY(expect(Tok::Semi));
  e.spec.budget = std::move(budget);
  e.read.budget = true;
  return {};
}

Parsed<void> Parser::worker(EngineParts& e) {
  const std::size_t word_at = pos;
  advance();  // `worker`
  TRY(model.clause_once(word_at, checker::EngineClause::Worker, e.read.worker));
  e.read.worker = true;
  TRY(expect(Tok::LBrace));
  bool forwards = false;
  while (!is(Tok::RBrace)) {
    if (!is_kw("forward"))
      return err(base::fmt(kWorkerTakesForwardT, lexer::display(current().tok)));
    // Passes false for the first `forward` and true for a further one, since the flag is set only
    // below.
    TRY(model.clause_once(pos, checker::EngineClause::Forward, forwards));
    advance();
    forwards = true;
    TRY(forward(e));
  }
  // Runs for an empty body too, where `forwards` is still false and `pos` is at the closing brace.
  TRY(model.worker_forward(pos, forwards));
  advance();  // `}`
  return {};
}

Parsed<void> Parser::forward(EngineParts& e) {
  TRY(expect(Tok::LParen));
  // The device's time resources are definitions only while its cost is read.
  Parsed<ast::Expr> cost = [&] {
    // `times` lives until the lambda returns, so its scope covers the cost expression and ends
    // before the closing parenthesis is read.
    const auto times = model.worker_times(e.device);
    return clause_expr("worker");
  }();
  if (!cost) return std::move(cost).take_error();
  TRY(expect(Tok::RParen));
  TRY(expect(Tok::Semi));
  e.spec.cost = std::move(*cost);
  return {};
}

Parsed<void> Parser::connector(EngineParts& e) {
  const std::size_t word_at = pos;
  advance();  // `connector`
  // No separate flag is needed: the spec's connector is filled only at the end of this function,
  // so a value here comes from an earlier `connector` clause.
  TRY(model.clause_once(word_at, checker::EngineClause::Connector, e.spec.connector.has_value()));
  const std::size_t name_at = pos;
  ASSIGN_OR_RETURN(std::string name, ident());
  ast::ConnectorSpec c;
  ASSIGN_OR_RETURN(c.kind, model.connector_kind(name_at, name));
  c.name = std::move(name);
  TRY(expect(Tok::LBrace));
  // Held outside `c`, because it is `connector_complete` that receives the rate together with the
  // clauses read into `c`.
  std::optional<ast::Expr> per_token;
  while (!is(Tok::RBrace))
    TRY(connector_clause(c, per_token));
  advance();  // `}`
  TRY(model.connector_complete(name_at, c, std::move(per_token)));
  e.spec.connector = std::move(c);
  return {};
}

// The three clauses have one form, so the branches only choose where the value goes and under
// which clause name it is read. `load` is read under the name `taking` and `save` under `cache`.
Parsed<void> Parser::connector_clause(ast::ConnectorSpec& c, std::optional<ast::Expr>& per_token) {
  std::optional<ast::Expr>* slot = nullptr;
  std::string_view clause_name;
  if (is_kw("per_token")) {
    slot = &per_token;
    clause_name = "per_token";
  } else if (is_kw("load")) {
    slot = &c.load;
    clause_name = "taking";
  } else if (is_kw("save")) {
    slot = &c.save;
    clause_name = "cache";
  } else {
    return err(base::fmt(kConnectorTakesPerToken, lexer::display(current().tok)));
  }
  // The slot is filled only after the `;`, so a value in it means that this clause was already
  // read.
  TRY(model.clause_once(pos, checker::EngineClause::ConnectorClause, slot->has_value()));
  advance();
  // `pos` is at the opening parenthesis here and `clause_paren` will move it, so the place of the
  // expression is worked out beforehand.
  const std::size_t expr_at = pos + 1;  // after `(`
  ASSIGN_OR_RETURN(ast::Expr value, clause_paren(clause_name));
  if (slot == &per_token) TRY(model.per_token(expr_at, value));
  TRY(expect(Tok::Semi));
  *slot = std::move(value);
  return {};
}

Parsed<void> Parser::engine_capacity(EngineParts& e) {
  const std::size_t name_at = pos;
  ASSIGN_OR_RETURN(std::string name, ident());
  TRY(model.capacity_name(name_at, name));
  ASSIGN_OR_RETURN(std::optional<std::size_t> count, array_count());
  // A name with a count in brackets ends here with the checker's answer, and nothing is added to
  // the engine's capacities.
  if (count) return model.capacity_count(name_at, e.name, e.device, name, *count);
  if (!is_kw("cap"))
    return model.err_at(name_at, base::fmt(kEngineHoldsCapacitiesCap, name, lexer::display(current().tok)));
  // Gets the capacities read so far, so it has to run before this one is appended.
  TRY(model.capacity_once(name_at, e.name, e.caps, name));
  advance();  // `cap`
  ASSIGN_OR_RETURN(ast::Expr cap, expr());
  TRY(expect(Tok::Semi));
  e.caps.push_back(device::Capacity{std::move(name), std::move(cap), name_at});
  return {};
}

Parsed<ast::Expr> Parser::clause_expr(std::string_view name) {
  // `in` must be a named local: it then lives until `expr` has returned, so the whole expression
  // is read inside the clause.
  const auto in = model.reading.in_clause(name);
  return expr();
}

Parsed<ast::Expr> Parser::clause_paren(std::string_view name) {
  const auto in = model.reading.in_clause(name);
  return paren_expr();
}

}  // namespace parser
