// An engine's `scheduler { … }`: its `let`s and statements as read, and their
// assembly into the engine's one cap per run, its serving policy and its
// schedule.
#include <algorithm>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/lang/words.h"
#include "frontend/parser.h"
#include "frontend/parser/engine_parts.h"
#include "frontend/checker/lookups.h"

namespace parser {

namespace device = checker::device;
using checker::Bound;
using checker::DeclKind;
using checker::ExprAt;
using checker::Scope;

namespace {

constexpr std::string_view kScheduleLetStandsBefore =
    "a schedule's `let` stands before its statements: it is read as the iteration starts";
constexpr std::string_view kCannotNameLetHere = "`{}` cannot name a `let` here";
constexpr std::string_view kSchedulerNeedsStatementWhat = "a scheduler needs a statement: what the iteration does";
constexpr std::string_view kLetScheduleReadIteration =
    "`{}` is a `let` of the schedule, read as the iteration starts: it is read only in "
    "`each at most`; name an expression read where it stands, as `only (p)` is, with "
    "`def {0}() { … }`, read as `{0}()`";
constexpr std::string_view kScheduleEachMostDiffer =
    "the schedule's `each at most` differ, or some statements have one and others not: an iteration "
    "has one cap per run";
constexpr std::string_view kExclusivePrefillTakesBack =
    "`exclusive prefill` takes back decodes already chosen, which a body cannot write: its schedule "
    "is `exclusive prefill; admit waiting while (running.preempted == 0);`";
constexpr std::string_view kScheduleServeAdvanceRunning = "in a schedule, `serve` is `advance running`";
constexpr std::string_view kScheduleTakesAdvanceRunning =
    "a schedule takes `advance running`, `admit waiting`, `exclusive prefill`, `if` and `set`; "
    "found {}";
constexpr std::string_view kScheduleLetStandsTop = "a schedule's `let` stands at its top, not in an `if`";
constexpr std::string_view kAdvanceTakesRunningAdvance = "`advance` takes `running`: `advance running;`";
constexpr std::string_view kAdmitTakesWaitingAdmit = "`admit` takes `waiting`: `admit waiting;`";
constexpr std::string_view kTakingNamesPoolsAdmission =
    "`taking` names the pools the admission takes first: `taking reqs (1), kv (request.known)`";
constexpr std::string_view kInfInsideEachMost =
    "`inf` inside an `each at most`'s arithmetic: no cap is an outcome of `inf` as a whole";

using device::SStmt;
using lexer::Tok;

// The cap a statement carries, if it is one that may.
std::optional<ast::Expr>* cap_of(SStmt& s) {
  if (auto* serve = std::get_if<SStmt::Serve>(&s)) return &serve->cap;
  if (auto* admit = std::get_if<SStmt::Admit>(&s)) return &admit->cap;
  if (auto* exclusive = std::get_if<SStmt::ExclusivePrefill>(&s)) return &exclusive->cap;
  return nullptr;
}

bool same_caps(const std::vector<const std::optional<ast::Expr>*>& caps) {
  return std::all_of(caps.begin(), caps.end(), [&](const std::optional<ast::Expr>* cap) {
    const std::optional<ast::Expr>& first = *caps.front();
    if (cap->has_value() != first.has_value()) return false;
    return !first || ast::same_syntax(**cap, *first);
  });
}

}  // namespace

Parsed<void> Parser::schedule(EngineParts& e) {
  const auto in = model.reading.in_clause("scheduler");
  const std::size_t at = pos;
  if (!is(Tok::LBrace)) return expect(Tok::LBrace);
  Levels levels(*this);
  TRY(open(levels));
  std::vector<ExprAt> lets;
  std::vector<SStmt> stmts;
  while (!is(Tok::RBrace)) {
    if (is_kw("let")) {
      if (!stmts.empty()) return err(std::string(kScheduleLetStandsBefore));
      TRY(schedule_let(e, lets));
      continue;
    }
    ASSIGN_OR_RETURN(SStmt s, schedule_stmt());
    stmts.push_back(std::move(s));
  }
  advance();  // `}`
  return assemble_schedule(e, at, depth, std::move(lets), std::move(stmts));
}

Parsed<void> Parser::schedule_let(const EngineParts& e, std::vector<ExprAt>& lets) {
  advance();  // `let`
  const std::size_t name_at = pos;
  ASSIGN_OR_RETURN(std::string name, ident());
  if (lang::is_reserved(name) || holds(lets, name)) return model.err_at(name_at, base::fmt(kCannotNameLetHere, name));
  if (Parsed<void> declared = model.declare(Scope{Scope::Kind::Schedule, e.name}, name_at, name, DeclKind::Let);
      !declared)
    return declared;
  TRY(expect(Tok::Assign));
  ASSIGN_OR_RETURN(ast::Expr value, clause_expr("each at most"));
  TRY(expect(Tok::Semi));
  lets.push_back(ExprAt{name_at, std::move(name), std::move(value)});
  return {};
}

Parsed<void> Parser::assemble_schedule(EngineParts& e, std::size_t at, std::size_t base, std::vector<ExprAt> written,
                                       std::vector<SStmt> stmts) {
  if (stmts.empty()) return model.err_at(at, std::string(kSchedulerNeedsStatementWhat));
  // Each `let` sees the ones before it, written out; a copy that fails is the
  // `let`'s being written.
  Bound lets;
  for (ExprAt& let : written) {
    TRY(model.substitute_in(let.expr, base, lets, let.at));
    lets.add(ast::NamedExpr{std::move(let.name), std::move(let.expr)}, let.at);
  }
  if (const std::optional<std::string> read = device::first_let_read(stmts, lets.bindings))
    return model.err_at(at, base::fmt(kLetScheduleReadIteration, *read));
  std::optional<ParseError> failed;
  device::visit_mut(stmts, [&](SStmt& s, std::size_t level) {
    std::optional<ast::Expr>* cap = cap_of(s);
    if (!cap || !*cap) return true;
    Parsed<void> done = model.substitute_in(**cap, base + level, lets);
    if (done) return true;
    failed = std::move(done).take_error();
    return false;
  });
  if (failed) return *failed;
  const std::vector<const std::optional<ast::Expr>*> caps = device::caps(stmts);
  if (!same_caps(caps))
    return model.err_at(at, std::string(kScheduleEachMostDiffer));
  if (!caps.empty() && *caps.front()) {
    ASSIGN_OR_RETURN(ast::Expr cap, per_run_cap(at, **caps.front()));
    e.spec.chunk = std::move(cap);
  }
  // The two standard forms are serving policies, which the engine runs
  // without a body.
  auto* admit = stmts.size() == 2 ? std::get_if<SStmt::Admit>(&stmts[1]) : nullptr;
  if (admit && admit->gate && device::not_preempted(*admit->gate)) {
    if (auto* serve = std::get_if<SStmt::Serve>(&stmts[0])) {
      const bool one_only =
          serve->only ? admit->only && ast::same_syntax(*serve->only, *admit->only) : !admit->only.has_value();
      if (one_only) {
        e.spec.serve = serve->by ? std::move(*serve->by) : ast::Serve{ast::Serve::Unordered{}};
        if (serve->only) e.spec.schedule = ast::Schedule::Expr{std::move(*serve->only)};
        return {};
      }
    }
    if (std::holds_alternative<SStmt::ExclusivePrefill>(stmts[0]) && !admit->only) {
      e.spec.serve = ast::Serve::ExclusivePrefill{};
      return {};
    }
  }
  if (device::exclusive_present(stmts))
    return model.err_at(at, std::string(kExclusivePrefillTakesBack));
  e.spec.schedule = ast::Schedule::Iteration{device::kernel(std::move(stmts))};
  return {};
}

Parsed<SStmt> Parser::schedule_stmt() {
  if (is_kw("if")) {
    advance();
    return schedule_if();
  }
  if (is_kw("set")) return schedule_set();
  if (is_kw("admit")) return admit_stmt();
  if (is_kw("serve")) return err(std::string(kScheduleServeAdvanceRunning));
  if (is_kw("exclusive")) return exclusive_stmt();
  if (is_kw("advance")) return advance_stmt();
  if (is(Tok::Ident))
    if (std::optional<std::string_view> message = lang::retired(current().tok.name())) return err(std::string(*message));
  return err(base::fmt(kScheduleTakesAdvanceRunning, lexer::display(current().tok)));
}

Parsed<SStmt> Parser::schedule_if() {
  SStmt::If branch;
  ASSIGN_OR_RETURN(ast::Expr test, paren_expr());
  branch.test = std::move(test);
  ASSIGN_OR_RETURN(std::vector<SStmt> then, schedule_block());
  branch.then = std::move(then);
  if (eat_kw("else")) {
    ASSIGN_OR_RETURN(std::vector<SStmt> otherwise, is_kw("if") ? schedule_else_if() : schedule_block());
    branch.otherwise = std::move(otherwise);
  }
  return SStmt{std::move(branch)};
}

Parsed<std::vector<SStmt>> Parser::schedule_else_if() {
  // An `else if` nests a branch in the else-list, one level down.
  Levels levels(*this);
  TRY(open(levels));
  ASSIGN_OR_RETURN(SStmt branch, schedule_if());
  std::vector<SStmt> list;
  list.push_back(std::move(branch));
  return list;
}

Parsed<std::vector<SStmt>> Parser::schedule_block() {
  if (!is(Tok::LBrace)) return std::move(expect(Tok::LBrace)).take_error();
  Levels levels(*this);
  TRY(open(levels));
  std::vector<SStmt> list;
  while (!is(Tok::RBrace)) {
    if (is_kw("let")) return err(std::string(kScheduleLetStandsTop));
    ASSIGN_OR_RETURN(SStmt s, schedule_stmt());
    list.push_back(std::move(s));
  }
  advance();  // `}`
  return list;
}

Parsed<SStmt> Parser::schedule_set() {
  advance();  // `set`
  ASSIGN_OR_RETURN(std::string reg, ident());
  TRY(expect(Tok::Assign));
  ASSIGN_OR_RETURN(ast::Expr value, expr());
  TRY(expect(Tok::Semi));
  return SStmt{SStmt::Set{std::move(reg), std::move(value)}};
}

Parsed<SStmt> Parser::exclusive_stmt() {
  advance();  // `exclusive`
  TRY(expect_kw("prefill"));
  ASSIGN_OR_RETURN(std::optional<ast::Expr> cap, each_at_most());
  TRY(expect(Tok::Semi));
  return SStmt{SStmt::ExclusivePrefill{std::move(cap)}};
}

Parsed<SStmt> Parser::advance_stmt() {
  advance();  // `advance`
  if (!is_kw("running")) return err(std::string(kAdvanceTakesRunningAdvance));
  advance();
  SStmt::Serve serve;
  if (eat_kw("only")) {
    ASSIGN_OR_RETURN(ast::Expr only, clause_paren("only"));
    serve.only = std::move(only);
  }
  if (eat_kw("by")) {
    TRY(expect(Tok::LParen));
    ast::Serve::By by;
    do {
      ASSIGN_OR_RETURN(ast::Expr key, clause_expr("by"));
      by.keys.push_back(std::move(key));
    } while (eat(Tok::Comma));
    TRY(expect(Tok::RParen));
    serve.by = ast::Serve{std::move(by)};
  } else if (eat_kw("decode")) {
    TRY(expect_kw("first"));
    serve.by = ast::Serve{ast::Serve::DecodeFirst{}};
  } else if (is_kw("admission")) {
    // In admission order: the one key the language supplies for it.
    const diagnostic::Span word = span();
    advance();
    serve.by = ast::Serve{ast::Serve::By{{ast::Expr{ast::Expr::Located{word, ast::Expr{ast::Expr::Var{"admission"}}}}}}};
  }
  ASSIGN_OR_RETURN(std::optional<ast::Expr> cap, each_at_most());
  serve.cap = std::move(cap);
  TRY(expect(Tok::Semi));
  return SStmt{std::move(serve)};
}

Parsed<SStmt> Parser::admit_stmt() {
  advance();  // `admit`
  if (!is_kw("waiting")) return err(std::string(kAdmitTakesWaitingAdmit));
  advance();
  SStmt::Admit admit;
  if (eat_kw("only")) {
    ASSIGN_OR_RETURN(ast::Expr only, clause_paren("only"));
    admit.only = std::move(only);
  }
  if (eat_kw("while")) {
    ASSIGN_OR_RETURN(ast::Expr gate, paren_expr());
    admit.gate = std::move(gate);
  }
  ASSIGN_OR_RETURN(std::optional<ast::Expr> cap, each_at_most());
  admit.cap = std::move(cap);
  if (is_kw("taking")) {
    TRY(taking_clause());
  } else {
    model.reading.admit(device::Admission{pos, std::nullopt});
  }
  TRY(expect(Tok::Semi));
  return SStmt{std::move(admit)};
}

Parsed<std::optional<ast::Expr>> Parser::each_at_most() {
  if (!is_kw("each")) return std::optional<ast::Expr>();
  advance();
  TRY(expect_kw("at"));
  TRY(expect_kw("most"));
  ASSIGN_OR_RETURN(ast::Expr cap, clause_paren("each at most"));
  return std::optional<ast::Expr>(std::move(cap));
}

Parsed<void> Parser::taking_clause() {
  const std::size_t at = pos;
  advance();  // `taking`
  const std::size_t start = pos;
  ast::RequestSpec request;
  do {
    TRY(taking_item(request));
  } while (eat(Tok::Comma));
  if (eat_kw("reuse")) {
    ASSIGN_OR_RETURN(ast::Expr reuse, clause_paren("taking"));
    request.reuse = std::move(reuse);
  }
  if (eat_kw("prefix")) {
    TRY(expect(Tok::LParen));
    std::vector<ast::Segment> pairs;
    do {
      ASSIGN_OR_RETURN(ast::Expr key, clause_expr("taking"));
      TRY(expect(Tok::Colon));
      ASSIGN_OR_RETURN(ast::Expr length, clause_expr("taking"));
      pairs.push_back(ast::Segment{std::move(key), std::move(length)});
    } while (eat(Tok::Comma));
    TRY(expect(Tok::RParen));
    request.prefix = std::move(pairs);
  }
  if (eat_kw("cache")) {
    ASSIGN_OR_RETURN(ast::Expr cache, clause_paren("cache"));
    request.cache = std::move(cache);
  }
  device::Admission::Taking taking;
  for (std::size_t k = start; k < pos; ++k) taking.tokens.push_back(model.tokens[k]);
  taking.request = std::move(request);
  model.reading.admit(device::Admission{at, std::move(taking)});
  return {};
}

Parsed<void> Parser::taking_item(ast::RequestSpec& request) {
  const std::size_t name_at = pos;
  ASSIGN_OR_RETURN(std::string pool, ident());
  if (pool == "reserve" || pool == "prefix" || pool == "reuse" || pool == "cache")
    return model.err_at(name_at, std::string(kTakingNamesPoolsAdmission));
  ASSIGN_OR_RETURN(ast::Expr amount, clause_paren("taking"));
  std::optional<ast::Expr> reserve;
  if (eat_kw("reserve")) {
    ASSIGN_OR_RETURN(ast::Expr written, clause_paren("taking"));
    reserve = std::move(written);
  }
  request.pools.push_back(ast::Taking{ast::Ref{model.span_at(name_at), std::move(pool), std::nullopt},
                                      std::move(amount), std::move(reserve)});
  return {};
}

Parsed<ast::Expr> Parser::per_run_cap(std::size_t at, ast::Expr cap) const {
  if (device::inf_inside(cap))
    return model.err_at(at, std::string(kInfInsideEachMost));
  return cap;
}

}  // namespace parser
