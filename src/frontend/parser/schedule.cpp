// An engine's `scheduler { … }`: its `let`s and statements as read, each
// handed to the checker, which settles them into the engine's one cap per
// run, its serving policy and its schedule.
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/lang/words.h"
#include "frontend/parser.h"
#include "frontend/parser/engine_parts.h"

namespace parser {

namespace device = checker::device;
using checker::ExprAt;

namespace {

constexpr std::string_view kScheduleLetStandsBefore =
    "a schedule's `let` stands before its statements: it is read as the iteration starts";
constexpr std::string_view kScheduleServeAdvanceRunning = "in a schedule, `serve` is `advance running`";
constexpr std::string_view kScheduleTakesAdvanceRunning =
    "a schedule takes `advance running`, `admit waiting`, `exclusive prefill`, `if` and `set`; "
    "found {}";
constexpr std::string_view kScheduleLetStandsTop = "a schedule's `let` stands at its top, not in an `if`";
constexpr std::string_view kAdvanceTakesRunningAdvance = "`advance` takes `running`: `advance running;`";
constexpr std::string_view kAdmitTakesWaitingAdmit = "`admit` takes `waiting`: `admit waiting;`";
constexpr std::string_view kTakingNamesPoolsAdmission =
    "`taking` names the pools the admission takes first: `taking reqs (1), kv (request.known)`";

using device::SStmt;
using lexer::Tok;

}  // namespace

// Collects the whole block first, the `let`s and the statements apart, and passes both to
// settle_schedule() in one call. The statement readers below build `SStmt` values; the exception
// is `taking`, which goes to the checker's reading state.
Parsed<void> Parser::schedule(EngineParts& e) {
  // Held in a named local so that it lasts until the method returns and covers every statement of
  // the block.
  const auto in = model.reading.in_clause("scheduler");
  const std::size_t at = pos;
  // The test has already failed, so expect() is called here for its error.
  if (!is(Tok::LBrace)) return expect(Tok::LBrace);
  Levels levels(*this);
  TRY(open(levels));
  std::vector<ExprAt> lets;
  std::vector<SStmt> stmts;
  // The end of the text is no statement, so schedule_stmt() fails there and an unclosed block
  // cannot keep the loop going.
  while (!is(Tok::RBrace)) {
    if (is_kw("let")) {
      // One statement is enough to close the `let` part: `admit waiting; let n = 1;` fails at the
      // second `let`.
      if (!stmts.empty()) return err(std::string(kScheduleLetStandsBefore));
      TRY(schedule_let(e, lets));
      continue;
    }
    ASSIGN_OR_RETURN(SStmt s, schedule_stmt());
    stmts.push_back(std::move(s));
  }
  advance();  // `}`
  return model.settle_schedule(e.spec, at, depth, std::move(lets), std::move(stmts));
}

// The new name is checked against the `let`s read so far, and joins them after its value and
// semicolon have been read.
Parsed<void> Parser::schedule_let(const EngineParts& e, std::vector<ExprAt>& lets) {
  advance();  // `let`
  const std::size_t name_at = pos;
  ASSIGN_OR_RETURN(std::string name, ident());
  TRY(model.schedule_let(name_at, e.name, lets, name));
  TRY(expect(Tok::Assign));
  ASSIGN_OR_RETURN(ast::Expr value, clause_expr("each at most"));
  TRY(expect(Tok::Semi));
  lets.push_back(ExprAt{name_at, std::move(name), std::move(value)});
  return {};
}

// Chooses the reader by the first word. The routines for `set`, `admit`, `exclusive` and `advance`
// step over their own word; words of no statement end in an error, with a special message for
// `serve` and for retired words.
Parsed<SStmt> Parser::schedule_stmt() {
  if (is_kw("if")) {
    // schedule_if() begins at the parenthesis of the test, so the word is consumed here.
    advance();
    return schedule_if();
  }
  if (is_kw("set")) return schedule_set();
  if (is_kw("admit")) return admit_stmt();
  if (is_kw("serve")) return err(std::string(kScheduleServeAdvanceRunning));
  if (is_kw("exclusive")) return exclusive_stmt();
  if (is_kw("advance")) return advance_stmt();
  // The token must be a word before its name is asked for; other tokens go straight to the general
  // message.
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
  // expect() is known to fail here, and its error is taken out to fit this method's different
  // result type.
  if (!is(Tok::LBrace)) return std::move(expect(Tok::LBrace)).take_error();
  Levels levels(*this);
  TRY(open(levels));
  std::vector<SStmt> list;
  while (!is(Tok::RBrace)) {
    // Refused here because schedule_stmt() does not know `let` and would give the general message
    // instead.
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

// The clauses have a fixed order: `only`, then one ordering, then `each at most`, as in `advance
// running only (c) by (k) each at most (n);`. Each may be left out, and `by`, `decode first` and
// `admission` exclude one another.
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
    // The loop reads before it tests, so `by ()` fails and there is at least one key; the keys
    // keep their written order.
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
    // Stored as a `by` with the single key `admission`, so later code meets the same form as for a
    // written key. The key carries the span of the word in the source, taken before the cursor
    // moved on.
    serve.by = ast::Serve{ast::Serve::By{{ast::Expr{ast::Expr::Located{word, ast::Expr{ast::Expr::Var{"admission"}}}}}}};
  }
  ASSIGN_OR_RETURN(std::optional<ast::Expr> cap, each_at_most());
  serve.cap = std::move(cap);
  TRY(expect(Tok::Semi));
  return SStmt{std::move(serve)};
}

// Reads `only`, `while`, `each at most` and `taking`, in that order, each optional. The first
// three are stored in the statement, while `taking` is recorded in the model's reading state.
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
    // An admission without `taking` is recorded as well, with an empty value, so the reading state
    // hears of each `admit` statement.
    model.reading.admit(device::Admission{pos, std::nullopt});
  }
  TRY(expect(Tok::Semi));
  return SStmt{std::move(admit)};
}

// Without the word `each` the cursor does not move and the result is an empty cap, which is a
// success. Once `each` is read, `at most (…)` must follow.
Parsed<std::optional<ast::Expr>> Parser::each_at_most() {
  if (!is_kw("each")) return std::optional<ast::Expr>();
  advance();
  TRY(expect_kw("at"));
  TRY(expect_kw("most"));
  ASSIGN_OR_RETURN(ast::Expr cap, clause_paren("each at most"));
  return std::optional<ast::Expr>(std::move(cap));
}

// Reads one or more pools, then `reuse`, `prefix` and `cache`, each optional and in that order.
// The clause is kept in two forms, the parsed request and a copy of its tokens.
Parsed<void> Parser::taking_clause() {
  const std::size_t at = pos;
  advance();  // `taking`
  // Taken after the word `taking`, so the copied tokens begin with the first pool's name.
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
    // Each pair is `key: length`, and at least one is needed once `prefix` is written.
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
  // Copies the tokens from `start` up to, but not including, the cursor. For `taking reqs (1);`
  // these are `reqs`, `(`, `1` and `)`, without the semicolon.
  for (std::size_t k = start; k < pos; ++k) taking.tokens.push_back(model.tokens[k]);
  taking.request = std::move(request);
  model.reading.admit(device::Admission{at, std::move(taking)});
  return {};
}

// Reads one `pool (amount)`, with an optional `reserve (…)` that belongs to this pool alone,
// unlike the clauses that follow the whole list.
Parsed<void> Parser::taking_item(ast::RequestSpec& request) {
  const std::size_t name_at = pos;
  ASSIGN_OR_RETURN(std::string pool, ident());
  // These words read as ordinary names, so without the test `taking reuse (x)` would be taken for
  // a pool called `reuse`.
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

}  // namespace parser
