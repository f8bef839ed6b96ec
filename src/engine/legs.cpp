// Legs: a `fork` starts a second thread of control of its session, with a
// row of its own, that runs the fork's body beside the session and ends when
// the body is done; `join` waits until every leg of the session has ended.
// A leg is no session of its own: it does not count as live, arrived or
// ended, and it has no turns. A leg gives back its holds when it ends; its
// leases pass to its parent.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/format.h"
#include "engine/deadlock.h"
#include "engine/interp.h"

namespace interp {

void Interp::fork_leg(Row parent, BlockId body) {
  const ir::Program& p = program();
  const uint32_t leg_no = static_cast<uint32_t>(sessions_[parent].forks);
  ++sessions_[parent].forks;
  ++sessions_[parent].live_legs;
  const Row row = take_row();  // may move the table's rows
  Session& leg = sessions_[row];
  const Session& from = sessions_[parent];
  leg.trace_cursor.reset();
  leg.explicit_cursor.reset();
  leg.turn.open = false;
  leg.request.reset();
  leg.last_token = LastToken{};
  leg.status = Status{};
  leg.attrs.assign(from.attrs.begin(), from.attrs.end());
  leg.frames.clear();
  leg.frames.push_back(Frame{body, 0, FrameKind::Plain});
  leg.pending = false;
  kv_->reset_row(row);
  leg.holds.clear();
  leg.leases.clear();
  leg.pool_chains.clear();
  leg.preempted_at.clear();
  leg.stuck = false;
  leg.fork = ForkKind::Leg;
  leg.parent = parent;
  leg.leg = leg_no;
  leg.serial = from.serial;
  leg.admission_seq = std::numeric_limits<uint64_t>::max();
  leg.turn_count = from.turn_count;
  // The leg goes on from where its parent's workload stream stands; its
  // server stream is its own, so the parent's draws do not shift with forks.
  leg.workload_rng = from.workload_rng;
  leg.workload_unmade = from.workload_unmade;
  leg.server_rng = rng::Generator(substream(p.seed, from.serial, leg_no, kLegStream));
  leg.ready_instant = std::numeric_limits<double>::quiet_NaN();
  leg.ready_count = 0;
  leg.forks = 0;
  leg.live_legs = 0;
  leg.started = now_;
  leg.instant_chain = 0;
  ready_.push_back(row);
}

bool Interp::join(Row row) {
  Session& s = sessions_[row];
  if (s.live_legs == 0) return true;
  s.status = Status{StatusKind::Joining};
  return false;
}

void Interp::end_leg(Row row) {
  kv_->detach(row);
  kv_->release_holds(row);
  Session& leg = sessions_[row];
  const bool orphan = leg.fork == ForkKind::Orphan;
  const Row parent = leg.parent;
  if (orphan) {
    kv_->end_leases(row);
  } else {
    // The leases pass to the parent, with the leg's attributes to be
    // released with, and the parent takes the leg's place among the pools'
    // holders.
    Session& p = sessions_[parent];
    for (Lease& lease : leg.leases) {
      if (!lease.saved) {
        lease.saved_attrs.assign(leg.attrs.begin(), leg.attrs.end());
        lease.saved = true;
      }
      kv_->pass_lease(lease.pool, row, parent);
      std::swap(p.leases.push(), lease);
    }
    leg.leases.clear();
  }
  leg.status.kind = StatusKind::Ended;
  leg.frames.clear();
  sessions_.free(row);
  if (orphan) return;
  Session& p = sessions_[parent];
  --p.live_legs;
  if (p.live_legs == 0 && p.status.kind == StatusKind::Joining) make_ready(parent);
}

void Interp::end_refused(Row row) {
  const Session& s = sessions_[row];
  switch (s.fork) {
    case ForkKind::Orphan:
      end_leg(row);
      return;
    case ForkKind::Leg: {
      // The leg's session ends with it; the session's other legs run on.
      const Row parent = s.parent;
      end_leg(row);
      end_main(parent);
      return;
    }
    case ForkKind::Main:
      end_main(row);
      return;
  }
}

void Interp::orphan_legs(Row row) {
  for (Row r : sessions_.ids())
    if (Session& s = sessions_[r];
        s.fork == ForkKind::Leg && s.parent == row && s.status.kind != StatusKind::Ended) {
      s.fork = ForkKind::Orphan;
      s.parent = Row::none();
    }
  sessions_[row].live_legs = 0;
}

std::optional<std::string> Interp::deadlock() {
  // A queued session stays stuck while a pool it does not fit is held only
  // by suspects, and no lease there runs out.
  auto stuck_in_queue = [&](Row row, const Table<Row, bool>& suspects) {
    bool waits = false;
    for (const Wanted& w : sessions_[row].demand.wants) {
      const double need = kv_->pools().round_up(w.pool, std::max(w.amount, w.reserve));
      if (kv_->fits_for(w.pool, nullptr, need)) continue;
      waits = true;
      const std::vector<Row>& holders = kv_->pools().holders(w.pool);
      if (holders.empty()) return false;
      for (Row h : holders)
        if (!suspects[h]) return false;
      for (const Session& s : sessions_)
        for (const Lease& lease : s.leases)
          if (lease.pool == w.pool && std::isfinite(lease.expires)) return false;
    }
    return waits;
  };
  return waiting_for_each_other(sessions_.rows(), stuck_in_queue,
                                [&](PoolId pool) -> std::string_view { return pool_decl(pool).name; });
}

}  // namespace interp
