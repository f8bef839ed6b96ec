// What happens to admitted units: a hold or a lease grows (a `grow`
// statement, or an engine that computes tokens into a growing pool), and a
// growth that does not fit waits among the pool's growers; a hold ends and
// gives its units back, freeing them, caching them in the pool's prefix
// cache, or leaving them as a lease that outlives the hold; a lease ends at
// its release or its expiry. Also how a session is taken out of whatever it
// waits in, and what an ending session or leg gives back.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/panic.h"
#include "engine/kv.h"
#include "engine/slack.h"

namespace interp {

std::optional<Kv::AllocPos> Kv::position(Row row, PoolId pool) const {
  if (auto at = hold_position(row, pool)) return at;
  const Stack<Lease>& leases = sessions_[row].leases;
  for (std::size_t i = 0; i < leases.size(); ++i)
    if (leases[i].pool == pool && !leases[i].suspended) return AllocPos{true, i, 0};
  return std::nullopt;
}

double& Kv::alloc_at(Row row, const AllocPos& at) {
  Session& s = sessions_[row];
  return at.lease ? s.leases[at.hold].allocated : s.holds[at.hold].held[at.held].allocated;
}

void Kv::add_alloc(Row row, PoolId pool, const AllocPos& at, double units) {
  evict_for(pool, units);
  pools_.allocate(pool, units);
  if (at.lease) {
    alloc_at(row, at) += units;
  } else {
    Held& held = sessions_[row].holds[at.hold].held[at.held];
    const double before = unheld_reserve(held);
    held.allocated += units;
    pools_.reserve_moved(pool, before, unheld_reserve(held));
  }
  k_.touch();
}

double Kv::allocated_by(Row row, PoolId pool) const {
  double leased = 0;
  for (const Lease& l : sessions_[row].leases)
    if (l.pool == pool && !l.suspended) leased += l.allocated;
  return leased + held_in(row, pool);
}

double Kv::held_across(const Stack<Hold>& holds, PoolId pool) {
  double held = 0;
  for (const Hold& h : holds)
    for (const Held& k : h.held)
      if (k.pool == pool) held += k.allocated;
  return held;
}

std::string Kv::no_allocation(std::string_view word, PoolId pool) const {
  return base::fmt("`{} {}`: the session holds no `{1}` and leases none; a lease ends at its "
                   "`release`, its expiry, or under `preempt leases by` (`allocated({1})` is 0 "
                   "then)",
                   word, pool_decl(pool).name);
}

bool Kv::grow(Row row, PoolId pool, double amount) {
  const std::optional<AllocPos> at = position(row, pool);
  if (!at) {
    k_.fail(no_allocation("grow", pool));
    return false;
  }
  return grow_at(row, pool, *at, amount);
}

bool Kv::grow_at(Row row, PoolId pool, const AllocPos& at, double amount) {
  if (!at.lease) {
    // A hold's growth, as an engine's decoders make once in a block's worth
    // of tokens: where the pool's kept sum decides the fit, the hold's own
    // terms come out of it by a subtraction and the growth is made here.
    Stack<Held>& helds = sessions_[row].holds[at.hold].held;
    Held& held = helds[at.held];
    const double cur = held.allocated;
    const double diff = pools_.round_up(pool, cur + amount) - cur;
    if (diff <= 0) return true;
    if (pools_.growth_fits(pool, diff, unheld_reserve_from(helds, at.held, pool)).value_or(false)) {
      evict_for(pool, diff);
      const double before = unheld_reserve(held);
      held.allocated += diff;
      pools_.held_grew(pool, diff, before, unheld_reserve(held));
      k_.touch();
      return true;
    }
  }
  const std::string_view name = pool_decl(pool).name;
  const double cur = alloc_at(row, at);
  const double target = pools_.round_up(pool, cur + amount);
  const double diff = target - cur;
  if (diff <= 0) return true;
  if (at.lease && target > pools_.cap(pool) + kSlack) {
    k_.fail(base::fmt("`grow {}`: the lease would hold {} of a cap of {}; no preemption makes room "
                   "for it",
                   name, target, pools_.cap(pool)));
    return false;
  }
  if (at.lease && plan().pools[pool].lease_ticks) return grow_past_cap(row, pool, at, diff);
  // What does not fit takes a victim by the pool's preemption and tries
  // again, or waits.
  const Skip skip{row, at.hold, at.held};
  for (bool waits = false; !waits;) {
    if (fits_for(pool, at.lease ? nullptr : &skip, diff)) {
      add_alloc(row, pool, at, diff);
      return true;
    }
    switch (preempt_for(row, pool)) {
      case Room::None:
        waits = true;
        break;
      case Room::Other:
        break;
      case Room::Revoked:
        return true;
      case Room::Preempted:
        return false;
    }
  }
  Session& s = sessions_[row];
  Status waiting{StatusKind::Growing, pool};
  waiting.amount = amount;
  if (s.status.kind == StatusKind::InStage) {
    waiting.in_stage = true;
    waiting.stage = s.status.stage;
    waiting.job = s.status.job;
  }
  s.status = waiting;
  if (waiting.in_stage) k_.owner_waits(waiting.stage, waiting.job, true);
  pools_.add_grower(pool, row);
  k_.touch();
  return false;
}

void Kv::retry_growers(PoolId pool) {
  while (!pools_.growers(pool).empty()) {
    const Row row = pools_.front_grower(pool);
    const Status st = sessions_[row].status;
    if (st.kind != StatusKind::Growing) {
      pools_.pop_grower(pool);
      continue;
    }
    const std::optional<AllocPos> at = position(row, pool);
    if (!at) base::unreachable("a growing session holds or leases the pool");
    const double cur = alloc_at(row, *at);
    const double need = pools_.round_up(pool, cur + st.amount) - cur;
    // The first grower blocks those behind it until units come back.
    const Skip skip{row, at->hold, at->held};
    if (!fits_for(pool, at->lease ? nullptr : &skip, need)) return;
    pools_.pop_grower(pool);
    add_alloc(row, pool, *at, need);
    if (st.in_stage) {
      sessions_[row].status = Status{StatusKind::InStage, PoolId::none(), st.stage, st.job};
      k_.owner_waits(st.stage, st.job, false);
    }
    else
      k_.make_ready(row);
  }
}

void Kv::retry_pools() {
  for (PoolId p = pools_.next_work(0); !p.is_none(); p = pools_.next_work(p.value() + 1)) {
    retry_growers(p);
    try_admit(p);
  }
}

void Kv::end_hold(Row row, const Hold& hold) {
  // The hold has left the session's stack already; a held that becomes a
  // lease leaves the reserves too.
  for (const Held& held : hold.held) pools_.reserve_left(held.pool, row, unheld_reserve(held));
  for (const Held& held : hold.held) {
    if (hold.lease.is_none() || held.pool != hold.lease_pool) {
      const bool kept = pools_.reserves_fresh(held.pool);
      release_held(row, hold, held);
      // The release took one of the session's places among the holders,
      // which leaves the sum as it was while the session keeps another or
      // has no other hold of the pool whose terms would leave with it.
      if (kept && (pools_.holds(row, held.pool) || !hold_position(row, held.pool)))
        pools_.reserves_unchanged(held.pool);
      continue;
    }
    // The units outlive the hold as a lease, which keeps the hold's place
    // among the pool's holders and its units in `used`.
    double duration = k_.eval(hold.lease, k_.session_ctx(row), Mode::Server);
    if (duration < 0) duration = 0;
    Session& s = sessions_[row];
    Lease& lease = s.leases.push();
    lease.nodes = held.nodes;
    lease.saved_attrs.clear();
    lease.saved = false;
    lease.chain = hold.chain;
    lease.id = leases_made_++;
    lease.pool = held.pool;
    lease.allocated = held.allocated;
    lease.computed = hold.computed_only ? held.computed : held.allocated;
    lease.cache = hold.cache;
    lease.locked = held.locked;
    lease.expires = k_.now() + duration;
    lease.suspended = false;
    schedule_tick(held.pool);
    if (std::isfinite(duration))
      events_.push(lease.expires, LeaseExpiry{row, s.serial, lease.id});
  }
}

void Kv::release_held(Row row, const Hold& hold, const Held& held) {
  release_units(row, held.pool, hold.cache, hold.chain, held.locked, held.nodes, held.allocated,
                hold.computed_only ? held.computed : held.allocated);
}

void Kv::close_hold(Row row) {
  Session& s = sessions_[row];
  if (s.holds.empty()) base::unreachable("a hold frame without a hold");
  const Hold& hold = s.holds.pop();
  end_hold(row, hold);
  for (const Held& held : hold.held) forget_preemption(row, held.pool);
  sessions_[row].attrs[program().slot_computed] = 0;
  retry_pools();
}

void Kv::release_units(Row row, PoolId pool, ExprId cache, const PrefixChain& chain,
                           double locked, std::span<const cache::NodeId> nodes, double allocated,
                           double cacheable) {
  const uint64_t serial = sessions_[row].serial;
  pools_.reserves_changed(pool);
  const PoolChain c = pool_chain(pool, chain, serial);
  const cache::Unlocked unlocked = pools_.give_back(pool, nodes, serial, allocated, locked);
  pools_.remove_holder(pool, row);
  double written = 0;
  if (!cache.is_none()) {
    double units = k_.eval(cache, k_.session_ctx(row), Mode::Server);
    if (units < 0) units = 0;
    units = pools_.round_down(pool, std::fmin(units, cacheable));
    cache::Snapshot snapshot = snapshot_of(row, pool);
    const uint64_t stamp = stamps_;
    if (units > 0) {
      ++stamps_;
      // The fork tree remembers what it wrote last into the pool, for the
      // size of its own cached entry.
      Session& s = sessions_[row];
      Stack<WrittenChain>& written_chains =
          sessions_[s.fork == ForkKind::Leg ? s.parent : row].pool_chains;
      WrittenChain* entry = nullptr;
      for (WrittenChain& w : written_chains)
        if (w.pool == pool) entry = &w;
      if (!entry) {
        entry = &written_chains.push();
        entry->pool = pool;
      }
      const cache::Chain view = c.view();
      entry->chain.assign(view.begin(), view.end());
    }
    written = pools_.write(pool, c.view(), nodes, serial, snapshot, units, k_.now(), stamp);
  }
  pools_.add_cached(pool, unlocked.freed + written);
  if (plan().pools[pool].lease_ticks) evict_for(pool, 0);
  k_.touch();
}

void Kv::end_lease(Row row, std::size_t i) {
  Session& s = sessions_[row];
  Lease& lease = s.leases.take(i);
  if (lease.suspended) return;
  // A lease that came from a leg is released with the leg's attributes.
  if (lease.saved) std::swap(s.attrs, lease.saved_attrs);
  release_units(row, lease.pool, lease.cache, lease.chain, lease.locked, lease.nodes,
                lease.allocated, lease.computed);
  if (lease.saved) std::swap(sessions_[row].attrs, lease.saved_attrs);
}

void Kv::lease_expiry(Row row, uint64_t serial, uint64_t id) {
  // The lease is with the row that made it, or has passed to the live
  // session of its serial; a lease already gone leaves nothing to do.
  auto end_in = [&](Row r) {
    if (r.value() >= sessions_.size()) return false;
    const Session& s = sessions_[r];
    if (s.serial != serial || s.status.kind == StatusKind::Ended) return false;
    for (std::size_t i = 0; i < s.leases.size(); ++i)
      if (s.leases[i].id == id) {
        end_lease(r, i);
        return true;
      }
    return false;
  };
  bool ended = end_in(row);
  if (!ended)
    if (std::optional<Row> owner = sessions_.row_of(serial)) ended = end_in(*owner);
  if (ended) retry_pools();
}

void Kv::detach_waiting(Row row) {
  Session& s = sessions_[row];
  const Status st = s.status;
  switch (st.kind) {
    case StatusKind::Ready:
    case StatusKind::Joining:
    case StatusKind::Ended:
      return;
    case StatusKind::Queued: {
      const Ring<WaitingHold>& queue = pools_.queue(st.pool);
      for (std::size_t i = 0; i < queue.size();)
        if (queue[i].session == row)
          pools_.leave_queue(st.pool, i);
        else
          ++i;
      s.pending = false;
      break;
    }
    case StatusKind::InStage:
      k_.remove_job(st.stage, st.job);
      break;
    case StatusKind::Growing: {
      pools_.remove_grower(st.pool, row);
      if (st.in_stage) k_.remove_job(st.stage, st.job);
      break;
    }
  }
  sessions_[row].status = Status{};
}

void Kv::release_holds(Row row) {
  Stack<Hold>& holds = sessions_[row].holds;
  while (!holds.empty()) {
    const Hold& hold = holds.pop();
    for (const Held& held : hold.held) release_held(row, hold, held);
  }
}

void Kv::end_leases(Row row) {
  while (!sessions_[row].leases.empty()) end_lease(row, 0);
}

}  // namespace interp
