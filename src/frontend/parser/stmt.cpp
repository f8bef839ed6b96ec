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
#include <algorithm>
#include <array>
#include <utility>

#include "base/format.h"
#include "base/panic.h"
#include "frontend/parser.h"
#include "frontend/parser/lists.h"
#include "frontend/parser/words.h"

namespace parser {

namespace {

using lexer::Tok;

// The statements that name a pool, with the word their messages use.
constexpr std::array<std::string_view, 5> kPoolWords = {"grow", "shrink", "load", "drop", "release"};

}  // namespace

Parsed<std::vector<ast::Stmt>> Parser::block() {
  if (!is(Tok::LBrace)) return std::move(expect(Tok::LBrace)).take_error();
  Levels levels(*this);
  if (Parsed<void> opened = open(levels); !opened) return std::move(opened).take_error();
  std::vector<ast::Stmt> list;
  while (!is(Tok::RBrace))
    if (Parsed<void> read = stmt_into_(list); !read) return std::move(read).take_error();
  advance();
  return list;
}

Parsed<void> Parser::stmt_into_(std::vector<ast::Stmt>& list) {
  if (is(Tok::Unread)) return unread_stmt(list);
  if (is(Tok::Ident) && peek_at(1).tok.kind == Tok::LParen)
    if (std::optional<std::size_t> d = def_named(current().tok.name)) {
      if (!defs[*d].statements)
        return err(base::fmt("`{}` is an expression (`def {0}(…) { … }`), not statements", defs[*d].name));
      // The definition's statements are spliced at the cursor, where the
      // enclosing block reads them next.
      return expand(*d);
    }
  if (is_kw("transfer") || is_kw("tool")) return role_stmt(list);
  if (is_kw("kvt") && peek_at(1).tok.kind == Tok::Dot) return kvt_stmt();
  if (is_kw("prefill") || is_kw("decode"))
    return err(base::fmt("`{}` is the mode of a `run` on a step engine, not a statement, except in an engine's "
                         "`request`, where `{0} (e)` is `run E {0} (cost(E, e))`\nhelp: write `run E {0} (cost(E, "
                         "T));` on the step engine `E`, or `run S (cost(S, W));` on another stage",
                         current().tok.name));
  if (eat_kw("Size")) {
    if (side == Side::Server) return err("a server cannot declare a request Size; calculate a separate value or Cost");
    return typed_declaration(list, ast::DeclaredType::Size);
  }
  if (eat_kw("Cost")) return typed_declaration(list, ast::DeclaredType::Cost);
  Parsed<ast::Stmt> one = stmt();
  if (!one) return std::move(one).take_error();
  const bool turn = std::holds_alternative<ast::Stmt::Turn>(*one);
  list.push_back(std::move(*one));
  // Where the server's body goes when workload and server are assembled.
  if (turn) list.push_back(ast::Stmt::Server{});
  return {};
}

Parsed<void> Parser::unread_stmt(std::vector<ast::Stmt>& list) {
  advance();  // `Unread`
  if (Parsed<void> opening = expect(Tok::LParen); !opening) return opening;
  Parsed<std::vector<ast::Arg>> args = unread_args();
  if (!args) return std::move(args).take_error();
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return semi;
  list.push_back(ast::Stmt::Unread{std::move(*args)});
  return {};
}

Parsed<void> Parser::kvt_stmt() {
  // Copy relations are declarations of `fn main()`, not statements.
  const std::size_t at = pos;
  advance();  // `kvt`
  advance();  // `.`
  Parsed<std::string> word = ident();
  if (!word) return std::move(word).take_error();
  if (*word == "l2_store" || *word == "l2_load")
    return err_at(at, base::fmt("`kvt.{}` is an engine's connector now: `connector C { per_token (r); load (n); save "
                                "(n); }` in the engine, which loads at a request's admission and saves at its end "
                                "(docs/design/scheduler-worker.md)",
                                *word));
  return err_at(at, base::fmt("std/kvt has no statement `{}`; it declares `kvt.nixl_pull (…);` and `kvt.nixl_push "
                              "(…);`",
                              *word));
}

Parsed<void> Parser::typed_declaration(std::vector<ast::Stmt>& list, ast::DeclaredType type) {
  Parsed<std::string> name = definition();
  if (!name) return std::move(name).take_error();
  if (Parsed<void> assign = expect(Tok::Assign); !assign) return assign;
  if (type == ast::DeclaredType::Cost && is(Tok::LBrace)) return cost_record(list, std::move(*name));
  Parsed<ast::Expr> value = expr();
  if (!value) return std::move(value).take_error();
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return semi;
  list.push_back(ast::Stmt::Declare{*name, type});
  list.push_back(ast::Stmt::Set{std::move(*name), std::move(*value)});
  return {};
}

Parsed<void> Parser::cost_record(std::vector<ast::Stmt>& list, std::string name) {
  advance();  // `{`
  std::vector<std::string> fields;
  while (!is(Tok::RBrace)) {
    Parsed<ast::Ref> resource = reference();
    if (!resource) return std::move(resource).take_error();
    if (resource->index) return err("a Cost field names a resource family without a member index");
    if (std::find(fields.begin(), fields.end(), resource->name) != fields.end())
      return err(base::fmt("Cost `{}` repeats resource `{}`", name, resource->name));
    if (Parsed<void> colon = expect(Tok::Colon); !colon) return colon;
    Parsed<ast::Expr> amount = expr();
    if (!amount) return std::move(amount).take_error();
    const std::string field = base::fmt("{}.{}", name, resource->name);
    fields.push_back(resource->name);
    list.push_back(ast::Stmt::Declare{field, ast::DeclaredType::Cost});
    list.push_back(ast::Stmt::Set{field, ast::cost(std::span(&*resource, 1), std::move(*amount))});
    if (!eat(Tok::Comma)) break;
  }
  if (Parsed<void> close = expect(Tok::RBrace); !close) return close;
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return semi;
  if (fields.empty()) return err("a Cost record must name at least one resource");
  const std::optional<std::string> scope = cost_scope();
  const std::string key = scope ? base::fmt("{}.{}", *scope, name) : name;
  const auto [known, entered] = costs.try_emplace(key, fields);
  if (!entered && known->second != fields)
    return err(base::fmt("Cost `{}` is redeclared with different resource fields or order", name));
  return {};
}

Parsed<ast::Stmt> Parser::stmt() {
  if (!is(Tok::Ident)) return err(base::fmt("expected a statement, found {}", lexer::display(current().tok)));
  const std::string_view word = current().tok.name;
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
    return err("`request` is replaced by `turn;`: a turn draws its attributes and waits for the server; put gateway "
               "routing in `server { gw.route(); }`");
  return other_stmt();
}

Parsed<ast::Stmt> Parser::end_stmt() {
  if (side == Side::Server) {
    if (entry)
      return err("`end` in a queue's entry: an entry is what a station does with a request; the `server` refuses a "
                 "request, with `end;` there");
    if (hold_depth > 0)
      return err("`end` inside a `hold` in a server: the request would end while it holds what it was admitted with, "
                 "before the hold releases it and caches; refuse it before the hold");
    if (fork_depth > 0)
      return err("`end` inside a `fork` in a server: a leg runs beside the request and cannot end the session it is a "
                 "leg of");
  }
  advance();
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return std::move(semi).take_error();
  return ast::Stmt{ast::Stmt::End{}};
}

Parsed<ast::Stmt> Parser::set_stmt() {
  advance();
  Parsed<std::string> name = definition();
  if (!name) return std::move(name).take_error();
  if (Parsed<void> assign = expect(Tok::Assign); !assign) return std::move(assign).take_error();
  Parsed<ast::Expr> value = expr();
  if (!value) return std::move(value).take_error();
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return std::move(semi).take_error();
  return ast::Stmt{ast::Stmt::Set{std::move(*name), std::move(*value)}};
}

Parsed<ast::Stmt> Parser::turn_stmt() {
  if (side == Side::Server) return err("`turn` is the session's: the next turn is the workload's decision, not the server's");
  advance();
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return std::move(semi).take_error();
  // Reply reads after this point see the server's answer.
  if (side == Side::Session) after_turn = true;
  return ast::Stmt{ast::Stmt::Turn{}};
}

Parsed<ast::Stmt> Parser::pool_stmt(std::string_view word) {
  advance();
  Parsed<ast::Ref> pool = own_pool(word);
  if (!pool) return std::move(pool).take_error();
  const bool amount = word == "grow" || word == "shrink" || word == "load";
  ast::Expr n;
  if (amount) {
    Parsed<ast::Expr> written = paren_expr();
    if (!written) return std::move(written).take_error();
    n = std::move(*written);
  }
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return std::move(semi).take_error();
  if (word == "grow") return ast::Stmt{ast::Stmt::Grow{std::move(*pool), std::move(n)}};
  if (word == "shrink") return ast::Stmt{ast::Stmt::Shrink{std::move(*pool), std::move(n)}};
  if (word == "load") return ast::Stmt{ast::Stmt::Load{std::move(*pool), std::move(n)}};
  if (word == "drop") return ast::Stmt{ast::Stmt::Drop{std::move(*pool)}};
  return ast::Stmt{ast::Stmt::Release{std::move(*pool)}};
}

Parsed<ast::Stmt> Parser::loop_stmt() {
  advance();
  Parsed<std::vector<ast::Stmt>> body = block();
  if (!body) return std::move(body).take_error();
  return ast::Stmt{ast::Stmt::Loop{std::move(*body)}};
}

Parsed<ast::Stmt> Parser::fork_stmt() {
  advance();
  const Within fork(fork_depth);
  Parsed<std::vector<ast::Stmt>> body = block();
  if (!body) return std::move(body).take_error();
  return ast::Stmt{ast::Stmt::Fork{std::move(*body)}};
}

Parsed<ast::Stmt> Parser::while_stmt() {
  advance();
  Parsed<ast::Expr> test = paren_expr();
  if (!test) return std::move(test).take_error();
  Parsed<std::vector<ast::Stmt>> body = block();
  if (!body) return std::move(body).take_error();
  return ast::Stmt{ast::Stmt::While{std::move(*test), std::move(*body)}};
}

Parsed<ast::Stmt> Parser::join_stmt() {
  advance();
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return std::move(semi).take_error();
  return ast::Stmt{ast::Stmt::Join{}};
}

Parsed<ast::Stmt> Parser::mark_stmt() {
  if (!entry) return err("`mark` is a queue entry's statement: it names a moment the caller reads");
  advance();
  Parsed<std::string> name = this->name();
  if (!name) return std::move(name).take_error();
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return std::move(semi).take_error();
  return ast::Stmt{ast::Stmt::Mark{std::move(*name)}};
}

Parsed<ast::Stmt> Parser::choose_stmt() {
  advance();
  Parsed<std::string> name = definition();
  if (!name) return std::move(name).take_error();
  if (Parsed<void> in = expect_kw("in"); !in) return std::move(in).take_error();
  Parsed<ast::Expr> count = expr();
  if (!count) return std::move(count).take_error();
  if (Parsed<void> by = expect_kw("by"); !by) return std::move(by).take_error();
  if (Parsed<void> opening = expect(Tok::LParen); !opening) return std::move(opening).take_error();
  std::vector<ast::Expr> keys;
  do {
    Parsed<ast::Expr> key = expr();
    if (!key) return std::move(key).take_error();
    keys.push_back(std::move(*key));
  } while (eat(Tok::Comma));
  if (Parsed<void> closing = expect(Tok::RParen); !closing) return std::move(closing).take_error();
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return std::move(semi).take_error();
  return ast::Stmt{ast::Stmt::Choose{std::move(*name), std::move(*count), std::move(keys)}};
}

Parsed<ast::Stmt> Parser::observe_stmt() {
  advance();
  const std::size_t at = pos;
  Parsed<std::string> name = ident();
  if (!name) return std::move(name).take_error();
  // An observation is program-wide wherever its statement stands.
  if (Parsed<void> declared = declare_in(Scope{}, at, *name, DeclKind::Observation); !declared)
    return std::move(declared).take_error();
  if (Parsed<void> assign = expect(Tok::Assign); !assign) return std::move(assign).take_error();
  Parsed<ast::Expr> value = expr();
  if (!value) return std::move(value).take_error();
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return std::move(semi).take_error();
  return ast::Stmt{ast::Stmt::Observe{std::move(*name), std::move(*value)}};
}

Parsed<ast::Stmt> Parser::other_stmt() {
  const std::string& name = current().tok.name;
  const Tok::Kind next = peek_at(1).tok.kind;
  if (next == Tok::LParen && engine_named(name)) return engine_call();
  if (next == Tok::Dot || next == Tok::LBracket) {
    if (side == Side::Session) return err("queue entries belong in `server`; a session describes turns with `turn;`");
    return entry_call();
  }
  if (std::optional<std::string_view> message = retired(name)) return err(std::string(*message));
  return err(base::fmt("unknown statement `{}`", name));
}

Parsed<ast::Stmt> Parser::run_stmt() {
  advance();  // `run`
  ast::Stmt::Run run;
  if (is(Tok::LParen)) {
    // `run (w)` in an entry runs on the entry's own queue.
    if (!entry) return err("`run` names a stage: `run STAGE (X)`");
    if (entry->queue >= queues.size()) base::unreachable("an entry's queue is declared");
    const queue::QueueDecl& q = queues[entry->queue];
    if (!q.has_stage) return err(base::fmt("`run (…)` in queue `{}`, which has no `serve`", q.name));
    run.stage = ast::Ref{span(), q.name, std::nullopt};
  } else {
    Parsed<ast::Ref> first = reference();
    if (!first) return std::move(first).take_error();
    run.stage = std::move(*first);
  }
  while (eat(Tok::Comma)) {
    Parsed<ast::Ref> more = reference();
    if (!more) return std::move(more).take_error();
    run.also.push_back(std::move(*more));
  }
  if (eat_kw("prefill"))
    run.mode = ir::RunMode::Prefill;
  else if (eat_kw("decode"))
    run.mode = ir::RunMode::Decode;
  Parsed<WorkClause> work =
      work_clauses(!run.also.empty(), base::fmt("run {}", stage_list(run.stage, run.also)));
  if (!work) return std::move(work).take_error();
  run.work = std::move(work->work);
  run.share = work->share;
  run.latency = std::move(work->latency);
  if (eat_kw("growing")) {
    Parsed<ast::Ref> pool = own_pool("growing");
    if (!pool) return std::move(pool).take_error();
    run.growing = std::move(*pool);
  }
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return std::move(semi).take_error();
  return ast::Stmt{std::move(run)};
}

Parsed<ast::Stmt> Parser::entry_call() {
  const std::size_t at = pos;
  ast::Stmt::Call call;
  call.queue = ast::Ref{span(), current().tok.name, std::nullopt};
  advance();
  if (eat(Tok::LBracket)) {
    Parsed<ast::Expr> index = closed(expr(), Tok::RBracket);
    if (!index) return std::move(index).take_error();
    call.queue.index = std::move(*index);
  }
  if (!is(Tok::Dot))
    return err_at(at, base::fmt("`{}[…]` as a statement: a queue's entry is `{0}[i].verb (…)`", call.queue.name));
  advance();
  Parsed<std::string> verb = ident();
  if (!verb) return std::move(verb).take_error();
  call.verb = std::move(*verb);
  if (Parsed<void> opening = expect(Tok::LParen); !opening) return std::move(opening).take_error();
  if (!is(Tok::RParen)) {
    do {
      Parsed<ast::Expr> a = expr();
      if (!a) return std::move(a).take_error();
      call.args.push_back(std::move(*a));
    } while (eat(Tok::Comma));
  }
  if (Parsed<void> closing = expect(Tok::RParen); !closing) return std::move(closing).take_error();
  if (eat_kw("from")) {
    const std::size_t from_at = pos;
    Parsed<ast::Ref> from = reference();
    if (!from) return std::move(from).take_error();
    if (const std::size_t dot = from->name.find('.'); dot != std::string::npos)
      return err_at(from_at, base::fmt("`from {}`: a call takes from a queue, `from {}[…]`", from->name,
                                       std::string_view(from->name).substr(0, dot)));
    call.from = std::move(*from);
  }
  if (eat_kw("to")) {
    Parsed<ast::Ref> pool = reference();
    if (!pool) return std::move(pool).take_error();
    Parsed<ast::Expr> amount = paren_expr();
    if (!amount) return std::move(amount).take_error();
    call.to = ast::Fill{std::move(*pool), std::move(*amount)};
  }
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return std::move(semi).take_error();
  return ast::Stmt{std::move(call)};
}

}  // namespace parser
