// The simulator's speed on the chat deployment users size most often: one
// engine on a paged KV pool with prefix reuse, under Poisson sessions of one
// to three turns.
//   - Sessions arrive at 8 a second and run 1, 2 or 3 turns (evenly), with
//     a think time of mean 5 s after each. A turn sends the session's
//     history (every earlier prompt and answer) and a new prompt: about 800
//     tokens in the first turn, 200 in the next ones, so that a prompt has
//     about 1,100 tokens of which about 600 are the history.
//   - Answers of 192 to 320 tokens (256 on average).
//   - One engine with a budget of 8,192 tokens an iteration and prefill
//     chunks of 512, decodes first; an iteration lasts 2 ms, plus 63 us per
//     token, plus 15 ns per token of the decoders' KV. At 8 sessions a
//     second (about 12,000 tokens a second to prefill or decode, against
//     some 15,800 in iterations that fill the budget) it carries about 77 %
//     of the load it sustains, with about 50 requests decoding at once.
//   - Its KV pool of 524,288 tokens (blocks of 16) takes a request's
//     prompt, keeps room for its whole answer, finds the session's history
//     in the prefix cache (`prefix`) and caches what the request computed
//     (`cache`), so that the next turn reuses it; the oldest entries make
//     room when the pool is full.
// It prints simulated requests (turns) and events per second of wall time
// on one core, the best of a few runs (a shared machine's cores change
// speed from minute to minute), beside the rate the chat line is held to,
// with the time and the load average; the time per granted decode token;
// and the figures that show the run is the deployment described: mean
// prompt, reused share, decode batch.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>

#include "ir/program.h"
#include "support/builder.h"
#include "timed_run.h"

namespace {

using namespace build;
using namespace build::stmts;

constexpr double kSessionsPerSecond = 8;
constexpr double kHorizon = 6'250;  // about 100,000 requests
// The simulated requests per second on one core the chat line is held to.
constexpr double kHeldTo = 110'000;

ir::Program chat(double horizon) {
  Builder b;
  auto& p = b.program();
  p.seed = 1;
  p.arrival = ir::CArrival::Poisson{kSessionsPerSecond};
  p.horizon = horizon;
  std::size_t kv = b.pool("kv", 524'288);
  p.pools[kv].block = 16;
  p.pools[kv].reserve_held = true;
  std::size_t turns = b.attr("turns"), history = b.attr("history");
  std::size_t fresh = b.attr("fresh"), answer = b.attr("answer");
  std::size_t answers = b.observe("answer");

  ir::CStep e = step();
  e.budget = num(8192);
  e.chunk = num(512);
  e.cost = add(num(0.002), add(mul(num(0.000063), ctx(ir::CtxVar::Ntok)),
                               mul(num(0.000000015), ctx(ir::CtxVar::Kvb))));
  e.serve = ir::CServe::By{{neg(ctx(ir::CtxVar::Decoding))}};
  e.memory = kv;
  std::size_t gpu = b.engine("gpu", e);
  auto units = [&](ir::CExpr x) { return cost(pool_target(kv), std::move(x)); };
  // The prompt now, room for the whole turn.
  ir::CRequest& clause =
      b.request(gpu, {take(ref(kv), units(ctx(ir::CtxVar::Input)),
                           units(add(ctx(ir::CtxVar::Input), ctx(ir::CtxVar::Output))))});
  clause.cache = units(ctx(ir::CtxVar::Known));
  clause.reuse = units(sub(ctx(ir::CtxVar::Input), num(1)));
  clause.prefix = std::vector<ir::Segment>{{attr(kSerial), units(inf())}};
  std::size_t think = b.delay("think");

  auto floor_of = [](ir::CExpr x) { return call(ir::Fun::Floor, {arg(std::move(x))}); };
  b.in_server(set(turns, floor_of(sample_uniform(1, 4))));
  b.in_server(set(history, num(0)));
  std::size_t body = b.block();
  b.in_session(while_(binary(ir::BinOp::Lt, attr(kTurnNo), attr(turns)), body));
  b.workload(body, turn());
  b.server(body, set(fresh, cond(binary(ir::BinOp::Eq, attr(kTurnNo), num(1)),
                                 floor_of(sample_uniform(600, 1000)),
                                 floor_of(sample_uniform(100, 300)))));
  b.server(body, set(answer, floor_of(sample_uniform(192, 321))));
  b.server(body, request(ref(gpu), add(attr(history), attr(fresh)), attr(answer)));
  b.server(body, observe(answers, attr(answer)));
  b.server(body, set(history, add(attr(history), add(attr(fresh), attr(answer)))));
  b.workload(body, run(ref(think), cost(stage_target(think), sample_exp(5))));
  return p;
}

double mean_of(const report::Report& r, const char* name) {
  for (const report::ObserveReport& o : r.observes)
    if (o.name == name) return o.mean;
  return 0;
}

}  // namespace

// Over HORIZON simulated seconds when given (callgrind counts a shorter
// run), the best of ROUNDS runs (3).
//   bench_chat [HORIZON [ROUNDS]]
int main(int argc, char** argv) {
  const double given = argc >= 2 ? std::strtod(argv[1], nullptr) : 0;
  const int rounds = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 3;
  const ir::Program program = chat(given > 0 ? given : kHorizon);
  std::optional<bench::TimedRun> timed;
  for (int i = 0; i < rounds; ++i) {
    auto round = bench::timed_run("chat", program);
    if (!round) return 1;
    if (!timed || round->seconds < timed->seconds) timed = std::move(round);
  }
  const report::Report& r = timed->report;
  const double run = timed->seconds;
  const double events = static_cast<double>(r.events);
  const double requests = static_cast<double>(r.client[2].count);
  // A request's first token comes with its prefill; every other is a
  // decode token, one grant in an iteration.
  const double granted = requests * (mean_of(r, "answer") - 1);
  const double reused = mean_of(r, "gpu.reused"), prefill = mean_of(r, "gpu.prefill");
  const report::StageReport& gpu = r.stages[0];
  const report::PoolReport& kv = r.pools[0];
  std::printf("chat: one engine, 8 sessions/s of 1-3 turns, reused history, 256-token answers\n");
  double load[1] = {0};
  const std::time_t now = std::time(nullptr);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", std::localtime(&now));
  std::printf("best of %d runs at %s with a load average of %.1f: %.0f requests/s on one core, "
              "%.2fx the %.0f it is held to\n",
              rounds, clock, getloadavg(load, 1) == 1 ? load[0] : 0.0, requests / run,
              requests / run / kHeldTo, kHeldTo);
  std::printf("%9.0f requests/s  %6.3f M events/s  %5.1f ns per granted token  (%.0f requests, "
              "%.0f events, %.0f decode tokens, %.3f s)\n",
              requests / run, events / run / 1e6, run / granted * 1e9, requests, events, granted,
              run);
  std::printf("prompt %.0f tokens, %.0f%% reused  decode batch %.1f  mixed %.0f%%  "
              "%llu iterations  ttft %.3f s  tpot %.4f s  kv used %.0f cached %.0f  "
              "evicted %llu\n",
              reused + prefill, reused / (reused + prefill) * 100, gpu.mean_decode_batch,
              gpu.mixed * 100, static_cast<unsigned long long>(gpu.iterations), r.client[0].mean,
              r.client[1].mean, kv.mean_used, kv.mean_cached,
              static_cast<unsigned long long>(kv.evicted_entries));
}
