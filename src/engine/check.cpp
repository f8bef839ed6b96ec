// The checking build's recomputations. What the run keeps to save work (the
// pools' reserves, counts and indexes, the engines' orders and totals, the
// stages' queues, schedules and flows, the sets of engines and pools that
// may have work, the levels' marks, a kept admission attempt) must always equal what it summarises. With
// RAZAVA_CHECK_KEPT the loop recomputes, after every event, every kept
// value that lives across events, and the values kept against the state
// stamp are recomputed where they are taken; the first that differs stops
// the run with an internal error naming it and the event.
#include <algorithm>
#include <bit>

#include "base/format.h"
#include "base/panic.h"
#include "engine/interp.h"

namespace interp {

namespace {

bool same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

}  // namespace

std::string Interp::event_name(EventKind kind, double t) {
  static constexpr const char* kNames[] = {"Arrival",      "ServiceEnd",  "LatencyEnd",
                                           "IterationEnd", "LeaseExpiry", "PoolTick",
                                           "QueueTick",    "WarmupEnd"};
  return base::fmt("the event {} at t = {}", kNames[static_cast<std::size_t>(kind)], t);
}

void Interp::kept_differs(std::string_view what) const {
  base::unreachable(base::fmt("kept value {} differs from its recomputation at {}", what,
                              taken_ ? event_name(*taken_, now_) : "the run's start"));
}

std::string Interp::engine_shown(StageId stage) const {
  const ir::CStage& s = stage_decl(stage);
  return s.index ? base::fmt("`{}[{}]`", s.name, *s.index) : base::fmt("`{}`", s.name);
}

const std::vector<JobSlot>& Interp::sorted_afresh(StageId stage, uint32_t first, uint32_t count,
                                                  CtxValues values) {
  sort_by_keys(stage, first, count, values);
  const std::vector<JobSlot>& resident = engines_.jobs(stage);
  afresh_.resize(resident.size());
  for (std::size_t i = 0; i < resident.size(); ++i) afresh_[i] = resident[positions_[i]];
  return afresh_;
}

void Interp::check_totals(StageId stage, const CtxValues& kept) const {
  const CtxValues fresh = engine_totals(stage);
  for (std::size_t i = 0; i < fresh.size(); ++i)
    if (!same(fresh[i], kept[i]))
      kept_differs(base::fmt("the totals of engine {}", engine_shown(stage)));
}

void Interp::check_order(StageId stage, uint32_t first, uint32_t count, bool per_job) {
  const std::optional<std::string> error = error_;
  const std::vector<JobSlot>& fresh =
      sorted_afresh(stage, first, count, per_job ? CtxValues{} : engine_totals(stage));
  error_ = error;
  if (fresh != engines_.order()) kept_differs(base::fmt("the order of engine {}", engine_shown(stage)));
}

void Interp::check_plan_live() const {
  for (const PlanEntry& p : planning_.plan)
    if (jobs_.find(p.job, planning_.stage).is_none())
      kept_differs(base::fmt("the planned jobs of engine {}", engine_shown(planning_.stage)));
}

void Interp::check_attempt(PoolId pool, const Waiter& w) {
  // A kept attempt evaluated only steady expressions: evaluated again, they
  // draw nothing, and what they give, with the walks, is the attempt's.
  const Attempt& a = attempts_[pool];
  if (!a.kept) return;
  demand_afresh_ = sessions_[w.session].demand;
  Evaluated values;
  fill_pending(w.session, demand_afresh_, values, true, nullptr);
  bool holds = demand_afresh_.wants.size() == a.demand.wants.size() &&
               same(values.engine_reuse, a.values.engine_reuse) &&
               same(values.loaded, a.values.loaded) && same(values.reuse, a.values.reuse) &&
               same(values.hit, a.values.hit);
  for (std::size_t i = 0; holds && i < a.demand.wants.size(); ++i) {
    const Wanted &x = demand_afresh_.wants[i], &y = a.demand.wants[i];
    holds = x.pool == y.pool && same(x.amount, y.amount) && same(x.reserve, y.reserve) &&
            same(x.shared, y.shared) && same(x.found, y.found) && same(x.need, y.need);
  }
  if (!holds) kept_differs(base::fmt("the kept attempt of pool {}", member_name(pool)));
}

void Interp::check_kept() {
  const std::optional<std::string> error = error_;
  if (const std::optional<std::string> rows = sessions_.check()) kept_differs(*rows);
  if (!server_streams_.hold()) kept_differs("the server streams made ahead");
  if (!poisson_rng_.holds()) kept_differs("the arrival stream's blocks made ahead");
  if (const std::optional<std::string> pools = pools_.check([&](PoolId p) {
        bool whole = false;
        const double sum = reserved_beyond(p, nullptr, whole);
        return Pools::Reserves{sum, whole};
      }))
    kept_differs(*pools);

  // A waiter's kept queue keys, as its attributes give them now.
  for (PoolId p : pools_.ids()) {
    const PoolPlan& pp = plan().pools[p];
    const Ring<WaitingHold>& queue = pools_.queue(p);
    for (std::size_t i = 0; i < queue.size(); ++i) {
      const Row row = queue[i].session;
      if (!pools_.keys_kept(row)) continue;
      const std::span<const double> kept = pools_.kept_keys(row);
      bool holds = kept.size() == pp.queue_count;
      for (uint32_t k = 0; holds && k < pp.queue_count; ++k) {
        const uint32_t at = pp.queue_first + k;
        const double fresh = plan().waiter_keys[at] == WaiterKey::Attributes
                                 ? eval(plan().lists[at], session_ctx(row), Mode::Server)
                                 : 0.0;
        holds = same(fresh, kept[k]);
      }
      if (!holds) kept_differs(base::fmt("the kept queue keys of session {}", sessions_[row].serial));
    }
  }

  if (const std::optional<std::string> engines =
          engines_.check(jobs_, [&](StageId stage) { return has_waiting(stage); }))
    kept_differs(*engines);
  // Each engine's order by fixed keys, with the jobs that came since placed
  // in it, against a fresh sort.
  for (EngineId e : plan().engines.ids()) {
    const StageId stage = plan().engines[e].stage;
    if (!engines_.kept(stage).built) continue;
    Engines::KeptOrder placed = engines_.kept(stage);
    placing_.clear();
    for (const JobHandle job : placed.came)
      if (const JobSlot slot = jobs_.find(job, stage); !slot.is_none()) placing_.push_back(slot);
    std::sort(placing_.begin(), placing_.end(),
              [&](JobSlot a, JobSlot b) { return engines_.before_in_list(a, b); });
    read_keys(placing_, placed.first, placed.count, CtxValues{});
    engines_.place_in(placed, placing_, order_keys_);
    const std::vector<JobSlot>& fresh =
        sorted_afresh(stage, placed.first, placed.count, CtxValues{});
    if (fresh != placed.slots)
      kept_differs(base::fmt("the kept order of engine {}", engine_shown(stage)));
  }

  // The hold a growing job keeps.
  for (StageId stage : stages_.ids())
    jobs_.each(stage, [&](JobSlot slot) {
      const Job& j = jobs_[slot];
      if (j.grow_pool.is_none() || j.owner == Row::none()) return;
      const Stack<Hold>& holds = sessions_[j.owner].holds;
      if (j.grow_hold >= holds.size() || &holds[j.grow_hold] != j.grows ||
          j.grow_held >= j.grows->held.size() || j.grows->held[j.grow_held].pool != j.grow_pool)
        kept_differs(base::fmt("the hold a job of stage `{}` grows", stage_decl(stage).name));
    });
  // Each stage's counts of its jobs, its kind's queueing and its flows.
  auto stage_name = [&](StageId s) { return base::fmt("`{}`", stage_decl(s).name); };
  if (const std::optional<std::string> jobs = jobs_.check(stage_name)) kept_differs(*jobs);
  if (const std::optional<std::string> stages = stages_.check(jobs_, stage_name))
    kept_differs(*stages);

  // The levels, as the state they follow has them.
  if (jobs_.marked()) kept_differs("the marked stages' levels");
  bool levels = same(measures_.live_level(), static_cast<double>(sessions_.live_count()));
  for (StageId s : stages_.ids()) {
    const std::array<double, 2> kept = measures_.stage_levels(s);
    levels = levels && same(kept[0], static_cast<double>(jobs_.count(s))) &&
             same(kept[1], stages_.busy_level(s, jobs_));
  }
  for (PoolId p : pools_.ids()) {
    const std::array<double, 4> kept = measures_.pool_levels(p), fresh = pool_levels(p);
    for (std::size_t k = 0; k < kept.size(); ++k) levels = levels && same(kept[k], fresh[k]);
  }
  if (!levels) kept_differs("the levels");
  error_ = error;
}

}  // namespace interp
