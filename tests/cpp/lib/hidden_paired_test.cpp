// The hidden-attribute check and lint on whole paired programs: a deployment
// whose server hides what the workload sends it, compiled with its workload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/compile.h"

namespace {

// A deployment with an engine whose admissions take `request.known`, its
// server's body given.
std::string deployment(std::string_view server) {
  return std::string(R"(fn main() {
  device gpu { kv cap 32768; step_time (n) = 0.004 + 0.00002 * n; }
  engine llm on gpu {
    tokens cap 2048;
    scheduler {
      advance running;
      admit waiting taking kv (request.known);
    }
    worker { forward (step_time(batch.tokens)); }
  }
  pool kv on llm.gpu { block 16; }
  server (prompt, hidden gen) { )") +
         std::string(server) + " }\n}\n";
}

const std::string kHelp =
    "\nhelp: an engine's request may generate a hidden attribute's tokens (`E (n, o);`: the model ends the run), "
    "cache by it at release and observe it, and decide on it once that run has ended; before, a decision on it is "
    "the scheduler reading what it cannot see";

std::string compiled(std::string_view server, std::string_view workload) {
  lang::Overrides o;
  o.horizon = 10;
  auto got = kelv::compile_paired(deployment(server), workload, {"d.kl", "w.kl"}, o);
  return got ? "(compiled)" : got.error();
}

TEST(HiddenPaired, Decisions) {
  const std::string send = "workload { arrive poisson (4); send (prompt: 512, gen: 128); }\n";
  struct Case {
    std::string server, workload, want;
  };
  const std::vector<Case> cases = {
      // After the request its output is known.
      {"llm (prompt, gen); if (gen) { }", send, "(compiled)"},
      {"if (gen) { } llm (prompt, gen);", send,
       "d.kl: 12:37: link error: `gen` is hidden from the scheduler, but the server's `if` reads it before a run "
       "reveals it\n12 |   server (prompt, hidden gen) { if (gen) { } llm (prompt, gen); }\n   |                                     ^^^" +
           kHelp},
      // Lint's findings, without a position.
      {"llm (prompt, gen); if (0.5) { } if (2) { }", send,
       "d.kl + w.kl: link error: `if (0.5)` is not a test: a guard is 0 or 1, and a constant strictly between them is a "
       "probability. Write `if (~bernoulli(0.5))`.\n`if (2)` is not a test: a guard is 0 or 1."},
  };
  for (const Case& c : cases) EXPECT_EQ(compiled(c.server, c.workload), c.want) << c.server;
}

}  // namespace
