// Stage jobs: how a job is made, waits for its latency, is served by its
// stage's kind and completes or is withdrawn, with the estimators and
// statistics that its completion feeds; processor sharing by virtual time;
// and the stages' and pools' levels after every event. Flows over shared
// stages are fabric.cpp's.
#include <algorithm>

#include "base/panic.h"
#include "engine/interp.h"

namespace interp {

void Interp::start_job(StageId stage, bool owned, Row row, ir::RunMode mode, double work,
                       double latency, PoolId grow_pool) {
  if (stages_[stage].kind == Kind::Shared) {
    start_flow(std::span<const StageId>(&stage, 1), owned, row, work, latency);
    return;
  }
  uint64_t id = next_job_++;
  if (work <= 0 && latency <= 0) {
    if (owned) make_ready(row);
    return;
  }
  Job job{id, stage, owned ? row : Row::none(), mode, std::nullopt, work, now_};
  if (owned) job.turn = sessions_[row].attrs[program().slot_turn];
  if (owned && grow_pool != PoolId::none()) {
    // The hold it grows ends computed up to what it held plus this work.
    const std::optional<AllocPos> at = hold_position(row, grow_pool);
    if (!at) base::unreachable("a growing run is inside a hold of its pool");
    Hold& hold = sessions_[row].holds[at->hold];
    job.grow_pool = grow_pool;
    job.grow_target = work + hold.held[at->held].computed;
    job.grows = &hold;
    job.grow_hold = static_cast<uint32_t>(at->hold);
    job.grow_held = static_cast<uint32_t>(at->held);
  }
  JobHandle handle = jobs_.add(job);
  mark_level(stage);
  if (owned) sessions_[row].status = Status{StatusKind::InStage, PoolId::none(), stage, handle};
  if (latency > 0)
    events_.push(now_ + latency, LatencyEnd{stage, handle});
  else
    begin_job(stage, Jobs::slot(handle));
}

void Interp::begin_job(StageId stage, JobSlot slot) {
  mark_level(stage);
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
      events_.push(now_ + jobs_[slot].work, ServiceEnd{stage, jobs_.handle(slot), 0});
      return;
    case Kind::Ps: {
      // The job finishes when the virtual time has gone up by its work.
      StageState& st = stages_[stage];
      advance_ps(st);
      jobs_.start(slot, now_);
      Job& j = jobs_[slot];
      j.work = st.vtime + j.work;
      st.finishing.push(slot, j.work, j.id, job_place());
      mark_ps(stage);
      return;
    }
    case Kind::Step: {
      jobs_.start(slot, now_);
      const Row owner = jobs_[slot].owner;
      engines_.enter(stage, slot, jobs_.handle(slot),
                     owner == Row::none() ? UINT64_MAX : sessions_[owner].admission_seq);
      return;
    }
    case Kind::Shared:
      base::unreachable("a shared stage's job outside its flow");
  }
}

double Interp::virtual_now(const StageState& st) const {
  // Only when time has passed: an infinite rate over no time would make
  // the virtual time NaN, and a stage of infinite capacity serves at once.
  return now_ > st.vupdated ? st.vtime + st.rate * (now_ - st.vupdated) : st.vtime;
}

void Interp::advance_ps(StageState& st) {
  st.vtime = virtual_now(st);
  st.vupdated = now_;
}

void Interp::mark_ps(StageId stage) {
  if (stages_[stage].dirty) return;
  stages_[stage].dirty = true;
  dirty_ps_.push_back(stage);
}

void Interp::reschedule_ps(StageId stage) {
  StageState& st = stages_[stage];
  const std::size_t n = st.finishing.size();
  double capacity = 0;
  if (n > 0) {
    CtxValues values{};
    values[static_cast<std::size_t>(ir::CtxVar::N)] = static_cast<double>(n);
    capacity = eval(plan().stages[stage].capacity, Ctx{Row::none(), nullptr, &values}, Mode::Server);
  }
  advance_ps(st);
  st.rate = n > 0 ? capacity / static_cast<double>(n) : 0;
  ++st.epoch;
  st.dirty = false;
  if (n == 0 || !(st.rate > 0)) return;
  const JobSlot next = st.finishing.top();
  double after = (jobs_[next].work - st.vtime) / st.rate;
  events_.push(now_ + (after > 0 ? after : 0.0), ServiceEnd{stage, jobs_.handle(next), st.epoch});
}

void Interp::fifo_fill(StageId stage) {
  StageState& st = stages_[stage];
  while (st.in_service.size() < st.servers && !st.waiting.empty()) {
    JobSlot slot = st.waiting.pop_front();
    jobs_.start(slot, now_);
    mark_level(stage);
    st.in_service.push_back(slot);
    events_.push(now_ + jobs_[slot].work, ServiceEnd{stage, jobs_.handle(slot), 0});
  }
}

void Interp::job_done(StageId stage, const Job& job) {
  // The job has just been taken out of the stage.
  mark_level(stage);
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
  if (measures_.measuring()) {
    ++st.completed;
    st.wait.push(wait);
    st.service.push(service);
  }
  if (job.owner != Row::none()) make_ready(job.owner);
}

void Interp::service_end(StageId stage, JobHandle handle, uint64_t epoch) {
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
    case Kind::Ps: {
      if (epoch != st.epoch) return;
      auto slot = jobs_.find(handle, stage);
      if (!slot) return;
      advance_ps(st);
      st.finishing.erase(*slot, job_place());
      Job done = jobs_[*slot];
      jobs_.remove(*slot);
      // The virtual time may lag its finish by a rounding.
      if (st.vtime < done.work) st.vtime = done.work;
      mark_ps(stage);
      job_done(stage, done);
      return;
    }
    case Kind::Shared: {
      if (epoch != flow_epoch_) return;
      if (auto slot = jobs_.find(handle, stage)) flow_done(jobs_[*slot].flow);
      return;
    }
    case Kind::Step:
      base::unreachable("an engine's job ends at an iteration end, not a service end");
  }
}

void Interp::latency_end(StageId stage, JobHandle handle) {
  auto slot = jobs_.find(handle, stage);
  if (!slot) return;
  if (stages_[stage].kind == Kind::Shared)
    flow_latency_end(jobs_[*slot].flow);
  else
    begin_job(stage, *slot);
}

void Interp::remove_job(StageId stage, JobHandle handle) {
  auto found = jobs_.find(handle, stage);
  if (!found) return;
  const JobSlot slot = *found;
  mark_level(stage);
  StageState& st = stages_[stage];
  switch (st.kind) {
    case Kind::Fifo: {
      auto at = std::find(st.in_service.begin(), st.in_service.end(), slot);
      if (at != st.in_service.end()) {
        st.in_service.erase(at);
        jobs_.remove(slot);
        fifo_fill(stage);
        return;
      }
      for (std::size_t i = 0; i < st.waiting.size(); ++i)
        if (st.waiting[i] == slot) {
          st.waiting.erase(i);
          break;
        }
      jobs_.remove(slot);
      return;
    }
    case Kind::Ps:
      if (jobs_[slot].place != kNowhere) st.finishing.erase(slot, job_place());
      mark_ps(stage);
      jobs_.remove(slot);
      return;
    case Kind::Delay:
      jobs_.remove(slot);
      return;
    case Kind::Shared:
      remove_flow(jobs_[slot].flow);
      return;
    case Kind::Step: {
      // The job leaves the engine's list and the running iteration's plan.
      engines_.leave(stage, slot);
      engines_.withdraw(stage, jobs_.handle(slot));
      jobs_.remove(slot);
      return;
    }
  }
}

void Interp::mark_level(StageId stage) {
  measures_.mark_stage(stage);
}

void Interp::refresh_levels() {
  measures_.set_live(static_cast<double>(sessions_.live_count()));
  // A stage's levels change only with its jobs and flows, which mark it.
  measures_.take_marked_stages([&](StageId s) {
    measures_.set_stage(s, static_cast<double>(jobs_.count(s)), busy_level(s));
  });
  // A pool's, only with the changes that mark it.
  pools_.take_marked([&](PoolId p) { measures_.set_pool(p, pool_levels(p)); });
  measures_.settle_levels(now_);
}

double Interp::busy_level(StageId s) const {
  const StageState& st = stages_[s];
  return st.kind == Kind::Shared ? st.flow_rates / plan().stages[s].shared_capacity
                                 : (jobs_.started(s) > 0 ? 1.0 : 0.0);
}

std::array<double, 4> Interp::pool_levels(PoolId p) const {
  return {pools_.used(p), pools_.cached(p), static_cast<double>(pools_.queue(p).size()),
          static_cast<double>(pools_.distinct(p))};
}

}  // namespace interp
