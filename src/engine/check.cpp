// The checking build's recomputations. What the run keeps to save work (the
// pools' reserves, counts and indexes, the engines' orders and totals, the
// stages' queues, schedules and flows, the sets of engines and pools that
// may have work, the levels' marks, a kept admission attempt) must always
// equal what it summarises. With RAZAVA_CHECK_KEPT the loop recomputes,
// after every event, every kept value that lives across events, and the
// values kept against the state stamp are recomputed where they are taken;
// the first that differs stops the run with an internal error naming it
// and the event. Each subsystem checks its own (kv_check.cpp,
// iterations_check.cpp); the kernel's are here.

#include "base/format.h"
#include "base/num.h"
#include "base/panic.h"
#include "engine/interp.h"

namespace interp {

std::string Kernel::event_name(EventKind kind, double t) {
  static constexpr const char* kNames[] = {"Arrival",      "ServiceEnd",  "LatencyEnd",
                                           "IterationEnd", "LeaseExpiry", "PoolTick",
                                           "QueueTick",    "WarmupEnd"};
  return base::fmt("the event {} at t = {}", kNames[static_cast<std::size_t>(kind)], t);
}

void Kernel::kept_differs(std::string_view what) const {
  base::unreachable(base::fmt("kept value {} differs from its recomputation at {}", what,
                              taken_ ? event_name(*taken_, now_) : "the run's start"));
}

void Kernel::check() const {
  // The hold a growing job keeps.
  for (StageId stage : stages_.ids())
    jobs_.each(stage, [&](JobSlot slot) {
      const Job& j = jobs_[slot];
      if (j.grow_pool.is_none() || j.owner == Row::none()) {
        if (j.held)
          kept_differs(base::fmt("the held a job of stage `{}` grows", stage_decl(stage).name));
        return;
      }
      const Stack<Hold>& holds = sessions_[j.owner].holds;
      if (j.grow_hold >= holds.size() || j.grow_held >= holds[j.grow_hold].held.size() ||
          holds[j.grow_hold].held[j.grow_held].pool != j.grow_pool ||
          &holds[j.grow_hold].held[j.grow_held] != j.held ||
          (j.marked && !holds[j.grow_hold].computed_only) ||
          j.held_alone != (holds.size() == 1 && holds[0].held.size() == 1))
        kept_differs(base::fmt("the hold a job of stage `{}` grows", stage_decl(stage).name));
      if (j.owner_waits != (sessions_[j.owner].status.kind == StatusKind::Growing))
        kept_differs(base::fmt("whether the owner of a job of stage `{}` waits to grow",
                               stage_decl(stage).name));
    });
  // Each stage's counts of its jobs, its kind's queueing and its flows.
  auto stage_name = [&](StageId s) { return base::fmt("`{}`", stage_decl(s).name); };
  if (const std::optional<std::string> jobs = jobs_.check(stage_name)) kept_differs(*jobs);
  if (const std::optional<std::string> stages = stages_.check(jobs_, stage_name))
    kept_differs(*stages);

  // The levels, as the state they follow has them.
  if (jobs_.marked()) kept_differs("the marked stages' levels");
  bool levels = base::same_bits(measures_.live_level(), static_cast<double>(sessions_.live_count()));
  for (StageId s : stages_.ids()) {
    const std::array<double, 2> kept = measures_.stage_levels(s);
    levels = levels && base::same_bits(kept[0], static_cast<double>(jobs_.count(s))) &&
             base::same_bits(kept[1], stages_.busy_level(s, jobs_));
  }
  const Pools& pools = kv_->pools();
  for (PoolId p : pools.ids()) {
    const std::array<double, 4> kept = measures_.pool_levels(p), fresh = pools.levels(p);
    for (std::size_t k = 0; k < kept.size(); ++k) levels = levels && base::same_bits(kept[k], fresh[k]);
  }
  if (!levels) kept_differs("the levels");
}

void Interp::check_kept() {
  const std::optional<std::string> error = error_;
  if (const std::optional<std::string> rows = sessions_.check()) kept_differs(*rows);
  if (!server_streams_.hold()) kept_differs("the server streams made ahead");
  if (!poisson_rng_.holds()) kept_differs("the arrival stream's blocks made ahead");
  kv_own_.check();
  iters_own_.check();
  Kernel::check();
  error_ = error;
}

}  // namespace interp
