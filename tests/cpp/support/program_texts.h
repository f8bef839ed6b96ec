// Deployment texts that several suites read whole: the parser's, the
// linker's and the compile drivers' tests check one program each step of
// the way, so they share its text.
#pragma once

#include <string>

namespace program_texts {

// One engine on a device with a time resource, its KV pool on the device,
// and a server that sends the engine a prompt and a generation length.
inline const std::string kOneEngine = R"(fn main() {
  device gpu { kv cap 32768; step_time (n) = 0.004 + 0.00002 * n; }
  engine llm on gpu {
    tokens cap 2048;
    scheduler {
      advance running;
      admit waiting while (running.preempted == 0) taking kv (request.known);
    }
    worker { forward (step_time(batch.tokens)); }
  }
  pool kv on llm.gpu { block 16; }
  server (prompt, gen) { llm (prompt, gen); }
}
)";

// An aggregated queue whose `decode` entry the server calls: the entry's
// request goes to the queue's engine, which takes the queue's pool.
inline const std::string kAggQueue = R"(fn main() {
  queue agg1 : agg {
    device gpu { kv cap 16384; }
    engine on gpu {
      tokens cap 2048;
      scheduler {
        advance running;
        admit waiting while (running.preempted == 0) taking kv (request.known);
      }
      worker { forward (0.004 + 0.00002 * batch.tokens); }
    }
    pool kv on gpu { block 16; }
    decode (n) { agg1 (n, 64); }
  }
  server (prompt) { agg1.decode (prompt); }
}
)";

}  // namespace program_texts
