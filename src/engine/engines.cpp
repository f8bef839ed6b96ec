/*
 * Keeps each engine's jobs in admission order, along with what saves sorting and scanning them
 * again. A job that enters is only noted for the kept order; the caller later collects the noted
 * jobs with `take_came`, reads their keys and hands both to `place`. Batches pass between plan and
 * engine by swapping, with a number that tells one iteration from the next.
 */
#include "engine/engines.h"

#include <algorithm>

#include "base/format.h"
#include "base/panic.h"

namespace interp {

namespace {

// Two jobs' keys, first to last: negative, zero or positive.
int compare_keys(const int64_t* a, const int64_t* b, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k)
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  return 0;
}

}  // namespace

Engines::Engines(const Plan& plan)
    : plan_(&plan),
      engines_(plan.engines.size()),
      kept_(plan.engines.size()),
      may_start_(plan.engines.size()),
      admitters_(plan.program.pools.size()) {
  // All engines start out marked, as the set may hold too many but never too few. The same loop
  // inverts the engines' lists of admitting pools, so that `pool_queued` finds its engines
  // directly.
  for (EngineId e : plan.engines.ids()) {
    may_start_.set(e);
    for (PoolId pool : plan.engines[e].admitting) admitters_[pool].push_back(e);
  }
}

void Engines::enter(StageId stage, JobSlot slot, JobHandle handle, uint64_t admission) {
  if (places_.size() <= slot.value()) places_.resize(slot.value() + 1);
  // A slot used again gets a fresh place here. The arrival number breaks ties between equal
  // admissions.
  places_[slot] = Place{admission, arrivals_++};
  std::vector<JobSlot>& jobs = engines_[of(stage)].jobs;
  auto later = [&](uint64_t mine, JobSlot s) { return mine < places_[s].admission; };
  // The upper bound goes past equal admissions: among 3, 5, 5, 8 a new 5 lands at index 3, behind
  // both others.
  jobs.insert(std::upper_bound(jobs.begin(), jobs.end(), admission, later), slot);
  may_start_.set(of(stage));
  // A kept order places it when it is next asked for: its keys are read
  // then, as a sort would read them.
  KeptOrder& k = kept_[of(stage)];
  if (!k.built) return;
  // Jobs that came and went unasked for would pile up: past the list's
  // length, the order is made again from the list.
  if (k.came.size() >= jobs.size()) {
    k.built = false;
    return;
  }
  k.came.push_back(handle);
}

void Engines::leave(StageId stage, JobSlot slot) {
  std::vector<JobSlot>& jobs = engines_[of(stage)].jobs;
  // The job must be in this engine's list, since the result of the search is erased unchecked.
  jobs.erase(std::find(jobs.begin(), jobs.end(), slot));
  KeptOrder& k = kept_[of(stage)];
  if (!k.built) return;
  // Only placed jobs are in the order; one still to be placed is passed
  // over by its stale handle.
  const auto at = std::find(k.slots.begin(), k.slots.end(), slot);
  if (at == k.slots.end()) return;
  const std::ptrdiff_t i = at - k.slots.begin();
  k.slots.erase(at);
  // Keys lie flat, `count` to a slot, and must shrink with the slots or later slots would read
  // their neighbours' keys. With 3 keys each, slot 2 takes away entries 6 to 8.
  const auto keys = k.keys.begin() + i * static_cast<std::ptrdiff_t>(k.count);
  k.keys.erase(keys, keys + k.count);
}

void Engines::lend_last(StageId stage, Batch& plan) {
  Engine& e = engines_[of(stage)];
  if (e.iterating) base::unreachable("a running iteration lent to a plan");
  e.running.swap(plan);
}

uint64_t Engines::commit(StageId stage, Batch& plan) {
  Engine& e = engines_[of(stage)];
  ++e.iterations;
  e.running.swap(plan);
  e.iterating = true;
  return e.iterations;
}

bool Engines::end(StageId stage, uint64_t number) {
  Engine& e = engines_[of(stage)];
  // An end that carries an older number is ignored: if iteration 5 replaced 4, the end of 4
  // returns false and 5 runs on.
  if (!e.iterating || e.iterations != number) return false;
  e.iterating = false;
  return true;
}

void Engines::withdraw(StageId stage, JobHandle job) {
  engines_[of(stage)].running.withdraw(job);
}

void Engines::build(StageId stage, uint32_t first, uint32_t count, std::span<const JobSlot> slots,
                    std::span<const int64_t> keys, bool built) {
  KeptOrder& k = kept_[of(stage)];
  k.first = first;
  k.count = count;
  // Jobs noted so far are forgotten, as the order handed in is made from the list and placing them
  // again would double them.
  k.came.clear();
  k.built = built;
  k.slots.assign(slots.begin(), slots.end());
  k.keys.assign(keys.begin(), keys.end());
}

void Engines::take_came(StageId stage, const Jobs& jobs, std::vector<JobSlot>& placing) {
  KeptOrder& k = kept_[of(stage)];
  placing.clear();
  for (const JobHandle job : k.came)
    if (const JobSlot slot = jobs.find(job, stage); !slot.is_none()) placing.push_back(slot);
  k.came.clear();
  std::sort(placing.begin(), placing.end(),
            [&](JobSlot a, JobSlot b) { return before_in_list(a, b); });
}

void Engines::place_in(KeptOrder& k, std::span<const JobSlot> placing,
                       std::span<const int64_t> keys) const {
  // Each goes after the jobs before it by keys, then by place in the list:
  // where the sort of the whole list puts it.
  const uint32_t count = k.count;
  for (std::size_t i = 0; i < placing.size(); ++i) {
    const JobSlot slot = placing[i];
    const int64_t* own = keys.data() + i * count;
    std::size_t lo = 0, hi = k.slots.size();
    // Finds the first slot that does not stand before the new job. With keys 1, 4, 4, 9, a new 4
    // goes between, before or after the two 4s by its place in the list. Jobs placed earlier in
    // this call are already in the order, so they are compared as well.
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      const int c = compare_keys(k.keys.data() + mid * count, own, count);
      if (c < 0 || (c == 0 && before_in_list(k.slots[mid], slot)))
        lo = mid + 1;
      else
        hi = mid;
    }
    k.slots.insert(k.slots.begin() + static_cast<std::ptrdiff_t>(lo), slot);
    k.keys.insert(k.keys.begin() + static_cast<std::ptrdiff_t>(lo * count), own, own + count);
  }
}

const std::vector<JobSlot>& Engines::keep_order(const OrderOf& of,
                                                std::span<const uint32_t> positions) {
  const std::vector<JobSlot>& list = jobs(of.stage);
  // The storage is reused by each call, so a reference returned earlier shows the new order
  // afterwards.
  order_.resize(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) order_[i] = list[positions[i]];
  order_of_ = of;
  return order_;
}

std::optional<std::string> Engines::check(const Jobs& jobs,
                                          const std::function<bool(StageId)>& waiting) const {
  for (EngineId e : engines_.ids()) {
    const StageId stage = plan_->engines[e].stage;
    const Engine& engine = engines_[e];
    const ir::CStage& decl = plan_->program.stages[stage.value()];
    const std::string name = decl.index ? base::fmt("`{}[{}]`", decl.name, *decl.index)
                                        : base::fmt("`{}`", decl.name);
    // Only a missing mark is an error; a marked engine without work is allowed.
    if (!engine.iterating && (!engine.jobs.empty() || waiting(stage)) && !may_start_.has(e))
      return base::fmt("the engines that may start (engine {})", name);
    for (std::size_t i = 0; i < engine.jobs.size(); ++i) {
      const JobSlot slot = engine.jobs[i];
      // The comparison is strict, so a slot listed twice in a row fails too: no job stands before
      // itself.
      if (jobs.find(jobs.handle(slot), stage).is_none() ||
          (i > 0 && !before_in_list(engine.jobs[i - 1], slot)))
        return base::fmt("the job list of engine {}", name);
    }
    // The last iteration's entries stay listed after it ends, unread.
    if (engine.iterating) {
      for (const PlanEntry& p : engine.running) {
        const JobSlot slot = jobs.find(p.job, stage);
        if (slot.is_none() || jobs[slot].owner != p.owner)
          return base::fmt("the running iteration of engine {}", name);
      }
      if (!same_sums(engine.running.sums(), engine.running.summed()))
        return base::fmt("the sums of the running iteration of engine {}", name);
    }
  }
  return std::nullopt;
}

const CtxValues& Engines::keep_totals(StageId stage, uint64_t stamp, const CtxValues& totals) {
  // One engine's totals are kept at a time, so this replaces those of any other engine, also
  // behind pointers `kept_totals` gave out.
  totals_ = totals;
  totals_stage_ = stage;
  totals_stamp_ = stamp;
  return totals_;
}

}  // namespace interp
