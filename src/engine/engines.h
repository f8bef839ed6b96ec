// The run's engines: each engine's job list (its jobs in the order of their
// sessions' admissions, then of their coming), its running iteration, its
// order by fixed serve keys kept as jobs come and go, the last order by other
// keys and the last totals (kept while the state stamp they were made at
// holds), and the set of engines that may start an iteration. Every change
// goes through this component, which keeps what is kept from it: the kept
// order learns of each job that comes and leaves, and the set is a superset
// of the idle engines with work.
//
// Planning, the orders' keys and the totals are evaluated by the
// interpreter, which hands the results to this component.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "engine/batch.h"
#include "engine/ids.h"
#include "engine/jobs.h"
#include "engine/plan.h"
#include "engine/state.h"

namespace interp {

class Engines {
 public:
  explicit Engines(const Plan& plan);

  // ---- job lists
  const std::vector<JobSlot>& jobs(StageId stage) const { return engines_[of(stage)].jobs; }
  // A job comes into its engine behind the jobs of sessions admitted no
  // later (`admission`; a job of no session counts as the latest), so that
  // equal numbers keep their order of coming. A session's admission is
  // written only between its jobs, so the list stays in the order of the
  // admissions its jobs came with.
  void enter(StageId stage, JobSlot slot, JobHandle handle, uint64_t admission);
  void leave(StageId stage, JobSlot slot);
  // Whether job `a` stands before job `b` in their engine's list.
  bool before_in_list(JobSlot a, JobSlot b) const {
    const Place &x = places_[a], &y = places_[b];
    return x.admission != y.admission ? x.admission < y.admission : x.came < y.came;
  }

  // ---- the running iteration
  const Batch& running(StageId stage) const { return engines_[of(stage)].running; }
  bool iterating(StageId stage) const { return engines_[of(stage)].iterating; }
  uint64_t iterations(StageId stage) const { return engines_[of(stage)].iterations; }
  // An idle engine's last batch, read whole at its end, goes to the plan
  // about to be written (and the plan's, cold, to the engine, unread): the
  // engine's planning writes lines it has just read.
  void lend_last(StageId stage, Batch& plan);
  // The planned batch becomes the running iteration (the plan takes the
  // batch the engine held, to be cleared); its number.
  uint64_t commit(StageId stage, Batch& plan);
  // The iteration of that number ends, unless another replaced it.
  bool end(StageId stage, uint64_t number);
  // A job leaves the running iteration.
  void withdraw(StageId stage, JobHandle job);

  // ---- the engines that may start: a superset of the idle ones with work
  // (an iteration's end, a job that comes and a hold queued in a pool an
  // engine admits for mark one; the walk drops those it finds without work)
  void may_start(StageId stage) { may_start_.set(of(stage)); }
  void pool_queued(PoolId pool) {
    for (EngineId e : admitters_[pool]) may_start_.set(e);
  }
  EngineId first_may_start() const { return may_start_.first(); }
  EngineId next_may_start(EngineId e) const { return may_start_.after(e); }
  void cannot_start(EngineId e) { may_start_.clear(e); }

  // ---- the order by fixed keys, kept as jobs come and go
  struct KeptOrder {
    uint32_t first = 0;  // the keys, in Plan::lists
    uint32_t count = 0;
    bool built = false;
    std::vector<JobSlot> slots;
    std::vector<int64_t> keys;     // `count` per slot, as total-order keys
    std::vector<JobHandle> came;   // the jobs that came since it was last asked for
  };
  const KeptOrder& kept(StageId stage) const { return kept_[of(stage)]; }
  // Makes the order again: the slots in order, with their keys.
  void build(StageId stage, uint32_t first, uint32_t count, std::span<const JobSlot> slots,
             std::span<const int64_t> keys, bool built);
  // The jobs that came since the order was asked for and are still here,
  // into `placing` in list order (the order in which a sort reads their
  // keys); they leave the list of those that came.
  void take_came(StageId stage, const Jobs& jobs, std::vector<JobSlot>& placing);
  // Places those jobs with their keys (`count` each); or gives the order up.
  void place(StageId stage, std::span<const JobSlot> placing, std::span<const int64_t> keys) {
    place_in(kept_[of(stage)], placing, keys);
  }
  void give_up(StageId stage) { kept_[of(stage)].built = false; }
  // The same placing in a copy of an order.
  void place_in(KeptOrder& k, std::span<const JobSlot> placing, std::span<const int64_t> keys) const;

  // ---- the last order by other keys and the last totals, kept while the
  // state stamp they were made at holds
  struct OrderOf {
    StageId stage{};
    uint32_t first = 0;
    uint32_t count = 0;
    uint64_t stamp = 0;
    bool per_job = false;  // kept against the stamp less the moves of growths
  };
  const OrderOf& order_of() const { return order_of_; }
  const std::vector<JobSlot>& order() const { return order_; }
  // Keeps a new order, of which engine, keys and stamp: the engine's jobs
  // at `positions` of its list.
  const std::vector<JobSlot>& keep_order(const OrderOf& of, std::span<const uint32_t> positions);
  // The totals kept for the engine at `stamp`, or none.
  const CtxValues* kept_totals(StageId stage, uint64_t stamp) const {
    return totals_stage_ == stage && totals_stamp_ == stamp ? &totals_ : nullptr;
  }
  const CtxValues& keep_totals(StageId stage, uint64_t stamp, const CtxValues& totals);

  // ---- the checking build
  // Recomputes what this component keeps and names the first kept value
  // that differs, or none: each engine's job list (live jobs of its own in
  // order of their places), its running iteration's live jobs, and the
  // engines that may start (an idle engine with jobs, or with a hold
  // waiting in a pool it admits for, as `waiting` says, is among them).
  std::optional<std::string> check(const Jobs& jobs,
                                   const std::function<bool(StageId)>& waiting) const;

 private:
  struct Engine {
    std::vector<JobSlot> jobs;
    Batch running;
    bool iterating = false;
    uint64_t iterations = 0;
  };
  // Where a job stands in its engine's list.
  struct Place {
    uint64_t admission = 0;
    uint64_t came = 0;
  };
  EngineId of(StageId stage) const { return plan_->stages[stage].engine; }

  const Plan* plan_;
  Table<EngineId, Engine> engines_;
  Table<EngineId, KeptOrder> kept_;
  Table<JobSlot, Place> places_;
  uint64_t arrivals_ = 0;  // the jobs that came into engines so far
  IdBits<EngineId> may_start_;
  Table<PoolId, std::vector<EngineId>> admitters_;
  OrderOf order_of_;
  std::vector<JobSlot> order_;
  StageId totals_stage_{};
  uint64_t totals_stamp_ = 0;
  CtxValues totals_{};
};

}  // namespace interp
