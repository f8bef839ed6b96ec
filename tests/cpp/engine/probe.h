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
    run->start();
    settle();
  }

  void settle() {
    if (!run->settle()) ADD_FAILURE() << "run error: " << *run->error_;
  }

  // Takes the next event if it is at t or before, as the loop does; false
  // when there is none.
  bool step(double t) {
    if (run->events_.empty() || run->events_.top_time() > t) return false;
    Entry e = run->events_.pop();
    run->now_ = e.time();
    run->dispatch(e);
    settle();
    return true;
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
    const uint32_t at = run->pool_level(pool);
    return {run->levels_[at].value, run->levels_[at + 1].value, run->levels_[at + 2].value,
            run->levels_[at + 3].value};
  }
  std::array<double, 4> pool_state(uint32_t pool) const {
    const PoolState& p = run->pools_[pool];
    return {p.used, p.cached, static_cast<double>(p.queue.size()),
            static_cast<double>(run->distinct_holders(pool))};
  }
  std::size_t pools() const { return run->pools_.size(); }

  // The job of a session waiting in a stage.
  uint64_t job_of(uint32_t row) const { return run->sessions_[row].status.job; }
  uint32_t stage_of(uint32_t row) const { return run->sessions_[row].status.stage; }
  bool ready(uint32_t row) const {
    return run->sessions_[row].status.kind == StatusKind::Ready;
  }

  // Withdraws the job and lets the instant settle.
  void remove(uint32_t stage, uint64_t job) {
    run->remove_job(stage, job);
    settle();
  }

  // The rates of the flows crossing a stage, in id order.
  std::vector<double> rates(uint32_t stage) const {
    std::vector<double> out;
    run->jobs_.each(stage, [&](uint32_t slot) {
      out.push_back(run->flows_[run->jobs_[slot].flow].rate);
    });
    return out;
  }
  // Flows with a positive rate, one of which has its completion pending.
  std::size_t finishing_flows() const { return run->finishing_flows_.size(); }
  // The ids of the jobs in a stage, in id order.
  std::vector<uint64_t> ids(uint32_t stage) const {
    std::vector<uint64_t> out;
    run->jobs_.each(stage, [&](uint32_t slot) { out.push_back(run->jobs_[slot].id); });
    return out;
  }
  // The entries of an engine's running iteration: (job id, tokens).
  std::vector<std::pair<uint64_t, double>> running(uint32_t stage) const {
    std::vector<std::pair<uint64_t, double>> out;
    for (const PlanEntry& e : run->stages_[stage].running)
      out.emplace_back(run->jobs_[Jobs::slot(e.job)].id, e.tokens);
    return out;
  }
  // An engine's order by its own serve keys, as its planning asks for it
  // (kept, for fixed keys, across the calls and the jobs' comings and
  // goings), and its job list with the values of those keys for each job.
  std::vector<uint32_t> serve_order(uint32_t stage) {
    const EnginePlan& e = run->plan().engine(stage);
    return run->order_by(stage, e.keys_first, e.keys_count);
  }
  std::vector<std::pair<uint32_t, std::vector<double>>> serve_keys(uint32_t stage) {
    const EnginePlan& e = run->plan().engine(stage);
    std::vector<std::pair<uint32_t, std::vector<double>>> out;
    for (const uint32_t slot : run->stages_[stage].resident) {
      CtxValues values{};
      run->job_values(slot, values);
      const Ctx ctx{run->jobs_[slot].owner, nullptr, &values};
      std::vector<double> keys;
      for (uint32_t k = 0; k < e.keys_count; ++k)
        keys.push_back(run->eval(run->plan().lists[e.keys_first + k], ctx, Mode::Server));
      out.emplace_back(slot, std::move(keys));
    }
    return out;
  }
  // When the next event happens.
  double next_event() const { return run->events_.top_time(); }
  // The values an observation has recorded.
  std::vector<double> samples(uint32_t observation) const {
    return run->observes_[observation].samples;
  }
  uint64_t completed(uint32_t stage) const { return run->stages_[stage].estimated; }

  // A pool's accounts, holders (session rows), trie and waiting sessions.
  const PoolState& pool(uint32_t pool) const { return run->pools_[pool]; }
  void trace_evictions() { run->switches_.trace_evict = true; }
  double used(uint32_t pool) const { return run->pools_[pool].used; }
  double cached(uint32_t pool) const { return run->pools_[pool].cached; }
  std::vector<uint32_t> holders(uint32_t pool) const { return run->pools_[pool].holders; }
  const cache::Trie& trie(uint32_t pool) const { return run->pools_[pool].trie; }
  std::vector<uint32_t> queued(uint32_t pool) const {
    std::vector<uint32_t> out;
    const auto& q = run->pools_[pool].queue;
    for (std::size_t i = 0; i < q.size(); ++i) out.push_back(q[i].session);
    return out;
  }
  const Session& session(uint32_t row) const { return run->sessions_[row]; }
  // Queues a waiting session's demand again at the front of its queue, as
  // preemption does.
  void requeue_front(uint32_t row) {
    Pending demand = run->sessions_[row].demand;
    run->detach(row);
    run->enqueue_hold(row, demand, true);
  }
};

}  // namespace interp
