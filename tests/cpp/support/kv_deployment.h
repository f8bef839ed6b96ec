// An LLM deployment with paged KV pools, shared by the benchmarks and the
// report goldens: engines whose requests hold their engine's KV memory
// (blocks of 16 tokens), grow it by every token they decode, reuse through
// the pool's prefix cache a shared system prompt and their own earlier
// turns, leave their history cached for the next turn, and wait for
// admission in a queue ordered by `queue by` keys (later turns first, then
// the longest wait).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ir/program.h"
#include "support/builder.h"

namespace build {

struct KvSetup {
  std::size_t engines = 1;
  // The engines the sessions use, the first ones (0: all of them); the
  // others and their pools stay idle.
  std::size_t busy = 0;
  std::size_t sessions_per_engine = 64;
  double kv_tokens = 32768;  // per pool
  bool keys = true;
  // Admission reserves the whole turn, so that growth stays within it;
  // without, growth past the cap preempts by `preempt`.
  bool reserve_held = true;
  ir::Preempt preempt = ir::Preempt::None{};
  double answer_low = 50, answer_high = 150;  // tokens of an answer, drawn uniformly
  double horizon = 200;
  uint64_t seed = 1;
};

// A closed population: each session takes engine `serial mod busy` and
// one of eight system prompts of 512 tokens, and runs four turns of a
// conversation (each turn's prompt is the system prompt, the history and
// 50 to 200 new tokens) with a think time of mean 2 s between them; then a
// new session replaces it. An engine's iteration lasts 6 ms plus 30 us per
// token, within a budget of 2048 tokens and prefill chunks of 512.
inline ir::Program kv_deployment(const KvSetup& s) {
  using namespace stmts;
  Builder b;
  auto& p = b.program();
  const auto k = static_cast<uint32_t>(s.engines);
  const std::size_t busy = s.busy ? s.busy : s.engines;
  p.seed = s.seed;
  p.arrival = ir::CArrival::Closed{busy * s.sessions_per_engine};
  p.horizon = s.horizon;
  p.warmup = s.horizon / 10;
  std::size_t kv = b.pool_array("kv", k, s.kv_tokens);
  std::size_t which = b.attr("which"), doc = b.attr("doc");
  std::size_t history = b.attr("history"), fresh = b.attr("fresh"), answer = b.attr("answer");
  for (std::size_t i = 0; i < s.engines; ++i) {
    ir::CPool& pool = p.pools[kv + i];
    pool.block = 16;
    pool.reserve_held = s.reserve_held;
    pool.preempt = s.preempt;
    if (s.keys)
      pool.queue = ir::Exprs{neg(attr(kTurnNo)), neg(ctx(ir::CtxVar::Waited))};
  }
  ir::CStep e = step();
  e.budget = num(2048);
  e.chunk = num(512);
  e.cost = add(num(0.006), mul(num(0.00003), ctx(ir::CtxVar::Ntok)));
  e.serve = ir::CServe::By{{neg(ctx(ir::CtxVar::Decoding))}};
  std::size_t gpu = b.stage_array("gpu", k, ir::CStageKind{e});
  auto units = [&](ir::CExpr x) { return cost(pool_target(kv, k), std::move(x)); };
  // The prompt now, the whole turn at most.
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
  b.in_server(set(which, mod(attr(kSerial), static_cast<double>(busy))));
  b.in_server(set(doc, floor_of(sample_uniform(0, 8))));
  b.in_server(set(history, num(0)));
  std::size_t turns = b.block();
  b.in_session(while_(binary(ir::BinOp::Lt, attr(kTurnNo), num(4)), turns));
  b.workload(turns, turn());
  b.server(turns, set(fresh, floor_of(sample_uniform(50, 200))));
  b.server(turns, set(answer, floor_of(sample_uniform(s.answer_low, s.answer_high))));
  b.server(turns, request(ref(gpu, k, attr(which)), add(num(512), add(attr(history), attr(fresh))),
                          attr(answer)));
  b.server(turns, set(history, add(attr(history), add(attr(fresh), attr(answer)))));
  b.workload(turns, run(ref(think), cost(stage_target(think), sample_exp(2))));
  return p;
}

}  // namespace build
