// Where pools call into preemption, lease revocation and pool ticks
// (Part 2.115, "Simulator V"), which are not built yet. A pool without
// `preempt` never needs them. A pool with one runs as a pool without until
// the first moment its answer would differ: a growth that does not fit and
// would take a victim, or a lease that would grow past the cap to wait for
// a pool tick; the run then stops with "the simulator cannot run … yet".
#include <variant>

#include "engine/interp.h"

namespace interp {

Interp::Room Interp::preempt_for(uint32_t, uint32_t pool) {
  if (std::holds_alternative<ir::Preempt::None>(program().pools[pool].preempt)) return Room::None;
  unsupported("a pool's `preempt`");
  return Room::None;
}

bool Interp::grow_past_cap(uint32_t, uint32_t, const AllocPos&, double) {
  unsupported("`preempt leases … every`");
  return false;
}

void Interp::schedule_tick(uint32_t) {
  // Only a lease grown past the cap needs its pool's tick, and
  // `grow_past_cap` stops the run before one does.
}

void Interp::forget_preemption(uint32_t, uint32_t) {
  // No session is marked preempted in a pool yet.
}

}  // namespace interp
