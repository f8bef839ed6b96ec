// The expression grammar: precedence and the trees it builds, call
// arguments, what a name means where it is read, the records it keeps for
// the checks after parsing, and the nesting limit.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "frontend/parser.h"
#include "frontend/parser_fixture.h"
#include "support/expect.h"

namespace {

using parser::Parser;
using parser_fixture::expression;
using parser_fixture::outcome;
using parser_fixture::over;

// One row of a table test. Both outcomes are compared as plain text, so a change in how trees or
// messages are printed fails rows here even when the grammar is unchanged.
struct Case {
  std::string text;
  std::string want;  // the tree, or the error rendered
};

// The reader is passed in, so one loop serves different setups. A mismatch is reported with the
// row's text by `EXPECT_EQ`, which lets the rows after it still run.
void check(const std::vector<Case>& cases, const std::function<std::string(const std::string&)>& read) {
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.want) << c.text;
}

// The error line of a rendered message with its caret line, for tables of
// one-line texts.
std::string at(std::string_view text, std::size_t col, std::string_view message) {
  // Columns count from 1, and the end of the text is one past its last character: in `(x` the
  // missing parenthesis is reported at column 3.
  return diagnostic::Span{1, col, 1}.render(text, message);
}

// Trees print in prefix form. Names and calls carry `@line:col`, numbers and operators do not, and
// `&` marks an argument kept as a reference rather than as a value.
TEST(ParserExpr, Trees) {
  // Operators of equal precedence group to the left, except `^`: `2 ^ 3 ^ 2` is `(^ 2 (^ 3 2))`. A
  // minus before a power covers the whole power, while one in the exponent stays there. A
  // comparison takes one operator, so in `a < b < c` the second `<` is left over where the text
  // should end. `floor` with a step becomes a product that holds the step twice, which is why
  // `s@1:14` is printed twice in its row.
  const std::vector<Case> cases = {
      {"3", "3"},
      {"(x)", "x@1:2"},
      {"a - b - c", "(- (- a@1:1 b@1:5) c@1:9)"},
      {"a / b * c", "(* (/ a@1:1 b@1:5) c@1:9)"},
      {"a + b * c", "(+ a@1:1 (* b@1:5 c@1:9))"},
      {"a || b && c", "(|| a@1:1 (&& b@1:6 c@1:11))"},
      {"a == b && c != d", "(&& (== a@1:1 b@1:6) (!= c@1:11 d@1:16))"},
      {"2 ^ 3 ^ 2", "(^ 2 (^ 3 2))"},
      {"-2 ^ 2", "(- (^ 2 2))"},
      {"2 ^ -1", "(^ 2 (- 1))"},
      {"--x", "(- (- x@1:3))"},
      {"!-x", "(! (- x@1:3))"},
      {"a || b ? c : d", "(? (|| a@1:1 b@1:6) c@1:10 d@1:14)"},
      {"a ? b ? c : d : e", "(? a@1:1 (? b@1:5 c@1:9 d@1:13) e@1:17)"},
      {"a ? b : c ? d : e", "(? a@1:1 b@1:5 (? c@1:9 d@1:13 e@1:17))"},
      {"a < b < c", at("a < b < c", 7, "expected Eof, found Lt")},
      {"a && b < c < d", at("a && b < c < d", 12, "expected Eof, found Lt")},
      {"a < b && c < d - e", "(&& (< a@1:1 b@1:5) (< c@1:10 (- d@1:14 e@1:18)))"},
      {"~ uniform(0, 1)", "(~uniform 0 1)@1:3"},
      {"~d() ^ 2", at("~d() ^ 2", 6, "expected Eof, found Caret")},
      {"~ d()", "(~d)@1:3"},
      {"~ d(1,)", at("~ d(1,)", 7, "expected an expression, found RParen")},
      {"f()", "(f)@1:1"},
      {"f(a,)", at("f(a,)", 5, "expected an expression, found RParen")},
      {"f(a b)", at("f(a b)", 5, "expected RParen, found `b`")},
      {"(x", at("(x", 3, "expected RParen, found Eof")},
      {"sum i in 4 (i * 2)", "(sum i 4 (* i@1:13 2))@1:1"},
      {"max j in N (j)", "(max j N@1:10 j@1:13)@1:1"},
      {"min k in (2 * N) (k)", "(min k (* 2 N@1:15) k@1:19)@1:1"},
      {"sum(x, y)", "(sum &x@1:5 &y@1:8)@1:1"},
      {"sum i in 4 i", at("sum i in 4 i", 12, "expected LParen, found `i`")},
      {"sum i in \"x\" (1)", at("sum i in \"x\" (1)", 10,
                                "`sum i in` takes a number, a constant's name or `( expr )`, found \"x\"")},
      {"sum", "sum@1:1"},
      {"Q.x.y", "Q.x.y@1:1"},
      {"Q[0].x", at("Q[0].x", 1, "`Q[…].x` reads the request's attribute, which is no member's: write `Q.x`")},
      {"Q[0]", at("Q[0]", 2, "expected Eof, found LBracket")},
      {"Q[0", at("Q[0", 2, "expected Eof, found LBracket")},
      {"f(Q[0].x)", "(f &Q.x[0]@1:3)@1:1"},
      {"reply.tokens", "reply.tokens@1:1"},
      {"cost(P[~uniform(0, 3)], 1)",
       at("cost(P[~uniform(0, 3)], 1)", 1,
          "a cost names a resource family; its type annotation cannot draw a member index")},
      {"cost(P[i], ~exp(1))", "(cost &P[i@1:8]@1:6 (~exp 1)@1:13)@1:1"},
      {"floor(t, 0.5)", "(* (floor (/ t@1:7 0.5)) 0.5)@1:1"},
      {"floor(t + 1, s)", "(* (floor (/ (+ t@1:7 1) s@1:14)) s@1:14)@1:1"},
      {"floor(x)", "(floor &x@1:7)@1:1"},
      {"floor(t, p[1])", at("floor(t, p[1])", 1, "`floor(x, step)` takes two numbers, not a resource")},
      {"floor(t, ~exp(1))",
       at("floor(t, ~exp(1))", 1,
          "the step of `floor(x, step)` may not draw: the rounding `floor(x / step) * step` reads it twice")},
      {"floor(~exp(1), 2)", "(* (floor (/ (~exp 1)@1:8 2)) 2)@1:1"},
      {"running.count",
       at("running.count", 1,
          "`running.…` is a value of an engine, read in its `tokens cap`, `worker` and `scheduler`")},
      {"running(1)", "(running 1)@1:1"},
      {"self", at("self", 1, "`self` is read in a queue's entry, as its member's index")},
      {"self.x", "self.x@1:1"},
      {"1 + ;", at("1 + ;", 5, "expected an expression, found Semi")},
  };
  // These rows are read outside an engine's clause and a queue's entry, so `running.count` and a
  // bare `self` are refused here; later tests read both where they have a meaning.
  check(cases, expression);
}

// An argument that is a name with at most one index and one dot is kept as a reference; anything
// longer is an expression. So `q.x` gives `&q.x`, but `q.x.y` and `x + 1` are values. An index is
// no part of the expression grammar, which is why `P[i] + 1` stops at its `[`, column 4, and why
// `P[Q[1]]` fails at the inner bracket.
TEST(ParserExpr, Arguments) {
  const std::vector<Case> cases = {
      {"f(x)", "(f &x@1:3)@1:1"},
      {"f(P[i])", "(f &P[i@1:5]@1:3)@1:1"},
      {"f(P[i + 1], y)", "(f &P[(+ i@1:5 1)]@1:3 &y@1:13)@1:1"},
      {"f(P[Q[1]])", at("f(P[Q[1]])", 6, "expected RBracket, found LBracket")},
      {"f(q.x)", "(f &q.x@1:3)@1:1"},
      {"f(q.x.y)", "(f q.x.y@1:3)@1:1"},
      {"f(x + 1)", "(f (+ x@1:3 1))@1:1"},
      {"f(P[i] + 1)", at("f(P[i] + 1)", 4, "expected RParen, found LBracket")},
      {"f(reply.x)", "(f reply.x@1:3)@1:1"},
      {"f(batch.x)",
       at("f(batch.x)", 3, "`batch.…` is a value of an engine, read in its `tokens cap`, `worker` and `scheduler`")},
      {"f(3, \"s\")", at("f(3, \"s\")", 6, "expected an expression, found \"s\"")},
  };
  // The rows for `reply.x` and `batch.x` show that a reserved head is not taken as a reference,
  // even though its shape, one name and one dot, is that of `q.x`.
  check(cases, expression);
}

TEST(ParserExpr, References) {
  // Four readings share one parser, each starting at the token where the one before stopped, so
  // their order matters.
  Parser p = over("kv[i].x kv.x a.b.c 3");
  parser::Parsed<ast::Ref> r = p.reference();
  ASSERT_TRUE(r);
  EXPECT_EQ(ast_text::text(*r), "&kv.x[i@1:4]@1:1");
  // The span covers the two characters of `kv`, not the index or the attribute, although the
  // reference is named `kv.x`.
  EXPECT_EQ(r->span, (diagnostic::Span{1, 1, 2}));
  // The 5 is an index into the tokens, not a column: `kv`, `[`, `i`, `]`, `.` are 0 to 4, so it
  // points at the attribute `x`.
  EXPECT_EQ(p.model.indexed_refs, (std::vector<checker::NameAt>{{5, "kv.x"}}));
  r = p.reference();
  ASSERT_TRUE(r);
  EXPECT_EQ(ast_text::text(*r), "&kv.x@1:9");
  // Only one dot is taken.
  r = p.reference();
  ASSERT_TRUE(r);
  EXPECT_EQ(ast_text::text(*r), "&a.b@1:14");
  EXPECT_TRUE(p.is(lexer::Tok::Dot));
  // Still one record: a dotted reference without an index, such as `kv.x` or `a.b`, adds none.
  EXPECT_EQ(p.model.indexed_refs.size(), 1u);
  // Steps over the `.` and `c` that the last reference left, so that the next one starts at `3`,
  // which is no name.
  p.pos += 2;
  r = p.reference();
  ASSERT_FALSE(r);
  EXPECT_EQ(checker::display(r.error()), "1:20: expected identifier, found 3");
}

TEST(ParserExpr, ArgumentsOfAnUnread) {
  // `Unread (e, a…)` is what a `def` use splices; no text lexes to it.
  std::vector<lexer::Token> tokens = parser_fixture::lexed("( 1 , x , y + 1 , P[3] )");
  // The token goes in front of the lexed parenthesis, so the group is read as its arguments: first
  // the value, then those kept unread. The tree prints them the other way round, with the value
  // `1` last. The kept ones are read as a call's arguments are, so `x` and `P[3]` become
  // references and `y + 1` an expression.
  tokens.insert(tokens.begin(), lexer::Token{lexer::Tok{lexer::Tok::Unread, "", 0}, "", 1, 1});
  Parser p = parser_fixture::over_tokens(std::move(tokens));
  parser::Parsed<ast::Expr> e = p.expr();
  ASSERT_TRUE(e) << diagnostic::render(e.error());
  EXPECT_EQ(ast_text::text(*e), "(unread (&x@1:7 (+ y@1:11 1) &P[3]@1:19) 1)");
}

// What `in_clause` returns is handed on in `Kept` instead of being dropped when the setup lambda
// ends, so the clause is still in force while the second lambda parses.
std::string in_clause(std::string_view clause, const std::string& text) {
  return outcome(
      text, [&](Parser& p) { return parser_fixture::Kept{parser_fixture::keep(p.model.reading.in_clause(clause))}; },
      [](Parser& p) { return p.expr(); });
}

// Inside a clause, some engine values are renamed in the tree: `running.count` becomes `residents`
// and `batch.tokens` becomes `tokens`, while `waiting.count` and `request.input` keep their
// spelling.
TEST(ParserExpr, EngineValues) {
  EXPECT_EQ(in_clause("tokens cap", "running.count"), "residents@1:1");
  // As a call's argument the value prints without `&`: it is a number to read, not a reference to
  // something called `running`.
  EXPECT_EQ(in_clause("tokens cap", "f(running.count)"), "(f residents@1:3)@1:1");
  EXPECT_EQ(in_clause("tokens cap", "waiting.count + 1"), "(+ waiting.count@1:1 1)");
  EXPECT_EQ(in_clause("worker", "batch.tokens"), "tokens@1:1");
  EXPECT_EQ(in_clause("taking", "request.input"), "request.input@1:1");
  // A known member read in the wrong clause is reported at the head, column 1. An unknown member,
  // as in the next two cases, is reported at the member itself, column 9 for `running.foo`.
  EXPECT_EQ(in_clause("tokens cap", "running.preempted"),
            at("running.preempted", 1,
               "`running.preempted` is what the iteration's schedule did, read in its `if`, `while` and `set`, not "
               "in `tokens cap`"));
  EXPECT_EQ(in_clause("tokens cap", "running.foo"),
            at("running.foo", 9,
               "`running.foo`: `running` has `count`, `decoding`, `kv_decode`, `kv_prefill`, `preempted`"));
  EXPECT_EQ(in_clause("worker", "batch.x"),
            at("batch.x", 7,
               "`batch.x`: `batch` has `tokens`, `prefilled`, `decoding`, `kv_decode`, `kv_prefill`, `attention`"));
  // The name after the dot is required before membership is looked at, so this is a plain syntax
  // error.
  EXPECT_EQ(in_clause("worker", "running.(1)"), at("running.(1)", 9, "expected identifier, found LParen"));
}

// Calls the function that words the refusal directly, without a parser. The wording depends on the
// value and the clause together: `running.count` gets one explanation in `taking` and another in
// `worker`.
TEST(ParserExpr, WhereAnEngineValueIsRead) {
  // Each row holds the value as spelled, the clause it is read in, and the full message.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"request.hit", "worker", "`request.hit` is read at the request's admission, in `taking` and a connector's `load`"},
      {"request.loaded", "cache",
       "`request.loaded` is what the connector's `load` read at the request's admission, read in `taking`"},
      {"request.finished", "taking", "`request.finished` is read when the request gives its pools back, in `cache`"},
      {"request.input", "worker",
       "`request.input` is the request's, read at its admission (`taking`, `reuse`, `prefix`) and in its `cache`, "
       "not in `worker`"},
      {"running.count", "taking",
       "`taking` is read for one request, which reads `request.…`, the session's attributes and the engine's pools, "
       "not `running.count`"},
      {"waiting.admitted", "worker",
       "`waiting.admitted` is what the iteration's schedule did, read in its `if`, `while` and `set`, not in "
       "`worker`"},
      {"running.count", "worker",
       "the worker reads what the scheduler scheduled, `batch.…`: `running.count` counts the residents, in the "
       "batch or not"},
      {"running.decoding", "worker",
       "the worker reads what the scheduler scheduled, `batch.…`: `running.decoding` counts the residents, in the "
       "batch or not, and the batch's is `batch.decoding`"},
      {"waiting.count", "worker",
       "the worker reads what the scheduler scheduled, `batch.…`: `waiting.count` counts the queues, in the batch "
       "or not"},
      {"batch.decoding", "scheduler",
       "`batch.decoding` is the formed batch's, read in `worker`; a schedule's statements read the batch so far as "
       "`batch.tokens` and `batch.prefilled`, and the residents' as `running.…`"},
      {"batch.decoding", "tokens cap",
       "`tokens cap` is read before the batch is formed, so it reads no `batch.…`: `batch.decoding` is read in "
       "`worker`"},
      {"batch.tokens", "only",
       "`only` is read before the batch is formed, so it reads no `batch.…`: `batch.tokens` is read in `worker`, "
       "and as the batch so far in a schedule's `if`, `while` and `set`"},
  };
  for (const auto& [spelling, clause, want] : cases)
    EXPECT_EQ(checker::device::not_read_in(spelling, clause), want) << spelling << " in " << clause;
  // The vectors are compared in order, so the listing order is fixed too; the messages for unknown
  // members list names the same way.
  EXPECT_EQ(checker::device::members("waiting"), (std::vector<std::string_view>{"count", "admitted"}));
  // A head that is no engine value gives an empty list, even when it is the beginning of one that
  // is.
  EXPECT_EQ(checker::device::members("run"), (std::vector<std::string_view>{}));
}

TEST(ParserExpr, ReadsKeptForTheChecks) {
  // The records below hold token indices. `reply` is token 0, `Q` is 4, `z` is 17 and the second
  // `reply` is 24.
  Parser p = over("reply.a + Q.x.y + f(K[1].z, K.w) + reply.b");
  // The local keeps what `session` returns until the test ends. It and `turned` must come before
  // `expr`, because the reads are recorded during parsing, with the state of that moment.
  const auto session = p.model.reading.session();
  p.model.reading.turned();
  ASSERT_TRUE(p.expr());
  EXPECT_EQ(p.model.reply_reads, (std::vector<checker::ReplyRead>{{0, "a", checker::Side::Session, true},
                                                            {24, "b", checker::Side::Session, true}}));
  // `K.w` is missing here because, as a call's argument, it was read as a reference rather than as
  // a dotted name.
  EXPECT_EQ(p.model.dotted_reads, (std::vector<checker::DottedRead>{{"Q.x.y", 4, std::nullopt}}));
  // An indexed reference is recorded at its attribute, token 17, whereas the reply and dotted
  // reads are recorded at their first token.
  EXPECT_EQ(p.model.indexed_refs, (std::vector<checker::NameAt>{{17, "K.z"}}));
}

TEST(ParserExpr, InsideAQueueEntry) {
  // The parser that does the reading lives inside `outcome`, so a test that wants its records
  // passes another parser to copy them into. The copy replaces what an earlier call left there.
  const auto in_entry = [](bool route, const std::string& text, Parser* keep = nullptr) {
    return outcome(
        text,
        [&](Parser& p) {
          // The queue has to exist before the entry is opened, since the context names it by its
          // id, 0, and the records take its name.
          p.model.queues.emplace_back().name = "q";
          return parser_fixture::Kept{
              parser_fixture::keep(p.model.reading.entry_body(checker::EntryContext{checker::QueueId(0), std::nullopt, route}))};
        },
        [&](Parser& p) {
          auto e = p.expr();
          if (keep) keep->model.dotted_reads = p.model.dotted_reads;
          return e;
        });
  };
  // A holder for the copied records; its own empty text is never parsed.
  Parser kept = over("");
  EXPECT_EQ(in_entry(false, "self + A.b", &kept), "(+ self@1:1 A.b@1:8)");
  // The token index is 2, after `self` and `+`, and the read carries the name of the queue whose
  // entry it stands in.
  EXPECT_EQ(kept.model.dotted_reads, (std::vector<checker::DottedRead>{{"A.b", 2, "q"}}));
  EXPECT_EQ(in_entry(true, "A.b", &kept), "A.b@1:1");
  // With `route` set, the same kind of read is recorded without a queue, as it would be outside an
  // entry.
  EXPECT_EQ(kept.model.dotted_reads, (std::vector<checker::DottedRead>{{"A.b", 0, std::nullopt}}));

  Parser p = over("");
  // Checked before an entry is opened: outside one there is no scope. Once the context below is in
  // force, the scope is the queue's name.
  EXPECT_EQ(p.model.cost_scope(), std::nullopt);
  p.model.queues.emplace_back().name = "gw";
  // Held in a local so that the entry is still open when the scope is read on the next line.
  const auto in = p.model.reading.entry_body(checker::EntryContext{checker::QueueId(0), "src", false});
  EXPECT_EQ(p.model.cost_scope(), "gw");
}

TEST(ParserExpr, ATimeResourceIsReadInAWorker) {
  // `prefill(3)` has the shape of an ordinary call. The device declared in the setup is what makes
  // it a time resource, and the refusal points at it, column 1, not at `other`.
  const std::string text = "prefill(3) + other(1)";
  EXPECT_EQ(outcome(
                text,
                [](Parser& p) {
                  checker::device::DeviceDecl& gpu = p.model.devices.emplace_back();
                  gpu.name = "gpu";
                  gpu.times.emplace_back().name = "prefill";
                },
                [](Parser& p) { return p.expr(); }),
            at(text, 1, "`prefill` is a device's time resource, read in an engine's `worker`"));
}

TEST(ParserExpr, DefinitionUses) {
  // The definitions are written straight into the model, so these rows test how a use is read,
  // apart from how definitions are parsed.
  const auto with_defs = [](const std::string& text) {
    return outcome(
        text,
        [](Parser& p) {
          checker::Def& steps = p.model.defs.emplace_back();
          steps.name = "steps";
          // No body is given: being statements is enough for a use inside an expression to be
          // refused.
          steps.statements = true;
          checker::Def& value = p.model.defs.emplace_back();
          value.name = "value";
          value.params = {"p"};
          // In `1 + value(x)` the parameter is replaced by `x`, which keeps its own position,
          // 1:11, and the product becomes the right operand of `+`.
          value.body = parser_fixture::run_of("p * 2");
        },
        [](Parser& p) { return p.expr(); });
  };
  EXPECT_EQ(with_defs("1 + steps(2)"),
            at("1 + steps(2)", 5, "`steps` is statements (`def steps(…) { … }`), not an expression"));
  // Without `(` a definition's name is a plain name.
  EXPECT_EQ(with_defs("steps + value"), "(+ steps@1:1 value@1:9)");
  // A use of an expression definition is spliced where the primary stands.
  EXPECT_EQ(with_defs("1 + value(x)"), "(+ 1 (* x@1:11 2))");
}

// A rounding's step is read twice, so a draw in it would draw twice: the
// refusal sees a draw however the step holds it, here through a definition
// whose body draws, below an operator.
TEST(ParserExpr, ARoundingStepDrawsThroughADefinition) {
  // The definition is given a name, a parameter and a body, and nothing is said about drawing, so
  // the draw has to be found in what the use expands to.
  const auto with_jitter = [](const std::string& text) {
    return outcome(
        text,
        [](Parser& p) {
          checker::Def& jitter = p.model.defs.emplace_back();
          jitter.name = "jitter";
          jitter.params = {"m"};
          // The `1:2` in the last tree of this test is the place of `exp` in this text, not in the
          // expression: tokens of a body keep the positions they were lexed with.
          jitter.body = parser_fixture::run_of("~exp(m)");
        },
        [](Parser& p) { return p.expr(); });
  };
  EXPECT_EQ(with_jitter("floor(t, 2 * jitter(0.5))"),
            at("floor(t, 2 * jitter(0.5))", 1,
               "the step of `floor(x, step)` may not draw: the rounding `floor(x / step) * step` reads it "
               "twice"));
  // The rounded value may draw: it is read once.
  EXPECT_EQ(with_jitter("floor(jitter(0.5), 2)"), "(* (floor (/ (~exp 0.5)@1:2 2)) 2)@1:1");
}

// Nesting: every construct that nests opens a level, and the token that
// opens level 1001 fails.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  // The final length is known, and the tests below ask for as many as 50000 copies, so the buffer
  // is sized once.
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A way of nesting, with what is needed to build a text of a given depth and to predict where it
// is refused.
struct Nesting {
  std::string name;
  // Plain function pointers, so the lambdas in the table cannot capture and depend on their
  // argument alone.
  std::string (*text)(std::size_t levels);
  // For the `||` chain it is 3k - 1: in `x||x||x` the operators start at columns 2 and 5.
  std::size_t (*column)(std::size_t level);  // of the token that opens it
};

const std::vector<Nesting>& nestings() {
  // Built on the first call and shared by the tests that walk it. The formula shows which token
  // opens a level: the `(` of a call, not its name, hence 2k; the `?` of a conditional, 4k - 2;
  // the word `sum` of an aggregate, whose repeated text is 12 characters long, hence 12k - 11.
  static const std::vector<Nesting> all = {
      {"parentheses", [](std::size_t n) { return repeat("(", n) + "x" + repeat(")", n); },
       [](std::size_t k) { return k; }},
      {"prefix minus", [](std::size_t n) { return repeat("-", n) + "x"; }, [](std::size_t k) { return k; }},
      {"prefix not", [](std::size_t n) { return repeat("!", n) + "x"; }, [](std::size_t k) { return k; }},
      {"a chain of +", [](std::size_t n) { return std::string("x") + repeat("+x", n); }, [](std::size_t k) { return 2 * k; }},
      {"a chain of *", [](std::size_t n) { return std::string("x") + repeat("*x", n); }, [](std::size_t k) { return 2 * k; }},
      {"a chain of ||", [](std::size_t n) { return std::string("x") + repeat("||x", n); }, [](std::size_t k) { return 3 * k - 1; }},
      {"calls", [](std::size_t n) { return repeat("f(", n) + "x" + repeat(")", n); },
       [](std::size_t k) { return 2 * k; }},
      {"powers", [](std::size_t n) { return std::string("x") + repeat("^x", n); }, [](std::size_t k) { return 2 * k; }},
      {"draws", [](std::size_t n) { return repeat("~d(", n) + repeat(")", n); }, [](std::size_t k) { return 3 * k - 2; }},
      {"conditionals", [](std::size_t n) { return repeat("x?x:", n) + "x"; }, [](std::size_t k) { return 4 * k - 2; }},
      {"aggregates", [](std::size_t n) { return repeat("sum i in 2 (", n) + "i" + repeat(")", n); },
       [](std::size_t k) { return 12 * k - 11; }},
  };
  return all;
}

TEST(ParserExpr, NestingLimit) {
  const std::string help =
      "nesting deeper than 1000 levels\nhelp: name an inner part with `let` or `def`, or split the block";
  for (const Nesting& n : nestings()) {
    // The limit itself is allowed: 1000 levels parse.
    EXPECT_TRUE(parser::parse_expr(n.text(1000))) << n.name;
    // The first depth is one past the limit. The second is far beyond it and must give the same
    // error at the same column, so parsing has to stop at level 1001 rather than recurse through
    // the whole text.
    for (std::size_t levels : {1001, 50000}) {
      parser::Parsed<ast::Expr> e = parser::parse_expr(n.text(levels));
      ASSERT_FALSE(e) << n.name << " " << levels;
      EXPECT_EQ(e.error(), (diagnostic::parse_error(help, 1, n.column(1001)))) << n.name << " " << levels;
    }
  }
  // One count for every kind: 500 parentheses leave room for 500 minus signs.
  EXPECT_TRUE(parser::parse_expr(repeat("(", 500) + repeat("-", 500) + "x" + repeat(")", 500)));
  // One minus sign more makes 500 + 501 = 1001 levels.
  EXPECT_FALSE(parser::parse_expr(repeat("(", 500) + repeat("-", 501) + "x" + repeat(")", 500)));
  // A chain pushes what it has read one level down at each operator: the
  // left operand's depth counts, the right ones' do not add up.
  // Later operators push the right operands down too.
  const std::string right = "+(" + repeat("-", 997) + "x)";
  // Within a copy the operator, the parenthesis and 997 minus signs make 999 levels. The second
  // `+` pushes the first copy down to 1000, which still fits.
  EXPECT_TRUE(parser::parse_expr(std::string("x") + repeat(right, 2)));
  parser::Parsed<ast::Expr> e = parser::parse_expr(std::string("x") + repeat(right, 3));
  ASSERT_FALSE(e);
  // A copy is 1001 characters long, so the operators stand at columns 2, 1003 and 2004. The third
  // one pushes the first copy to level 1001 and is the token reported.
  EXPECT_EQ(e.error(), (diagnostic::parse_error(help, 1, 2004)));
  // 999 minus signs, pushed down once by the `+`, reach exactly 1000.
  EXPECT_TRUE(parser::parse_expr(repeat("-", 999) + "x+x"));
  e = parser::parse_expr(std::string("(") + repeat("-", 998) + "x)+x+x");
  ASSERT_FALSE(e);
  // The parenthesis and 998 minus signs make 999 levels; the first `+`, at column 1002, makes
  // 1000, and the second, at column 1004, is one too many.
  EXPECT_EQ(e.error(), (diagnostic::parse_error(help, 1, 1004)));
}

// The limit is of use only if other code can handle a tree that reaches it, so trees of 1000
// levels are copied, compared and searched for draws here, and destroyed at the end of each turn.
TEST(ParserExpr, TheDeepestTreesCanBeWalked) {
  for (const Nesting& n : nestings()) {
    parser::Parsed<ast::Expr> e = parser::parse_expr(n.text(1000));
    ASSERT_TRUE(e) << n.name;
    const ast::Expr copy = *e;
    EXPECT_TRUE(ast::same_syntax(copy, *e)) << n.name;
    // The table's `draws` row is the one whose text contains `~`, so the search must go through
    // the other trees in full and find nothing.
    EXPECT_EQ(ast::draws(copy), n.name == "draws") << n.name;
  }
}

}  // namespace

namespace {

// `floor(x, step)` writes its step twice: nested steps double, and the
// rewritten tree is two levels deeper than the call it replaces.
TEST(ParserExpr, RoundingsAreChargedAsCopies) {
  // Wraps `1` in n layers: two layers of `floor(t, ` and `)` give `floor(t, floor(t, 1))`.
  const auto nested = [](std::size_t n, std::string_view inner, std::string_view outer) {
    std::string text;
    for (std::size_t k = 0; k < n; ++k) text += std::string(inner);
    text += "1";
    for (std::size_t k = 0; k < n; ++k) text += std::string(outer);
    return text;
  };
  // In the step: floor(t, floor(t, …)).
  parser::Parsed<ast::Expr> e = parser::parse_expr(nested(10, "floor(t, ", ")"));
  // Ten layers hold the innermost step 2^10 = 1024 times, well within the bound.
  ASSERT_TRUE(e);
  // Forty layers would hold it 2^40 times, about a million million, so the copies must be counted
  // before they are made, not after.
  e = parser::parse_expr(nested(40, "floor(t, ", ")"));
  ASSERT_FALSE(e);
  EXPECT_EQ(diagnostic::render(e.error()),
            "the program grows past 2000000 parts as names and bodies are copied where they are used\nhelp: `set` a "
            "value that is read many times, and read the attribute");
  // In the rounded value: floor(floor(…, 1), 1), three levels a rounding.
  EXPECT_TRUE(parser::parse_expr(nested(333, "floor(", ", 1)")));
  // 334 roundings would take 1002 levels. The inner ones are rewritten first and fit, so the error
  // falls on the outermost `floor`, at column 1.
  e = parser::parse_expr(nested(334, "floor(", ", 1)"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), (diagnostic::parse_error("nesting deeper than 1000 levels\nhelp: name an inner part with `let` or "
                                           "`def`, or split the block",
                                           1, 1)));
  // What follows a deep rounding counts its depth: 999 levels, one more for
  // the first `+`, and the second pushes them one level down.
  EXPECT_TRUE(parser::parse_expr(nested(333, "floor(", ", 1)") + "+1"));
  EXPECT_FALSE(parser::parse_expr(nested(333, "floor(", ", 1)") + "+1+1"));
}

}  // namespace
