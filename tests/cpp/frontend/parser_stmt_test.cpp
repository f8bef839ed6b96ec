// The statement grammar: what each form yields, where the body being read
// (session, server, queue entry, hold, fork) refuses a statement, Cost
// records, runs and their work clauses, entry calls, and blocks nested on
// the one nesting count.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/panic.h"
#include "frontend/parser.h"
#include "frontend/parser_fixture.h"

namespace {

using parser::Parser;
using checker::Side;
using parser_fixture::statements;

using Prepare = std::function<parser_fixture::Kept(Parser&)>;

// One row of a table whose setup is given once for all rows. Tests in which the body being read
// varies from row to row need a struct of their own, as EndByBody has.
struct Case {
  std::string text;
  std::string want;  // the statements, or the error rendered
};

// The error of a one-line text rendered, at column `col`.
std::string at(std::string_view text, std::size_t col, std::string_view message) {
  // The span is line, column counted from 1, and length. The line is fixed at 1, so an error in a
  // text with a line break has to be written out, as Observations does.
  return diagnostic::Span{1, col, 1}.render(text, message);
}

void check(const std::vector<Case>& cases, const Prepare& setup) {
  // `statements` gives one string for either outcome, the rendered statements or the rendered
  // error, so accepted and refused rows can share a table. The text is printed on failure because
  // all rows report from this line.
  for (const Case& c : cases) EXPECT_EQ(statements(c.text, setup), c.want) << c.text;
}

// No side is entered, so rules tied to one side do not apply: a queue's entry call, refused in a
// session, is read under this setup.
parser_fixture::Kept nowhere(Parser&) { return {}; }
// The returned Kept holds the scope that `on_side` opened. It has to outlive the reading of the
// block, or the block would be read as under `nowhere`.
parser_fixture::Kept session(Parser& p) { return {parser_fixture::keep(p.model.reading.on_side(Side::Session))}; }
parser_fixture::Kept server(Parser& p) { return {parser_fixture::keep(p.model.reading.on_side(Side::Server))}; }

// A queue `q` with its stage and a pool `kv`.
queue::QueueDecl queue_q() {
  queue::QueueDecl q = parser_fixture::queue_named("q", {"kv"});
  // Needed by `run (w)` in an entry, which runs on the queue's own stage; the Runs test clears it
  // to get the refusal.
  q.has_stage = true;
  return q;
}

// Inside an entry of queue `q`.
parser_fixture::Kept entry(Parser& p) {
  p.model.queues.push_back(queue_q());
  // `QueueId(0)` is the queue pushed above, which holds as long as the model starts with no
  // queues. The braces evaluate left to right, so the server side is entered before the entry
  // within it.
  return {parser_fixture::keep(p.model.reading.on_side(Side::Server)),
          parser_fixture::keep(p.model.reading.entry_body(checker::EntryContext{checker::QueueId(0), std::nullopt, false}))};
}

TEST(ParserStmt, Forms) {
  // Some forms give other statements than the text suggests. `Size n = 4;` becomes a `declare` and
  // a `set`, an `if` without `else` gets an empty second block, and an `else if` becomes a block
  // holding one more `if`, so the chain over `c` and `d` is two nested statements.
  const std::vector<Case> cases = {
      {"{}", "{}"},
      {"{ set x = 1; }", "{(set x 1)}"},
      {"{ end; join; }", "{end join}"},
      {"{ grow P (2); shrink P[i] (1); load P (n); drop P; release P; }",
       "{(grow &P@1:8 2) (shrink &P[i@1:24]@1:22 1) (load &P@1:37 n@1:40) (drop &P@1:49) (release &P@1:60)}"},
      {"{ loop { join; } }", "{(loop {join})}"},
      {"{ while (x < 2) { set x = x + 1; } }", "{(while (< x@1:10 2) {(set x (+ x@1:27 1))})}"},
      {"{ fork { join; } join; }", "{(fork {join}) join}"},
      {"{ choose k in 4 by (a, b); }", "{(choose k 4 (a@1:21 b@1:24))}"},
      {"{ observe lat = waited; }", "{(observe lat waited@1:17)}"},
      {"{ if (c) { end; } }", "{(if c@1:7 {end} {})}"},
      {"{ if (c) { end; } else { join; } }", "{(if c@1:7 {end} {join})}"},
      {"{ if (c) { end; } else if (d) { join; } else { set x = 1; } }",
       "{(if c@1:7 {end} {(if d@1:28 {join} {(set x 1)})})}"},
      {"{ Size n = 4; }", "{(declare Size n) (set n 4)}"},
      {"{ Cost c = f(x); }", "{(declare Cost c) (set c (f &x@1:14)@1:12)}"},
      {"{ hold P (1) { } }", "{(hold (&P@1:8 1) {})}"},
  };
  check(cases, nowhere);
}

// Fixes which check sees a word first. Words with an answer of their own, such as `decode`,
// `request`, `keep` and `where`, must be caught before the general case, or they would end as
// `unknown statement`, like `frob`.
TEST(ParserStmt, DispatchOrder) {
  // The column tells how far the reader got. A semicolon left out is reported at the token found
  // in its place, so `{ set x = 1 }` fails at 13, the brace, and a text that just stops fails one
  // column past its last character. `where` has two answers, one as a statement and one as the
  // name after `set`, and `kvt` without a dot is an ordinary unknown word.
  const std::vector<Case> cases = {
      // `kvt.` and the modes are refused before the general statement.
      {"{ kvt.l2_store (1); }",
       at("{ kvt.l2_store (1); }", 3,
          "`kvt.l2_store` is an engine's connector now: `connector C { per_token (r); load (n); save (n); }` in the "
          "engine, which loads at a request's admission and saves at its end (docs/design/scheduler-worker.md)")},
      {"{ kvt.l2_load; }",
       at("{ kvt.l2_load; }", 3,
          "`kvt.l2_load` is an engine's connector now: `connector C { per_token (r); load (n); save (n); }` in the "
          "engine, which loads at a request's admission and saves at its end (docs/design/scheduler-worker.md)")},
      {"{ kvt.nixl_pull (P, D); }",
       at("{ kvt.nixl_pull (P, D); }", 3,
          "std/kvt has no statement `nixl_pull`; it declares `kvt.nixl_pull (…);` and `kvt.nixl_push (…);`")},
      {"{ kvt.(1); }", at("{ kvt.(1); }", 7, "expected identifier, found LParen")},
      {"{ kvt; }", at("{ kvt; }", 3, "unknown statement `kvt`")},
      {"{ decode; }",
       at("{ decode; }", 3,
          "`decode` is the mode of a `run` on a step engine, not a statement, except in an engine's `request`, "
          "where `decode (e)` is `run E decode (cost(E, e))`\nhelp: write `run E decode (cost(E, T));` on the step "
          "engine `E`, or `run S (cost(S, W));` on another stage")},
      {"{ prefill (x); }",
       at("{ prefill (x); }", 3,
          "`prefill` is the mode of a `run` on a step engine, not a statement, except in an engine's `request`, "
          "where `prefill (e)` is `run E prefill (cost(E, e))`\nhelp: write `run E prefill (cost(E, T));` on the "
          "step engine `E`, or `run S (cost(S, W));` on another stage")},
      {"{ request; }",
       at("{ request; }", 3,
          "`request` is replaced by `turn;`: a turn draws its attributes and waits for the server; put gateway "
          "routing in `server { gw.route(); }`")},
      {"{ frob; }", at("{ frob; }", 3, "unknown statement `frob`")},
      {"{ frob (1); }", at("{ frob (1); }", 3, "unknown statement `frob`")},
      {"{ keep (1); }", at("{ keep (1); }", 3, "`keep` is now `cache`")},
      {"{ where x = 1; }", at("{ where x = 1; }", 3, "`where x = e` is now `at admission (x = e)`")},
      {"{ 3; }", at("{ 3; }", 3, "expected a statement, found 3")},
      {"{ set x = 1;", at("{ set x = 1;", 13, "expected a statement, found Eof")},
      {"set x = 1;", at("set x = 1;", 1, "expected LBrace, found `set`")},
      {"{ set x = 1 }", at("{ set x = 1 }", 13, "expected Semi, found RBrace")},
      {"{ set 1 = 1; }", at("{ set 1 = 1; }", 7, "expected identifier, found 1")},
      {"{ set where = 1; }",
       at("{ set where = 1; }", 7,
          "`where` is a retired word and names nothing: `where x = e` is now `at admission (x = e)`")},
      {"{ choose k in 4 by (); }", at("{ choose k in 4 by (); }", 21, "expected an expression, found RParen")},
      {"{ choose k of 4 by (a); }", at("{ choose k of 4 by (a); }", 12, "expected `in`, found `of`")},
      {"{ if c { } }", at("{ if c { } }", 6, "expected LParen, found `c`")},
      {"{ if (c) { } else set x = 1; }", at("{ if (c) { } else set x = 1; }", 19, "expected LBrace, found `set`")},
  };
  check(cases, nowhere);
}

// Arguments keep their form: the plain name `x` and the indexed `P[1]` stay references, while `y +
// 1` is read as an expression. An empty list is refused at the closing parenthesis, column 11.
TEST(ParserStmt, Unread) {
  // The parser comes ready made from `with_unread`, so the block is read and rendered by hand here
  // instead of through `statements`.
  Parser p = parser_fixture::with_unread("{ Unread (x, P[1], y + 1); set z = 2; }");
  parser::Parsed<std::vector<ast::Stmt>> body = p.block();
  ASSERT_TRUE(body) << diagnostic::render(body.error());
  EXPECT_EQ(ast_text::text(*body), "{(unread &x@1:11 &P[1]@1:14 (+ y@1:20 1)) (set z 2)}");
  Parser empty = parser_fixture::with_unread("{ Unread (); }");
  body = empty.block();
  ASSERT_FALSE(body);
  // `display` gives position and message alone, without the source line and caret found in the
  // errors of the tables.
  EXPECT_EQ(checker::display(body.error()), "1:11: expected an expression, found RParen");
}

TEST(ParserStmt, Definitions) {
  // Registers two definitions by hand, since just a block is read. Ids follow the position in the
  // list, so `twice` is 0 and `step` is 1. `statements` is set for `step` alone, and that flag is
  // what separates an expression definition from one that can stand as a statement.
  const auto with_defs = [](Parser& p) {
    p.model.defs.resize(2);
    p.model.defs[checker::DefId(0)].name = "twice";
    p.model.defs[checker::DefId(1)].name = "step";
    p.model.defs[checker::DefId(1)].statements = true;
  };
  EXPECT_EQ(statements("{ twice(1); }", with_defs),
            at("{ twice(1); }", 3, "`twice` is an expression (`def twice(…) { … }`), not statements"));
  // A definition's name without `(` is no use of it.
  EXPECT_EQ(statements("{ step; }", with_defs), at("{ step; }", 3, "unknown statement `step`"));
  // A statement definition is spliced where the statement stands.
  const auto with_body = [&](Parser& p) {
    // Comes first because it sizes the list that the next lines index. With parameter `n` and body
    // `set x = n; set y = 2;`, the use `step(1);` puts 1 for `n` and yields two statements, which
    // join `set z = 3;` in the same block with no block of their own.
    with_defs(p);
    p.model.defs[checker::DefId(1)].params = {"n"};
    p.model.defs[checker::DefId(1)].body = parser_fixture::run_of("set x = n; set y = 2;");
  };
  EXPECT_EQ(statements("{ step(1); set z = 3; }", with_body), "{(set x 1) (set y 2) (set z 3)}");
  // A declared engine's name begins a request, which only the server makes.
  EXPECT_EQ(statements("{ E (1, 2); }",
                       [](Parser& q) {
                         // The engine gets a name and nothing more. The name alone turns `E (1,
                         // 2);` from an unknown statement into a request, which is then refused
                         // because no server is being read.
                         q.model.engines.resize(1);
                         q.model.engines[checker::EngineId(0)].name = "E";
                       }),
            at("{ E (1, 2); }", 3, "`E (…)` is a request to engine `E`, which a `server` makes"));
  // Without an engine of that name, the same text is no statement.
  EXPECT_EQ(statements("{ E (1, 2); }", nowhere), at("{ E (1, 2); }", 3, "unknown statement `E`"));
}

TEST(ParserStmt, TurnAndItsPlaceholder) {
  Parser p = parser_fixture::over("{ turn; set x = reply.y; }");
  // Held in an optional so that the test can choose when the session ends: `after_turn` is asked
  // while the session is being read, the recorded reads of `reply` once it is closed.
  std::optional<checker::Reading::Scope<Side>> in_session(p.model.reading.session());
  parser::Parsed<std::vector<ast::Stmt>> body = p.block();
  ASSERT_TRUE(body);
  // One `turn;` yields two statements, `turn` and a `server` placeholder directly after it, so
  // what follows in the text comes after both.
  EXPECT_EQ(ast_text::text(*body), "{turn server (set x reply.y@1:17)}");
  EXPECT_TRUE(p.model.reading.after_turn());
  in_session.reset();
  // A fatal check, because the next line indexes the list. The one record is that of `reply.y`,
  // which stands behind the `turn` and is marked so.
  ASSERT_EQ(p.model.reply_reads.size(), 1u);
  EXPECT_TRUE(p.model.reply_reads[0].after_turn);
  // Outside the session a turn is read, but marks nothing.
  Parser outside = parser_fixture::over("{ turn; }");
  ASSERT_TRUE(outside.block());
  EXPECT_FALSE(outside.model.reading.after_turn());
  // The expected text is spelled out instead of built with `at`, which goes through the renderer
  // itself. This pins the layout: position and message, then the source line, then the caret under
  // column 3.
  EXPECT_EQ(statements("{ turn; }", server),
            "1:3: `turn` is the session's: the next turn is the workload's decision, not the server's\n"
            "1 | { turn; }\n"
            "  |   ^");
  EXPECT_EQ(statements("{ turn; }", entry),
            at("{ turn; }", 3, "`turn` is the session's: the next turn is the workload's decision, not the server's"));
}

// Whether `end` may stand somewhere depends on the body being read and on the `hold`s and `fork`s
// open around it. In these rows a session accepts it at every depth, a server only outside both,
// and an entry nowhere.
TEST(ParserStmt, EndByBody) {
  const std::string hold = "`end` inside a `hold` in a server: the request would end while it holds what it was "
                           "admitted with, before the hold releases it and caches; refuse it before the hold";
  const std::string fork = "`end` inside a `fork` in a server: a leg runs beside the request and cannot end the "
                           "session it is a leg of";
  const std::string in_entry = "`end` in a queue's entry: an entry is what a station does with a request; the "
                               "`server` refuses a request, with `end;` there";
  // Each row brings its own setup, since one text has several outcomes: `{ fork { end; } }` is
  // accepted in a session and refused with different messages in a server and in an entry.
  struct EndCase {
    std::string text;
    Prepare setup;
    std::string want;
  };
  // In an entry, its own message wins over those of `hold` and `fork`. In a server, `fork { hold P
  // (1) { end; } }` gets the message about the `hold`. The last two rows would catch a count that
  // rises as a body opens and does not fall again: their `end` stands in the server's own block
  // and must be accepted.
  const std::vector<EndCase> cases = {
      {"{ end; }", server, "{end}"},
      {"{ end; }", session, "{end}"},
      {"{ end; }", entry, at("{ end; }", 3, in_entry)},
      {"{ hold P (1) { end; } }", server, at("{ hold P (1) { end; } }", 16, hold)},
      {"{ hold P (1) { end; } }", session, "{(hold (&P@1:8 1) {end})}"},
      {"{ fork { end; } }", server, at("{ fork { end; } }", 10, fork)},
      {"{ fork { end; } }", session, "{(fork {end})}"},
      {"{ fork { end; } }", entry, at("{ fork { end; } }", 10, in_entry)},
      {"{ hold P (1) { fork { end; } } }", entry, at("{ hold P (1) { fork { end; } } }", 23, in_entry)},
      {"{ fork { hold P (1) { end; } } }", server, at("{ fork { hold P (1) { end; } } }", 23, hold)},
      {"{ fork { fork { end; } } }", server, at("{ fork { fork { end; } } }", 17, fork)},
      // The count falls as each body closes.
      {"{ fork { fork { join; } } end; }", server, "{(fork {(fork {join})}) end}"},
      {"{ hold P (1) { } end; }", server, "{(hold (&P@1:8 1) {}) end}"},
  };
  for (const EndCase& c : cases) EXPECT_EQ(statements(c.text, c.setup), c.want) << c.text;
}

// A `Size` belongs to the request and is declared in the session; a `Cost` may be declared in the
// server too. The refusal points at the name `n`, column 8, not at the type.
TEST(ParserStmt, TypedDeclarations) {
  EXPECT_EQ(statements("{ Size n = 4; }", session), "{(declare Size n) (set n 4)}");
  EXPECT_EQ(statements("{ Size n = 4; }", server),
            at("{ Size n = 4; }", 8, "a server cannot declare a request Size; calculate a separate value or Cost"));
  EXPECT_EQ(statements("{ Cost c = 2; }", server), "{(declare Cost c) (set c 2)}");
  EXPECT_EQ(statements("{ Size n 4; }", session), at("{ Size n 4; }", 10, "expected Assign, found 4"));
  // The name is a bound name, recorded with its span.
  Parser p = parser_fixture::over("{ Size tokens_in = 4; set y = 1; choose k in 2 by (y); }");
  ASSERT_TRUE(p.block());
  // The declaration, the `set` and the `choose` each add a site, in text order. An entry is line,
  // column and length, so `tokens_in` is 9 long from column 8. The `y` read in `by (y)` binds
  // nothing and adds none.
  EXPECT_EQ(p.model.sites, (std::vector<ast::Definition>{{"tokens_in", {1, 8, 9}}, {"y", {1, 27, 1}}, {"k", {1, 41, 1}}}));
}

// A record is not one value: each field becomes a declaration and a `set` under a dotted name, so
// `{ gpu: 2, link: 1 }` for `c` gives `c.gpu` and `c.link`, in the order written.
TEST(ParserStmt, CostRecords) {
  // Errors about a piece that was read whole point at the token after it: the empty record fails
  // at column 16, behind its semicolon, a repeated `gpu` at the colon that follows it, and a
  // redeclaration with other fields behind the second record's semicolon. A comma may follow the
  // last field. Redeclaring compares names and order but not amounts, so `gpu: 1` may become `gpu:
  // 3`.
  const std::vector<Case> cases = {
      {"{ Cost c = { gpu: 2, link: 1 }; }",
       "{(declare Cost c.gpu) (set c.gpu (cost &gpu@1:14 2)) (declare Cost c.link) (set c.link (cost &link@1:22 1))}"},
      {"{ Cost c = { gpu: n, }; }", "{(declare Cost c.gpu) (set c.gpu (cost &gpu@1:14 &n@1:19))}"},
      {"{ Cost c = {}; }", at("{ Cost c = {}; }", 16, "a Cost record must name at least one resource")},
      {"{ Cost c = { gpu[0]: 1 }; }",
       at("{ Cost c = { gpu[0]: 1 }; }", 20, "a Cost field names a resource family without a member index")},
      {"{ Cost c = { gpu: 1, gpu: 2 }; }", at("{ Cost c = { gpu: 1, gpu: 2 }; }", 25, "Cost `c` repeats resource `gpu`")},
      {"{ Cost c = { gpu 1 }; }", at("{ Cost c = { gpu 1 }; }", 18, "expected Colon, found 1")},
      {"{ Cost c = { gpu: 1 link: 2 }; }", at("{ Cost c = { gpu: 1 link: 2 }; }", 21, "expected RBrace, found `link`")},
      {"{ Cost c = { gpu: 1 } }", at("{ Cost c = { gpu: 1 } }", 23, "expected Semi, found RBrace")},
      // Declared again: the same fields in the same order, or refused.
      {"{ Cost c = { gpu: 1, link: 2 }; Cost c = { gpu: 3, link: 4 }; }",
       "{(declare Cost c.gpu) (set c.gpu (cost &gpu@1:14 1)) (declare Cost c.link) (set c.link (cost &link@1:22 2)) "
       "(declare Cost c.gpu) (set c.gpu (cost &gpu@1:44 3)) (declare Cost c.link) (set c.link (cost &link@1:52 4))}"},
      {"{ Cost c = { gpu: 1, link: 2 }; Cost c = { link: 2, gpu: 1 }; }",
       at("{ Cost c = { gpu: 1, link: 2 }; Cost c = { link: 2, gpu: 1 }; }", 63,
          "Cost `c` is redeclared with different resource fields or order")},
      {"{ Cost c = { gpu: 1 }; Cost c = { gpu: 1, link: 2 }; }",
       at("{ Cost c = { gpu: 1 }; Cost c = { gpu: 1, link: 2 }; }", 54,
          "Cost `c` is redeclared with different resource fields or order")},
  };
  check(cases, session);
  Parser p = parser_fixture::over("{ Cost c = { gpu: 1, link: 2 }; }");
  ASSERT_TRUE(p.block());
  // The model keeps the field names under the record's name, in written order, since a second
  // declaration has to match both.
  EXPECT_EQ(p.model.costs, (std::map<std::string, std::vector<std::string>>{{"c", {"gpu", "link"}}}));
  // In a queue's entry a record is the queue's: another queue's record of the
  // same name is another record.
  Parser in_q = parser_fixture::over("{ Cost c = { gpu: 1 }; }");
  // The result must be held in a variable: it keeps the entry open while the block is read, and
  // the prefix in the key `q.c` comes from that entry.
  const parser_fixture::Kept kept = entry(in_q);
  // Both preset records name another field than the block does, so the block is accepted only if
  // neither `c` nor `r.c` is taken for the record of queue `q`.
  in_q.model.costs["c"] = {"link"};
  in_q.model.costs["r.c"] = {"link"};
  ASSERT_TRUE(in_q.block());
  EXPECT_EQ(in_q.model.costs.at("q.c"), (std::vector<std::string>{"gpu"}));
  Parser again = parser_fixture::over("{ Cost c = { gpu: 1 }; }");
  const parser_fixture::Kept kept_again = entry(again);
  // The counterpart: under the queue's own key, `link` against `gpu` is a redeclaration with other
  // fields, and the block is refused.
  again.model.costs["q.c"] = {"link"};
  EXPECT_FALSE(again.block());
}

// The `entry` setup also enters the server side, so what makes the difference between the two
// checks is the open entry, not the side.
TEST(ParserStmt, Marks) {
  EXPECT_EQ(statements("{ mark here; }", server),
            at("{ mark here; }", 3, "`mark` is a queue entry's statement: it names a moment the caller reads"));
  EXPECT_EQ(statements("{ mark here; }", entry), "{(mark here)}");
}

TEST(ParserStmt, QueueEntryCalls) {
  // In the rendering the queue comes first, with its index inside the reference, then the verb,
  // its arguments and the optional `from` and `to`. `to` needs an amount in parentheses, and
  // `from` takes a queue, with or without an index, but not a pool. An index without a verb, as in
  // `gw[0];`, is no call, and an `= 1` after it gets the same answer.
  const std::vector<Case> cases = {
      {"{ gw.route(); }", "{(call &gw@1:3 route ())}"},
      {"{ d[i + 1].decode (n, m * 2) from p to q.kv (n); }",
       "{(call &d[(+ i@1:5 1)]@1:3 decode (n@1:20 (* m@1:23 2)) from=&p@1:35 to=(&q.kv@1:40 n@1:46))}"},
      {"{ d.decode () from p[j]; }", "{(call &d@1:3 decode () from=&p[j@1:22]@1:20)}"},
      {"{ gw[0]; }", at("{ gw[0]; }", 3, "`gw[…]` as a statement: a queue's entry is `gw[i].verb (…)`")},
      {"{ gw[0] = 1; }", at("{ gw[0] = 1; }", 3, "`gw[…]` as a statement: a queue's entry is `gw[i].verb (…)`")},
      {"{ d.decode () from p.kv; }",
       at("{ d.decode () from p.kv; }", 20, "`from p.kv`: a call takes from a queue, `from p[…]`")},
      {"{ d.decode (,); }", at("{ d.decode (,); }", 13, "expected an expression, found Comma")},
      {"{ d.decode () to P; }", at("{ d.decode () to P; }", 19, "expected LParen, found Semi")},
      {"{ d.(1); }", at("{ d.(1); }", 5, "expected identifier, found LParen")},
  };
  check(cases, server);
  EXPECT_EQ(statements("{ gw.route(); }", session),
            at("{ gw.route(); }", 3, "queue entries belong in `server`; a session describes turns with `turn;`"));
  EXPECT_EQ(statements("{ gw[0].route(); }", session),
            at("{ gw[0].route(); }", 3, "queue entries belong in `server`; a session describes turns with `turn;`"));
  // The refusal belongs to the session and not to everything outside a server: with no side
  // entered, the call is read.
  EXPECT_EQ(statements("{ gw.route(); }", nowhere), "{(call &gw@1:3 route ())}");
}

TEST(ParserStmt, Runs) {
  // Sets the flag that `share.…` depends on, so the table needs no `use "std/share";` in its
  // one-line texts. No scope is opened, hence the empty Kept. Without the flag, `share.maxmin` is
  // refused, as the check after the table shows.
  const auto shared = [](Parser& p) {
    p.model.use_share = true;
    return parser_fixture::Kept{};
  };
  // A `share` is required with several stages and refused with one, and both errors point at the
  // `(` after the stages, as in column 12 for `run A, B (w)`. The row with `latency` written first
  // is still rendered with `share` first. A repeated option is reported at its second name.
  // `growing` takes a bare pool here, while `q.kv` is refused because no entry of `q` is being
  // read.
  const std::vector<Case> cases = {
      {"{ run A (w); }", "{(run &A@1:7 w@1:10)}"},
      {"{ run A[i] prefill (w) growing kv; }", "{(run &A[i@1:9]@1:7 prefill w@1:21 growing=&kv@1:32)}"},
      {"{ run E decode (cost(E, t)); }", "{(run &E@1:7 decode (cost &E@1:22 &t@1:25)@1:17)}"},
      {"{ run A, B (w, share = share.maxmin); }", "{(run &A@1:7 &B@1:10 w@1:13 share=maxmin)}"},
      {"{ run A, B, C (w, latency = 2, share = share.bottleneck); }",
       "{(run &A@1:7 &B@1:10 &C@1:13 w@1:16 share=bottleneck latency=2)}"},
      {"{ run A (w, latency = d); }", "{(run &A@1:7 w@1:10 latency=d@1:23)}"},
      {"{ run A, B (w); }",
       at("{ run A, B (w); }", 12,
          "`run A, B` holds several stages at once: name how their flows divide them, `(w, share = share.maxmin)` or "
          "`(w, share = share.bottleneck)` (`use \"std/share\";`)")},
      {"{ run A[0], B (w); }",
       at("{ run A[0], B (w); }", 15,
          "`run A[…], B` holds several stages at once: name how their flows divide them, `(w, share = "
          "share.maxmin)` or `(w, share = share.bottleneck)` (`use \"std/share\";`)")},
      {"{ run A (w, share = share.maxmin); }",
       at("{ run A (w, share = share.maxmin); }", 9,
          "`run A` holds one stage: a `share` divides the stages a job holds at once, and a job on a shared stage "
          "takes its fabric's")},
      {"{ run A, B (w, share = share.maxmin, share = share.bottleneck); }",
       at("{ run A, B (w, share = share.maxmin, share = share.bottleneck); }", 38, "`run A, B (w, …)`: `share` twice")},
      {"{ run A (w, latency = 1, latency = 2); }",
       at("{ run A (w, latency = 1, latency = 2); }", 26, "`run A (w, …)`: `latency` twice")},
      {"{ run A (w, speed = 2); }",
       at("{ run A (w, speed = 2); }", 13, "`run A (w, …)` takes `share = …` and `latency = …`, found `speed`")},
      {"{ run A (w, 2); }", at("{ run A (w, 2); }", 13, "`run A (w, …)` takes `share = …` and `latency = …`, found 2")},
      {"{ run A (w, share = maxmin); }",
       at("{ run A (w, share = maxmin); }", 21,
          "a sharing policy is std/share's: `share.maxmin` or `share.bottleneck`, found `maxmin`")},
      {"{ run A, B (w, share = share.fair); }",
       at("{ run A, B (w, share = share.fair); }", 30,
          "std/share has no policy `fair`; it has `share.maxmin` or `share.bottleneck`")},
      {"{ run A w; }", at("{ run A w; }", 9, "expected LParen, found `w`")},
      {"{ run (w); }", at("{ run (w); }", 7, "`run` names a stage: `run STAGE (X)`")},
      {"{ run A (w) growing q.kv; }",
       at("{ run A (w) growing q.kv; }", 21,
          "`growing q.kv`: `kv` is a pool of queue `q`, and only `q`'s entries hold it; call one (`q.verb (…)`)")},
  };
  check(cases, shared);
  EXPECT_EQ(statements("{ run A, B (w, share = share.maxmin); }", nowhere),
            at("{ run A, B (w, share = share.maxmin); }", 24, "`share.…` needs `use \"std/share\";`"));
  // In an entry `run (w)` runs on the queue's own stage, and its pools are
  // its own.
  EXPECT_EQ(statements("{ run (w) growing q.kv; }", entry), "{(run &q@1:7 w@1:8 growing=&q.kv@1:19)}");
  // A `run (w)` names no stage, so both the reference `&q` above and the error here stand at the
  // `(`, column 7.
  EXPECT_EQ(statements("{ run (w); }",
                       [](Parser& p) {
                         // The queue exists only once `entry` has pushed it, so its stage can be
                         // taken away only afterwards. `kept` is returned and not dropped, to hold
                         // the entry open for the reading.
                         parser_fixture::Kept kept = entry(p);
                         p.model.queues[checker::QueueId(0)].has_stage = false;
                         return kept;
                       }),
            at("{ run (w); }", 7, "`run (…)` in queue `q`, which has no `serve`"));
}

TEST(ParserStmt, Observations) {
  Parser p = parser_fixture::over("{ observe lat = waited; }");
  ASSERT_TRUE(p.block());
  // The number in a Declaration is the index of the name's token, not a column: `{` is 0,
  // `observe` 1 and `lat` 2. The empty Scope stands for the whole program.
  EXPECT_EQ(p.model.declarations,
            (std::vector<checker::Declaration>{{checker::Scope{}, "lat", 2, checker::DeclKind::Observation}}));
  // Declared program-wide even in a queue's entry, so it meets a `let`.
  Parser in_q = parser_fixture::over("let lat = 1;\n{ observe lat = 1; }");
  const parser_fixture::Kept kept = entry(in_q);
  // Only the block is read, so the `let` of the first line is recorded by hand, with `lat` as
  // token 1. The error turns that index back into the position `1:5`.
  in_q.model.declarations.push_back(checker::Declaration{checker::Scope{}, "lat", 1, checker::DeclKind::Let});
  // Skips the five tokens of `let lat = 1;`, since `block` has to start at a `{`.
  in_q.pos = 5;
  parser::Parsed<std::vector<ast::Stmt>> body = in_q.block();
  ASSERT_FALSE(body);
  EXPECT_EQ(checker::display(body.error()),
            "2:11: `lat` is a `let` constant at 1:5; an observation named `lat` would make the one word mean two "
            "things\nhelp: rename one of the two declarations");
  // Some names are taken before anything is declared: `now` is refused although the setup records
  // no declaration.
  EXPECT_EQ(statements("{ observe now = 1; }", nowhere),
            at("{ observe now = 1; }", 11,
               "`now` is a name the language supplies, read in every expression; an observation named `now` would "
               "make the one word mean two things\nhelp: name it otherwise (docs/api/context.md lists the names the "
               "language supplies)"));
}

TEST(ParserStmt, OwnPools) {
  // Used by the server row and by the row with the renamed queue: both name `q.kv` from outside
  // the entries of `q`.
  const std::string refused = "`grow q.kv`: `kv` is a pool of queue `q`, and only `q`'s entries hold it; call one "
                              "(`q.verb (…)`)";
  EXPECT_EQ(statements("{ grow q.kv (1); }", entry), "{(grow &q.kv@1:8 1)}");
  EXPECT_EQ(statements("{ grow q.kv (1); }", server), at("{ grow q.kv (1); }", 8, refused));
  // The index of `q[2].kv` is left out of the message, which speaks of the queue and its pool, not
  // of one member.
  EXPECT_EQ(statements("{ grow q[2].kv (1); }", server),
            at("{ grow q[2].kv (1); }", 8,
               "`grow q.kv`: `kv` is a pool of queue `q`, and only `q`'s entries hold it; call one (`q.verb (…)`)"));
  EXPECT_EQ(statements("{ grow q.kv (1); }",
                       [](Parser& p) {
                         parser_fixture::Kept kept = entry(p);
                         // The entry is tied to queue 0 by id, so after the renaming the block is
                         // in an entry of `r`, for which `q.kv` is another queue's pool.
                         p.model.queues[checker::QueueId(0)].name = "r";
                         return kept;
                       }),
            at("{ grow q.kv (1); }", 8, refused));
  // The test reads only the text before the dot: any word may ask it.
  Parser p = parser_fixture::over("r.kv");
  // Called on the bare reference, with the argument placed in the message as the words before it.
  // No queue is declared, so the refusal rests on the written `r.` alone.
  parser::Parsed<ast::Ref> r = p.own_pool("transfer … from");
  ASSERT_FALSE(r);
  EXPECT_EQ(diagnostic::render(r.error()),
            "`transfer … from r.kv`: `kv` is a pool of queue `r`, and only `r`'s entries hold it; call one "
            "(`r.verb (…)`)");
  Parser bare = parser_fixture::over("kv");
  // A name without a dot gives no queue to compare, so it passes even with no entry open.
  EXPECT_TRUE(bare.own_pool("lease"));
}

TEST(ParserStmt, TheL2CacheQueue) {
  Parser p = parser_fixture::over("");
  using parser_fixture::queue_named;
  // The queues differ in what the search depends on: `a` has `l2` but no pool, `b` a pool but no
  // `l2`, `c` has `l2` in second place and two pools, and `e` has a pool that is not called `kv`.
  p.model.queues = {queue_named("a", {}, {"l2"}), queue_named("b", {"kv"}, {"prefill"}),
              queue_named("c", {"kv", "other"}, {"agg", "l2"}), queue_named("e", {"mem"}, {"l2"})};
  using Found = std::optional<std::pair<std::string, std::string>>;
  // The queue's name and its pool's full name lead to the same pair of queue and pool. For `c`
  // that is the first pool, `c.kv`: `c.other` finds nothing, and neither does a bare `kv`, which
  // names no queue.
  EXPECT_EQ(p.model.cache_of("c"), (Found{{"c", "c.kv"}}));
  EXPECT_EQ(p.model.cache_of("c.kv"), (Found{{"c", "c.kv"}}));
  EXPECT_EQ(p.model.cache_of("e.mem"), (Found{{"e", "e.mem"}}));
  for (std::string_view none : {"c.other", "a", "b", "b.kv", "kv", ""}) EXPECT_EQ(p.model.cache_of(none), Found{}) << none;
}

// Blocks and expressions open levels of one count.
std::string nested_loops(std::size_t blocks, std::string_view inside) {
  // `blocks` counts the outer `{` too and must be at least 1: for 3 the text is `{loop{loop{`,
  // then `inside`, then `}}}`. No spaces are added, so the test can work out columns from the five
  // characters of `loop{`.
  std::string text = "{";
  for (std::size_t k = 1; k < blocks; ++k) text += "loop{";
  text += inside;
  text += std::string(blocks, '}');
  return text;
}

TEST(ParserStmt, BlocksShareTheNestingCount) {
  const std::string message =
      "nesting deeper than 1000 levels\nhelp: name an inner part with `let` or `def`, or split the block";
  const auto read = [](const std::string& text) {
    Parser p = parser_fixture::over(text);
    return p.block();
  };
  // The limit is inclusive: level 1000 is still read, level 1001 is refused.
  ASSERT_TRUE(read(nested_loops(1000, "")));
  // 50000 blocks must fail at the same place as 1001, which shows that reading stops at the limit
  // instead of going deeper with the input.
  for (std::size_t blocks : {1001, 50000}) {
    parser::Parsed<std::vector<ast::Stmt>> body = read(nested_loops(blocks, ""));
    ASSERT_FALSE(body) << blocks;
    // The `{` of `loop{` that opens level 1001.
    EXPECT_EQ(body.error(), (diagnostic::parse_error(message, 1, 1 + 999 * 5 + 5))) << blocks;
  }
  // 600 blocks leave 400 levels to an expression.
  const std::string deep400 = "set x=" + std::string(400, '-') + "1;";
  // A chain of minus signs opens one level per sign. 600 blocks and 400 signs make 1000 levels and
  // are read; the 401st sign is level 1001.
  const std::string deep401 = "set x=" + std::string(401, '-') + "1;";
  EXPECT_TRUE(read(nested_loops(600, deep400)));
  parser::Parsed<std::vector<ast::Stmt>> body = read(nested_loops(600, deep401));
  ASSERT_FALSE(body);
  // The outer `{` and 599 times `loop{` end at column 2996, `set x=` ends at 3002, and the 401st
  // sign stands at 3403.
  EXPECT_EQ(body.error(), (diagnostic::parse_error(message, 1, 1 + 599 * 5 + 6 + 401)));
  // Every kind of body opens a level: `if`, `loop`, `hold`, `fork` and
  // `while` inside one another.
  const std::vector<std::string> openers = {"while(c){", "fork{", "hold P(1){", "loop{", "if(c){"};
  std::string mixed = "{";
  // The loop runs 999 times, which with the outer `{` makes exactly 1000 levels, and the remainder
  // walks through the openers in turn.
  for (std::size_t k = 1; k < 1000; ++k) mixed += openers[k % openers.size()];
  EXPECT_TRUE(read(mixed + std::string(1000, '}')));
  body = read(mixed + "loop{" + std::string(1001, '}'));
  ASSERT_FALSE(body);
  // The openers differ in length, so the column is taken from the size of the text: the `{` of the
  // added `loop{` is its fifth character.
  EXPECT_EQ(body.error().span->col, mixed.size() + 5);
  // Each `else if` opens a level at its `if`.
  const auto chain = [](std::size_t n) {
    // The opening part is 8 characters and each `else if(c){}` is 12, which the expected column
    // below relies on.
    std::string text = "{if(c){}";
    for (std::size_t k = 0; k < n; ++k) text += "else if(c){}";
    return text + "}";
  };
  // The outer block is level 1; the k-th `else if` is level k + 1 and its
  // block k + 2, so the block of the 999th fails.
  EXPECT_TRUE(read(chain(998)));
  for (std::size_t n : {999, 50000}) {
    body = read(chain(n));
    ASSERT_FALSE(body) << n;
    // The 8 characters of the opening, 998 links of 12, and the `{` as character 11 of the next
    // link give 8 + 11976 + 11 = 11995. With 50000 links the error stays there.
    EXPECT_EQ(body.error(), (diagnostic::parse_error(message, 1, 8 + 998 * 12 + 11))) << n;
  }
}

}  // namespace
