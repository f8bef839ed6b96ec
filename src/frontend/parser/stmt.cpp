// The statement grammar. Every body of the language (the workload's blocks,
// the server, queue entries, the arms of `if`, loops, forks, holds, spliced
// statement `def`s) is a block read here. Which body is being read (the
// side, the queue entry, the `hold` and `fork` bodies open) decides what some
// statements may do.
//
// Blocks nest on the nesting count of expressions, and the routines on the
// way down nested blocks (`block`, `stmt_into_`, `stmt` and the readers of
// statements with bodies) keep small frames, leaving every other step to a
// routine of its own.
#include <array>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/lang/words.h"
#include "frontend/parser.h"
#include "frontend/checker/lists.h"

namespace parser {

using checker::DeclKind;
using checker::Scope;
using checker::Side;
using checker::WorkClause;
using checker::stage_list;

namespace {

// `{0}` repeats the mode word, so a single argument fills the whole message.
constexpr std::string_view kModeRunStepEngine =
    "`{}` is the mode of a `run` on a step engine, not a statement, except in an engine's "
    "`request`, where `{0} (e)` is `run E {0} (cost(E, e))`\nhelp: write `run E {0} (cost(E, "
    "T));` on the step engine `E`, or `run S (cost(S, W));` on another stage";
constexpr std::string_view kExpectedStatementFound = "expected a statement, found {}";
constexpr std::string_view kRequestReplacedTurnTurn =
    "`request` is replaced by `turn;`: a turn draws its attributes and waits for the server; put gateway "
    "routing in `server { gw.route(); }`";
constexpr std::string_view kUnknownStatement = "unknown statement `{}`";

using lexer::Tok;

// The statements that name a pool, with the word their messages use.
constexpr std::array<std::string_view, 5> kPoolWords = {"grow", "shrink", "load", "drop", "release"};

}  // namespace

// Reads statements until the closing brace and steps over it. At the end of the text stmt() fails,
// so an unclosed block ends in an error and not in an endless loop.
Parsed<std::vector<ast::Stmt>> Parser::block() {
  if (!is(Tok::LBrace)) return std::move(expect(Tok::LBrace)).take_error();
  Levels levels(*this);
  TRY(open(levels));
  std::vector<ast::Stmt> list;
  while (!is(Tok::RBrace))
    TRY(stmt_into_(list));
  advance();
  return list;
}

// Handles the forms that add no statement, or more than one, to the list; the rest comes from
// stmt(), which yields exactly one. It appends to the caller's list because a result of one
// statement could not express this.
Parsed<void> Parser::stmt_into_(std::vector<ast::Stmt>& list) {
  if (is(Tok::Unread)) return unread_stmt(list);
  // Runs before the keyword tests, so any word followed by `(`, `while (` included, is first
  // offered as a use of a definition. An empty answer falls through to the tests below.
  if (is(Tok::Ident) && peek_at(1).tok.kind == Tok::LParen) {
    ASSIGN_OR_RETURN(const std::optional<checker::DefId> d, model.def_use(pos, true));
    // The definition's statements are spliced at the cursor, where the
    // enclosing block reads them next.
    if (d) return expand(*d);
  }
  if (is_kw("transfer") || is_kw("tool")) return role_stmt(list);
  if (is_kw("kvt") && peek_at(1).tok.kind == Tok::Dot) return kvt_stmt();
  // Reached when the word opens a statement. After `run S` the same words are read by run_stmt()
  // as the mode.
  if (is_kw("prefill") || is_kw("decode"))
    return err(base::fmt(kModeRunStepEngine, current().tok.name()));
  if (eat_kw("Size")) {
    if (std::optional<std::string_view> refused = model.reading.size_refused()) return err(std::string(*refused));
    return typed_declaration(list, ast::DeclaredType::Size);
  }
  if (eat_kw("Cost")) return typed_declaration(list, ast::DeclaredType::Cost);
  ASSIGN_OR_RETURN(ast::Stmt one, stmt());
  // Noted before the statement is moved into the list, after which it can no longer be asked.
  const bool turn = ast::holds<ast::Stmt::Turn>(one);
  list.push_back(std::move(one));
  // Where the server's body goes when workload and server are assembled.
  if (turn) list.push_back(ast::Stmt::Server{});
  return {};
}

Parsed<void> Parser::unread_stmt(std::vector<ast::Stmt>& list) {
  advance();  // `Unread`
  TRY(expect(Tok::LParen));
  ASSIGN_OR_RETURN(std::vector<ast::Arg> args, unread_args());
  TRY(expect(Tok::Semi));
  list.push_back(ast::Stmt::Unread{std::move(args)});
  return {};
}

// The caller has seen `kvt` and the dot, so both are skipped untested. No statement is added: the
// outcome is whatever the checker answers for the word after the dot.
Parsed<void> Parser::kvt_stmt() {
  const std::size_t at = pos;
  advance();  // `kvt`
  advance();  // `.`
  ASSIGN_OR_RETURN(std::string word, ident());
  return model.kvt_statement(at, word);
}

// Splits a declaration in two: `Size n = 4;` becomes a `Declare` of `n` with its type and a `Set`
// of `n` to 4. A `Cost` whose value starts with a brace is a record and goes to cost_record().
Parsed<void> Parser::typed_declaration(std::vector<ast::Stmt>& list, ast::DeclaredType type) {
  ASSIGN_OR_RETURN(std::string name, definition());
  TRY(expect(Tok::Assign));
  if (type == ast::DeclaredType::Cost && is(Tok::LBrace)) return cost_record(list, std::move(name));
  ASSIGN_OR_RETURN(ast::Expr value, expr());
  TRY(expect(Tok::Semi));
  // Copies the name, because the next line moves it.
  list.push_back(ast::Stmt::Declare{name, type});
  list.push_back(ast::Stmt::Set{std::move(name), std::move(value)});
  return {};
}

// Flattens a record into one variable per field. `Cost c = { a: 1, b: 2 };` declares and sets
// `c.a`, then `c.b`; no variable `c` is declared here, and the checker is told the record's name
// and fields at the end.
Parsed<void> Parser::cost_record(std::vector<ast::Stmt>& list, std::string name) {
  advance();  // `{`
  std::vector<std::string> fields;
  while (!is(Tok::RBrace)) {
    ASSIGN_OR_RETURN(ast::Ref resource, reference());
    // Checked against the fields before it, so this must run before the new name is added to
    // `fields`.
    TRY(model.cost_field(pos, name, fields, resource));
    TRY(expect(Tok::Colon));
    ASSIGN_OR_RETURN(ast::Expr amount, expr());
    const std::string field = base::fmt("{}.{}", name, resource.name);
    fields.push_back(resource.name);
    list.push_back(ast::Stmt::Declare{field, ast::DeclaredType::Cost});
    // The amount becomes a cost on this one resource, viewed as a span of length one. The
    // reference is used whole, while the field name above is made from its name alone.
    list.push_back(ast::Stmt::Set{field, ast::cost(std::span(&resource, 1), std::move(amount))});
    // Without a comma the record must close. With one the loop tests for the brace again, so a
    // trailing comma is accepted.
    if (!eat(Tok::Comma)) break;
  }
  TRY(expect(Tok::RBrace));
  TRY(expect(Tok::Semi));
  return model.cost_record(pos, name, fields);
}

// Chooses the reader by the first word and yields exactly one statement. `if` and `hold` are
// stepped over here because their readers start behind the word; the others consume it themselves.
Parsed<ast::Stmt> Parser::stmt() {
  if (!is(Tok::Ident)) return err(base::fmt(kExpectedStatementFound, lexer::display(current().tok)));
  const std::string_view word = current().tok.name();
  if (word == "if") {
    advance();
    return if_rest();
  }
  if (word == "hold") {
    advance();
    return hold();
  }
  if (word == "end") return end_stmt();
  if (word == "set") return set_stmt();
  if (word == "run") return run_stmt();
  if (word == "turn") return turn_stmt();
  // Passes on the table's own word, a literal that does not depend on the token the cursor is
  // about to leave.
  for (std::string_view pool_word : kPoolWords)
    if (word == pool_word) return pool_stmt(pool_word);
  if (word == "loop") return loop_stmt();
  if (word == "fork") return fork_stmt();
  if (word == "while") return while_stmt();
  if (word == "join") return join_stmt();
  if (word == "mark") return mark_stmt();
  if (word == "choose") return choose_stmt();
  if (word == "observe") return observe_stmt();
  if (word == "request")
    return err(std::string(kRequestReplacedTurnTurn));
  // No keyword matched, so the word is an engine, a queue or a mistake.
  return other_stmt();
}

Parsed<ast::Stmt> Parser::end_stmt() {
  if (std::optional<std::string_view> refused = model.reading.end_refused()) return err(std::string(*refused));
  advance();
  TRY(expect(Tok::Semi));
  return ast::Stmt{ast::Stmt::End{}};
}

// Yields the same `Set` as a typed declaration, but without a `Declare` before it.
Parsed<ast::Stmt> Parser::set_stmt() {
  advance();
  ASSIGN_OR_RETURN(std::string name, definition());
  TRY(expect(Tok::Assign));
  ASSIGN_OR_RETURN(ast::Expr value, expr());
  TRY(expect(Tok::Semi));
  return ast::Stmt{ast::Stmt::Set{std::move(name), std::move(value)}};
}

Parsed<ast::Stmt> Parser::turn_stmt() {
  if (std::optional<std::string_view> refused = model.reading.turn_refused()) return err(std::string(*refused));
  advance();
  TRY(expect(Tok::Semi));
  // Reply reads after this point see the server's answer.
  model.reading.turned();
  return ast::Stmt{ast::Stmt::Turn{}};
}

// Serves the five pool words, which differ in whether an amount follows: `grow p (n);`, `shrink p
// (n);` and `load p (n);` need one, `drop p;` and `release p;` take none.
Parsed<ast::Stmt> Parser::pool_stmt(std::string_view word) {
  advance();
  ASSIGN_OR_RETURN(ast::Ref pool, own_pool(word));
  const bool amount = word == "grow" || word == "shrink" || word == "load";
  // Keeps its default for `drop` and `release`, whose statements do not use it.
  ast::Expr n;
  if (amount) {
    ASSIGN_OR_RETURN(ast::Expr written, paren_expr());
    n = std::move(written);
  }
  TRY(expect(Tok::Semi));
  if (word == "grow") return ast::Stmt{ast::Stmt::Grow{std::move(pool), std::move(n)}};
  if (word == "shrink") return ast::Stmt{ast::Stmt::Shrink{std::move(pool), std::move(n)}};
  if (word == "load") return ast::Stmt{ast::Stmt::Load{std::move(pool), std::move(n)}};
  if (word == "drop") return ast::Stmt{ast::Stmt::Drop{std::move(pool)}};
  // The caller passes just the words of `kPoolWords`, so `release` is the one left here.
  return ast::Stmt{ast::Stmt::Release{std::move(pool)}};
}

Parsed<ast::Stmt> Parser::loop_stmt() {
  advance();
  ASSIGN_OR_RETURN(std::vector<ast::Stmt> body, block());
  return ast::Stmt{ast::Stmt::Loop{std::move(body)}};
}

Parsed<ast::Stmt> Parser::fork_stmt() {
  advance();
  // The named local keeps the fork body open in the reading state while block() reads it. As an
  // unnamed temporary it would end before the first statement.
  const auto fork = model.reading.fork_body();
  ASSIGN_OR_RETURN(std::vector<ast::Stmt> body, block());
  return ast::Stmt{ast::Stmt::Fork{std::move(body)}};
}

Parsed<ast::Stmt> Parser::while_stmt() {
  advance();
  ASSIGN_OR_RETURN(ast::Expr test, paren_expr());
  ASSIGN_OR_RETURN(std::vector<ast::Stmt> body, block());
  return ast::Stmt{ast::Stmt::While{std::move(test), std::move(body)}};
}

Parsed<ast::Stmt> Parser::join_stmt() {
  advance();
  TRY(expect(Tok::Semi));
  return ast::Stmt{ast::Stmt::Join{}};
}

Parsed<ast::Stmt> Parser::mark_stmt() {
  if (std::optional<std::string_view> refused = model.reading.mark_refused()) return err(std::string(*refused));
  advance();
  ASSIGN_OR_RETURN(std::string name, this->name());
  TRY(expect(Tok::Semi));
  return ast::Stmt{ast::Stmt::Mark{std::move(name)}};
}

// Reads `choose k in n by (a, b);`. The keys keep their written order, and there is at least one,
// since the loop reads a key before it looks for a comma.
Parsed<ast::Stmt> Parser::choose_stmt() {
  advance();
  ASSIGN_OR_RETURN(std::string name, definition());
  TRY(expect_kw("in"));
  ASSIGN_OR_RETURN(ast::Expr count, expr());
  TRY(expect_kw("by"));
  TRY(expect(Tok::LParen));
  std::vector<ast::Expr> keys;
  do {
    ASSIGN_OR_RETURN(ast::Expr key, expr());
    keys.push_back(std::move(key));
  } while (eat(Tok::Comma));
  TRY(expect(Tok::RParen));
  TRY(expect(Tok::Semi));
  return ast::Stmt{ast::Stmt::Choose{std::move(name), std::move(count), std::move(keys)}};
}

Parsed<ast::Stmt> Parser::observe_stmt() {
  advance();
  const std::size_t at = pos;
  ASSIGN_OR_RETURN(std::string name, ident());
  // An observation is program-wide wherever its statement stands.
  TRY(model.declare(Scope{}, at, name, DeclKind::Observation));
  TRY(expect(Tok::Assign));
  ASSIGN_OR_RETURN(ast::Expr value, expr());
  TRY(expect(Tok::Semi));
  return ast::Stmt{ast::Stmt::Observe{std::move(name), std::move(value)}};
}

// Decides by the token after the word, which stmt() has checked to be an identifier. An engine's
// name with `(` is an engine call, and `.` or `[` starts a queue entry call. What remains is an
// error, where the message for a retired word takes precedence over the general one.
Parsed<ast::Stmt> Parser::other_stmt() {
  const std::string_view name = current().tok.name();
  const Tok::Kind next = peek_at(1).tok.kind;
  if (next == Tok::LParen && model.engine_named(name)) return engine_call();
  if (next == Tok::Dot || next == Tok::LBracket) {
    if (std::optional<std::string_view> refused = model.reading.entry_call_refused())
      return err(std::string(*refused));
    return entry_call();
  }
  if (std::optional<std::string_view> message = lang::retired(name)) return err(std::string(*message));
  return model.unknown_at(pos, base::fmt(kUnknownStatement, name), name);
}

// Reads, in this order, the stages, an optional mode, the work with its clauses and an optional
// `growing`, as in `run A, B (w, latency = 2) growing p;`. The work is stored as written, without
// the cost wrapping that the role statements add.
Parsed<ast::Stmt> Parser::run_stmt() {
  advance();  // `run`
  ast::Stmt::Run run;
  // The parenthesis is tested but not consumed: work_clauses() expects to find it. It also keeps
  // the stage loop below from running, as no comma can come first.
  if (is(Tok::LParen)) {
    // `run (w)` in an entry runs on the entry's own queue.
    ASSIGN_OR_RETURN(std::string own, model.own_stage(pos));
    run.stage = ast::Ref{span(), std::move(own), std::nullopt};
  } else {
    ASSIGN_OR_RETURN(ast::Ref first, reference());
    run.stage = std::move(first);
  }
  while (eat(Tok::Comma)) {
    ASSIGN_OR_RETURN(ast::Ref more, reference());
    run.also.push_back(std::move(more));
  }
  if (eat_kw("prefill"))
    run.mode = ir::RunMode::Prefill;
  else if (eat_kw("decode"))
    run.mode = ir::RunMode::Decode;
  // The label repeats the stages, so messages about the clauses show which run they concern. The
  // first argument tells the checker whether there is more than one stage.
  ASSIGN_OR_RETURN(WorkClause work,
                   work_clauses(!run.also.empty(), base::fmt("run {}", stage_list(run.stage, run.also))));
  run.work = std::move(work.work);
  run.share = work.share;
  run.latency = std::move(work.latency);
  if (eat_kw("growing")) {
    ASSIGN_OR_RETURN(ast::Ref pool, own_pool("growing"));
    run.growing = std::move(pool);
  }
  TRY(expect(Tok::Semi));
  return ast::Stmt{std::move(run)};
}

// Reads `q[i].verb (a, b) from s to p (n);`, where the index, the arguments, `from` and `to` may
// each be left out. If both are written, `from` comes before `to`.
Parsed<ast::Stmt> Parser::entry_call() {
  const std::size_t at = pos;
  ast::Stmt::Call call;
  // The span and the name come from the current token, so both are taken before the cursor moves.
  call.queue = ast::Ref{span(), std::string(current().tok.name()), std::nullopt};
  advance();
  if (eat(Tok::LBracket)) {
    ASSIGN_OR_RETURN(ast::Expr index, closed(expr(), Tok::RBracket));
    call.queue.index = std::move(index);
  }
  // `q[i]` with no dot after it is not an entry call, and the checker settles the answer from the
  // position and name of the queue.
  if (!is(Tok::Dot)) return model.member_statement(at, call.queue.name);
  advance();
  ASSIGN_OR_RETURN(std::string verb, ident());
  call.verb = std::move(verb);
  TRY(expect(Tok::LParen));
  // An empty list is accepted. The loop reads an expression first, so it must not be entered at
  // `)`.
  if (!is(Tok::RParen)) {
    do {
      ASSIGN_OR_RETURN(ast::Expr a, expr());
      call.args.push_back(std::move(a));
    } while (eat(Tok::Comma));
  }
  TRY(expect(Tok::RParen));
  if (eat_kw("from")) {
    const std::size_t from_at = pos;
    ASSIGN_OR_RETURN(ast::Ref from, reference());
    // The source is checked as soon as it is read and before `to`, so a wrong source is reported
    // ahead of errors later in the statement.
    TRY(model.call_source(from_at, from.name));
    call.from = std::move(from);
  }
  if (eat_kw("to")) {
    ASSIGN_OR_RETURN(ast::Ref pool, reference());
    // The amount is required once `to` is written; pool and amount are stored together as one
    // fill.
    ASSIGN_OR_RETURN(ast::Expr amount, paren_expr());
    call.to = ast::Fill{std::move(pool), std::move(amount)};
  }
  TRY(expect(Tok::Semi));
  return ast::Stmt{std::move(call)};
}

}  // namespace parser
