// How a program hands work to an engine: the request statement, the misuses
// `check_engine_runs` finds in the server, the session and queue entries,
// and the limits an engine's scheduler is held to.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/format.h"
#include "frontend/engine_fixture.h"
#include "frontend/checker/request.h"

namespace {

using engine_fixture::engine_with;
using engine_fixture::kComplete;
using engine_fixture::program;
using parser::Parser;
using parser_fixture::queue_named;
using parser_fixture::statements;

// An engine `e` and a queue `q` whose engine bears its name, declared as
// their readers record them; statements are read on `side`, in the entry of
// queue `entry` when given (0 is `q`, 1 is `p`).
auto reading(checker::Side side, std::optional<std::size_t> entry = std::nullopt) {
  return [=](Parser& p) {
    p.model.engines.resize(2);
    p.model.engines[checker::EngineId(0)].name = "e";
    p.model.engines[checker::EngineId(1)].name = "q";
    p.model.queues.push_back(queue_named("q"));
    p.model.queues.push_back(queue_named("p"));
    parser_fixture::Kept kept{parser_fixture::keep(p.model.reading.on_side(side))};
    if (entry) kept.push_back(parser_fixture::keep(p.model.reading.entry_body(checker::EntryContext{checker::QueueId(*entry), std::nullopt, false})));
    return kept;
  };
}

std::string failed(std::string_view text, std::size_t col, std::string_view message) {
  return parser_fixture::rendered(text, diagnostic::parse_error(std::string(message), 1, col));
}

TEST(EngineCall, TheRequestStatement) {
  EXPECT_EQ(statements("{ e (prompt, gen); }", reading(checker::Side::Server)),
            "{(request &e@1:3 prompt@1:6 gen@1:14)}");
  EXPECT_EQ(statements("{ if (x > 0) { e (x, 2 * x); } }", reading(checker::Side::Server)),
            "{(if (> x@1:7 0) {(request &e@1:16 x@1:19 (* 2 x@1:26))} {})}");
  // A queue's entries call their own engine.
  EXPECT_EQ(statements("{ q (1, 2); }", reading(checker::Side::Server, 0)), "{(request &q@1:3 1 2)}");
}

TEST(EngineCall, Refusals) {
  const struct {
    const char* text;
    checker::Side side;
    std::optional<std::size_t> entry;
    std::size_t col;
    const char* message;
  } cases[] = {
      {"{ e (1, 2); }", checker::Side::Session, std::nullopt, 3,
       "`e (…)` is a request to engine `e`, which a `server` makes"},
      {"{ e (1, 2); }", checker::Side::None, std::nullopt, 3, "`e (…)` is a request to engine `e`, which a `server` makes"},
      {"{ e (1, 2); }", checker::Side::Server, 1, 3, "`e (…)` is a request to engine `e`, which a `server` makes"},
      {"{ q (1, 2); }", checker::Side::Server, std::nullopt, 3,
       "`q (…)` is a request to queue `q`'s engine, which its entries make: call one of them (`q.VERB (…);`)"},
      {"{ q (1, 2); }", checker::Side::Server, 1, 3,
       "`q (…)` is a request to queue `q`'s engine, which its entries make: call one of them (`q.VERB (…);`)"},
      {"{ e (a, b, c); }", checker::Side::Server, std::nullopt, 10,
       "`e (input, output)`: a request is its prompt's tokens and the tokens it generates; what else the engine "
       "reads of it, it reads as the session's attributes"},
      {"{ e (a); }", checker::Side::Server, std::nullopt, 7, "expected Comma, found RParen"},
      {"{ e (a, b) }", checker::Side::Server, std::nullopt, 12, "expected Semi, found RBrace"},
      // What the engine reads of a request, it reads in its own clauses: the
      // server passes its parameters.
      {"{ e (request.input, request.output); }", checker::Side::Server, std::nullopt, 6,
       "`request.…` is a value of an engine, read in its `tokens cap`, `worker` and `scheduler`"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(statements(c.text, reading(c.side, c.entry)), failed(c.text, c.col, c.message)) << c.text;
}

// The questions of a program with engines `e` and `q` (a queue's), pools
// `kv` (admitted by `e`) and `qkv` (admitted by `q`), and queues `q` and `p`.
const checker::request::Questions kQuestions{
    [](std::string_view pool) -> std::optional<std::string> {
      if (pool == "kv") return "e";
      if (pool == "qkv") return "q";
      return std::nullopt;
    },
    [](std::string_view name) { return name == "e" || name == "q"; },
    [](std::string_view name) { return name == "q" || name == "p"; },
};

// The first misuse in a block of statements read in the server, as
// "L:C: message", or "none".
std::string misuse(std::string_view text, std::string_view label, std::optional<std::string_view> own) {
  Parser p = parser_fixture::over(text);
  const auto server = p.model.reading.on_side(checker::Side::Server);
  parser::Parsed<std::vector<ast::Stmt>> body = p.block();
  if (!body) return "unread: " + diagnostic::render(body.error());
  const std::optional<checker::request::Misuse> found = checker::request::engine_use(*body, kQuestions, label, own);
  if (!found) return "none";
  return found->span ? base::fmt("{}:{}: {}", found->span->line, found->span->col, found->message) : found->message;
}

// A body, its label and its own engine, and the misuse found in it.
struct UseCase {
  const char* text;
  const char* label;
  std::optional<std::string_view> own;
  std::string found;
};

TEST(EngineUse, RunsOfAnEnginesSteps) {
  const std::string call_e = "call the engine, `e (input, output);`, which keeps the request's state";
  const std::string call_q = "call one of queue `q`'s entries (`q.VERB (…);`)";
  const UseCase cases[] = {
      {"{ run q prefill (1); }", "`q.prefill`", "q", "none"},
      {"{ run q prefill (1); }", "the server", std::nullopt,
       "1:7: the server runs engine `q`'s prefill (`run q prefill (…)`): an engine runs only in its own queue's "
       "entries; " +
           call_q},
      {"{ run q decode (1); }", "the session", std::nullopt,
       "1:7: the session runs engine `q`'s decode (`run q decode (…)`): an engine runs only in its own queue's "
       "entries; " +
           call_q},
      {"{ run q decode (1); }", "`p.decode`", "p",
       "1:7: `p.decode` runs engine `q`'s decode (`run q decode (…)`): an engine runs only in its own queue's "
       "entries; " +
           call_q},
      {"{ run e prefill (1); }", "the gateway's `route`", std::nullopt,
       "1:7: the gateway's `route` runs engine `e`'s prefill (`run e prefill (…)`): an engine runs only in its own "
       "queue's entries; " +
           call_e},
      // A plain run is no step of the engine's, and a stage is no engine.
      {"{ run e (1); run cpu prefill (1); }", "the server", std::nullopt, "none"},
      // Nested bodies are searched where they stand.
      {"{ loop { while (1) { fork { hold other (1) { if (1) { } else { run e decode (1); } } } } } }", "the server",
       std::nullopt,
       "1:68: the server runs engine `e`'s decode (`run e decode (…)`): an engine runs only in its own queue's "
       "entries; " +
           call_e},
      {"{ if (1) { run q prefill (1); } run e prefill (1); }", "the server", std::nullopt,
       "1:16: the server runs engine `q`'s prefill (`run q prefill (…)`): an engine runs only in its own queue's "
       "entries; " +
           call_q},
  };
  for (const auto& c : cases) EXPECT_EQ(misuse(c.text, c.label, c.own), c.found) << c.text << " in " << c.label;
}

TEST(EngineUse, HoldsOfPoolsAnEngineAdmits) {
  const UseCase cases[] = {
      {"{ hold other (1), kv (2) { } }", "the server", std::nullopt,
       "1:19: the server holds `kv`, which engine `e` admits: write the admission as `taking kv (…)` on `e`'s `admit "
       "waiting`, and call the engine, `e (input, output);`"},
      {"{ hold qkv (2) { } }", "the session", std::nullopt,
       "1:8: the session holds `qkv`, which engine `q` admits; call one of queue `q`'s entries (`q.VERB (…);`)"},
      // A queue entry holds its engine's pools.
      {"{ hold qkv (2) { } }", "`q.prefill`", "q", "none"},
      {"{ hold kv (2) { } }", "`p.prefill`", "p", "none"},
      // The hold is reported before anything its body holds or runs.
      {"{ hold kv (1) { run e prefill (1); } }", "the server", std::nullopt,
       "1:8: the server holds `kv`, which engine `e` admits: write the admission as `taking kv (…)` on `e`'s `admit "
       "waiting`, and call the engine, `e (input, output);`"},
      {"{ hold other (1) { hold qkv (1) { } } }", "the server", std::nullopt,
       "1:25: the server holds `qkv`, which engine `q` admits; call one of queue `q`'s entries (`q.VERB (…);`)"},
      // Within an entry, a hold's body is still searched for runs.
      {"{ hold kv (1) { run e prefill (1); } }", "`p.prefill`", "p",
       "1:21: `p.prefill` runs engine `e`'s prefill (`run e prefill (…)`): an engine runs only in its own queue's "
       "entries; call the engine, `e (input, output);`, which keeps the request's state"},
  };
  for (const auto& c : cases) EXPECT_EQ(misuse(c.text, c.label, c.own), c.found) << c.text << " in " << c.label;
}

TEST(EngineUse, CheckedOverTheProgram) {
  EXPECT_EQ(program(engine_with(kComplete, "server { set x = 1; if (x > 0) { run e prefill (x); } }")),
            "7:40: the server runs engine `e`'s prefill (`run e prefill (…)`): an engine runs only in its own queue's "
            "entries; call the engine, `e (input, output);`, which keeps the request's state\n"
            "7 |   server { set x = 1; if (x > 0) { run e prefill (x); } }\n"
            "  |                                        ^");
  EXPECT_EQ(program(engine_with(kComplete, "server { hold kv (1) { } }")),
            "7:17: the server holds `kv`, which engine `e` admits: write the admission as `taking kv (…)` on `e`'s "
            "`admit waiting`, and call the engine, `e (input, output);`\n"
            "7 |   server { hold kv (1) { } }\n"
            "  |                 ^");
  const std::string served = program(engine_with(kComplete, "server { e (1, 2); run e (1); hold other (1) { } }"));
  EXPECT_EQ(served.substr(served.find("server:")), "server: {(request &e 1 2) (run &e 1) (hold (&other 1) {})}");
}

// A scheduler whose statements nest `depth` `if`s.
std::string nested_ifs(std::size_t depth) {
  std::string statements;
  for (std::size_t k = 0; k < depth; ++k) statements += "if(c){";
  statements += "advance running;";
  statements += std::string(depth, '}');
  return engine_fixture::scheduled(statements);
}

TEST(EngineLimits, NestedSchedulerIfs) {
  const std::string message =
      "nesting deeper than 1000 levels\nhelp: name an inner part with `let` or `def`, or split the block";
  // The scheduler's `{` is level 1, each `if`'s block one more.
  EXPECT_NE(program(engine_with(nested_ifs(999))).find("e: (step"), std::string::npos);
  for (std::size_t depth : {1000, 50000}) {
    const std::string clauses = nested_ifs(depth);
    // The `{` of the 1000th `if`.
    EXPECT_EQ(engine_fixture::failure(engine_with(clauses)),
              base::fmt("4:{}: {}", 5 + clauses.find("{if") + 999 * 6, message))
        << depth;
  }
  // Each `else if` opens a level at its `if`.
  std::string chain = "if(c){}";
  for (std::size_t k = 0; k < 1000; ++k) chain += "else if(c){}";
  EXPECT_NE(engine_fixture::failure(engine_with(engine_fixture::scheduled(chain))).find(message), std::string::npos);
}

TEST(EngineLimits, DoublingLetsMeetTheCopyBudget) {
  std::string lets = "let a0 = running.count;";
  for (std::size_t k = 1; k < 30; ++k) lets += base::fmt(" let a{} = a{} + a{};", k, k - 1, k - 1);
  const std::string clauses =
      engine_fixture::scheduled(lets + " advance running each at most (a29); admit waiting each at most (a29);");
  EXPECT_EQ(engine_fixture::failure(engine_with(clauses)),
            engine_fixture::at(clauses, "a18 =") +
                ": the program grows past 2000000 parts as names and bodies are copied where they are used\n"
                "help: `set` a value that is read many times, and read the attribute");
}

}  // namespace
