// Legs: a `fork` starts a second thread of control of its session, with a
// row of its own, that runs the fork's body beside the session and ends when
// the body is done; `join` waits until every leg of the session has ended.
// A leg is no session of its own: it does not count as live, arrived or
// ended, and it has no turns. What a leg holds in pools passes to its parent
// when it ends, which comes with the pools.
#include <limits>

#include "base/format.h"
#include "engine/deadlock.h"
#include "engine/interp.h"

namespace interp {

namespace {

constexpr uint64_t kLegStream = 3;

}  // namespace

void Interp::fork_leg(uint32_t parent, uint32_t body) {
  const ir::Program& p = program();
  const uint32_t leg_no = static_cast<uint32_t>(sessions_[parent].forks);
  ++sessions_[parent].forks;
  ++sessions_[parent].live_legs;
  const uint32_t row = take_row();  // may move the table's rows
  Session& leg = sessions_[row];
  const Session& from = sessions_[parent];
  leg.trace_cursor.reset();
  leg.explicit_cursor.reset();
  leg.turn.reset();
  leg.request.reset();
  leg.last_token.reset();
  leg.status = Status{};
  leg.attrs.assign(from.attrs.begin(), from.attrs.end());
  leg.frames.clear();
  leg.frames.push_back(Frame{body, 0, FrameKind::Plain});
  leg.fork = ForkKind::Leg;
  leg.parent = parent;
  leg.leg = leg_no;
  leg.serial = from.serial;
  leg.admission_seq = std::numeric_limits<uint64_t>::max();
  leg.turn_count = from.turn_count;
  // The leg goes on from where its parent's workload stream stands; its
  // server stream is its own, so the parent's draws do not shift with forks.
  leg.workload_rng = from.workload_rng;
  leg.server_rng = rng::Generator(substream(p.seed, from.serial, leg_no, kLegStream));
  leg.ready_instant = std::numeric_limits<double>::quiet_NaN();
  leg.ready_count = 0;
  leg.forks = 0;
  leg.live_legs = 0;
  leg.started = now_;
  leg.instant_chain = 0;
  ready_.push_back(row);
}

bool Interp::join(uint32_t row) {
  Session& s = sessions_[row];
  if (s.live_legs == 0) return true;
  s.status = Status{StatusKind::Joining};
  return false;
}

void Interp::end_leg(uint32_t row) {
  // Taking the leg out of the pools' queues, giving back its holds and
  // passing its leases to its parent come with the pools.
  Session& leg = sessions_[row];
  const bool orphan = leg.fork == ForkKind::Orphan;
  const uint32_t parent = leg.parent;
  leg.status.kind = StatusKind::Ended;
  leg.frames.clear();
  free_rows_.push_back(row);
  if (orphan) return;
  Session& p = sessions_[parent];
  --p.live_legs;
  if (p.live_legs == 0 && p.status.kind == StatusKind::Joining) make_ready(parent);
}

void Interp::orphan_legs(uint32_t row) {
  for (Session& s : sessions_)
    if (s.fork == ForkKind::Leg && s.parent == row && s.status.kind != StatusKind::Ended) {
      s.fork = ForkKind::Orphan;
      s.parent = kNoRow;
    }
  sessions_[row].live_legs = 0;
}

std::optional<std::string> Interp::deadlock() const {
  const ir::Program& p = program();
  return waiting_for_each_other(
      sessions_,
      [](uint32_t, const std::vector<bool>&) -> bool {
        // Only a hold queues a session, and holds come with the pools.
        base::unreachable("a session queued on a pool before pools run");
      },
      [&](uint32_t pool) -> std::string_view { return p.pools[pool].name; });
}

}  // namespace interp
