// The simulator's speed on an LLM deployment with paged KV pools: engines
// whose requests hold their engine's KV memory (blocks of 16 tokens), grow
// it by every token they decode within the reserve the pool keeps for
// them, reuse through the pool's prefix cache a shared system prompt and
// their own earlier turns, leave their history cached for the next turn,
// and wait for admission in a queue ordered by `queue by` keys (later
// turns first, then the longest wait).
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
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "base/format.h"
#include "engine/interp.h"
#include "engine/plan.h"
#include "ir/program.h"
#include "support/builder.h"

namespace {

using namespace build;
using namespace build::stmts;

struct Setup {
  std::size_t engines = 1;
  std::size_t sessions_per_engine = 64;
  double kv_tokens = 32768;  // per pool
  bool keys = true;
  double horizon = 200;
};

// A closed population: each session takes engine `serial mod engines` and
// one of eight system prompts of 512 tokens, and runs four turns of a
// conversation (each turn's prompt is the system prompt, the history and
// 50 to 200 new tokens; the answer is 50 to 150 tokens) with a think time
// of mean 2 s between them; then a new session replaces it.
ir::Program deployment(const Setup& s) {
  Builder b;
  auto& p = b.program();
  const auto k = static_cast<uint32_t>(s.engines);
  p.arrival = ir::CArrival::Closed{s.engines * s.sessions_per_engine};
  p.horizon = s.horizon;
  p.warmup = s.horizon / 10;
  std::size_t kv = b.pool_array("kv", k, s.kv_tokens);
  std::size_t which = b.attr("which"), doc = b.attr("doc");
  std::size_t history = b.attr("history"), fresh = b.attr("fresh"), answer = b.attr("answer");
  for (std::size_t i = 0; i < s.engines; ++i) {
    ir::CPool& pool = p.pools[kv + i];
    pool.block = 16;
    pool.reserve_held = true;
    if (s.keys)
      pool.queue = std::vector<ir::CExpr>{neg(attr(kTurnNo)), neg(ctx(ir::CtxVar::Waited))};
  }
  ir::CStep e = step();
  e.budget = num(2048);
  e.chunk = num(512);
  e.cost = add(num(0.006), mul(num(0.00003), ctx(ir::CtxVar::Ntok)));
  e.serve = ir::CServe::By{{neg(ctx(ir::CtxVar::Decoding))}};
  std::size_t gpu = b.stage_array("gpu", k, ir::CStageKind{e});
  auto units = [&](ir::CExpr x) { return cost(pool_target(kv, k), std::move(x)); };
  // The prompt now, the whole turn at most: growth stays within the reserve.
  ir::CRequest& clause =
      b.request(gpu, {take(ref(kv, k, attr(which)), units(ctx(ir::CtxVar::Input)),
                           units(add(ctx(ir::CtxVar::Input), ctx(ir::CtxVar::Output))))});
  clause.cache = units(ctx(ir::CtxVar::Known));
  clause.reuse = units(sub(ctx(ir::CtxVar::Input), num(1)));
  clause.prefix = std::vector<ir::Segment>{{attr(doc), units(num(512))},
                                           {attr(kSerial), units(inf())}};
  for (std::size_t i = 1; i < s.engines; ++i) b.step_of(gpu + i).request = clause;
  for (std::size_t i = 0; i < s.engines; ++i) b.step_of(gpu + i).memory = kv + i;
  std::size_t think = b.delay("think");

  auto floor_of = [](ir::CExpr x) { return call(ir::Fun::Floor, {arg(std::move(x))}); };
  auto mod = [&](ir::CExpr x, double m) {
    return sub(x, mul(num(m), floor_of(div(x, num(m)))));
  };
  b.in_server(set(which, mod(attr(kSerial), static_cast<double>(s.engines))));
  b.in_server(set(doc, floor_of(sample_uniform(0, 8))));
  b.in_server(set(history, num(0)));
  std::size_t turns = b.block();
  b.in_session(while_(binary(ir::BinOp::Lt, attr(kTurnNo), num(4)), turns));
  b.workload(turns, turn());
  b.server(turns, set(fresh, floor_of(sample_uniform(50, 200))));
  b.server(turns, set(answer, floor_of(sample_uniform(50, 150))));
  b.server(turns, request(ref(gpu, k, attr(which)), add(num(512), add(attr(history), attr(fresh))),
                          attr(answer)));
  b.server(turns, set(history, add(attr(history), add(attr(fresh), attr(answer)))));
  b.workload(turns, run(ref(think), cost(stage_target(think), sample_exp(2))));
  return p;
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the program and prints its speed with the pools' means.
void measure(const std::string& name, const Setup& s) {
  const ir::Program p = deployment(s);
  if (auto valid = p.validate(); !valid) {
    std::printf("%s: invalid: %s\n", name.c_str(), valid.error().c_str());
    return;
  }
  auto plan = interp::Plan::lower(p);
  auto t0 = std::chrono::steady_clock::now();
  auto report = interp::Interp(plan, std::nullopt).run();
  const double run = seconds(t0);
  if (!report) {
    std::printf("%s: %s\n", name.c_str(), report.error().c_str());
    return;
  }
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
  std::printf("time per event against the queue's length (one engine, one pool of 32k tokens)\n");
  for (std::size_t sessions : {32, 64, 128, 256, 512, 1024})
    measure(base::fmt("{} sessions, queue by", sessions),
            Setup{.sessions_per_engine = sessions, .horizon = 400});
  for (std::size_t sessions : {64, 1024})
    measure(base::fmt("{} sessions, no keys", sessions),
            Setup{.sessions_per_engine = sessions, .keys = false, .horizon = 400});
  std::printf("time per event against the number of pools (an engine and a pool each, "
              "96 sessions each)\n");
  for (std::size_t engines : {1, 4, 16, 64})
    measure(base::fmt("{} pools", engines),
            Setup{.engines = engines,
                  .sessions_per_engine = 96,
                  .horizon = std::max(400.0 / static_cast<double>(engines), 40.0)});
}
