// Compiling a generated deployment and workload of about 100,000 tokens
// together, end to end through the paired driver: joining, parsing with the
// expansion of queue entry calls, linking and validation.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/format.h"
#include "frontend/lexer.h"
#include "lib/compile.h"

namespace {

constexpr int kQueues = 120;
constexpr int kStages = 400;
constexpr int kSteps = 2350;
// The server's attributes: a long body reuses a model's few names.
constexpr int kNames = 64;

// Queues of one engine each, with its device, pool and a decode entry;
// shared stages; a long server that branches, runs the stages and calls
// every queue's entry.
std::string deployment() {
  std::string text = "fn main() {\n";
  for (int q = 0; q < kQueues; ++q)
    text += base::fmt(R"(  queue q{} : agg {
    device gpu { kv cap 16384; }
    engine on gpu {
      tokens cap 2048;
      scheduler { advance running; admit waiting taking kv (request.known); }
      worker { forward (0.004 + 0.00002 * batch.tokens); }
    }
    pool kv on gpu { block 16; }
    decode (n) { q{0} (n, 64); }
  }
)",
                      q);
  for (int s = 0; s < kStages; ++s) text += base::fmt("  stage s{} : fifo (2);\n", s);
  text += "  server (prompt) {\n";
  for (int k = 0; k < kNames; ++k) text += base::fmt("    set x{} = prompt + {0};\n", k);
  for (int k = 0; k < kSteps; ++k)
    text += base::fmt("    set x{} = x{} + {};\n    if (x{0} > {2}) { run s{} (cost(s{3}, 1)); } else { set y{} = x{1} * 2; }\n",
                      (k + 1) % kNames, k % kNames, k, k % kStages, k % kNames);
  for (int q = 0; q < kQueues; ++q) text += base::fmt("    q{}.decode (prompt);\n", q);
  return text + "  }\n}\n";
}

// Constants, a think stage and sessions that loop over their turns.
std::string workload() {
  std::string text;
  for (int k = 0; k < 400; ++k) text += base::fmt("let w{} = {} + 1;\n", k, k);
  text += "stage user : delay;\n";
  text += "workload {\n  arrive poisson (1);\n  send (prompt: w1 * 100);\n";
  text += "  session { loop { turn; run user (cost(user, 2)); } }\n}\n";
  return text;
}

std::size_t tokens(const std::string& text) {
  auto lexed = lexer::lex(text);
  return lexed ? lexed->size() : 0;
}

}  // namespace

int main() {
  const std::string dep = deployment(), wl = workload();
  lang::Overrides overrides;
  overrides.horizon = 100;
  const kelv::DisplayNames names{"bench.kl", "bench-workload.kl"};
  double best = 1e9;
  std::size_t statements = 0, stages = 0, pools = 0;
  for (int round = 0; round < 7; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    auto program = kelv::compile_paired(dep, wl, names, overrides);
    const auto t1 = std::chrono::steady_clock::now();
    if (!program) {
      std::printf("compile error: %s\n", program.error().c_str());
      return 1;
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    statements = 0;
    for (const auto& block : program->blocks) statements += block.size();
    stages = program->stages.size();
    pools = program->pools.size();
  }
  std::printf("paired compile: %zu + %zu tokens (%zu + %zu bytes) -> %zu statements, %zu stages, %zu pools: "
              "%.2f ms (best of 7; target < 50 ms)\n",
              tokens(dep), tokens(wl), dep.size(), wl.size(), statements, stages, pools, best);
}
