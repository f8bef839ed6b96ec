// An engine's `scheduler { … }`: its `let`s and statements as read, and their
// assembly into the engine's one cap per run, its serving policy and its
// schedule; and the refusal of older and internal names of engine values
// inside an engine's clauses.
#include <algorithm>
#include <utility>

#include "base/format.h"
#include "frontend/link/supplied.h"
#include "frontend/parser.h"
#include "frontend/parser/engine_parts.h"
#include "frontend/parser/lookups.h"
#include "frontend/parser/words.h"
#include "ir/spelling.h"

namespace parser {

namespace {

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
  InClause in(*this, "scheduler");
  const std::size_t at = pos;
  if (!is(Tok::LBrace)) return expect(Tok::LBrace);
  Levels levels(*this);
  if (Parsed<void> opened = open(levels); !opened) return opened;
  std::vector<ExprAt> lets;
  std::vector<SStmt> stmts;
  while (!is(Tok::RBrace)) {
    if (is_kw("let")) {
      if (!stmts.empty()) return err("a schedule's `let` stands before its statements: it is read as the iteration starts");
      if (Parsed<void> let = schedule_let(e, lets); !let) return let;
      continue;
    }
    Parsed<SStmt> s = schedule_stmt();
    if (!s) return std::move(s).take_error();
    stmts.push_back(std::move(*s));
  }
  advance();  // `}`
  return assemble_schedule(e, at, depth, std::move(lets), std::move(stmts));
}

Parsed<void> Parser::schedule_let(const EngineParts& e, std::vector<ExprAt>& lets) {
  advance();  // `let`
  const std::size_t name_at = pos;
  Parsed<std::string> name = ident();
  if (!name) return std::move(name).take_error();
  if (is_reserved(*name) || holds(lets, *name)) return err_at(name_at, base::fmt("`{}` cannot name a `let` here", *name));
  if (Parsed<void> declared = declare_in(Scope{Scope::Kind::Schedule, e.name}, name_at, *name, DeclKind::Let);
      !declared)
    return declared;
  if (Parsed<void> assign = expect(Tok::Assign); !assign) return assign;
  Parsed<ast::Expr> value = clause_expr("each at most");
  if (!value) return std::move(value).take_error();
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return semi;
  lets.push_back(ExprAt{name_at, std::move(*name), std::move(*value)});
  return {};
}

Parsed<void> Parser::assemble_schedule(EngineParts& e, std::size_t at, std::size_t base, std::vector<ExprAt> written,
                                       std::vector<SStmt> stmts) {
  if (stmts.empty()) return err_at(at, "a scheduler needs a statement: what the iteration does");
  // Each `let` sees the ones before it, written out; a copy that fails is the
  // `let`'s being written.
  Bound lets;
  for (ExprAt& let : written) {
    if (Parsed<void> done = substitute_in(let.expr, base, lets, let.at); !done) return done;
    lets.add(ast::NamedExpr{std::move(let.name), std::move(let.expr)}, let.at);
  }
  if (const std::optional<std::string> read = device::first_let_read(stmts, lets.bindings))
    return err_at(at, base::fmt("`{}` is a `let` of the schedule, read as the iteration starts: it is read only in "
                                "`each at most`; name an expression read where it stands, as `only (p)` is, with "
                                "`def {0}() { … }`, read as `{0}()`",
                                *read));
  std::optional<ParseError> failed;
  device::visit_mut(stmts, [&](SStmt& s, std::size_t level) {
    std::optional<ast::Expr>* cap = cap_of(s);
    if (!cap || !*cap) return true;
    Parsed<void> done = substitute_in(**cap, base + level, lets);
    if (done) return true;
    failed = std::move(done).take_error();
    return false;
  });
  if (failed) return *failed;
  const std::vector<const std::optional<ast::Expr>*> caps = device::caps(stmts);
  if (!same_caps(caps))
    return err_at(at, "the schedule's `each at most` differ, or some statements have one and others not: an iteration "
                      "has one cap per run");
  if (!caps.empty() && *caps.front()) {
    Parsed<ast::Expr> cap = per_run_cap(at, **caps.front());
    if (!cap) return std::move(cap).take_error();
    e.spec.chunk = std::move(*cap);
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
    return err_at(at, "`exclusive prefill` takes back decodes already chosen, which a body cannot write: its schedule "
                      "is `exclusive prefill; admit waiting while (running.preempted == 0);`");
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
  if (is_kw("serve")) return err("in a schedule, `serve` is `advance running`");
  if (is_kw("exclusive")) return exclusive_stmt();
  if (is_kw("advance")) return advance_stmt();
  if (is(Tok::Ident))
    if (std::optional<std::string_view> message = retired(current().tok.name)) return err(std::string(*message));
  return err(base::fmt("a schedule takes `advance running`, `admit waiting`, `exclusive prefill`, `if` and `set`; "
                       "found {}",
                       lexer::display(current().tok)));
}

Parsed<SStmt> Parser::schedule_if() {
  SStmt::If branch;
  Parsed<ast::Expr> test = paren_expr();
  if (!test) return std::move(test).take_error();
  branch.test = std::move(*test);
  Parsed<std::vector<SStmt>> then = schedule_block();
  if (!then) return std::move(then).take_error();
  branch.then = std::move(*then);
  if (eat_kw("else")) {
    Parsed<std::vector<SStmt>> otherwise = is_kw("if") ? schedule_else_if() : schedule_block();
    if (!otherwise) return std::move(otherwise).take_error();
    branch.otherwise = std::move(*otherwise);
  }
  return SStmt{std::move(branch)};
}

Parsed<std::vector<SStmt>> Parser::schedule_else_if() {
  // An `else if` nests a branch in the else-list, one level down.
  Levels levels(*this);
  if (Parsed<void> opened = open(levels); !opened) return std::move(opened).take_error();
  Parsed<SStmt> branch = schedule_if();
  if (!branch) return std::move(branch).take_error();
  std::vector<SStmt> list;
  list.push_back(std::move(*branch));
  return list;
}

Parsed<std::vector<SStmt>> Parser::schedule_block() {
  if (!is(Tok::LBrace)) return std::move(expect(Tok::LBrace)).take_error();
  Levels levels(*this);
  if (Parsed<void> opened = open(levels); !opened) return std::move(opened).take_error();
  std::vector<SStmt> list;
  while (!is(Tok::RBrace)) {
    if (is_kw("let")) return err("a schedule's `let` stands at its top, not in an `if`");
    Parsed<SStmt> s = schedule_stmt();
    if (!s) return std::move(s).take_error();
    list.push_back(std::move(*s));
  }
  advance();  // `}`
  return list;
}

Parsed<SStmt> Parser::schedule_set() {
  advance();  // `set`
  Parsed<std::string> reg = ident();
  if (!reg) return std::move(reg).take_error();
  if (Parsed<void> assign = expect(Tok::Assign); !assign) return std::move(assign).take_error();
  Parsed<ast::Expr> value = expr();
  if (!value) return std::move(value).take_error();
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return std::move(semi).take_error();
  return SStmt{SStmt::Set{std::move(*reg), std::move(*value)}};
}

Parsed<SStmt> Parser::exclusive_stmt() {
  advance();  // `exclusive`
  if (Parsed<void> prefill = expect_kw("prefill"); !prefill) return std::move(prefill).take_error();
  Parsed<std::optional<ast::Expr>> cap = each_at_most();
  if (!cap) return std::move(cap).take_error();
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return std::move(semi).take_error();
  return SStmt{SStmt::ExclusivePrefill{std::move(*cap)}};
}

Parsed<SStmt> Parser::advance_stmt() {
  advance();  // `advance`
  if (!is_kw("running")) return err("`advance` takes `running`: `advance running;`");
  advance();
  SStmt::Serve serve;
  if (eat_kw("only")) {
    Parsed<ast::Expr> only = clause_paren("only");
    if (!only) return std::move(only).take_error();
    serve.only = std::move(*only);
  }
  if (eat_kw("by")) {
    if (Parsed<void> open = expect(Tok::LParen); !open) return std::move(open).take_error();
    ast::Serve::By by;
    do {
      Parsed<ast::Expr> key = clause_expr("by");
      if (!key) return std::move(key).take_error();
      by.keys.push_back(std::move(*key));
    } while (eat(Tok::Comma));
    if (Parsed<void> close = expect(Tok::RParen); !close) return std::move(close).take_error();
    serve.by = ast::Serve{std::move(by)};
  } else if (eat_kw("decode")) {
    if (Parsed<void> first = expect_kw("first"); !first) return std::move(first).take_error();
    serve.by = ast::Serve{ast::Serve::DecodeFirst{}};
  } else if (is_kw("admission")) {
    // In admission order: the one key the language supplies for it.
    const diagnostic::Span word = span();
    advance();
    serve.by = ast::Serve{ast::Serve::By{{ast::Expr{ast::Expr::Located{word, ast::Expr{ast::Expr::Var{"admission"}}}}}}};
  }
  Parsed<std::optional<ast::Expr>> cap = each_at_most();
  if (!cap) return std::move(cap).take_error();
  serve.cap = std::move(*cap);
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return std::move(semi).take_error();
  return SStmt{std::move(serve)};
}

Parsed<SStmt> Parser::admit_stmt() {
  advance();  // `admit`
  if (!is_kw("waiting")) return err("`admit` takes `waiting`: `admit waiting;`");
  advance();
  SStmt::Admit admit;
  if (eat_kw("only")) {
    Parsed<ast::Expr> only = clause_paren("only");
    if (!only) return std::move(only).take_error();
    admit.only = std::move(*only);
  }
  if (eat_kw("while")) {
    Parsed<ast::Expr> gate = paren_expr();
    if (!gate) return std::move(gate).take_error();
    admit.gate = std::move(*gate);
  }
  Parsed<std::optional<ast::Expr>> cap = each_at_most();
  if (!cap) return std::move(cap).take_error();
  admit.cap = std::move(*cap);
  if (is_kw("taking")) {
    if (Parsed<void> taking = taking_clause(); !taking) return std::move(taking).take_error();
  } else {
    admissions.push_back(device::Admission{pos, std::nullopt});
  }
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return std::move(semi).take_error();
  return SStmt{std::move(admit)};
}

Parsed<std::optional<ast::Expr>> Parser::each_at_most() {
  if (!is_kw("each")) return std::optional<ast::Expr>();
  advance();
  if (Parsed<void> word = expect_kw("at"); !word) return std::move(word).take_error();
  if (Parsed<void> word = expect_kw("most"); !word) return std::move(word).take_error();
  Parsed<ast::Expr> cap = clause_paren("each at most");
  if (!cap) return std::move(cap).take_error();
  return std::optional<ast::Expr>(std::move(*cap));
}

Parsed<void> Parser::taking_clause() {
  const std::size_t at = pos;
  advance();  // `taking`
  const std::size_t start = pos;
  ast::RequestSpec request;
  do {
    if (Parsed<void> item = taking_item(request); !item) return item;
  } while (eat(Tok::Comma));
  if (eat_kw("reuse")) {
    Parsed<ast::Expr> reuse = clause_paren("taking");
    if (!reuse) return std::move(reuse).take_error();
    request.reuse = std::move(*reuse);
  }
  if (eat_kw("prefix")) {
    if (Parsed<void> open = expect(Tok::LParen); !open) return open;
    std::vector<ast::Segment> pairs;
    do {
      Parsed<ast::Expr> key = clause_expr("taking");
      if (!key) return std::move(key).take_error();
      if (Parsed<void> colon = expect(Tok::Colon); !colon) return colon;
      Parsed<ast::Expr> length = clause_expr("taking");
      if (!length) return std::move(length).take_error();
      pairs.push_back(ast::Segment{std::move(*key), std::move(*length)});
    } while (eat(Tok::Comma));
    if (Parsed<void> close = expect(Tok::RParen); !close) return close;
    request.prefix = std::move(pairs);
  }
  if (eat_kw("cache")) {
    Parsed<ast::Expr> cache = clause_paren("cache");
    if (!cache) return std::move(cache).take_error();
    request.cache = std::move(*cache);
  }
  device::Admission::Taking taking;
  for (std::size_t k = start; k < pos; ++k) taking.tokens.push_back(tokens[k]);
  taking.request = std::move(request);
  admissions.push_back(device::Admission{at, std::move(taking)});
  return {};
}

Parsed<void> Parser::taking_item(ast::RequestSpec& request) {
  const std::size_t name_at = pos;
  Parsed<std::string> pool = ident();
  if (!pool) return std::move(pool).take_error();
  if (*pool == "reserve" || *pool == "prefix" || *pool == "reuse" || *pool == "cache")
    return err_at(name_at, "`taking` names the pools the admission takes first: `taking reqs (1), kv (request.known)`");
  Parsed<ast::Expr> amount = clause_paren("taking");
  if (!amount) return std::move(amount).take_error();
  std::optional<ast::Expr> reserve;
  if (eat_kw("reserve")) {
    Parsed<ast::Expr> written = clause_paren("taking");
    if (!written) return std::move(written).take_error();
    reserve = std::move(*written);
  }
  request.pools.push_back(
      ast::Taking{ast::Ref{span_at(name_at), std::move(*pool), std::nullopt}, std::move(*amount), std::move(reserve)});
  return {};
}

Parsed<ast::Expr> Parser::per_run_cap(std::size_t at, ast::Expr cap) const {
  if (device::inf_inside(cap))
    return err_at(at, "`inf` inside an `each at most`'s arithmetic: no cap is an outcome of `inf` as a whole");
  return cap;
}

Parsed<void> Parser::retired_in_engine(std::size_t at, std::string_view word) {
  // A definition, and a device's time resource inside a worker, is the
  // program's own name.
  if (!clause || def_named(word)) return {};
  std::string_view now = word;
  if (const std::optional<ir::CtxVar> var = linker::retired_variable(word)) now = ir::name(*var);
  const ir::EngineSpelling* first = nullptr;
  for (const ir::EngineSpelling& row : ir::engine_spellings()) {
    if (row.plain != now) continue;
    if (std::find(row.clauses.begin(), row.clauses.end(), *clause) != row.clauses.end())
      return err_at(at, base::fmt("in an engine, `{}` is `{}` here: one value, one name", word, row.engine));
    if (!first) first = &row;
  }
  if (!first) return {};
  return err_at(at, base::fmt("`{}` is `{}`, and {}", word, first->engine, device::not_read_in(first->engine, *clause)));
}

}  // namespace parser
