// The checking build's recomputations of what the pools' rules keep: the
// pools' holder counts, reserves' sums, waiter indexes and kept choices,
// pools with work and the tries' leaf orders (`Pools::check`), that every
// held's session is among its pool's holders, each waiter's kept queue
// keys, and a kept admission attempt where it is taken.

#include "base/format.h"
#include "base/num.h"
#include "engine/kv.h"

namespace interp {

void Kv::check() {
  if (const std::optional<std::string> pools = pools_.check([&](PoolId p) {
        bool whole = false;
        const double sum = reserved_beyond(p, nullptr, whole);
        return Pools::Reserves{sum, whole};
      }))
    k_.kept_differs(*pools);

  // A growth's fit and the kept sum take a held's term as counted by the
  // walk over the holders: its session is among them.
  for (Row row : sessions_.ids()) {
    const Session& s = sessions_[row];
    if (s.status.kind == StatusKind::Ended) continue;
    for (const Hold& hold : s.holds)
      for (const Held& held : hold.held)
        if (!pools_.holds(row, held.pool))
          k_.kept_differs(base::fmt("the holders of pool {} (session {} holds it)",
                                    member_name(held.pool), s.serial));
  }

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
                                 ? k_.eval(plan().lists[at], k_.session_ctx(row), Mode::Server)
                                 : 0.0;
        holds = base::same_bits(fresh, kept[k]);
      }
      if (!holds)
        k_.kept_differs(base::fmt("the kept queue keys of session {}", sessions_[row].serial));
    }
  }
}

void Kv::check_attempt(PoolId pool, const Waiter& w) {
  // A kept attempt evaluated only steady expressions: evaluated again, they
  // draw nothing, and what they give, with the walks, is the attempt's.
  const Attempt& a = attempts_[pool];
  if (!a.kept) return;
  demand_afresh_ = sessions_[w.session].demand;
  Evaluated values;
  fill_pending(w.session, demand_afresh_, values, true, nullptr);
  bool holds = demand_afresh_.wants.size() == a.demand.wants.size() &&
               base::same_bits(values.engine_reuse, a.values.engine_reuse) &&
               base::same_bits(values.loaded, a.values.loaded) &&
               base::same_bits(values.reuse, a.values.reuse) && base::same_bits(values.hit, a.values.hit);
  for (std::size_t i = 0; holds && i < a.demand.wants.size(); ++i) {
    const Wanted &x = demand_afresh_.wants[i], &y = a.demand.wants[i];
    holds = x.pool == y.pool && base::same_bits(x.amount, y.amount) &&
            base::same_bits(x.reserve, y.reserve) && base::same_bits(x.shared, y.shared) &&
            base::same_bits(x.found, y.found) && base::same_bits(x.need, y.need);
  }
  if (!holds) k_.kept_differs(base::fmt("the kept attempt of pool {}", member_name(pool)));
}

}  // namespace interp
