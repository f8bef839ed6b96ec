// Stage jobs: how a job is made, waits for its latency, is served by its
// stage's kind and completes, with the estimators and statistics that its
// completion feeds; and the stages' and pools' levels after every event.
#include <algorithm>

#include "base/panic.h"
#include "engine/interp.h"

namespace interp {

void Interp::start_job(uint32_t stage, bool owned, uint32_t row, ir::RunMode mode, double work,
                       double latency) {
  uint64_t id = next_job_++;
  if (work <= 0 && latency <= 0) {
    if (owned) make_ready(row);
    return;
  }
  if (stages_[stage].kind == Kind::Shared) {
    unsupported("runs on shared stages");
    return;
  }
  uint64_t handle = jobs_.add(Job{id, stage, owned ? row : kNoRow, mode, std::nullopt, work, now_});
  if (owned) sessions_[row].status = Status{StatusKind::InStage, 0, stage, handle};
  // A growing run's target in its hold comes with engines.
  if (latency > 0)
    events_.push(EventKind::LatencyEnd, now_ + latency, stage, handle);
  else
    begin_job(stage, Jobs::slot(handle));
}

void Interp::begin_job(uint32_t stage, uint32_t slot) {
  if (jobs_[slot].work <= 0) {
    jobs_.start(slot, now_);
    Job done = jobs_[slot];
    jobs_.remove(slot);
    job_done(stage, done);
    return;
  }
  switch (stages_[stage].kind) {
    case Kind::Fifo:
      stages_[stage].waiting.push_back(slot);
      fifo_fill(stage);
      return;
    case Kind::Delay:
      jobs_.start(slot, now_);
      events_.push(EventKind::ServiceEnd, now_ + jobs_[slot].work, stage, jobs_.handle(slot), 0);
      return;
    case Kind::Ps:
      unsupported("processor-sharing stages");
      return;
    case Kind::Step:
      unsupported("engines");
      return;
    case Kind::Shared:
      base::unreachable("a shared stage's job outside its flow");
  }
}

void Interp::fifo_fill(uint32_t stage) {
  StageState& st = stages_[stage];
  while (st.in_service.size() < st.servers && !st.waiting.empty()) {
    uint32_t slot = st.waiting.pop_front();
    jobs_.start(slot, now_);
    st.in_service.push_back(slot);
    events_.push(EventKind::ServiceEnd, now_ + jobs_[slot].work, stage, jobs_.handle(slot), 0);
  }
}

void Interp::job_done(uint32_t stage, const Job& job) {
  StageState& st = stages_[stage];
  double start = job.started ? *job.started : job.arrived;
  double service = now_ - start;
  double wait = start - job.arrived;
  if (st.estimated == 0) {
    st.mean_service = service;
    st.mean_wait = wait;
  } else {
    st.mean_service = 0.01 * service + 0.99 * st.mean_service;
    st.mean_wait = 0.01 * wait + 0.99 * st.mean_wait;
  }
  if (st.last_start) {
    double gap = start - *st.last_start;
    st.mean_gap = st.mean_gap ? 0.01 * gap + 0.99 * *st.mean_gap : gap;
  }
  st.last_start = start;
  ++st.estimated;
  if (measuring_) {
    ++st.completed;
    st.wait.push(wait);
    st.service.push(service);
  }
  if (job.owner != kNoRow) make_ready(job.owner);
}

void Interp::service_end(uint32_t stage, uint64_t handle) {
  StageState& st = stages_[stage];
  switch (st.kind) {
    case Kind::Fifo: {
      auto slot = jobs_.find(handle, stage);
      if (!slot) return;
      Job done = jobs_[*slot];
      auto at = std::find(st.in_service.begin(), st.in_service.end(), *slot);
      if (at == st.in_service.end()) base::unreachable("a first-come job ends out of service");
      *at = st.in_service.back();
      st.in_service.pop_back();
      jobs_.remove(*slot);
      job_done(stage, done);
      fifo_fill(stage);
      return;
    }
    case Kind::Delay: {
      auto slot = jobs_.find(handle, stage);
      if (!slot) return;
      Job done = jobs_[*slot];
      jobs_.remove(*slot);
      job_done(stage, done);
      return;
    }
    case Kind::Ps:
    case Kind::Shared:
      base::unreachable("a service end of a stage kind that does not run yet");
    case Kind::Step:
      base::unreachable("an engine's job ends at an iteration end, not a service end");
  }
}

void Interp::latency_end(uint32_t stage, uint64_t handle) {
  auto slot = jobs_.find(handle, stage);
  if (!slot) return;
  begin_job(stage, *slot);
}

void Interp::refresh_levels() {
  live_avg_.set(static_cast<double>(live_), now_);
  for (uint32_t s = 0; s < stages_.size(); ++s) {
    StageState& st = stages_[s];
    st.number.set(static_cast<double>(jobs_.count(s)), now_);
    // A shared stage's level is the rate of its flows over its capacity,
    // once flows run.
    st.busy.set(jobs_.started(s) > 0 ? 1.0 : 0.0, now_);
  }
  for (uint32_t p = 0; p < pools_.size(); ++p) {
    PoolState& pool = pools_[p];
    pool.used_avg.set(pool.used, now_);
    pool.cached_avg.set(pool.cached, now_);
    pool.queue_avg.set(static_cast<double>(pool.queue.size()), now_);
    pool.holders_avg.set(static_cast<double>(distinct_holders(p)), now_);
  }
}

}  // namespace interp
