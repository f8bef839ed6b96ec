// Stage jobs where they cross components: a job made for a session (its
// status, its turn, the hold it grows), handed to its stage's service or to
// its engine, completed (its owner woken) or withdrawn; and the levels after
// every event. The service by kind and the flows are the stages' own
// (stage_table.h).
#include "base/panic.h"
#include "engine/iterations.h"
#include "engine/kernel.h"
#include "engine/kv.h"

namespace interp {

namespace {

// The session waits for its job in `stage`: its status written field by
// field. (A status made whole and copied in is built on the stack from
// stores of several sizes and read back in wider loads, which the
// processor cannot forward: a stall on every job a session makes.)
void enter_stage(Status& status, StageId stage, JobHandle job) {
  status.kind = StatusKind::InStage;
  status.pool = PoolId::none();
  status.stage = stage;
  status.job = job;
  status.amount = 0;
  status.in_stage = false;
}

}  // namespace

void Kernel::start_job(StageId stage, bool owned, Row row, ir::RunMode mode, double work,
                       double latency, PoolId grow_pool) {
  if (stages_.kind(stage) == Kind::Shared) {
    start_flow(std::span<const StageId>(&stage, 1), owned, row, work, latency);
    return;
  }
  uint64_t id = stages_.take_id();
  if (work <= 0 && latency <= 0) {
    if (owned) make_ready(row);
    return;
  }
  const JobSlot slot = jobs_.add(stage, std::nullopt);
  Job& job = jobs_[slot];
  job.id = id;
  job.owner = owned ? row : Row::none();
  job.mode = mode;
  job.work = work;
  job.arrived = now_;
  if (owned) job.turn = sessions_[row].attrs[program().slot_turn];
  if (owned && grow_pool != PoolId::none()) {
    // The hold it grows ends computed up to what it held plus this work.
    const std::optional<Kv::AllocPos> at = kv_->hold_position(row, grow_pool);
    if (!at) base::unreachable("a growing run is inside a hold of its pool");
    Hold& hold = sessions_[row].holds[at->hold];
    job.grow_pool = grow_pool;
    job.grow_target = work + hold.held[at->held].computed;
    job.held = &hold.held[at->held];
    job.held_alone = sessions_[row].holds.size() == 1 && hold.held.size() == 1;
    job.grow_hold = static_cast<uint32_t>(at->hold);
    job.grow_held = static_cast<uint32_t>(at->held);
  }
  const JobHandle handle = jobs_.handle(slot);
  if (owned) enter_stage(sessions_[row].status, stage, handle);
  if (latency > 0)
    events_.push(now_ + latency, LatencyEnd{stage, handle});
  else
    begin_job(stage, slot);
}

void Kernel::start_flow(std::span<const StageId> stages, bool owned, Row row, double work,
                        double latency) {
  const uint64_t id = stages_.take_id();
  if (work <= 0 && latency <= 0) {
    if (owned) make_ready(row);
    return;
  }
  const JobHandle first = stages_.start_flow(stages, id, owned ? row : Row::none(), work,
                                             latency <= 0, jobs_, now_);
  if (owned) enter_stage(sessions_[row].status, stages.front(), first);
  if (latency > 0) events_.push(now_ + latency, LatencyEnd{stages.front(), first});
}

void Kernel::begin_job(StageId stage, JobSlot slot) {
  if (stages_.kind(stage) == Kind::Step && jobs_[slot].work > 0) {
    jobs_.start(slot, now_);
    const Row owner = jobs_[slot].owner;
    iters_->enter(stage, slot, jobs_.handle(slot),
                   owner == Row::none() ? UINT64_MAX : sessions_[owner].admission_seq);
    return;
  }
  wake(stages_.begin(stage, slot, jobs_, events_, now_, measures_.measuring()));
}

void Kernel::job_done(StageId stage, const Job& job) {
  // The job has just been taken out of the stage.
  stages_.complete(stage, job, now_, measures_.measuring());
  wake(job.owner);
}

void Kernel::service_end(StageId stage, JobHandle handle, uint64_t epoch) {
  wake(stages_.service_end(stage, handle, epoch, jobs_, events_, now_, measures_.measuring()));
}

void Kernel::latency_end(StageId stage, JobHandle handle) {
  const JobSlot slot = jobs_.find(handle, stage);
  if (slot.is_none()) return;
  if (stages_.kind(stage) == Kind::Shared)
    wake(stages_.flow_latency_end(slot, jobs_, now_, measures_.measuring()));
  else
    begin_job(stage, slot);
}

void Kernel::remove_job(StageId stage, JobHandle handle) {
  const JobSlot slot = jobs_.find(handle, stage);
  if (slot.is_none()) return;
  if (stages_.kind(stage) == Kind::Step) {
    // The job leaves the engine's list and the running iteration's plan.
    iters_->leave(stage, slot, jobs_.handle(slot));
    jobs_.remove(slot);
    return;
  }
  stages_.withdraw(stage, slot, jobs_, events_, now_);
}

void Kernel::refresh_levels() {
  measures_.advance_levels(now_);
  measures_.set_live(static_cast<double>(sessions_.live_count()));
  // A stage's levels change only with its jobs and flows, which mark it.
  jobs_.take_marked([&](StageId s) {
    measures_.set_stage(s, static_cast<double>(jobs_.count(s)), stages_.busy_level(s, jobs_));
  });
  // A pool's, only with the changes that mark it.
  kv_->take_marked([&](PoolId p) { measures_.set_pool(p, kv_->pools().levels(p)); });
}

void Kernel::queued(PoolId pool) { iters_->queued(pool); }

}  // namespace interp
