// The simulator's speed on large deployments, as the number of stages and
// pools grows while the work per member stays the same:
//   - stages alone: a closed population of 32 sessions per stage, each a
//     loop of a run on its own first-come stage (serial mod stages) and a
//     think time, hundreds of stages;
//   - engines with paged KV pools (`build::kv_deployment`): an engine and a
//     pool each, 32 sessions per engine, up to hundreds of both.
// Each run simulates a fixed number of events per member, so the largest
// run goes to millions of events. It prints events and simulated requests
// per second and the time per event, which should stay flat as the
// deployment grows; where it grows, some work still follows the model's
// size rather than the events, or the sessions no longer fit the
// processor's caches (at 512 stages there are 16,384 of them).
// To tell the two apart, the same lines again with the work held fixed:
// the sessions use the first 16 stages (or 4 engines) only, and the rest
// of the deployment, however large, stays idle. Every run of such a line
// simulates the same events, so the time per event should not move.
#include <cstdio>
#include <string>

#include "base/format.h"
#include "ir/program.h"
#include "support/builder.h"
#include "support/kv_deployment.h"
#include "timed_run.h"

namespace {

using namespace build;
using namespace build::stmts;

// The first `busy` stages take the sessions (0: all of them).
ir::Program stages(std::size_t count, double horizon, std::size_t busy = 0) {
  Builder b;
  auto& p = b.program();
  const auto k = static_cast<uint32_t>(count);
  if (busy == 0) busy = count;
  p.arrival = ir::CArrival::Closed{busy * 32};
  p.horizon = horizon;
  std::size_t server = b.stage_array("server", k, ir::CStageKind::Fifo{4});
  std::size_t think = b.delay("think");
  std::size_t which = b.attr("which"), body = b.block();
  auto floor_of = [](ir::CExpr x) { return call(ir::Fun::Floor, {arg(std::move(x))}); };
  const double n = static_cast<double>(busy);
  b.in_server(set(which, sub(attr(kSerial), mul(num(n), floor_of(div(attr(kSerial), num(n)))))));
  b.in_session(loop(body));
  b.workload(body, turn());
  b.server(body, run(ref(server, k, attr(which)), cost(stage_target(server, k), sample_exp(1))));
  b.workload(body, run(ref(think), cost(stage_target(think), sample_exp(7))));
  return p;
}

void measure(const std::string& name, const ir::Program& p) {
  const auto timed = bench::timed_run(name, p);
  if (!timed) return;
  const report::Report* report = &timed->report;
  const double run = timed->seconds;
  const double events = static_cast<double>(report->events);
  const double requests = static_cast<double>(report->client[2].count);
  std::printf("%-34s %7.0f ns/event  %6.3f M events/s  %9.0f requests/s  (%.0f events, %.0f "
              "requests, %.2f s)\n",
              name.c_str(), run / events * 1e9, events / run / 1e6, requests / run, events,
              requests, run);
}

}  // namespace

int main() {
  std::printf("stages alone, 32 sessions each\n");
  for (std::size_t count : {16, 64, 256, 512})
    measure(base::fmt("{} stages", count), stages(count, 150'000.0 / static_cast<double>(count)));
  std::printf("engines with a paged KV pool each, 32 sessions each\n");
  for (std::size_t count : {4, 16, 64, 256})
    measure(base::fmt("{} engines and pools", count),
            kv_deployment(KvSetup{.engines = count,
                                  .sessions_per_engine = 32,
                                  .horizon = 6'400.0 / static_cast<double>(count)}));
  std::printf("the same work in ever larger deployments: 16 stages busy, 32 sessions each\n");
  for (std::size_t count : {16, 64, 256, 512, 2048})
    measure(base::fmt("{} stages, 16 busy", count), stages(count, 150'000.0 / 16, 16));
  std::printf("the same work in ever larger deployments: 4 engines busy, 32 sessions each\n");
  for (std::size_t count : {4, 16, 64, 256, 1024})
    measure(base::fmt("{} engines and pools, 4 busy", count),
            kv_deployment(KvSetup{.engines = count,
                                  .busy = 4,
                                  .sessions_per_engine = 32,
                                  .horizon = 6'400.0 / 4}));
}
