// Preemption: a growth that does not fit takes units back from live holds
// or leases under the pool's `preempt` clause. `preempt by` takes a
// victim's hold away and queues its demand again (at the front unless
// `requeue tail`); `preempt leases by` ends leases, or with `suspend by`
// suspends them until a pool tick of `every` resumes those that fit.
#include <algorithm>
#include <cmath>

#include "base/panic.h"
#include "engine/kv.h"
#include "engine/slack.h"
#include "engine/keys.h"

namespace interp {

namespace {


constexpr std::size_t at(ir::CtxVar v) { return static_cast<std::size_t>(v); }

}  // namespace

Kv::Room Kv::preempt_for(Row row, PoolId pool) {
  const PoolPlan& pp = plan().pools[pool];
  switch (pp.preempts) {
    case PoolPlan::Preempts::None:
      return Room::None;
    case PoolPlan::Preempts::By: {
      victim_candidates(pool);
      const std::optional<Row> v =
          victim(pool, pp.preempt_first, pp.preempt_count, candidates_);
      // A key that failed stops the run; the growth waits until it does.
      if (!v || k_.failed()) return Room::None;
      preempt(*v, pool);
      return *v == row ? Room::Preempted : Room::Other;
    }
    case PoolPlan::Preempts::Leases: {
      lessees(pool);
      const std::optional<Row> v =
          victim(pool, pp.preempt_first, pp.preempt_count, candidates_);
      if (!v || k_.failed()) return Room::None;
      revoke(*v, pool);
      return *v == row ? Room::Revoked : Room::Other;
    }
  }
  return Room::None;
}

void Kv::victim_candidates(PoolId pool) {
  const bool engines = plan().pools[pool].engine_memory;
  const uint64_t mark = ++seen_mark_;
  if (seen_.size() < sessions_.size()) seen_.resize(sessions_.size(), 0);
  candidates_.clear();
  for (Row row : pools_.holders(pool)) {
    if (seen_[row] == mark) continue;
    const Status& st = sessions_[row].status;
    // Where an engine computes in the pool, its running requests are the
    // victims; elsewhere whoever holds the pool in a hold.
    const bool candidate =
        engines ? st.kind == StatusKind::InStage && k_.stages().kind(st.stage) == Kind::Step &&
                      plan().engine(st.stage).memory == pool
                : hold_position(row, pool).has_value();
    if (!candidate) continue;
    seen_[row] = mark;
    candidates_.push_back(row);
  }
  if (engines) by_admission(candidates_);
}

void Kv::by_admission(std::vector<Row>& rows) {
  // Equal sequence numbers keep their order.
  ranked_.clear();
  for (uint32_t i = 0; i < rows.size(); ++i) ranked_.emplace_back(sessions_[rows[i]].admission_seq, i);
  std::sort(ranked_.begin(), ranked_.end());
  sorted_.clear();
  for (const auto& r : ranked_) sorted_.push_back(rows[r.second]);
  rows.swap(sorted_);
}

void Kv::lessees(PoolId pool) {
  const uint64_t mark = ++seen_mark_;
  if (seen_.size() < sessions_.size()) seen_.resize(sessions_.size(), 0);
  candidates_.clear();
  for (Row row : pools_.holders(pool)) {
    if (seen_[row] == mark) continue;
    seen_[row] = mark;
    if (hold_position(row, pool)) continue;
    const Stack<Lease>& leases = sessions_[row].leases;
    if (std::any_of(leases.begin(), leases.end(),
                    [&](const Lease& l) { return l.pool == pool && !l.suspended; }))
      candidates_.push_back(row);
  }
}

std::optional<Row> Kv::victim(PoolId pool, uint32_t first, uint32_t count,
                                  std::span<const Row> candidates) {
  std::optional<Row> best;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Row row = candidates[i];
    const Session& s = sessions_[row];
    CtxValues values{};
    if (s.status.kind == StatusKind::InStage)
      if (const JobSlot slot = jobs_.find(s.status.job, s.status.stage); !slot.is_none())
        values[at(ir::CtxVar::Decoding)] = jobs_[slot].mode == ir::RunMode::Decode ? 1 : 0;
    values[at(ir::CtxVar::Admission)] = static_cast<double>(i);
    // What it computed in the pool: its innermost hold's, else its last
    // lease's.
    double position = 0;
    if (const std::optional<AllocPos> h = hold_position(row, pool)) {
      position = s.holds[h->hold].held[h->held].computed;
    } else {
      for (const Lease& l : s.leases)
        if (l.pool == pool) position = l.computed;
    }
    values[at(ir::CtxVar::Position)] = position;
    const Ctx ctx{row, nullptr, &values};
    victim_keys_.clear();
    for (uint32_t k = 0; k < count; ++k)
      victim_keys_.push_back(k_.eval(plan().lists[first + k], ctx, Mode::Server));
    // Among equal keys the last candidate wins.
    if (!best || !keys_before(best_victim_keys_, victim_keys_)) {
      best = row;
      victim_keys_.swap(best_victim_keys_);
    }
  }
  return best;
}

void Kv::tally_preemption(PoolId pool) {
  pools_.count_preemption(pool);
  ++preemptions_;
}

void Kv::preempt(Row row, PoolId pool) {
  const std::optional<AllocPos> at = hold_position(row, pool);
  if (!at) base::unreachable("victim holds the pool");
  const bool front = !plan().pools[pool].tail;
  Session& s = sessions_[row];
  const double e = s.holds[at->hold].held[at->held].computed;
  // Preempted again without having computed anything since: stuck, which
  // counts once per session.
  auto mark = std::find_if(s.preempted_at.begin(), s.preempted_at.end(),
                           [&](const auto& m) { return m.first == pool; });
  if (mark != s.preempted_at.end()) {
    if (e <= mark->second + kSlack && !s.stuck) {
      s.stuck = true;
      pools_.count_stuck(pool);
    }
    mark->second = e;
  } else {
    s.preempted_at.emplace_back(pool, e);
  }
  if (s.last_token.credited) s.last_token.preempted = true;
  s.attrs[program().slot_computed] = e;
  detach(row);

  if (sessions_[row].holds[at->hold].request) {
    if (std::optional<OpenRequest>& q = sessions_[row].request) {
      q->known = std::max(q->known, e + 1);
      q->produced = q->known - q->input;
      q->requeued = true;
    }
    end_parts(row);
    const std::optional<std::size_t> h = request_hold(row);
    if (!h) base::unreachable("the request's hold");
    const Hold& hold = sessions_[row].holds.take(*h);
    for (const Held& held : hold.held)
      release_units(row, held.pool, hold.cache, hold.chain, held.locked, held.nodes,
                    held.allocated, held.computed);
    tally_preemption(pool);
    request_ask(row, front);
    return;
  }

  // A `hold` statement's hold starts over: it and every hold inside it are
  // given back, the frames down to its body's go, and its statement's
  // demand waits again.
  for (bool last = false; !last;) {
    Stack<Hold>& holds = sessions_[row].holds;
    last = holds.size() == at->hold + 1;
    const Hold& hold = holds.pop();
    for (const Held& held : hold.held)
      release_units(row, held.pool, hold.cache, hold.chain, held.locked, held.nodes,
                    held.allocated, held.computed);
    // A request's holds have no frame of their own.
    if (hold.request || hold.extension) continue;
    std::vector<Frame>& frames = sessions_[row].frames;
    while (!frames.empty()) {
      const Frame f = frames.back();
      frames.pop_back();
      if (f.kind == FrameKind::Hold && f.block == hold.body) break;
    }
  }
  Session& after = sessions_[row];
  // A request opened inside the hold is gone with its frames.
  if (after.request && after.frames.size() < after.request->depth) after.request.reset();
  if (after.frames.empty()) base::unreachable("hold has a parent frame");
  const Frame& parent = after.frames.back();
  const Stmt* stmt = parent.position > 0 ? &plan().stmt(parent.block, parent.position - 1) : nullptr;
  if (!stmt || stmt->kind != StmtKind::Hold) base::unreachable("preempted frame is not a hold");
  hold_demand(row, plan().holds[stmt->at]);
  tally_preemption(pool);
  enqueue_hold(row, demand_, front);
}

void Kv::revoke(Row row, PoolId pool) {
  Stack<Lease>& leases = sessions_[row].leases;
  std::optional<std::size_t> i;
  for (std::size_t k = 0; !i && k < leases.size(); ++k)
    if (leases[k].pool == pool && !leases[k].suspended) i = k;
  if (!i) base::unreachable("victim leases the pool");
  pools_.count_preemption(pool);
  const PoolPlan& pp = plan().pools[pool];
  if (!pp.suspends) {
    end_lease(row, *i);
    return;
  }
  // Suspended, the lease gives back its units and keeps its record: it
  // takes back what it had, less what it had reused, when it resumes.
  Lease& lease = leases[*i];
  const cache::Unlocked unlocked =
      pools_.give_back(pool, lease.nodes, sessions_[row].serial, lease.allocated, lease.locked);
  pools_.add_cached(pool, unlocked.freed);
  lease.allocated -= lease.locked;
  lease.locked = 0;
  lease.nodes.clear();
  lease.suspended = true;
  pools_.remove_holder(pool, row);
  k_.touch();
  schedule_tick(pool);
}

bool Kv::grow_past_cap(Row row, PoolId pool, const AllocPos& at, double units) {
  add_alloc(row, pool, at, units);
  schedule_tick(pool);
  return true;
}

void Kv::schedule_tick(PoolId pool) {
  const auto* leases = std::get_if<ir::Preempt::Leases>(&pool_decl(pool).preempt);
  if (!leases || !leases->every || pools_.pool_tick_pending(pool)) return;
  const double e = *leases->every;
  double k = std::floor(k_.now() / e) + 1;
  if (e * k <= k_.now()) k += 1;
  pools_.pool_tick_scheduled(pool, static_cast<uint64_t>(k));
  events_.push(e * k, PoolTick{pool});
}

void Kv::pool_tick(PoolId pool) {
  const auto* leases = std::get_if<ir::Preempt::Leases>(&pool_decl(pool).preempt);
  if (!leases || !leases->every) base::unreachable("a pool tick without lease preemption");
  const uint64_t k = pools_.take_pool_tick(pool);
  const PoolPlan& pp = plan().pools[pool];

  if (pp.suspends) {
    // The suspended leases come back in the order of the suspension keys,
    // chosen one at a time; each that fits takes its units again.
    candidates_.clear();
    for (Row row : sessions_.ids()) {
      const Session& s = sessions_[row];
      if (s.status.kind == StatusKind::Ended || hold_position(row, pool)) continue;
      bool suspended = false, active = false;
      for (const Lease& l : s.leases)
        if (l.pool == pool) (l.suspended ? suspended : active) = true;
      if (suspended && !active) candidates_.push_back(row);
    }
    by_admission(candidates_);
    resuming_.assign(candidates_.begin(), candidates_.end());
    resume_order_.clear();
    while (!resuming_.empty()) {
      const std::optional<Row> next =
          victim(pool, pp.suspend_first, pp.suspend_count, resuming_);
      if (k_.failed()) return;
      resume_order_.push_back(*next);
      resuming_.erase(std::find(resuming_.begin(), resuming_.end(), *next));
    }
    for (Row row : resume_order_) {
      Stack<Lease>& ls = sessions_[row].leases;
      Lease* lease = nullptr;
      for (Lease& l : ls)
        if (!lease && l.pool == pool && l.suspended) lease = &l;
      const double units = lease->allocated;
      if (!(pools_.used(pool) + units <= pools_.cap(pool) + kSlack)) continue;
      evict_for(pool, units);
      pools_.allocate(pool, units);
      pools_.add_holder(pool, row);
      lease->suspended = false;
      k_.touch();
    }
  }

  while (pools_.used(pool) > pools_.cap(pool) + kSlack) {
    lessees(pool);
    const std::optional<Row> v = victim(pool, pp.preempt_first, pp.preempt_count, candidates_);
    if (!v || k_.failed()) break;
    revoke(*v, pool);
  }
  evict_for(pool, 0);

  if (!pools_.pool_tick_pending(pool)) {
    const bool leased = std::any_of(sessions_.begin(), sessions_.end(), [&](const Session& s) {
      return s.status.kind != StatusKind::Ended &&
             std::any_of(s.leases.begin(), s.leases.end(),
                         [&](const Lease& l) { return l.pool == pool; });
    });
    if (leased) {
      pools_.pool_tick_scheduled(pool, k + 1);
      events_.push(*leases->every * static_cast<double>(k + 1), PoolTick{pool});
    }
  }
  retry_pools();
}

void Kv::forget_preemption(Row row, PoolId pool) {
  std::vector<std::pair<PoolId, double>>& marks = sessions_[row].preempted_at;
  std::erase_if(marks, [&](const auto& m) { return m.first == pool; });
}

}  // namespace interp
