// An engine's body: its clauses in any order, each checked as it is read,
// then assembled into the step stage the linker lowers and the record the
// closing passes read. The scheduler is read in parser/schedule.cpp, the
// request its admissions take in parser/engine_request.cpp.
#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/panic.h"
#include "diagnostic/diagnostic.h"
#include "frontend/lang/words.h"
#include "frontend/parser.h"
#include "frontend/parser/engine_parts.h"
#include "frontend/checker/lookups.h"

namespace parser {

namespace device = checker::device;
using checker::holds;

namespace {

constexpr std::string_view kAlreadyRunsOneDevice =
    "`{}` already runs on `{}`: one device runs one engine, which admits its pools";
constexpr std::string_view kEngineNeedsClause = "engine `{}` needs {}";
constexpr std::string_view kEngineWritesThisAs = "an engine writes this as {} (docs/design/engine-device.md)";
constexpr std::string_view kSchedulerTwiceEngineHas = "`scheduler` twice: an engine has one scheduler";
constexpr std::string_view kTokensCapTwiceIteration = "`tokens cap` twice: an iteration has one budget";
constexpr std::string_view kTokensCapBelowIteration = "`tokens cap` at or below 0: no iteration could compute a token";
constexpr std::string_view kWorkerTwiceEngineHas = "`worker` twice: an engine has one worker";
constexpr std::string_view kWorkerTakesForwardT = "a worker takes `forward (T);`, the batch's time; found {}";
constexpr std::string_view kForwardTwiceBatchTakes = "`forward` twice: a batch takes one forward";
constexpr std::string_view kWorkerNeedsForwardT = "a worker needs `forward (T);`: how long a batch takes";
constexpr std::string_view kConnectorTwiceEngineHas = "`connector` twice: an engine has one KV connector";
constexpr std::string_view kConnectorQueuePlaysL2 =
    "`connector {}`: `{0}` is not a queue that plays `l2` declared above, nor a queue "
    "a queue's engine reads KV from";
constexpr std::string_view kConnectorReadsKVQueue =
    "`connector {}` reads the KV queue `{0}` leased, over the NICs `kvt.nixl_pull` "
    "or `kvt.nixl_push` declares: it takes `load (n);` alone";
constexpr std::string_view kConnectorNeedsPerToken =
    "a connector needs `per_token (r);`: the time a token's copy takes";
constexpr std::string_view kConnectorNeedsLoadN = "a connector needs `load (n);`, `save (n);` or both";
constexpr std::string_view kConnectorTakesPerToken =
    "a connector takes `per_token (r);`, `load (n);` and `save (n);`; found {}";
constexpr std::string_view kConnectorClauseTwice = "a connector's clause twice";
constexpr std::string_view kPerTokenReadCopy =
    "`per_token` is read as a copy starts, where `{}` would be the L2 entry's, "
    "not the request's";
constexpr std::string_view kQueueEngineEntryQueue =
    "`{}[{}]` in queue `{}`'s engine: an entry of the queue names its own pool "
    "without an index, so no entry could pick a member; a queue's engine admits "
    "one `{0}`, written `{0} cap c;`";
constexpr std::string_view kEngineEngineAdmitsThrough =
    "`{}[{}]` in engine `{}`: an engine admits through its request's `taking`, which "
    "names one `{0}`; write `{0} cap c;`, or a queue family `queue Q[{}]` for {1} "
    "engines";
constexpr std::string_view kEngineHoldsCapacitiesCap =
    "an engine holds capacities (`{} cap expr;`), `tokens cap`, `granule`, `state`, "
    "`connector`, `scheduler` and `worker`; found {}";
constexpr std::string_view kCapacityTwice = "`{}` is a capacity of `{}` twice";
constexpr std::string_view kNeedsTokensCap =
    "`tokens cap B;`: the tokens one iteration computes (`tokens cap inf;` for none)";
constexpr std::string_view kNeedsScheduler = "`scheduler { … }`: what each iteration does";
constexpr std::string_view kNeedsWorker = "`worker { forward (T); }`: how long a batch takes";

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

Parsed<void> Parser::engine_body(diagnostic::Span span, std::size_t at, std::string name, checker::DeviceId device) {
  if (device.value() >= model.devices.size()) base::unreachable("an engine runs on a declared device");
  if (const std::span<const checker::EngineId> running = model.engines_on(model.devices[device].name); !running.empty())
    return model.err_at(
        at, base::fmt(kAlreadyRunsOneDevice, model.engines[running.front()].name, model.devices[device].name));
  TRY(expect(Tok::LBrace));
  EngineParts e;
  e.name = std::move(name);
  e.device = device;
  e.spec.budget = ast::Expr::Num{std::numeric_limits<double>::infinity()};
  e.spec.chunk = ast::Expr::Var{"inf"};
  model.reading.open_engine();
  while (!is(Tok::RBrace))
    TRY(engine_clause(e));
  advance();  // `}`
  const auto needs = [&](std::string_view what) {
    return model.err_at(at, base::fmt(kEngineNeedsClause, e.name, what));
  };
  if (!e.budget) return needs(kNeedsTokensCap);
  if (!e.scheduler) return needs(kNeedsScheduler);
  if (!e.worker) return needs(kNeedsWorker);
  const device::DeviceDecl& d = model.devices[device];
  const std::vector<std::string> capacities = device::capacity_names(e.caps, d.caps);
  ASSIGN_OR_RETURN(ast::RequestSpec request, engine_request(e.name, capacities));
  // A queue's engine runs on the queue's device, whose capacities are the
  // queue's members: its request names them as the program does.
  if (const std::size_t dot = d.name.find('.'); dot != std::string::npos) {
    const std::string_view queue = std::string_view(d.name).substr(0, dot);
    device::qualify_request(request, [&](ast::Ref& r) {
      if (std::find(capacities.begin(), capacities.end(), r.name) != capacities.end())
        r.name = base::fmt("{}.{}", queue, r.name);
    });
  }
  e.spec.request = std::move(request);
  const bool has_connector = e.spec.connector.has_value();
  model.stage_names.push_back(e.name);
  model.engines.push_back(
      device::EngineDecl{e.name, d.name, std::move(e.caps), at, program.stages.size(), has_connector, true});
  program.stages.push_back(
      ast::StageDecl{span, std::move(e.name), ast::StageKind::Step{std::move(e.spec)}, d.count, d.family});
  return {};
}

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
    if (e.scheduler) return model.err_at(word_at, std::string(kSchedulerTwiceEngineHas));
    e.scheduler = true;
    return schedule(e);
  }
  if (word == "connector") return connector(e);
  return engine_capacity(e);
}

Parsed<void> Parser::tokens_cap(EngineParts& e) {
  const std::size_t word_at = pos;
  advance();  // `tokens`
  if (e.budget) return model.err_at(word_at, std::string(kTokensCapTwiceIteration));
  TRY(expect_kw("cap"));
  const std::size_t expr_at = pos;
  ASSIGN_OR_RETURN(ast::Expr budget, clause_expr("tokens cap"));
  if (const std::optional<double> value = model.const_value(budget); value && *value <= 0)
    return model.err_at(expr_at, std::string(kTokensCapBelowIteration));
  TRY(expect(Tok::Semi));
  e.spec.budget = std::move(budget);
  e.budget = true;
  return {};
}

Parsed<void> Parser::worker(EngineParts& e) {
  const std::size_t word_at = pos;
  advance();  // `worker`
  if (e.worker) return model.err_at(word_at, std::string(kWorkerTwiceEngineHas));
  e.worker = true;
  TRY(expect(Tok::LBrace));
  bool forwards = false;
  while (!is(Tok::RBrace)) {
    if (!is_kw("forward"))
      return err(base::fmt(kWorkerTakesForwardT, lexer::display(current().tok)));
    if (forwards) return err(std::string(kForwardTwiceBatchTakes));
    advance();
    forwards = true;
    TRY(forward(e));
  }
  if (!forwards) return err(std::string(kWorkerNeedsForwardT));
  advance();  // `}`
  return {};
}

Parsed<void> Parser::forward(EngineParts& e) {
  TRY(expect(Tok::LParen));
  // The device's time resources are definitions only while its cost is read.
  Parsed<ast::Expr> cost = [&] {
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
  if (e.spec.connector) return model.err_at(word_at, std::string(kConnectorTwiceEngineHas));
  const std::size_t name_at = pos;
  ASSIGN_OR_RETURN(std::string name, ident());
  ast::ConnectorSpec c;
  c.name = name;
  const std::optional<std::pair<std::string, std::string>> cache = model.cache_of(name);
  if (cache) {
    c.kind = ast::ConnectorKind::L2{ast::Ref{model.span_at(name_at), cache->first, std::nullopt},
                                    ast::Ref{model.span_at(name_at), cache->second, std::nullopt}, ast::Expr{}};
  } else if (holds(model.queues, name)) {
    // Which queue's lease it reads, and over which relation, the closing
    // pass that reads the relations fills in.
    c.kind = ast::ConnectorKind::KvQueue{};
  } else {
    return model.err_at(name_at, base::fmt(kConnectorQueuePlaysL2, name));
  }
  TRY(expect(Tok::LBrace));
  std::optional<ast::Expr> per_token;
  while (!is(Tok::RBrace))
    TRY(connector_clause(c, per_token));
  advance();  // `}`
  if (!cache) {
    if (!c.load || per_token || c.save)
      return model.err_at(name_at, base::fmt(kConnectorReadsKVQueue, name));
  } else {
    if (!per_token) return model.err_at(name_at, std::string(kConnectorNeedsPerToken));
    if (!c.load && !c.save) return model.err_at(name_at, std::string(kConnectorNeedsLoadN));
    std::get<ast::ConnectorKind::L2>(c.kind).per_token = std::move(*per_token);
  }
  e.spec.connector = std::move(c);
  return {};
}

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
  if (*slot) return err(std::string(kConnectorClauseTwice));
  advance();
  const std::size_t expr_at = pos + 1;  // after `(`
  ASSIGN_OR_RETURN(ast::Expr value, clause_paren(clause_name));
  if (slot == &per_token)
    for (std::string_view name : {"cached", "computed"})
      if (device::reads_name(value, name))
        return model.err_at(expr_at, base::fmt(kPerTokenReadCopy, name));
  TRY(expect(Tok::Semi));
  *slot = std::move(value);
  return {};
}

Parsed<void> Parser::engine_capacity(EngineParts& e) {
  const std::size_t name_at = pos;
  ASSIGN_OR_RETURN(std::string name, ident());
  if (lang::is_reserved(name))
    return model.err_at(name_at, lang::reserved_message(name));
  ASSIGN_OR_RETURN(std::optional<std::size_t> count, array_count());
  if (count) {
    const std::string& d = model.devices[e.device].name;
    if (const std::size_t dot = d.find('.'); dot != std::string::npos)
      return model.err_at(name_at, base::fmt(kQueueEngineEntryQueue, name, *count, d.substr(0, dot)));
    return model.err_at(name_at, base::fmt(kEngineEngineAdmitsThrough, name, *count, e.name, *count));
  }
  if (!is_kw("cap"))
    return model.err_at(name_at, base::fmt(kEngineHoldsCapacitiesCap, name, lexer::display(current().tok)));
  if (holds(e.caps, name)) return model.err_at(name_at, base::fmt(kCapacityTwice, name, e.name));
  advance();  // `cap`
  ASSIGN_OR_RETURN(ast::Expr cap, expr());
  TRY(expect(Tok::Semi));
  e.caps.push_back(device::Capacity{std::move(name), std::move(cap), name_at});
  return {};
}

Parsed<ast::Expr> Parser::clause_expr(std::string_view name) {
  const auto in = model.reading.in_clause(name);
  return expr();
}

Parsed<ast::Expr> Parser::clause_paren(std::string_view name) {
  const auto in = model.reading.in_clause(name);
  return paren_expr();
}

}  // namespace parser
