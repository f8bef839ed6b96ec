// A look inside a run for the engine suites: start it, take its events up to
// a time, withdraw a job, and read the rates and schedules of its stages'
// jobs and flows, which a report shows only through their effects.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/interp.h"
#include "engine/plan.h"
#include "ir/program.h"

namespace interp {

struct Probe {
  std::unique_ptr<Interp> run;

  explicit Probe(const ir::Program& p, std::optional<trace::Corpus> corpus = std::nullopt) {
    if (auto valid = p.validate(); !valid) ADD_FAILURE() << "invalid test program: " << valid.error();
    run = std::make_unique<Interp>(Plan::lower(p), std::move(corpus));
    if (!run->begin()) ADD_FAILURE() << "run error: " << *run->error_;
  }

  void settle() {
    if (!run->settle()) ADD_FAILURE() << "run error: " << *run->error_;
  }

  // Takes the next event if it is at t or before, by the loop's own step;
  // false when there is none (or the run is over).
  bool step(double t) {
    const Interp::Step taken = run->step(t);
    if (taken == Interp::Step::Failed) ADD_FAILURE() << "run error: " << *run->error_;
    return taken == Interp::Step::Took;
  }
  // Takes every event up to and including time t, as the loop does, and
  // leaves the clock at t, as an event at t would.
  void until(double t) {
    while (step(t)) {
    }
    run->now_ = t;
  }

  // A pool's four levels (used, cached, queue, holders) as the last settle
  // set them, and as the pool has them now.
  std::array<double, 4> pool_levels(uint32_t pool) const {
    return run->measures_.pool_levels(PoolId(pool));
  }
  std::array<double, 4> pool_state(uint32_t pool) const {
    const Pools& p = run->kv_own_.pools_;
    const PoolId id(pool);
    return {p.used(id), p.cached(id), static_cast<double>(p.queue(id).size()),
            static_cast<double>(p.distinct(id))};
  }
  std::size_t pools() const { return run->kv_own_.pools_.size(); }

  // The job of a session waiting in a stage.
  JobHandle job_of(uint32_t row) const { return session(row).status.job; }
  uint32_t stage_of(uint32_t row) const { return session(row).status.stage.value(); }
  bool ready(uint32_t row) const { return session(row).status.kind == StatusKind::Ready; }

  // Withdraws the job and lets the instant settle.
  void remove(uint32_t stage, JobHandle job) {
    run->remove_job(StageId(stage), job);
    settle();
  }

  // The rates of the flows crossing a stage, in id order.
  std::vector<double> rates(uint32_t stage) const {
    std::vector<double> out;
    run->jobs_.each(StageId(stage), [&](JobSlot slot) {
      out.push_back(run->stages_.rate(run->jobs_[slot].flow));
    });
    return out;
  }
  // Flows with a positive rate, one of which has its completion pending.
  std::size_t finishing_flows() const { return run->stages_.finishing_flows(); }
  // The ids of the jobs in a stage, in id order.
  std::vector<uint64_t> ids(uint32_t stage) const {
    std::vector<uint64_t> out;
    run->jobs_.each(StageId(stage), [&](JobSlot slot) { out.push_back(run->jobs_[slot].id); });
    return out;
  }
  // The entries of an engine's running iteration: (job id, tokens).
  std::vector<std::pair<uint64_t, double>> running(uint32_t stage) const {
    std::vector<std::pair<uint64_t, double>> out;
    for (const PlanEntry& e : run->iters_own_.engines_.running(StageId(stage)))
      out.emplace_back(run->jobs_[Jobs::slot(e.job)].id, e.tokens);
    return out;
  }
  // An engine's order by its own serve keys, as its planning asks for it
  // (kept, for fixed keys, across the calls and the jobs' comings and
  // goings), and its job list with the values of those keys for each job:
  // job slots.
  std::vector<uint32_t> serve_order(uint32_t stage) {
    const EnginePlan& e = run->plan().engine(StageId(stage));
    std::vector<uint32_t> out;
    for (const JobSlot slot : run->iters_own_.order_by(StageId(stage), e.keys_first, e.keys_count))
      out.push_back(slot.value());
    return out;
  }
  std::vector<std::pair<uint32_t, std::vector<double>>> serve_keys(uint32_t stage) {
    const EnginePlan& e = run->plan().engine(StageId(stage));
    std::vector<std::pair<uint32_t, std::vector<double>>> out;
    for (const JobSlot slot : run->iters_own_.engines_.jobs(StageId(stage))) {
      CtxValues values{};
      run->iters_own_.job_values(slot, values);
      const Ctx ctx{run->jobs_[slot].owner, nullptr, &values};
      std::vector<double> keys;
      for (uint32_t k = 0; k < e.keys_count; ++k)
        keys.push_back(run->eval(run->plan().lists[e.keys_first + k], ctx, Mode::Server));
      out.emplace_back(slot.value(), std::move(keys));
    }
    return out;
  }
  // When the next event happens.
  double next_event() const { return run->events_.top_time(); }
  // The values an observation has recorded.
  std::vector<double> samples(uint32_t observation) const {
    return run->measures_.observation(observation).samples;
  }
  uint64_t completed(uint32_t stage) const {
    return run->stages_.estimators(StageId(stage)).estimated;
  }

  // Recomputes every kept value, as the checking build does after every
  // event; an internal error names the first that differs.
  void check() { run->check_kept(); }
  // The pools and the job table, to change behind the run's back.
  Pools& run_pools() { return run->kv_own_.pools_; }
  Jobs& run_jobs() { return run->jobs_; }

  // A pool's counts, accounts, holders (session rows), trie and waiting
  // sessions.
  const PoolCounts& pool(uint32_t pool) const { return run->kv_own_.pools_.counts(PoolId(pool)); }
  void trace_evictions() { run->switches_.trace_evict = true; }
  double used(uint32_t pool) const { return run->kv_own_.pools_.used(PoolId(pool)); }
  double cached(uint32_t pool) const { return run->kv_own_.pools_.cached(PoolId(pool)); }
  std::vector<uint32_t> holders(uint32_t pool) const {
    std::vector<uint32_t> out;
    for (const Row row : run->kv_own_.pools_.holders(PoolId(pool))) out.push_back(row.value());
    return out;
  }
  const cache::Trie& trie(uint32_t pool) const { return run->kv_own_.pools_.trie(PoolId(pool)); }
  std::vector<uint32_t> queued(uint32_t pool) const {
    std::vector<uint32_t> out;
    const auto& q = run->kv_own_.pools_.queue(PoolId(pool));
    for (std::size_t i = 0; i < q.size(); ++i) out.push_back(q[i].session.value());
    return out;
  }
  // A session's row; a row the run does not have fails the test and reads
  // as an ended session.
  const Session& session(uint32_t row) const {
    if (row < run->sessions_.size()) return run->sessions_[Row(row)];
    ADD_FAILURE() << "the run has no session row " << row;
    static const Session gone = [] {
      Session s;
      s.status.kind = StatusKind::Ended;
      return s;
    }();
    return gone;
  }
  // Queues a waiting session's demand again at the front of its queue, as
  // preemption does. Only a session that waits in a queue has a demand to
  // queue again: anything else (one admitted, running or ended) fails the
  // test and is left alone.
  void requeue_front(uint32_t row) {
    const Session& s = session(row);
    if (s.status.kind != StatusKind::Queued || !s.pending) {
      ADD_FAILURE() << "session row " << row << " does not wait in a queue";
      return;
    }
    Pending demand = s.demand;
    run->kv_own_.detach(Row(row));
    run->kv_own_.enqueue_hold(Row(row), demand, true);
  }
};

}  // namespace interp
