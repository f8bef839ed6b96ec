// Engine scheduler bodies: the statements that plan an iteration in place of
// the engine's serve policy (serve jobs in an order, admit waiting requests,
// branch, set registers), the ordering of an engine's jobs by keys, which
// the serve policy uses too, and the values and tests a body reads.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>

#include "base/format.h"
#include "base/num.h"
#include "engine/iterations.h"
#include "engine/kv.h"

namespace interp {

namespace {

constexpr std::size_t at(ir::CtxVar v) { return static_cast<std::size_t>(v); }

// Two jobs' keys, first to last: negative, zero or positive.
int compare_keys(const int64_t* a, const int64_t* b, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k)
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  return 0;
}

}  // namespace

const std::vector<JobSlot>& Iterations::order_by(StageId stage, uint32_t first, uint32_t count) {
  if (count == 0) return engines_.jobs(stage);
  if (plan().fixed(first, count)) return kept_order(stage, first, count);
  // The keys read nothing that planning changes unless the state moves
  // (they may not draw), so an order holds until it does; per-job keys
  // hold across the pieces given, too.
  if (const Engines::OrderOf& kept = engines_.order_of();
      kept.stage == stage && kept.first == first && kept.count == count &&
      kept.stamp == order_stamp(kept.per_job)) {
#ifdef RAZAVA_CHECK_KEPT
    check_order(stage, first, count, kept.per_job);
#endif
    return engines_.order();
  }
  const bool per_job = plan().per_job(first, count);
  const uint64_t stamp = order_stamp(per_job);
  // Per-job keys read none of the totals.
  sort_by_keys(stage, first, count, per_job ? CtxValues{} : resident_totals(stage));
  return engines_.keep_order(Engines::OrderOf{stage, first, count, stamp, per_job}, positions_);
}

void Iterations::read_keys(std::span<const JobSlot> slots, uint32_t first, uint32_t count,
                       CtxValues values) {
  order_keys_.resize(slots.size() * count);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    job_values(slots[i], values);
    const Ctx ctx{jobs_[slots[i]].owner, nullptr, &values};
    for (uint32_t k = 0; k < count; ++k)
      order_keys_[i * count + k] =
          base::total_order_key(k_.eval(plan().lists[first + k], ctx, Mode::Server));
  }
}

void Iterations::sort_by_keys(StageId stage, uint32_t first, uint32_t count, CtxValues values) {
  const std::vector<JobSlot>& resident = engines_.jobs(stage);
  const std::size_t n = resident.size();
  read_keys(resident, first, count, values);
  // Stable: a tie keeps the job list's order (std::stable_sort would take a
  // buffer at every call).
  positions_.resize(n);
  std::iota(positions_.begin(), positions_.end(), 0u);
  const int64_t* keys = order_keys_.data();
  if (count == 1) {
    std::sort(positions_.begin(), positions_.end(), [&](uint32_t a, uint32_t b) {
      return keys[a] != keys[b] ? keys[a] < keys[b] : a < b;
    });
  } else {
    std::sort(positions_.begin(), positions_.end(), [&](uint32_t a, uint32_t b) {
      const int c = compare_keys(keys + std::size_t{a} * count, keys + std::size_t{b} * count, count);
      return c != 0 ? c < 0 : a < b;
    });
  }
}

const std::vector<JobSlot>& Iterations::kept_order(StageId stage, uint32_t first, uint32_t count) {
  const Engines::KeptOrder& k = engines_.kept(stage);
  if (!k.built || k.first != first || k.count != count) {
    // Made from the whole list, as order_by sorts it.
    sort_by_keys(stage, first, count, CtxValues{});
    const std::vector<JobSlot>& resident = engines_.jobs(stage);
    placing_.resize(resident.size());
    sorted_keys_.resize(resident.size() * count);
    for (std::size_t i = 0; i < resident.size(); ++i) {
      placing_[i] = resident[positions_[i]];
      const std::size_t from = positions_[i] * std::size_t{count};
      std::copy_n(order_keys_.begin() + static_cast<std::ptrdiff_t>(from), count,
                  sorted_keys_.begin() + static_cast<std::ptrdiff_t>(i * count));
    }
    engines_.build(stage, first, count, placing_, sorted_keys_, !k_.failed());
    return k.slots;
  }
  place_came(stage);
  return k.slots;
}

void Iterations::place_came(StageId stage) {
  const Engines::KeptOrder& k = engines_.kept(stage);
  if (k.came.empty()) return;
  // The jobs that came and are still here, with their keys; a job's keys
  // stay while it is in the engine, so those placed before keep theirs.
  engines_.take_came(stage, jobs_, placing_);
  read_keys(placing_, k.first, k.count, CtxValues{});
  if (k_.failed()) {
    engines_.give_up(stage);
    return;
  }
  engines_.place(stage, placing_, order_keys_);
}

double Iterations::plan_value(ExprId e) {
  const Planning& it = planning_;
  CtxValues v = resident_totals(it.stage);
  v[at(ir::CtxVar::Ntok)] = it.plan.sums().tokens;
  v[at(ir::CtxVar::Npre)] = it.plan.sums().prefilled;
  v[at(ir::CtxVar::Admitted)] = static_cast<double>(it.admitted);
  v[at(ir::CtxVar::Preempted)] = static_cast<double>(preemptions());
  return k_.eval(e, Ctx{Row::none(), nullptr, &v}, Mode::Server);
}

bool Iterations::guard(ExprId e, std::string_view label) {
  const double v = plan_value(e);
  if (v != 0 && v != 1)
    k_.fail(base::fmt("engine `{}`: {} read {}; a test is 1 or 0",
                   k_.stage_decl(planning_.stage).name, label, v));
  return v == 1;
}

bool Iterations::serves(StageId stage, JobSlot slot, ExprId only) {
  CtxValues values = resident_totals(stage);
  job_values(slot, values);
  return k_.eval(only, Ctx{jobs_[slot].owner, nullptr, &values}, Mode::Server) != 0;
}

void Iterations::run_body(IterBlockId block) {
  const Plan& pl = plan();
  const Block& b = pl.iter_blocks[block];
  for (uint32_t i = 0; i < b.size; ++i) {
    if (k_.failed()) return;
    const IterStmt& s = pl.iter_stmts[b.first + i];
    switch (s.kind) {
      case IterKind::Set: {
        const double v = plan_value(s.expr);
        if (!std::isfinite(v))
          k_.fail(base::fmt("engine `{}`: `set {}` read {}; a register holds a finite number",
                         k_.stage_decl(planning_.stage).name, program().registers[s.reg].name,
                         v));
        k_.registers()[s.reg] = v;
        k_.touch();
        break;
      }
      case IterKind::Branch:
        run_body(guard(s.expr, "an `if` in a `scheduler`") ? s.then_block : s.else_block);
        break;
      case IterKind::Serve:
        body_serve(s);
        break;
      case IterKind::Admit:
        body_admit(s);
        break;
    }
  }
}

void Iterations::body_serve(const IterStmt& s) {
  Planning& it = planning_;
  const EnginePlan& e = plan().engine(it.stage);
  const uint32_t first = s.own_keys ? e.keys_first : s.keys_first;
  const uint32_t count = s.own_keys ? e.keys_count : s.keys_count;
  // The jobs this statement's `only` refused; a later statement may serve them.
  const uint64_t skip = ++marks_;
  const bool per_job = plan().per_job(first, count);
  Scan scan;
  while (it.left > 0) {
    const std::vector<JobSlot>& order = order_by(it.stage, first, count);
    if (k_.failed()) return;
    const JobSlot next = next_open(order, scan, skip, order_stamp(per_job), jobs_);
    if (next.is_none()) return;
    if (!s.expr.is_none() && !serves(it.stage, next, s.expr)) {
      if (k_.failed()) return;
      jobs_[next].skipped = skip;
      continue;
    }
    jobs_[next].given = it.mark;
    const Given g = give(next);
    if (g == Given::Granule) it.stop_admitting = true;
    if (g == Given::Stop) return;
  }
}

void Iterations::body_admit(const IterStmt& s) {
  Planning& it = planning_;
  if (!(it.left > 0) || it.stop_admitting) return;
  const EnginePlan& e = plan().engine(it.stage);
  do {
    if (!s.gate.is_none() && !guard(s.gate, "`admit waiting while (…)`")) return;
    // Jobs made from here on are the admission's.
    const uint64_t before = k_.stages().ids_taken();
    if (!kv_.admit_bound(it.stage, it.left)) return;
    k_.touch();
    ++it.admitted;
    const std::vector<JobSlot>& order = order_by(it.stage, e.keys_first, e.keys_count);
    if (k_.failed()) return;
    fresh_.clear();
    for (JobSlot slot : order)
      if (jobs_[slot].id >= before && jobs_[slot].given != it.mark)
        fresh_.push_back(jobs_.handle(slot));
    for (JobHandle job : fresh_) {
      if (!(it.left > 0)) return;
      // Growth for an earlier one may have taken it out.
      const JobSlot slot = jobs_.find(job, it.stage);
      if (slot.is_none()) continue;
      if (!s.expr.is_none() && !serves(it.stage, slot, s.expr)) {
        if (k_.failed()) return;
        continue;
      }
      jobs_[slot].given = it.mark;
      const Given g = give(slot);
      if (g == Given::Granule) {
        it.stop_admitting = true;
        return;
      }
      if (g == Given::Stop) return;
    }
  } while (it.left > 0 && !it.stop_admitting);
}

}  // namespace interp
