// Engines: their bodies, schedulers, requests and the checks of engine use,
// over deployments read the way the program driver reads them.
#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "frontend/engine_fixture.h"
#include "frontend/checker/request.h"

namespace {

using engine_fixture::failure;
using engine_fixture::program;

using engine_fixture::at;
using engine_fixture::engine_with;
using engine_fixture::expect_refused;
using engine_fixture::on_gpu;
using engine_fixture::Reading;
using engine_fixture::Refusal;

using engine_fixture::kComplete;

// Each body is read as a whole program, and the engine's printed record is compared. The clauses
// may come in any order: the first case writes `worker` ahead of `scheduler` and reads the same
// way as the rest.
TEST(EngineBody, Clauses) {
  // A repeated `granule` keeps the last value, so 4 then 16 prints `granule=16`, while `state`
  // clauses add up to `(r=2 s=3)`. With no `each at most` the chunk prints as `inf`, and with no
  // `taking` the request prints as a bare `(taking)`.
  const Reading cases[] = {
      {"tokens cap 8192; worker { forward (0.01); } scheduler { admit waiting; advance running; }",
       "(step budget=8192 cost=0.01 chunk=inf serve=unordered schedule={(admit) (advance)} memory=&kv "
       "request=(taking))"},
      {"tokens cap inf; scheduler { advance running; } worker { forward (1); }",
       "(step budget=inf cost=1 chunk=inf serve=unordered schedule={(advance)} memory=&kv request=(taking))"},
      // A budget that does not fold is the engine's to judge as it runs.
      {"tokens cap n; scheduler { advance running; } worker { forward (1); }",
       "(step budget=n cost=1 chunk=inf serve=unordered schedule={(advance)} memory=&kv request=(taking))"},
      {"tokens cap 8; scheduler { advance running; } worker { forward (1); } state r = 2; state s = 3; granule 4; "
       "granule 16;",
       "(step budget=8 cost=1 chunk=inf serve=unordered schedule={(advance)} granule=16 memory=&kv state=(r=2 s=3) "
       "request=(taking))"},
      {"tokens cap running.count * 8; scheduler { advance running; } worker { forward (batch.tokens); }",
       "(step budget=(* residents 8) cost=tokens chunk=inf serve=unordered schedule={(advance)} memory=&kv "
       "request=(taking))"},
      {"reqs cap 4; tokens cap 8; scheduler { admit waiting taking reqs (1), kv (request.known); } worker { forward "
       "(1); }",
       "(step budget=8 cost=1 chunk=inf serve=unordered schedule={(admit)} memory=&kv request=(taking (&reqs 1) "
       "(&kv request.known)))"},
  };
  for (const Reading& c : cases) {
    // The last `}` closes `fn main()`, so the pool inserted ahead of it is declared after the
    // engine it names. The test looks only at how the clauses start, so a new case with its own
    // capacity must put `reqs` first to get this pool.
    std::string text = engine_with(c.clauses);
    // An engine's own capacity is held by a pool on the engine.
    if (c.clauses.starts_with("reqs")) text.insert(text.rfind('}'), "  pool reqs on e { }\n");
    EXPECT_EQ(program(text), "e: " + c.engine) << c.clauses;
  }
}

// A missing clause has no text of its own to point at, so these refusals stand at the engine's
// name, 3:10. The three bodies pin the order in which needs are reported: budget, scheduler,
// worker.
TEST(EngineBody, NeedsInTheirOrder) {
  EXPECT_EQ(program(engine_with("worker { forward (0.01); } scheduler { advance running; }")),
            "3:10: engine `e` needs `tokens cap B;`: the tokens one iteration computes (`tokens cap inf;` for none)\n"
            "3 |   engine e on gpu {\n  |          ^");
  // Both the scheduler and the worker are missing here, and just the scheduler is named: one need
  // is reported at a time.
  EXPECT_EQ(program(engine_with("tokens cap 8;")),
            "3:10: engine `e` needs `scheduler { … }`: what each iteration does\n"
            "3 |   engine e on gpu {\n  |          ^");
  EXPECT_EQ(program(engine_with("tokens cap 8; scheduler { advance running; }")),
            "3:10: engine `e` needs `worker { forward (T); }`: how long a batch takes\n"
            "3 |   engine e on gpu {\n  |          ^");
}

TEST(EngineBody, ClauseRefusals) {
  // A case holds the clauses, the word the refusal points at, which occurrence of that word
  // counting from 0, and the message. `tokens cap 8; tokens cap 9;` with 1 therefore points at the
  // second `tokens`. `2 - 4` folds to -2 and is refused at its first token, `2`. Most bodies also
  // lack needed clauses, so a bad clause must be refused before the needs are checked.
  const Refusal cases[] = {
      {"tokens cap 0;", "0", 0, "`tokens cap` at or below 0: no iteration could compute a token"},
      {"tokens cap -1;", "-", 0, "`tokens cap` at or below 0: no iteration could compute a token"},
      {"tokens cap 2 - 4;", "2", 0, "`tokens cap` at or below 0: no iteration could compute a token"},
      {"tokens cap 8; tokens cap 9;", "tokens", 1, "`tokens cap` twice: an iteration has one budget"},
      {"tokens 8;", "8", 0, "expected `cap`, found 8"},
      {"request (x) { }", "request", 0,
       "an engine keeps a request's state, as vLLM's scheduler does: no `request (…) { … }` says what it does with "
       "one. What its admission takes is `taking … [reuse (e)] [prefix (…)] [cache (e)]` on `admit waiting`, and the "
       "server calls `E (input, output);` (docs/design/scheduler-worker.md)"},
      {"worker { }", "}", 0, "a worker needs `forward (T);`: how long a batch takes"},
      {"worker { forward (1); forward (2); }", "forward", 1, "`forward` twice: a batch takes one forward"},
      {"worker { backward (1); }", "backward", 0, "a worker takes `forward (T);`, the batch's time; found `backward`"},
      {"worker { forward (1); } worker { forward (1); }", "worker", 1, "`worker` twice: an engine has one worker"},
      {"scheduler { advance running; } scheduler { advance running; }", "scheduler", 1,
       "`scheduler` twice: an engine has one scheduler"},
      {"kv[2] cap 8;", "kv", 0,
       "`kv[2]` in engine `e`: an engine admits through its request's `taking`, which names one `kv`; write `kv cap "
       "c;`, or a queue family `queue Q[2]` for 2 engines"},
      {"kv 8;", "kv", 0,
       "an engine holds capacities (`kv cap expr;`), `tokens cap`, `granule`, `state`, `connector`, `scheduler` and "
       "`worker`; found 8"},
      {"kv cap 1; kv cap 2;", "kv", 1, "`kv` is a capacity of `e` twice"},
      {"min cap 1;", "min", 0, "error[E-reserved-word]: `min` is a word of the language"},
      {"connector nowhere { }", "nowhere", 0,
       "`connector nowhere`: `nowhere` is not a queue that plays `l2` declared above, nor a queue a queue's engine "
       "reads KV from"},
      {"state r = running.count;", "running", 0,
       "`running.…` is a value of an engine, read in its `tokens cap`, `worker` and `scheduler`"},
  };
  for (const Refusal& r : cases) expect_refused(r);
}

// The older clause words are still recognised, so that each refusal can say what to write now
// instead of listing what an engine holds.
TEST(EngineBody, RetiredClauses) {
  const struct {
    const char* word;
    const char* now;
  } cases[] = {
      {"budget 8;", "`tokens cap B;`"},
      {"chunk 8;", "`each at most (e)` on the schedule's statements"},
      {"cost (1);", "`worker { forward (T); }`"},
      {"execute (1);", "`worker { forward (T); }`"},
      {"memory kv;", "nothing: the engine's KV is the pool on its device"},
      {"serve fifo;", "a statement of `scheduler { … }`"},
      {"iteration { }", "`scheduler { … }`"},
      {"schedule { }", "`scheduler { … }`"},
  };
  // The clause serves as both the body and the text to look for, so the refusal is expected where
  // the clause starts.
  for (const auto& c : cases)
    expect_refused({c.word, c.word, 0, base::fmt("an engine writes this as {} (docs/design/engine-device.md)", c.now)});
}

TEST(EngineBody, OneEnginePerDevice) {
  const std::string engine = "{ tokens cap 8; scheduler { advance running; } worker { forward (1); } }";
  EXPECT_EQ(program(on_gpu("  engine a on gpu " + engine + "\n  engine b on gpu " + engine)),
            "4:10: `a` already runs on `gpu`: one device runs one engine, which admits its pools\n"
            "4 |   engine b on gpu { tokens cap 8; scheduler { advance running; } worker { forward (1); } }\n"
            "  |          ^");
}

// Reading one engine leaves two records: an `EngineDecl` in the parser's model and a `StageDecl`
// in the program. They must agree on name and index, since `stage` links one to the other.
TEST(EngineBody, TheRecordAndTheStage) {
  const std::string text = engine_with(std::string(kComplete) + " own cap 2;");
  // The closing brace is cut off and written again after the pool, because the engine's own
  // capacity `own` needs a pool on `e`.
  parser::Parser p = parser_fixture::over(text.substr(0, text.rfind('}')) + "  pool own on e { }\n}\n");
  parser::Parsed<ast::Program> read = parser_fixture::read_settled(p);
  ASSERT_TRUE(read);
  // This stops the test on a wrong count, as the next line indexes the first engine.
  ASSERT_EQ(p.model.engines.size(), 1u);
  const checker::device::EngineDecl& e = p.model.engines[checker::EngineId(0)];
  EXPECT_EQ(e.name, "e");
  EXPECT_EQ(e.device, "gpu");
  // Just `own` is counted: the `kv` that the engine admits is not among its own capacities.
  ASSERT_EQ(e.caps.size(), 1u);
  EXPECT_EQ(e.caps[0].name, "own");
  // `at` is an index into the model's tokens, and it lands on the engine's name.
  EXPECT_EQ(p.model.tokens[e.at].text, "e");
  EXPECT_EQ(e.stage, 0u);
  // This holds although a `request (…) { … }` clause is refused in an engine's body.
  EXPECT_TRUE(e.has_request);
  EXPECT_FALSE(e.has_connector);
  EXPECT_EQ(p.model.stage_names, std::vector<std::string>{"e"});
  const ast::StageDecl& stage = read->stages.at(0);
  EXPECT_EQ(stage.name, "e");
  EXPECT_EQ(stage.span, (diagnostic::Span{3, 10, 1}));
  EXPECT_EQ(stage.count, 1u);
  EXPECT_FALSE(stage.family);
}

// A queue's engine, which bears the queue's name and runs on the queue's
// device "q.gpu", read with the cursor on its body.
std::string queue_engine(std::string_view body) {
  // The text is the body alone, with no program around it, so the device that a queue would bring
  // has to be put into the model by hand.
  parser::Parser p = parser_fixture::over(body);
  checker::device::DeviceDecl gpu;
  gpu.name = "q.gpu";
  gpu.caps.push_back(checker::device::Capacity{"kv", ast::Expr{ast::Expr::Num{8}}, 0});
  p.model.devices.push_back(std::move(gpu));
  // `DeviceId(0)` is the device pushed just above, so the push must come before this call. The
  // span stands in for the place of the queue's name, which the text does not contain.
  if (parser::Parsed<void> read = p.engine_body(diagnostic::Span{1, 1, 1}, 0, "q", checker::DeviceId(0)); !read)
    return checker::display(read.error());
  return engine_fixture::declared(p.program);
}

// Names resolve to the queue's members wherever they came from: `reqs`, the engine's own capacity,
// prints as `&q.reqs`, and `kv`, held by the device, as `&q.kv`, also inside `queued` and
// `blocksize`.
TEST(EngineBody, OfAQueue) {
  // Its request names the queue's members as the program does.
  EXPECT_EQ(queue_engine("{ tokens cap 8; reqs cap 2; scheduler { admit waiting taking reqs (1), kv (queued(kv)) "
                         "prefix (1: blocksize(kv)); } worker { forward (1); } }"),
            "q: (step budget=8 cost=1 chunk=inf serve=unordered schedule={(admit)} request=(taking (&q.reqs 1) (&q.kv "
            "(queued &q.kv)) prefix(1:(blocksize &q.kv))))");
  // The brace is column 1, so `kv` is at 1:3. The same clause in an engine outside a queue gets
  // other advice, a queue family, which would not help here.
  EXPECT_EQ(queue_engine("{ kv[2] cap 8; }"),
            "1:3: `kv[2]` in queue `q`'s engine: an entry of the queue names its own pool without an index, so no "
            "entry could pick a member; a queue's engine admits one `kv`, written `kv cap c;`");
}

}  // namespace
