// The simulator's speed on an LLM deployment with paged KV pools
// (`build::kv_deployment`): engines whose requests hold their engine's KV
// memory, grow it within the reserve the pool keeps for them, reuse cached
// prefixes and wait for admission in a queue ordered by `queue by` keys.
//
// It prints simulated requests and events per second of wall time, and how
// the time per event grows
//   - with the length of the pools' queues: one engine and one pool, ever
//     more sessions for the same memory. Every admission attempt evaluates
//     the keys of every waiter (and one is made after every event), so the
//     time per event grows with the queue; a pool without keys takes its
//     front entry and stays flat;
//   - with the number of pools: engines with a pool each and a fixed number
//     of sessions per engine. After every event every pool retries its
//     growers and its queue, in index order, so the time per event grows
//     with the number of pools even where each pool's queue is short.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "base/format.h"
#include "ir/program.h"
#include "support/kv_deployment.h"
#include "timed_run.h"

namespace {

using build::KvSetup;

// Runs the program and prints its speed with the pools' means.
void measure(const std::string& name, const KvSetup& s) {
  const ir::Program p = build::kv_deployment(s);
  const auto timed = bench::timed_run(name, p);
  if (!timed) return;
  const report::Report* report = &timed->report;
  const double run = timed->seconds;
  double queue = 0, holders = 0, used = 0, cached = 0, wait = 0;
  for (const report::PoolReport& row : report->pools) {
    queue += row.mean_queue;
    holders += row.mean_holders;
    used += row.mean_used;
    cached += row.mean_cached;
    wait += row.mean_wait;
  }
  const double n = static_cast<double>(report->pools.size());
  double reused = 0, prefill = 0;
  for (const report::ObserveReport& o : report->observes) {
    if (o.name == "gpu.reused") reused = o.mean;
    if (o.name == "gpu.prefill") prefill = o.mean;
  }
  const double requests = static_cast<double>(report->client[2].count);
  std::printf("%-28s %7.0f ns/event  %6.3f M events/s  %7.0f requests/s  queue %6.1f  "
              "holders %5.1f  used %3.0f%%  cached %3.0f%%  wait %5.2f s  reused %3.0f%% of "
              "prompts  (%llu events, %.0f requests, %.2f s)\n",
              name.c_str(), run / static_cast<double>(report->events) * 1e9,
              static_cast<double>(report->events) / run / 1e6, requests / run, queue / n,
              holders / n, used / n / s.kv_tokens * 100, cached / n / s.kv_tokens * 100, wait / n,
              reused / (reused + prefill) * 100, static_cast<unsigned long long>(report->events),
              requests, run);
}

}  // namespace

int main() {
  std::printf("an engine with chunked prefill, a paged KV pool with prefix reuse and answers "
              "of about 256 tokens (requests/s per core)\n");
  measure("engine, 256-token answers",
          KvSetup{.sessions_per_engine = 96, .answer_low = 192, .answer_high = 320, .horizon = 400});
  std::printf("time per event against the queue's length (one engine, one pool of 32k tokens)\n");
  for (std::size_t sessions : {32, 64, 128, 256, 512, 1024})
    measure(base::fmt("{} sessions, queue by", sessions),
            KvSetup{.sessions_per_engine = sessions, .horizon = 400});
  for (std::size_t sessions : {64, 1024})
    measure(base::fmt("{} sessions, no keys", sessions),
            KvSetup{.sessions_per_engine = sessions, .keys = false, .horizon = 400});
  std::printf("time per event against the number of pools (an engine and a pool each, "
              "96 sessions each)\n");
  for (std::size_t engines : {1, 4, 16, 64})
    measure(base::fmt("{} pools", engines),
            KvSetup{.engines = engines,
                  .sessions_per_engine = 96,
                  .horizon = std::max(400.0 / static_cast<double>(engines), 40.0)});
}
