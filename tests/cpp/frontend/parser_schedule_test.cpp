// Engine schedulers over deployments: the standard forms and their serving
// policies, the one cap per run, the schedule's `let`s, the statements'
// refusals, the request an engine's admissions take, connectors, and the
// older and internal names of engine values.
#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "frontend/engine_fixture.h"

namespace {

using engine_fixture::at;
using engine_fixture::engine_with;
using engine_fixture::expect_refused;
using engine_fixture::failure;
using engine_fixture::kComplete;
using engine_fixture::program;
using engine_fixture::Reading;
using engine_fixture::Refusal;
using engine_fixture::scheduled;
using engine_fixture::scheduler_brace;

// The engine as read, after the budget and the worker of `scheduled`.
std::string read(std::string_view statements) {
  // The text is built from the inside out: `scheduled` wraps the statements in a scheduler with
  // its budget and worker, and `engine_with` puts the result into engine `e`. That is why expected
  // strings carry `budget=8 cost=1`, which no case here writes.
  return program(engine_with(scheduled(statements)));
}

// A schedule refused at the scheduler's `{`.
std::string at_brace(std::string_view message) { return base::fmt("{}: {}", scheduler_brace(), message); }

// `failure` gives the rendered error, or the word `read` when the text is accepted, as the last
// check of EngineValuesByClause relies on. A schedule accepted by mistake therefore shows up as a
// failed comparison with its message.
std::string refused(std::string_view statements) { return failure(engine_with(scheduled(statements))); }

// Shared by ExclusivePrefillOnlyInItsForm and one row of OneCapPerRun. The whole message is
// compared, so a change of the parser's wording has to be repeated here.
constexpr std::string_view kExclusiveRefused =
    "`exclusive prefill` takes back decodes already chosen, which a body cannot write: its schedule is `exclusive "
    "prefill; admit waiting while (running.preempted == 0);`";
// One message covers two mismatches: `each at most (8)` beside `each at most (9)`, and a capped
// statement beside one without a cap.
constexpr std::string_view kCapsDiffer =
    "the schedule's `each at most` differ, or some statements have one and others not: an iteration has one cap per "
    "run";

// Separates schedules that the engine records as a serving policy from those it keeps as a list of
// statements. A pair that matches a standard form gives `serve=` its policy and `schedule=` either
// `none` or an `only` condition; the others give `serve=unordered` and their statements in written
// order.
TEST(Schedule, StandardFormsAndTheirServingPolicies) {
  // Matching is on form, with some give: `running.preempted == 0`, `0 == running.preempted` and
  // `!running.preempted` count as the same guard, and parentheses around `running.count` are
  // ignored, but `running.preempted <= 0` is kept as a statement. An `only` is lifted out where
  // both statements carry the same one: `running.count < 4` on both gives `only((< residents 4))`,
  // while on one of them the schedule is written out. A policy also moves: `by (age)` is
  // `serve=by(age)` in the form, and `(advance by=by(age))` once a `set` follows.
  const Reading cases[] = {
      {"advance running by (age); admit waiting while (running.preempted == 0) taking kv (request.known);",
       "serve=by(age) schedule=none memory=&kv request=(taking (&kv request.known))"},
      {"exclusive prefill; admit waiting while (running.preempted == 0) taking kv (request.known);",
       "serve=exclusive-prefill schedule=none memory=&kv request=(taking (&kv request.known))"},
      {"advance running; admit waiting while (running.preempted == 0);",
       "serve=unordered schedule=none memory=&kv request=(taking)"},
      {"advance running decode first; admit waiting while (0 == running.preempted);",
       "serve=decode-first schedule=none memory=&kv request=(taking)"},
      {"advance running admission; admit waiting while (!running.preempted);",
       "serve=by(admission) schedule=none memory=&kv request=(taking)"},
      {"advance running only (running.count < 4) by (age, size); admit waiting only ((running.count) < 4) while "
       "(running.preempted == 0);",
       "serve=by(age size) schedule=only((< residents 4)) memory=&kv request=(taking)"},
      // Anything else is written as statements.
      {"advance running only (running.count < 4); admit waiting while (running.preempted == 0);",
       "serve=unordered schedule={(advance only=(< residents 4)) (admit while=(== preempted 0))} memory=&kv "
       "request=(taking)"},
      {"advance running; admit waiting only (running.count < 4) while (running.preempted == 0);",
       "serve=unordered schedule={(advance) (admit only=(< residents 4) while=(== preempted 0))} memory=&kv "
       "request=(taking)"},
      {"admit waiting while (running.preempted == 0); advance running;",
       "serve=unordered schedule={(admit while=(== preempted 0)) (advance)} memory=&kv request=(taking)"},
      {"advance running; admit waiting while (running.preempted <= 0);",
       "serve=unordered schedule={(advance) (admit while=(<= preempted 0))} memory=&kv request=(taking)"},
      {"advance running; admit waiting;", "serve=unordered schedule={(advance) (admit)} memory=&kv request=(taking)"},
      {"advance running by (age); admit waiting while (running.preempted == 0); set r = 1;",
       "serve=unordered schedule={(advance by=by(age)) (admit while=(== preempted 0)) (set r 1)} memory=&kv "
       "request=(taking)"},
      {"if (batch.tokens < 8) { advance running decode first; } else if (waiting.admitted > 2) { set r = 1; } else { "
       "admit waiting; }",
       "serve=unordered schedule={(if (< tokens 8) {(advance by=decode-first)} {(if (> admitted 2) {(set r 1)} "
       "{(admit)})})} memory=&kv request=(taking)"},
  };
  // No row writes an `each at most`, so `chunk=inf` can stand in the common prefix; OneCapPerRun
  // and Lets put `chunk` in their rows instead.
  for (const Reading& c : cases)
    EXPECT_EQ(read(c.clauses), "e: (step budget=8 cost=1 chunk=inf " + c.engine + ")") << c.clauses;
}

// An `exclusive prefill` cannot be kept as a statement in a list, so a schedule that falls out of
// the standard form has to be refused. The accepted form is a row of
// StandardFormsAndTheirServingPolicies.
TEST(Schedule, ExclusivePrefillOnlyInItsForm) {
  // Each row breaks the form in its own way: an `advance` in place of the `admit`, an extra
  // `only`, a place inside an `if`, an `admit` without its `while`, and no `admit` at all. The
  // constant `only (1)` breaks it like any other condition.
  for (const char* statements :
       {"exclusive prefill; advance running;", "exclusive prefill; admit waiting only (1) while (running.preempted == 0);",
        "if (batch.tokens < 8) { exclusive prefill; } admit waiting while (running.preempted == 0);",
        "exclusive prefill; admit waiting;", "exclusive prefill;"})
    EXPECT_EQ(refused(statements), at_brace(kExclusiveRefused)) << statements;
}

// The cap is taken off the statements and recorded once as the engine's `chunk`, and what is left
// can still match a standard form. With `running.count + 1` on both statements, the result is
// `chunk=(+ residents 1)` and `schedule=none`.
TEST(Schedule, OneCapPerRun) {
  // An empty second string marks a row that is to be refused. `inf` may be the cap itself or one
  // outcome of a `?:`, as in `running.count > 0 ? inf : 8`, which is kept whole in `chunk`. A
  // schedule with no run, such as `set r = 1;`, gets `chunk=inf`, the same as an explicit `inf`.
  const Reading cases[] = {
      {"advance running each at most (8); admit waiting each at most (8);",
       "chunk=8 serve=unordered schedule={(advance) (admit)}"},
      // Parentheses and positions are no part of a cap.
      {"advance running each at most ((8)); admit waiting each at most (8); if (batch.tokens > 1) { exclusive "
       "prefill each at most (8); }",
       ""},
      {"advance running each at most (running.count + 1); admit waiting while (running.preempted == 0) each at "
       "most (running.count + 1);",
       "chunk=(+ residents 1) serve=unordered schedule=none"},
      {"advance running each at most (inf); admit waiting while (running.preempted == 0) each at most (inf);",
       "chunk=inf serve=unordered schedule=none"},
      {"advance running each at most (running.count > 0 ? inf : 8); admit waiting each at most (running.count > 0 "
       "? inf : 8);",
       "chunk=(? (> residents 0) inf 8) serve=unordered schedule={(advance) (admit)}"},
      {"set r = 1;", "chunk=inf serve=unordered schedule={(set r 1)}"},
  };
  for (const Reading& c : cases) {
    if (c.engine.empty()) {
      // The three caps of this row agree once `((8))` loses its parentheses, so what is left to
      // refuse is the `exclusive prefill` inside the `if`. Getting kCapsDiffer here would mean
      // that parentheses or source positions had entered the comparison.
      EXPECT_EQ(refused(c.clauses), at_brace(kExclusiveRefused)) << c.clauses;
      continue;
    }
    EXPECT_EQ(read(c.clauses), "e: (step budget=8 cost=1 " + c.engine + " memory=&kv request=(taking))") << c.clauses;
  }
  // A run counts wherever it stands: one bare `admit waiting` inside an `if` is enough to disagree
  // with a capped `advance`. `a + b` and `b + a` differ because the comparison does no algebra.
  // The last row is the standard exclusive form apart from the cap on its first statement, so
  // `exclusive prefill` counts as a run here too.
  for (const char* statements : {
           "admit waiting each at most (8); advance running;",
           "advance running each at most (8); admit waiting each at most (9);",
           "advance running each at most (a + b); admit waiting each at most (b + a);",
           "advance running each at most (8); if (batch.tokens > 0) { admit waiting; }",
           "exclusive prefill each at most (8); admit waiting while (running.preempted == 0);",
       })
    EXPECT_EQ(refused(statements), at_brace(kCapsDiffer)) << statements;
  // Here `inf` is an operand: of a product, of `min`, and of the comparison that picks a branch.
  // Equal caps on both statements do not help, as the first row shows, and `inf > 0 ? 1 : 8` is
  // refused although both of its outcomes are finite.
  for (const char* statements : {
           "advance running each at most (inf * 2); admit waiting each at most (inf * 2);",
           "advance running each at most (min(running.count, inf));",
           "advance running each at most (inf > 0 ? 1 : 8);",
       })
    EXPECT_EQ(refused(statements),
              at_brace("`inf` inside an `each at most`'s arithmetic: no cap is an outcome of `inf` as a whole"))
        << statements;
}

// A schedule's `let` serves to name a cap. Its value is put in place of the name when the cap is
// read, so no `let` appears in the rendered schedule, and a standard form stays one.
TEST(Schedule, Lets) {
  // The second row chains two: `c` is 4 and `d` is `c * running.count`, so a cap of `d` becomes
  // `chunk=(* 4 residents)` with `schedule=none`. In the third, the cap sits inside an `if` and
  // still reads the `let` at the top.
  const Reading cases[] = {
      {"let c = 4; advance running each at most (c); admit waiting each at most (c);",
       "chunk=4 serve=unordered schedule={(advance) (admit)}"},
      {"let c = 4; let d = c * running.count; advance running each at most (d); admit waiting while "
       "(running.preempted == 0) each at most (d);",
       "chunk=(* 4 residents) serve=unordered schedule=none"},
      {"let c = 4; if (batch.tokens > 0) { advance running each at most (c); }",
       "chunk=4 serve=unordered schedule={(if (> tokens 0) {(advance)} {})}"},
      // A `let` nothing reads is only declared.
      {"let c = 4; advance running;", "chunk=inf serve=unordered schedule={(advance)}"},
  };
  for (const Reading& c : cases)
    EXPECT_EQ(read(c.clauses), "e: (step budget=8 cost=1 " + c.engine + " memory=&kv request=(taking))") << c.clauses;
  // A Refusal holds the text, the word the error points at, which occurrence of that word counting
  // from 0, and the message. Searching for `c = 5` points at the second `let c` without counting
  // earlier ones. A `let` over `batch.tokens` gets the message of `each at most`, since that is
  // where its value would be read.
  const Refusal refusals[] = {
      {scheduled("advance running; let c = 4;"), "let", 0,
       "a schedule's `let` stands before its statements: it is read as the iteration starts"},
      {scheduled("if (batch.tokens > 0) { let c = 4; }"), "let", 0, "a schedule's `let` stands at its top, not in an `if`"},
      {scheduled("let c = 4; let c = 5; advance running;"), "c = 5", 0, "`c` cannot name a `let` here"},
      {scheduled("let max = 4; advance running;"), "max", 0, "`max` cannot name a `let` here"},
      {scheduled("let c = batch.tokens; advance running;"), "batch", 0,
       "`each at most` is read before the batch is formed, so it reads no `batch.…`: `batch.tokens` is read in "
       "`worker`, and as the batch so far in a schedule's `if`, `while` and `set`"},
  };
  for (const Refusal& r : refusals) expect_refused(r);
  const std::string read_message =
      "`{}` is a `let` of the schedule, read as the iteration starts: it is read only in `each at most`; name an "
      "expression read where it stands, as `only (p)` is, with `def {0}() { … }`, read as `{0}()`";
  // One row for each kind of place where a `let` may not be read: `only`, `set`, `by`, `while`,
  // and an `only` nested in an `if`. They are refused at the scheduler's brace and not at the
  // name, so the message has to carry the name.
  for (const char* statements : {"let c = 4; advance running only (c > 1);", "let c = 4; set r = c;",
                                 "let c = 4; advance running by (c);", "let c = 4; admit waiting while (c > 0);",
                                 "let c = 4; if (batch.tokens > 0) { admit waiting only (c > 0); }"})
    EXPECT_EQ(refused(statements), at_brace(base::fmt(read_message, "c"))) << statements;
  // The first `let` read is named, in the order the `let`s are written.
  EXPECT_EQ(refused("let c = 4; let d = 5; set r = d + c;"), at_brace(base::fmt(read_message, "c")));
}

// A `let` does not count as a statement, so a schedule holding just `let c = 4;` is refused like
// an empty one.
TEST(Schedule, NeedsAStatement) {
  for (const char* statements : {"", "let c = 4;"})
    EXPECT_EQ(refused(statements), at_brace("a scheduler needs a statement: what the iteration does")) << statements;
}

// Covers words that begin no statement and clauses out of place. `taking` must open with pools, so
// `reuse` cannot follow it directly, nor can `reuse` stand without it. A `while` has to come
// before `taking`: after `kv (1)` the parser wants a semicolon.
TEST(Schedule, StatementRefusals) {
  // The occurrence number also counts words in the text that `scheduled` puts in front. In
  // `exclusive;` the semicolon is number 2, because the budget and the worker bring two of their
  // own, and in `advance running each (8);` the parenthesis is number 1, after the worker's.
  // Changing that wrapper shifts these numbers.
  const Refusal cases[] = {
      {scheduled("admit queue;"), "queue", 0, "`admit` takes `waiting`: `admit waiting;`"},
      {scheduled("advance waiting;"), "waiting", 0, "`advance` takes `running`: `advance running;`"},
      {scheduled("serve;"), "serve", 0, "in a schedule, `serve` is `advance running`"},
      {scheduled("keep;"), "keep", 0, "`keep` is now `cache`"},
      {scheduled("wait;"), "wait", 0,
       "a schedule takes `advance running`, `admit waiting`, `exclusive prefill`, `if` and `set`; found `wait`"},
      {scheduled("admit waiting taking reuse (1);"), "reuse", 0,
       "`taking` names the pools the admission takes first: `taking reqs (1), kv (request.known)`"},
      {scheduled("admit waiting taking kv (1), cache (1);"), "cache", 0,
       "`taking` names the pools the admission takes first: `taking reqs (1), kv (request.known)`"},
      {scheduled("admit waiting reuse (1);"), "reuse", 0, "expected Semi, found `reuse`"},
      {scheduled("admit waiting taking kv (1) while (1);"), "while", 0, "expected Semi, found `while`"},
      {scheduled("exclusive;"), ";", 2, "expected `prefill`, found Semi"},
      {scheduled("advance running each (8);"), "(", 1, "expected `at`, found LParen"},
      {scheduled("advance running decode;"), ";", 2, "expected `first`, found Semi"},
      {scheduled("advance running by ();"), ")", 1, "expected an expression, found RParen"},
  };
  for (const Refusal& r : cases) expect_refused(r);
}

// Whether a value can be read depends on the clause: `batch.…` is not formed yet when `tokens cap`
// and `by` are read, the worker reads the batch and not the residents, and `request.…` needs one
// request being admitted.
TEST(Schedule, EngineValuesByClause) {
  // An older name gets one of two answers. Where the value may be read, the message gives the
  // current name: `ntok` in an `if` is `batch.tokens`. Where it may not, as for `ntok` in `tokens
  // cap`, the message explains the clause, since renaming alone would be refused again. Rows on
  // the budget or the worker write those clauses themselves instead of using `scheduled`. In the
  // `by` row, `tokens` is number 1 because `tokens cap` comes first.
  const Refusal cases[] = {
      {scheduled("if (ntok > 4) { advance running; }"), "ntok", 0,
       "in an engine, `ntok` is `batch.tokens` here: one value, one name"},
      {scheduled("if (residents > 4) { advance running; }"), "residents", 0,
       "in an engine, `residents` is `running.count` here: one value, one name"},
      {scheduled("advance running only (nres > 1);"), "nres", 0,
       "in an engine, `nres` is `running.count` here: one value, one name"},
      {scheduled("set r = preempted;"), "preempted", 0,
       "in an engine, `preempted` is `running.preempted` here: one value, one name"},
      {scheduled("advance running by (queued(kv), tokens);"), "tokens", 1,
       "`tokens` is `batch.tokens`, and `by` is read before the batch is formed, so it reads no `batch.…`: "
       "`batch.tokens` is read in `worker`, and as the batch so far in a schedule's `if`, `while` and `set`"},
      {"tokens cap ntok;", "ntok", 0,
       "`ntok` is `batch.tokens`, and `tokens cap` is read before the batch is formed, so it reads no `batch.…`: "
       "`batch.tokens` is read in `worker`, and as the batch so far in a schedule's `if`, `while` and `set`"},
      {"tokens cap 8; worker { forward (nres); }", "nres", 0,
       "`nres` is `running.count`, and the worker reads what the scheduler scheduled, `batch.…`: `running.count` "
       "counts the residents, in the batch or not"},
      {"tokens cap 8; worker { forward (decoders); }", "decoders", 0,
       "in an engine, `decoders` is `batch.decoding` here: one value, one name"},
      {"tokens cap 8; worker { forward (running.decoding); }", "running", 0,
       "the worker reads what the scheduler scheduled, `batch.…`: `running.decoding` counts the residents, in the "
       "batch or not, and the batch's is `batch.decoding`"},
      {"tokens cap 8; worker { forward (running.count); }", "running", 0,
       "the worker reads what the scheduler scheduled, `batch.…`: `running.count` counts the residents, in the "
       "batch or not"},
      {"tokens cap waiting.admitted;", "waiting", 0,
       "`waiting.admitted` is what the iteration's schedule did, read in its `if`, `while` and `set`, not in `tokens "
       "cap`"},
      {scheduled("admit waiting taking kv (running.count);"), "running", 0,
       "`taking` is read for one request, which reads `request.…`, the session's attributes and the engine's pools, "
       "not `running.count`"},
      {scheduled("admit waiting taking kv (1) cache (request.hit);"), "request", 0,
       "`request.hit` is read at the request's admission, in `taking` and a connector's `load`"},
      {scheduled("advance running only (request.input > 1);"), "request", 0,
       "`request.input` is the request's, read at its admission (`taking`, `reuse`, `prefix`) and in its `cache`, "
       "not in `only`"},
      {scheduled("set r = waiting.foo;"), "foo", 0,
       "`waiting.foo`: `waiting` has `count`, `admitted`"},
  };
  for (const Refusal& r : cases) expect_refused(r);
  // Retired and internal names that no spelling reads, and the engine's own
  // registers, read as they stand.
  EXPECT_EQ(read("set r = queued + n + r;"),
            "e: (step budget=8 cost=1 chunk=inf serve=unordered schedule={(set r (+ (+ queued n) r))} memory=&kv "
            "request=(taking))");
  // Outside an engine's clauses a retired name is an ordinary one.
  EXPECT_EQ(failure(engine_with(scheduled("advance running;"), "server { set x = ntok + residents; }")), "read");
}

// What a request takes belongs to the engine, not to one `admit waiting`, and is rendered once,
// after the schedule. Several `admit waiting` must therefore agree, as the two branches of the
// `if` do with `kv (request.known)`.
TEST(Schedule, Requests) {
  // `reserve` stays inside the group of its pool, while `reuse`, `prefix` and `cache` follow the
  // `taking` group as further parts of the request.
  const Reading cases[] = {
      {"admit waiting taking kv (request.input) reserve (1) reuse (request.hit) prefix (age: 2, 3: request.known) "
       "cache (request.finished);",
       "request=(taking (&kv request.input reserve 1) reuse(request.hit) prefix(age:2 3:request.known) "
       "cache(request.finished))"},
      {"if (batch.tokens > 0) { admit waiting taking kv (request.known); } else { admit waiting taking kv "
       "(request.known); }",
       "request=(taking (&kv request.known))"},
      {"admit waiting taking kv (queued(kv) + 1);", "request=(taking (&kv (+ (queued &kv) 1)))"},
  };
  for (const Reading& c : cases) {
    const std::string engine = read(c.clauses);
    // `request=` is the last part of the rendering, so the tail ends in the engine's own closing
    // parenthesis, added here. The `find` has to succeed: from `npos`, `substr` throws instead of
    // giving a string to compare.
    EXPECT_EQ(engine.substr(engine.find("request=")), c.engine + ")") << c.clauses;
  }
  const std::string same = "every `admit waiting` of engine `e` admits its requests: write the same `taking` on each";
  // The place named depends on the disagreeing statement. Two different `taking` clauses are
  // reported at the second one, while a statement without the clause is reported at its semicolon,
  // whichever of the two comes first: number 3 is the second statement's, number 2 the first's.
  // The list after `it takes` is built from the engine, so `reqs cap 2;` adds `reqs` before `kv`.
  const Refusal refusals[] = {
      {scheduled("admit waiting taking kv (1); admit waiting taking kv (2);"), "taking", 1, same},
      {scheduled("admit waiting taking kv (1); admit waiting;"), ";", 3, same},
      {scheduled("admit waiting; admit waiting taking kv (1);"), ";", 2, same},
      {scheduled("admit waiting taking kv (1); admit waiting taking kv (1) cache (1);"), "taking", 1, same},
      {scheduled("admit waiting taking kv (1), kv (2);"), "taking", 0, "`taking` names `kv` twice"},
      {scheduled("admit waiting taking cache_pool (1);"), "taking", 0,
       "engine `e`'s `taking` names `cache_pool`, which is no capacity of the engine or its device: it takes kv"},
      {"reqs cap 2; " + scheduled("admit waiting taking cache_pool (1);"), "taking", 0,
       "engine `e`'s `taking` names `cache_pool`, which is no capacity of the engine or its device: it takes reqs, "
       "kv"},
  };
  for (const Refusal& r : refusals) expect_refused(r);
  // An engine on a device without capacities takes nothing.
  EXPECT_EQ(failure("fn main() {\n  device cpu { }\n  engine e on cpu {\n    " +
                    scheduled("admit waiting taking kv (1);") + "\n  }\n}\n"),
            at(scheduled("admit waiting taking kv (1);"), "taking") +
                ": engine `e`'s `taking` names `kv`, which is no capacity of the engine or its device: it takes ");
}

// A connector is read against queues already in the model, and the queue it names decides what it
// may say: one for `l2q` has `per_token` with `load`, `save` or both, while one for `src`, whose
// KV is leased, takes `load` alone.
TEST(Schedule, Connectors) {
  // Queues the connectors name, declared as the queue reader records them;
  // `src` leases `kv`, and for a connector of `src` the engine's queue `e`
  // reads its KV from `src`.
  const auto queues = [](parser::Parser& p) {
    p.model.queues.push_back(parser_fixture::queue_named("l2q", {"kv"}, {"l2"}));
    p.model.queues.push_back(parser_fixture::queue_named("src", {"kv"}, {"prefill"}));
    // `back()` is the queue just pushed, so this line has to stay directly after `src`; after
    // another push the lease would land on the wrong queue.
    p.model.queues.back().lease = "kv";
  };
  const auto reading = [&](parser::Parser& p) {
    // Has to run before the push of `e`, because the last line here gives `takes` to whichever
    // queue is then at the end of the list.
    queues(p);
    p.model.queues.push_back(parser_fixture::queue_named("e", {}, {"decode"}));
    p.model.queues.back().takes = queue::Takes{"src", std::nullopt, 0, false, ir::Share::MaxMin};
  };
  // The order of clauses in the text does not carry over: `save (request.finished); per_token
  // (0);` is rendered with `per_token=0` first. A connector of `l2q` also shows the queue and its
  // pool, `&l2q &l2q.kv`, a connector of `src` just the pool `kv` and its `load`. A `per_token` of
  // 0 is accepted.
  const Reading cases[] = {
      {"connector l2q { per_token (0.001); load (request.hit); }",
       "(l2q l2 &l2q &l2q.kv per_token=0.001 load=request.hit)"},
      {"connector l2q { save (request.finished); per_token (0); }",
       "(l2q l2 &l2q &l2q.kv per_token=0 save=request.finished)"},
      {"connector l2q { per_token (1); load (request.loaded); save (1); }",
       "(l2q l2 &l2q &l2q.kv per_token=1 load=request.loaded save=1)"},
      {"connector src { load (request.input - request.hit); }", "(src kv load=(- request.input request.hit))"},
  };
  for (const Reading& c : cases) {
    const std::string text = engine_with(std::string(kComplete) + " " + c.clauses);
    // The `src` row needs the queue `e` that takes from `src`, so the setup is picked by the row's
    // opening words. A new row for a leased queue under another name would need this condition
    // extended.
    const std::string engine = c.clauses.starts_with("connector src") ? program(text, reading) : program(text, queues);
    // `std::min` turns a failed `find` into the end of the string, so an engine rendered without a
    // connector gives an empty string, and the expectation fails with the whole rendering printed.
    EXPECT_EQ(engine.substr(std::min(engine.find("connector="), engine.size())), "connector=" + c.engine + ")") << engine;
  }
  // Errors about a connector as a whole point at its name, errors about one expression at where
  // that expression starts: `1 + computed` is reported at the `1`. A repeated clause or connector
  // is reported at its second occurrence. The rows for `src` use the setup without the queue `e`,
  // as they are refused for their clauses alone.
  const Refusal refusals[] = {
      {"connector l2q { load (1); }", "l2q", 0, "a connector needs `per_token (r);`: the time a token's copy takes"},
      {"connector l2q { per_token (1); }", "l2q", 0, "a connector needs `load (n);`, `save (n);` or both"},
      {"connector src { load (n); save (n); }", "src", 0,
       "`connector src` reads the KV queue `src` leased, over the NICs `kvt.nixl_pull` or `kvt.nixl_push` declares: "
       "it takes `load (n);` alone"},
      {"connector src { per_token (1); load (n); }", "src", 0,
       "`connector src` reads the KV queue `src` leased, over the NICs `kvt.nixl_pull` or `kvt.nixl_push` declares: "
       "it takes `load (n);` alone"},
      {"connector src { }", "src", 0,
       "`connector src` reads the KV queue `src` leased, over the NICs `kvt.nixl_pull` or `kvt.nixl_push` declares: "
       "it takes `load (n);` alone"},
      {"connector l2q { per_token (cached); load (1); }", "cached", 0,
       "`per_token` is read as a copy starts, where `cached` would be the L2 entry's, not the request's"},
      {"connector l2q { per_token (1 + computed); load (1); }", "1", 0,
       "`per_token` is read as a copy starts, where `computed` would be the L2 entry's, not the request's"},
      {"connector l2q { per_token (1); per_token (2); }", "per_token", 1, "a connector's clause twice"},
      {"connector l2q { evict (1); }", "evict", 0,
       "a connector takes `per_token (r);`, `load (n);` and `save (n);`; found `evict`"},
      {"connector l2q { per_token (request.input); load (1); }", "request", 0,
       "`request.input` is the request's, read at its admission (`taking`, `reuse`, `prefix`) and in its `cache`, "
       "not in `per_token`"},
      {"connector l2q { per_token (1); load (1); } connector l2q { per_token (1); load (1); }", "connector", 1,
       "`connector` twice: an engine has one KV connector"},
  };
  for (const Refusal& r : refusals) expect_refused(r, queues);
}

}  // namespace
