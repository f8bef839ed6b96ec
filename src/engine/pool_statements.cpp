// The statements on a session's pools other than `hold`: `grow` and
// `shrink` an allocation, `load` tokens into a hold as computed, `drop` the
// session's own cached entries, `release` a hold's pool or a lease early.
#include <algorithm>

#include "base/format.h"
#include "engine/kv.h"
#include "engine/slack.h"

namespace interp {

// The growth is attempted even when evaluating the amount set an error; the result is then still
// false, so true means both that the units were granted and that no error stands.
bool Kv::grow_stmt(Row row, const PoolStmt& s) {
  const PoolId pool = k_.member<PoolId>(s.pool, k_.session_ctx(row), Mode::Server);
  const double units = k_.amount(s.amount, row, Label{"grow {}", pool_decl(pool).name});
  return grow(row, pool, units) && !k_.failed();
}

void Kv::shrink(Row row, const PoolStmt& s) {
  const PoolId pool = k_.member<PoolId>(s.pool, k_.session_ctx(row), Mode::Server);
  const std::string_view name = pool_decl(pool).name;
  const double units = k_.amount(s.amount, row, Label{"shrink {}", name});
  // Its messages replace an error that its own evaluation set.
  if (const std::optional<AllocPos> at = position(row, pool); !at) {
    k_.fail_over(no_allocation("shrink", pool));
  } else {
    Session& ses = sessions_[row];
    const double g = alloc_at(row, *at);
    // A hold cannot shrink below what it has computed. A lease has no such floor; its computed
    // count is clamped to the new allocation further down.
    const double m = at->lease ? 0 : ses.holds[at->hold].held[at->held].computed;
    // The target is rounded up, so less than asked may be freed, or nothing. With blocks of 4, 16
    // allocated, 9 computed and 6 asked back: max(10, 9) is 10, kept as 12, and 4 go back.
    const double w = pools_.round_up(pool, std::max(g - units, m));
    // Only a lease is refused at zero; a hold with nothing computed may shrink to nothing and
    // stays in place.
    if (w <= 0 && at->lease) {
      k_.fail_over(base::fmt("`shrink {}` would leave the session's lease of `{0}` at nothing; "
                         "`release {0}` ends it",
                         name));
    } else if (const double d = g - w; d > 0) {
      pools_.deallocate(pool, d);
      if (at->lease) {
        Lease& lease = ses.leases[at->hold];
        lease.allocated -= d;
        lease.computed = std::min(lease.computed, lease.allocated);
      } else {
        Held& held = ses.holds[at->hold].held[at->held];
        held.allocated -= d;
        // The reserve falls with the allocation but never below it: reserve 20 and 16 allocated,
        // less 4, give 16 and 12.
        held.reserve = std::max(held.reserve - d, held.allocated);
        // The held's term changed without the kept sum following it, so the sum must be walked
        // again before it is used.
        pools_.reserves_changed(pool);
      }
      k_.touch();
      retry_growers(pool);
    }
  }
  retry_pools();
}

void Kv::drop(Row row, const PoolStmt& s) {
  const PoolId pool = k_.member<PoolId>(s.pool, k_.session_ctx(row), Mode::Server);
  // Only cached units fall here; the pool's used units, and so the session's own allocation, stay
  // as they are.
  pools_.drop_owner(pool, sessions_[row].serial);
}

void Kv::release(Row row, const PoolStmt& s) {
  const PoolId pool = k_.member<PoolId>(s.pool, k_.session_ctx(row), Mode::Server);
  Session& ses = sessions_[row];
  // A hold goes before any lease of the same pool, and one call ends at most one of them.
  if (const std::optional<AllocPos> at = hold_position(row, pool)) {
    const Hold& hold = ses.holds[at->hold];
    const Held& held = ses.holds[at->hold].held.take(at->held);
    release_held(row, hold, held);
    forget_preemption(row, pool);
  } else {
    // The first lease of the pool that is not suspended, else the first.
    std::optional<std::size_t> first, active;
    for (std::size_t i = 0; i < ses.leases.size(); ++i) {
      if (ses.leases[i].pool != pool) continue;
      if (!first) first = i;
      if (!active && !ses.leases[i].suspended) active = i;
    }
    // Without a hold or lease of the pool this does nothing and sets no error.
    if (first) end_lease(row, active ? *active : *first);
  }
  retry_pools();
}

bool Kv::load(Row row, const PoolStmt& s) {
  const PoolId pool = k_.member<PoolId>(s.pool, k_.session_ctx(row), Mode::Server);
  const std::string_view name = pool_decl(pool).name;
  const double units = k_.amount(s.amount, row, Label{"load {}", name});
  const std::optional<AllocPos> at = hold_position(row, pool);
  if (!at) {
    k_.fail_over(base::fmt("`load {}` outside a hold of `{0}`", name));
    return false;
  }
  Hold& hold = sessions_[row].holds[at->hold];
  Held& held = hold.held[at->held];
  // Computed tokens may pass the allocation by no more than kSlack: with 100 allocated and 60
  // computed, a load of 40 fits.
  if (units + held.computed > held.allocated + kSlack) {
    k_.fail_over(base::fmt("`load {} ({})`: the hold has {} allocated and {} computed; a load must "
                       "fit the allocation (grow first)",
                       name, units, held.allocated, held.computed));
    return false;
  }
  held.computed += units;
  hold.computed_only = true;
  return !k_.failed();
}

}  // namespace interp
