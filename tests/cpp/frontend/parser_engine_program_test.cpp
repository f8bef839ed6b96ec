// Engines in whole programs: with `let` constants, definitions and the
// device's time resources, the notes of spliced definitions, and the name
// space a schedule's `let`s share.
#include <gtest/gtest.h>

#include <string>

#include "frontend/engine_fixture.h"
#include "support/program_texts.h"

namespace {

using engine_fixture::failure;
using engine_fixture::program;

TEST(EngineProgram, TheDeploymentOfOneEngine) {
  EXPECT_EQ(program(program_texts::kOneEngine),
            "llm: (step budget=2048 cost=(+ 0.004 (* 0.00002 tokens)) chunk=inf serve=unordered schedule=none "
            "memory=&kv request=(taking (&kv request.known)))\n"
            "server: {(request &llm prompt gen)}");
}

// A program whose engine `e` runs on `gpu`, with `before` ahead of
// `fn main()` and the engine's clauses.
std::string with(std::string_view before, std::string_view clauses, std::string_view more = "") {
  return std::string(before) +
         "\nfn main() {\n  device gpu { kv cap 64; step_time (n) = 0.004 + 0.00002 * n; }\n  engine e on gpu { " +
         std::string(clauses) + " }\n  pool kv on e.gpu { }\n  " + std::string(more) + "\n}\n";
}

TEST(EngineProgram, ConstantsDefinitionsAndTimeResources) {
  const struct {
    const char* before;
    const char* clauses;
    const char* engine;
  } cases[] = {
      {"let b = 512; def cap8() { 8 }",
       "tokens cap b * 2; scheduler { advance running each at most (cap8()); } worker { forward (1); }",
       "(step budget=(* b 2) cost=1 chunk=8 serve=unordered schedule={(advance)} memory=&kv request=(taking))"},
      // A definition is the program's name, even where an engine's older
      // words would be refused.
      {"def ntok() { 4 } def kvb(x) { x }",
       "tokens cap 8; scheduler { advance running only (ntok > kvb(2)); } worker { forward (1); }",
       "(step budget=8 cost=1 chunk=inf serve=unordered schedule={(advance only=(> ntok 2))} memory=&kv "
       "request=(taking))"},
      // The time resources are read only in `forward`, where they expand
      // like definitions, and the worker's values reach them.
      {"", "tokens cap 8; scheduler { advance running; } worker { forward (2 * step_time(batch.decoding)); }",
       "(step budget=8 cost=(* 2 (+ 0.004 (* 0.00002 decoders))) chunk=inf serve=unordered schedule={(advance)} "
       "memory=&kv request=(taking))"},
  };
  for (const auto& c : cases) EXPECT_EQ(program(with(c.before, c.clauses)), std::string("e: ") + c.engine) << c.clauses;
}

TEST(EngineProgram, TimeResourcesLeaveTheDefinitions) {
  // A definition declared after a worker read its device's resources is
  // found by its own name, and the resources by none.
  const std::string text = "fn main() {\n  device gpu { t (x) = x * 2; }\n  engine e on gpu { tokens cap 8; scheduler { "
                           "advance running; } worker { forward (t(3)); } }\n  def later() { 5 }\n  gauge g = later() + "
                           "t(1);\n}\n";
  EXPECT_EQ(program(text), "5:23: `t` is a device's time resource, read in an engine's `worker`\n"
                           "5 |   gauge g = later() + t(1);\n"
                           "  |                       ^");
  EXPECT_EQ(program(text.substr(0, text.find(" + t(1)")) + ";\n}\n"),
            "e: (step budget=8 cost=(* 3 2) chunk=inf serve=unordered schedule={(advance)} request=(taking))");
  // Each worker sees its own device's resources only.
  const std::string two = "fn main() {\n  device a { t (x) = x * 2; }\n  device b { u (x) = x * 3; }\n  engine ea on a "
                          "{ tokens cap 8; scheduler { advance running; } worker { forward (t(1)); } }\n  engine eb on "
                          "b { tokens cap 8; scheduler { advance running; } worker { forward (t(1)); } }\n}\n";
  EXPECT_EQ(program(two), "5:83: `t` is a device's time resource, read in an engine's `worker`\n"
                          "5 |   engine eb on b { tokens cap 8; scheduler { advance running; } worker { forward (t(1)); } "
                          "}\n"
                          "  |                                                                                   ^");
}

TEST(EngineProgram, RefusalsInWholePrograms) {
  EXPECT_EQ(program(with("let b = 0;", "tokens cap b; scheduler { advance running; } worker { forward (1); }")),
            "4:32: `tokens cap` at or below 0: no iteration could compute a token\n"
            "4 |   engine e on gpu { tokens cap b; scheduler { advance running; } worker { forward (1); } }\n"
            "  |                                ^");
  EXPECT_EQ(program(with("", "tokens cap step_time(1); scheduler { advance running; } worker { forward (1); }")),
            "4:32: `step_time` is a device's time resource, read in an engine's `worker`\n"
            "4 |   engine e on gpu { tokens cap step_time(1); scheduler { advance running; } worker { forward (1); } "
            "}\n"
            "  |                                ^");
  // A message about spliced text names the use it came from.
  EXPECT_EQ(program(with("def still() { running.preempted }",
                         "tokens cap still(); scheduler { advance running; } worker { forward (1); }")),
            "1:15: `running.preempted` is what the iteration's schedule did, read in its `if`, `while` and `set`, "
            "not in `tokens cap`\n"
            "1 | def still() { running.preempted }\n"
            "  |               ^\n"
            "note: in `still`, used at 4:32");
  EXPECT_EQ(program(with("def pre(w) { run e prefill (w); }",
                         "tokens cap 8; scheduler { advance running; } worker { forward (1); }",
                         "server { pre(4); }")),
            "1:18: the server runs engine `e`'s prefill (`run e prefill (…)`): an engine runs only in its own queue's "
            "entries; call the engine, `e (input, output);`, which keeps the request's state\n"
            "1 | def pre(w) { run e prefill (w); }\n"
            "  |                  ^\n"
            "note: in `pre`, used at 6:12");
}

TEST(EngineProgram, ScheduleLetsInTheNameSpace) {
  const std::string engine = "{ tokens cap 8; scheduler { let c = 4; advance running each at most (c); } worker { "
                             "forward (1); } }";
  // Two engines' schedules each have their own `let c`.
  EXPECT_EQ(failure("fn main() {\n  device a { }\n  device b { }\n  engine x on a " + engine + "\n  engine y on b " +
                    engine + "\n}\n"),
            "read");
  EXPECT_EQ(program(with("let c = 1;", "tokens cap 8; scheduler { let c = 4; advance running; } worker { forward "
                                       "(1); }")),
            "4:51: `c` is a `let` constant at 1:5; a `let` of engine `e`'s schedule named `c` would make the one word "
            "mean two things\n"
            "4 |   engine e on gpu { tokens cap 8; scheduler { let c = 4; advance running; } worker { forward (1); } }\n"
            "  |                                                   ^\n"
            "help: rename one of the two declarations");
}

}  // namespace
