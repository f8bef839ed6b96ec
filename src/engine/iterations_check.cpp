// The checking build's recomputations of what the engines' iterations keep:
// each engine's job list, running iteration and the engines that may start
// (`Engines::check`), each kept order by fixed keys (placed and compared
// with a fresh stable sort), and, where they are taken, an engine's order
// and totals kept against the state stamp and the live jobs of a plan.
#include <algorithm>

#include "base/format.h"
#include "engine/iterations.h"
#include "engine/kv.h"

namespace interp {

std::string Iterations::engine_shown(StageId stage) const {
  const ir::CStage& s = k_.stage_decl(stage);
  return s.index ? base::fmt("`{}[{}]`", s.name, *s.index) : base::fmt("`{}`", s.name);
}

const std::vector<JobSlot>& Iterations::sorted_afresh(StageId stage, uint32_t first,
                                                      uint32_t count, CtxValues values) {
  sort_by_keys(stage, first, count, values);
  const std::vector<JobSlot>& resident = engines_.jobs(stage);
  afresh_.resize(resident.size());
  for (std::size_t i = 0; i < resident.size(); ++i) afresh_[i] = resident[positions_[i]];
  return afresh_;
}

void Iterations::check_totals(StageId stage, const CtxValues& kept) const {
  const CtxValues fresh = engine_totals(stage);
  for (std::size_t i = 0; i < fresh.size(); ++i)
    if (!same_bits(fresh[i], kept[i]))
      k_.kept_differs(base::fmt("the totals of engine {}", engine_shown(stage)));
}

void Iterations::check_order(StageId stage, uint32_t first, uint32_t count, bool per_job) {
  std::optional<std::string> error = k_.error_now();
  const std::vector<JobSlot>& fresh =
      sorted_afresh(stage, first, count, per_job ? CtxValues{} : engine_totals(stage));
  k_.restore_error(std::move(error));
  if (fresh != engines_.order())
    k_.kept_differs(base::fmt("the order of engine {}", engine_shown(stage)));
}

void Iterations::check_plan_live() const {
  const Planning& it = planning_;
  const EnginePlan& e = plan().engine(it.stage);
  if (e.kv_pool != (e.batch_reads_kv ? e.memory : PoolId::none()))
    k_.kept_differs(base::fmt("the pool where engine {} reads its batch's KV",
                              engine_shown(it.stage)));
  for (const PlanEntry& p : it.plan) {
    const JobSlot slot = jobs_.find(p.job, it.stage);
    if (slot.is_none() || jobs_[slot].owner != p.owner ||
        !same_bits(batch_kv(e, p.owner, sessions_), p.kv) ||
        jobs_[slot].held != p.held)
      k_.kept_differs(base::fmt("the planned jobs of engine {}", engine_shown(it.stage)));
  }
  if (!same_sums(it.plan.sums(), it.plan.summed()))
    k_.kept_differs(base::fmt("the sums of the planned batch of engine {}", engine_shown(it.stage)));
}

void Iterations::check() {
  if (const std::optional<std::string> engines =
          engines_.check(jobs_, [&](StageId stage) { return has_waiting(stage); }))
    k_.kept_differs(*engines);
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
      k_.kept_differs(base::fmt("the kept order of engine {}", engine_shown(stage)));
  }
}

}  // namespace interp
