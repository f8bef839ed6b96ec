// The report of a run, assembled once from the interpreter's state when the
// loop and the end-of-run checks are done. Every time-weighted average is
// read at the run's end, so it covers the measuring window.
#include <algorithm>
#include <limits>
#include <utility>

#include "engine/interp.h"

namespace interp {

namespace {

// Fills one report, section by section, from the measures, the stages, the KV pools and the
// sessions. Many fields are copied counters or averages read at the end time, while throughput,
// the mean ITL and the pools' over-capacity and stall findings are worked out here. The pool rows
// are built last because they need tables that two earlier passes fill, one over the pools' queues
// and one over the sessions that have not ended.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A kind that is neither of the two tested alternatives comes out as AtEnd, so a new alternative
// needs its own test here.
report::ClaimKind claim_kind(const ir::ClaimKind& kind) {
  if (std::holds_alternative<ir::ClaimKind::EveryIteration>(kind))
    return report::ClaimKind::EveryIteration;
  if (std::holds_alternative<ir::ClaimKind::SomeIteration>(kind))
    return report::ClaimKind::SomeIteration;
  return report::ClaimKind::AtEnd;
}

}  // namespace

report::Report Interp::assemble() {
  const ir::Program& p = program();
  const double end = now_;
  const double warmup = p.warmup;
  report::Report r;

  // The run ends here: its samples move into the report.
  for (uint32_t i = 0; i < measures_.observations(); ++i)
    r.observes.push_back(measures_.report_observation(i, p.observes[i]));
  static constexpr std::pair<Client, const char*> kClients[] = {
      {Client::Ttft, "ttft"}, {Client::Tpot, "tpot"}, {Client::Response, "response"}};
  for (const auto& [measure, name] : kClients)
    r.client.push_back(measures_.report_client(measure, name));

  for (std::size_t g = 0; g < p.gauges.size(); ++g) {
    stats::TimeStats ts = stats::time_stats(measures_.gauge(g), 20, warmup, end);
    r.gauges.push_back(report::GaugeReport{p.gauges[g].name, ts.mean, ts.half_width, ts.min,
                                           ts.max, measures_.gauge(g)});
  }

  for (std::size_t c = 0; c < p.claims.size(); ++c) {
    // The plan's claims run parallel to the program's: one index must name the same claim in both,
    // as the name comes from one and the expression from the other.
    ExprId expr = plan().claims[c].expr;
    r.claims.push_back(claim_verdict(p.claims[c].name, claim_kind(p.claims[c].kind),
                                     measures_.claim(c),
                                     sessions_.live_count(), end,
                                     [&] { return eval(expr, Ctx{}, Mode::Server); }));
  }

  for (StageId s : stages_.ids()) {
    const Completions& st = stages_.completions(s);
    const IterationMeasures& it = measures_.iterations(s);
    report::StageReport row;
    row.name = stage_decl(s).name;
    row.index = stage_decl(s).index;
    // The order of the levels is a contract with stage_averages: mean number first, then
    // utilization.
    const std::array<double, 2> levels = measures_.stage_averages(s, end);
    row.mean_number = levels[0];
    row.utilization = levels[1];
    row.completed = st.completed;
    // The rate is over the time after the warmup: 300 completions with a warmup of 30 and an end
    // at 130 give 3 per unit of time.
    row.throughput = static_cast<double>(st.completed) / (end - warmup);
    row.mean_wait = st.mean_wait();
    row.mean_service = st.mean_service();
    row.iterations = stages_.kind(s) == Kind::Step ? iters_->engines().iterations(s) : 0;
    row.prefill_only = it.prefill_only.read(end);
    row.decode_only = it.decode_only.read(end);
    row.mixed = it.mixed.read(end);
    row.mean_decodes = it.decodes.read(end);
    row.mean_decode_batch = it.decode_batch.mean_or_nan();
    row.mean_decode_step = it.decode_step.mean_or_nan();
    // A stage without samples reports NaN, which keeps "no data" apart from a mean of zero.
    row.mean_itl = it.itl.count() > 0 ? it.itl.sum() / static_cast<double>(it.itl.count()) : kNaN;
    row.itl_p50 = it.itl.quantile(0.5);
    row.itl_p99 = it.itl.quantile(0.99);
    row.idle_with_work = it.idle_with_work;
    r.stages.push_back(std::move(row));
  }

  // Waiters that can never fit as things stand: per pool, the first queue
  // whose next waiter needs more of it than its capacity.
  Table<PoolId, std::optional<report::OverCap>> over(kv_->pools().size());
  for (PoolId q : kv_->pools().ids()) {
    if (kv_->pools().queue(q).empty()) continue;
    const std::optional<Waiter> w = kv_->next_waiter_among(q, Kv::kNoMark);
    if (!w) continue;
    // The pool a waiter wants may differ from the pool whose queue it stands in, so the table is
    // indexed by the wanted pool and names the queue. The test uses the rounded need: if 10 rounds
    // up to 12, a capacity of 11 is exceeded, and 10 is what gets reported.
    for (const Wanted& want : kv_->pending_now(w->session).wants) {
      const double need = std::max(want.amount, want.reserve);
      if (!over[want.pool] && kv_->pools().round_up(want.pool, need) > kv_->pools().cap(want.pool))
        over[want.pool] = report::OverCap{kv_->member_name(q), need};
    }
  }
  // Sessions that wait to grow in each pool, and whether all that hold or
  // lease it do.
  Table<PoolId, uint64_t> growing(kv_->pools().size(), 0);
  // Starts true and is cleared by the first counterexample, so a pool that nobody holds or leases
  // stays true.
  Table<PoolId, bool> stalled(kv_->pools().size(), true);
  for (const Session& s : sessions_) {
    if (s.status.kind == StatusKind::Ended) continue;
    const bool grows = s.status.kind == StatusKind::Growing;
    if (grows) ++growing[s.status.pool];
    // A session growing in one pool still clears the mark of another pool that it holds, since it
    // gives no sign of being stuck there.
    auto other = [&](PoolId pool) {
      if (!grows || s.status.pool != pool) stalled[pool] = false;
    };
    for (const Hold& h : s.holds)
      for (const Held& held : h.held) other(held.pool);
    for (const Lease& l : s.leases) other(l.pool);
  }

  for (PoolId i : kv_->pools().ids()) {
    const PoolCounts& pool = kv_->pools().counts(i);
    report::PoolReport row;
    row.name = pool_decl(i).name;
    row.index = pool_decl(i).index;
    const std::array<double, 4> levels = measures_.pool_averages(i, end);
    row.mean_used = levels[0];
    row.mean_cached = levels[1];
    row.mean_queue = levels[2];
    row.mean_holders = levels[3];
    row.mean_wait = pool.waits.mean_or_nan();
    row.admissions = pool.admissions;
    row.evicted_entries = pool.evicted_entries;
    row.evicted_units = pool.evicted_units;
    row.preemptions = pool.preemptions;
    row.spills = pool.spills;
    row.rejected = pool.rejected;
    row.stuck = pool.stuck;
    row.over_cap = std::move(over[i]);
    row.growing_at_end = growing[i];
    // Needs the count as well, because the mark alone is also true for a pool without holders.
    row.growing_stalled = growing[i] > 0 && stalled[i];
    r.pools.push_back(std::move(row));
  }

  r.horizon = p.horizon;
  r.end = end;
  r.warmup = warmup;
  r.seed = p.seed;
  r.events = measures_.events();
  r.arrivals = measures_.arrivals();
  r.ended = measures_.ends();
  r.turns = measures_.turns();
  r.mean_live = measures_.live_average(end);
  return r;
}

}  // namespace interp
