// Engines: their bodies, schedulers, requests and the checks of engine use,
// over deployments read the way the program driver reads them.
#include <gtest/gtest.h>

#include <string>

#include "frontend/engine_fixture.h"

namespace {

using engine_fixture::program;

struct Case {
  const char* text;
  const char* expected;
};

// A device `gpu` with a KV capacity and a time resource, then the text.
std::string on_gpu(std::string_view declarations) {
  return "fn main() {\n  device gpu { kv cap 64; step_time (n) = 0.004 + 0.00002 * n; }\n" + std::string(declarations) +
         "\n}\n";
}

// An engine `e` on `gpu` with the clauses given, its KV pool, and a server.
std::string engine_with(std::string_view clauses) {
  return on_gpu("  engine e on gpu {\n    " + std::string(clauses) + "\n  }\n  pool kv on e.gpu { block 16; }");
}

TEST(EngineBody, TheDeploymentOfOneEngine) {
  EXPECT_EQ(program(R"(fn main() {
  device gpu { kv cap 32768; step_time (n) = 0.004 + 0.00002 * n; }
  engine llm on gpu {
    tokens cap 2048;
    scheduler {
      advance running;
      admit waiting while (running.preempted == 0) taking kv (request.known);
    }
    worker { forward (0.01); }
  }
  pool kv on llm.gpu { block 16; }
  server { llm (8, 16); }
}
)"),
            "llm: (step budget=2048 cost=0.01 chunk=inf serve=unordered schedule=none memory=&kv "
            "request=(taking (&kv request.known)))\n"
            "server: {(request &llm 8 16)}");
}

TEST(EngineBody, Clauses) {
  const Case cases[] = {
      {"tokens cap 8192; worker { forward (0.01); } scheduler { admit waiting; advance running; }",
       "e: (step budget=8192 cost=0.01 chunk=inf serve=unordered schedule={(admit) (advance)} memory=&kv "
       "request=(taking))"},
      {"tokens cap inf; scheduler { advance running; } worker { forward (1); }",
       "e: (step budget=inf cost=1 chunk=inf serve=unordered schedule={(advance)} memory=&kv request=(taking))"},
      {"tokens cap 8; scheduler { advance running; } worker { forward (1); } state r = 2; state s = 3; granule 4; "
       "granule 16;",
       "e: (step budget=8 cost=1 chunk=inf serve=unordered schedule={(advance)} granule=16 memory=&kv state=(r=2 "
       "s=3) request=(taking))"},
      {"tokens cap running.count * 8; scheduler { advance running; } worker { forward (batch.tokens); }",
       "e: (step budget=(* residents 8) cost=tokens chunk=inf serve=unordered schedule={(advance)} memory=&kv "
       "request=(taking))"},
  };
  for (const Case& c : cases) EXPECT_EQ(program(engine_with(c.text)), c.expected) << c.text;
}

TEST(EngineBody, NeedsInTheirOrder) {
  EXPECT_EQ(program(engine_with("worker { forward (0.01); } scheduler { advance running; }")),
            "3:10: engine `e` needs `tokens cap B;`: the tokens one iteration computes (`tokens cap inf;` for none)\n"
            "3 |   engine e on gpu {\n  |          ^");
  EXPECT_EQ(program(engine_with("tokens cap 8;")),
            "3:10: engine `e` needs `scheduler { … }`: what each iteration does\n"
            "3 |   engine e on gpu {\n  |          ^");
  EXPECT_EQ(program(engine_with("tokens cap 8; scheduler { advance running; }")),
            "3:10: engine `e` needs `worker { forward (T); }`: how long a batch takes\n"
            "3 |   engine e on gpu {\n  |          ^");
}

}  // namespace
