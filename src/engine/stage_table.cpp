// Stage service by kind, and flows over shared stages. A run on a shared
// stage is a flow across that stage and its `also` stages; every flow in a
// stage shares the stage's capacity with the others, by max-min fairness
// (progressive filling) or by each stage's even split (the flow takes its
// narrowest). Whatever changes a stage's flows touches the stage; when the
// instant settles, the flows of the touched stages' component (stages linked
// by the flows crossing them) are solved again, and only those. Flows
// advance lazily: a flow's work left is brought to the present only when its
// rate changes, so that a solve costs what its component holds, not what the
// whole run holds. One completion, the earliest, is pending at a time; a
// run-wide epoch makes older ones stale.
#include "engine/stage_table.h"

#include <algorithm>

#include "base/format.h"
#include "base/num.h"
#include "base/panic.h"

namespace interp {

Stages::Stages(const Plan& plan) : plan_(&plan), flows_(plan.widest_run) {
  for (const StagePlan& s : plan.stages) {
    Stage& stage = stages_.emplace_back();
    stage.kind = s.kind;
    stage.estimated = s.estimated;
    stage.servers = s.servers;
  }
}

Row Stages::begin(StageId s, JobSlot slot, Jobs& jobs, EventQueue& events, double now,
                  bool measuring) {
  if (jobs[slot].work <= 0) {
    jobs.start(slot, now);
    const Job done = jobs[slot];
    jobs.remove(slot);
    complete(s, done, now, measuring);
    return done.owner;
  }
  Stage& st = stages_[s];
  switch (st.kind) {
    case Kind::Fifo:
      // A free server with no one waiting takes the job at once, as the
      // queue would give it; with every server busy it waits.
      if (st.in_service.size() < st.servers && st.waiting.empty()) {
        serve(s, slot, jobs, events, now);
      } else {
        st.waiting.push_back(slot);
        if (st.in_service.size() < st.servers) fill(s, jobs, events, now);
      }
      return Row::none();
    case Kind::Delay:
      jobs.start(slot, now);
      events.push(now + jobs[slot].work, ServiceEnd{s, jobs.handle(slot), 0});
      return Row::none();
    case Kind::Ps: {
      // The job finishes when the virtual time has gone up by its work.
      advance(st, now);
      jobs.start(slot, now);
      Job& j = jobs[slot];
      j.work = st.vtime + j.work;
      st.finishing.push(slot, j.work, j.id, job_place(jobs));
      mark_dirty(s);
      return Row::none();
    }
    case Kind::Step:
      base::unreachable("an engine's job served outside its engine");
    case Kind::Shared:
      base::unreachable("a shared stage's job outside its flow");
  }
  base::unreachable("a stage kind out of range");
}

void Stages::fill(StageId s, Jobs& jobs, EventQueue& events, double now) {
  Stage& st = stages_[s];
  while (st.in_service.size() < st.servers && !st.waiting.empty())
    serve(s, st.waiting.pop_front(), jobs, events, now);
}

void Stages::serve(StageId s, JobSlot slot, Jobs& jobs, EventQueue& events, double now) {
  jobs.start(slot, now);
  stages_[s].in_service.push_back(slot);
  events.push(now + jobs[slot].work, ServiceEnd{s, jobs.handle(slot), 0});
}

void Stages::complete(StageId s, const Job& job, double now, bool measuring) {
  Stage& st = stages_[s];
  Estimators& e = st.estimators;
  double start = job.started ? *job.started : job.arrived;
  double service = now - start;
  double wait = start - job.arrived;
  if (st.estimated) estimate(e, start, service, wait);
  ++e.estimated;
  if (measuring) st.completions.push(wait, service);
}

void Stages::estimate(Estimators& e, double start, double service, double wait) {
  if (e.estimated == 0) {
    e.mean_service = service;
    e.mean_wait = wait;
  } else {
    e.mean_service = 0.01 * service + 0.99 * e.mean_service;
    e.mean_wait = 0.01 * wait + 0.99 * e.mean_wait;
  }
  if (e.last_start) {
    double gap = start - *e.last_start;
    e.mean_gap = e.mean_gap ? 0.01 * gap + 0.99 * *e.mean_gap : gap;
  }
  e.last_start = start;
}

Row Stages::service_end(StageId s, JobHandle handle, uint64_t epoch, Jobs& jobs,
                        EventQueue& events, double now, bool measuring) {
  Stage& st = stages_[s];
  switch (st.kind) {
    // The statistics read the job before its slot is freed, which leaves
    // the rest as it would be the other way round (a job's record is as
    // large as a few cache lines, not worth a copy).
    case Kind::Fifo: {
      const JobSlot slot = jobs.find(handle, s);
      if (slot.is_none()) return Row::none();
      auto at = std::find(st.in_service.begin(), st.in_service.end(), slot);
      if (at == st.in_service.end()) base::unreachable("a first-come job ends out of service");
      *at = st.in_service.back();
      st.in_service.pop_back();
      const Row owner = jobs[slot].owner;
      complete(s, jobs[slot], now, measuring);
      jobs.remove(slot);
      fill(s, jobs, events, now);
      return owner;
    }
    case Kind::Delay: {
      const JobSlot slot = jobs.find(handle, s);
      if (slot.is_none()) return Row::none();
      const Row owner = jobs[slot].owner;
      complete(s, jobs[slot], now, measuring);
      jobs.remove(slot);
      return owner;
    }
    case Kind::Ps: {
      if (epoch != st.epoch) return Row::none();
      const JobSlot slot = jobs.find(handle, s);
      if (slot.is_none()) return Row::none();
      advance(st, now);
      st.finishing.erase(slot, job_place(jobs));
      const Job done = jobs[slot];
      jobs.remove(slot);
      // The virtual time may lag its finish by a rounding.
      if (st.vtime < done.work) st.vtime = done.work;
      mark_dirty(s);
      complete(s, done, now, measuring);
      return done.owner;
    }
    case Kind::Shared: {
      if (epoch != flow_epoch_) return Row::none();
      const JobSlot slot = jobs.find(handle, s);
      return !slot.is_none() ? flow_done(flow_of(jobs, slot), jobs, now, measuring) : Row::none();
    }
    case Kind::Step:
      base::unreachable("an engine's job ends at an iteration end, not a service end");
  }
  base::unreachable("a stage kind out of range");
}

void Stages::withdraw(StageId s, JobSlot slot, Jobs& jobs, EventQueue& events, double now) {
  Stage& st = stages_[s];
  switch (st.kind) {
    case Kind::Fifo: {
      auto at = std::find(st.in_service.begin(), st.in_service.end(), slot);
      if (at != st.in_service.end()) {
        st.in_service.erase(at);
        jobs.remove(slot);
        fill(s, jobs, events, now);
        return;
      }
      for (std::size_t i = 0; i < st.waiting.size(); ++i)
        if (st.waiting[i] == slot) {
          st.waiting.erase(i);
          break;
        }
      jobs.remove(slot);
      return;
    }
    case Kind::Ps:
      if (jobs[slot].place != kNowhere) st.finishing.erase(slot, job_place(jobs));
      mark_dirty(s);
      jobs.remove(slot);
      return;
    case Kind::Delay:
      jobs.remove(slot);
      return;
    case Kind::Shared:
      remove_flow(flow_of(jobs, slot), jobs);
      return;
    case Kind::Step:
      base::unreachable("an engine's job withdrawn outside its engine");
  }
}

double Stages::virtual_now(const Stage& st, double now) const {
  // Only when time has passed: an infinite rate over no time would make
  // the virtual time NaN, and a stage of infinite capacity serves at once.
  return now > st.vupdated ? st.vtime + st.rate * (now - st.vupdated) : st.vtime;
}

void Stages::advance(Stage& st, double now) {
  st.vtime = virtual_now(st, now);
  st.vupdated = now;
}

void Stages::mark_dirty(StageId s) {
  if (stages_[s].dirty) return;
  stages_[s].dirty = true;
  dirty_.push_back(s);
}

void Stages::reschedule(StageId s, double capacity, const Jobs& jobs, EventQueue& events,
                        double now) {
  Stage& st = stages_[s];
  const std::size_t n = st.finishing.size();
  advance(st, now);
  st.rate = n > 0 ? capacity / static_cast<double>(n) : 0;
  ++st.epoch;
  st.dirty = false;
  if (n == 0 || !(st.rate > 0)) return;
  const JobSlot next = st.finishing.top();
  double after = (jobs[next].work - st.vtime) / st.rate;
  events.push(now + (after > 0 ? after : 0.0), ServiceEnd{s, jobs.handle(next), st.epoch});
}

double Stages::work(StageId s, const Jobs& jobs, double now) const {
  // Every sum starts from -0, so a stage without jobs gives -0.
  double sum = -0.0;
  const Stage& st = stages_[s];
  switch (st.kind) {
    case Kind::Fifo:
    case Kind::Delay:
      // A job in service counts what its service has not yet done.
      jobs.each(s, [&](JobSlot slot) {
        const Job& j = jobs[slot];
        sum += j.started ? std::max(j.work - (now - *j.started), 0.0) : j.work;
      });
      return sum;
    case Kind::Ps: {
      // A begun job counts how far the virtual time is from its finish.
      const double v = virtual_now(st, now);
      jobs.each(s, [&](JobSlot slot) {
        const Job& j = jobs[slot];
        sum += j.started ? std::max(j.work - v, 0.0) : j.work;
      });
      return sum;
    }
    case Kind::Shared:
      jobs.each(s, [&](JobSlot slot) { sum += remaining(flows_[flow_of(jobs, slot)], now); });
      return sum;
    case Kind::Step:
      jobs.each(s, [&](JobSlot slot) { sum += jobs[slot].work; });
      return sum;
  }
  base::unreachable("a stage kind out of range");
}

double Stages::busy_level(StageId s, const Jobs& jobs) const {
  const Stage& st = stages_[s];
  return st.kind == Kind::Shared ? st.flow_rates / plan_->stages[s].shared_capacity
                                 : (jobs.started(s) > 0 ? 1.0 : 0.0);
}

// ---- flows

JobHandle Stages::start_flow(std::span<const StageId> stages, uint64_t id, Row owner,
                             double work, bool started, Jobs& jobs, double now) {
  const FlowId f = flows_.add();
  Flow& flow = flows_[f];
  flow.id = id;
  flow.remaining = work;
  flow.updated = now;
  std::optional<double> begun;
  if (started) begun = now;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const JobSlot slot = jobs.add(stages[i], begun);
    Job& entry = jobs[slot];
    entry.id = id;
    entry.owner = i == 0 ? owner : Row::none();
    entry.work = work;
    entry.arrived = now;
    entry.flow = f;
    flows_.cross(f, Crossing{stages[i], slot});
  }
  if (started) touch(f);
  return jobs.handle(flows_.crossings(f).front().entry);
}

void Stages::touch(FlowId f) {
  for (const Crossing& c : flows_.crossings(f)) touched_.push_back(c.stage);
  flows_dirty_ = true;
}

double Stages::remaining(const Flow& f, double now) const {
  double left = f.remaining;
  if (now > f.updated) left -= (now - f.updated) * f.rate;
  return left > 0 ? left : 0.0;
}

Row Stages::flow_latency_end(JobSlot slot, Jobs& jobs, double now, bool measuring) {
  const FlowId f = flow_of(jobs, slot);
  for (const Crossing& c : flows_.crossings(f)) jobs.start(c.entry, now);
  if (remaining(flows_[f], now) <= 0) return flow_done(f, jobs, now, measuring);
  touch(f);
  return Row::none();
}

Row Stages::flow_done(FlowId f, Jobs& jobs, double now, bool measuring) {
  if (flows_[f].place != kNowhere) finishing_flows_.erase(f, flow_place());
  touch(f);
  // Only the first stage's entry has an owner to wake.
  Row owner{};
  for (const Crossing& c : flows_.crossings(f)) {
    const Job done = jobs[c.entry];
    jobs.remove(c.entry);
    complete(c.stage, done, now, measuring);
    if (owner.is_none()) owner = done.owner;
  }
  flows_.remove(f);
  return owner;
}

void Stages::remove_flow(FlowId f, Jobs& jobs) {
  if (flows_[f].place != kNowhere) finishing_flows_.erase(f, flow_place());
  touch(f);
  for (const Crossing& c : flows_.crossings(f)) jobs.remove(c.entry);
  flows_.remove(f);
}

void Stages::gather_component(const Jobs& jobs) {
  // Stages reached from the touched ones through the flows crossing them;
  // the touched list serves as the stack. The order in which flows are
  // found does not show in the rates: every result below is either a flow's
  // own or ordered by stage index or by flow id.
  ++solve_stamp_;
  if (stage_seen_.size() < stages_.size()) stage_seen_.resize(stages_.size(), 0);
  component_stages_.clear();
  component_flows_.clear();
  std::size_t kept = 0;
  for (StageId s : touched_)
    if (stage_seen_[s] != solve_stamp_) {
      stage_seen_[s] = solve_stamp_;
      touched_[kept++] = s;
    }
  touched_.resize(kept);
  const Plan& pl = *plan_;
  while (!touched_.empty()) {
    StageId s = touched_.back();
    touched_.pop_back();
    component_stages_.push_back(s);
    jobs.each(s, [&](JobSlot slot) {
      const FlowId f = flow_of(jobs, slot);
      Flow& flow = flows_[f];
      if (flow.seen == solve_stamp_) return;
      flow.seen = solve_stamp_;
      flow.solved = 0;
      flow.fixed = false;
      // A fabric has one policy, so the run's stage tells the flow's.
      flow.pass = !jobs[slot].started ? Pass::Waiting
                  : pl.stages[s].share == ir::Share::MaxMin ? Pass::MaxMin
                                                            : Pass::Bottleneck;
      component_flows_.push_back(f);
      for (const Crossing& c : flows_.crossings(f))
        if (stage_seen_[c.stage] != solve_stamp_) {
          stage_seen_[c.stage] = solve_stamp_;
          touched_.push_back(c.stage);
        }
    });
  }
}

void Stages::fill_maxmin(const Jobs& jobs) {
  // Progressive filling: the stage with the least free capacity per flow
  // not yet fixed is the bottleneck; its flows get that share and are fixed,
  // and every stage they cross gives the share up.
  if (fill_.size() < stages_.size()) fill_.resize(stages_.size());
  const Plan& pl = *plan_;
  for (FlowId f : component_flows_) {
    if (flows_[f].pass != Pass::MaxMin) continue;
    for (const Crossing& c : flows_.crossings(f)) {
      Fill& fill = fill_[c.stage];
      if (fill.seen != solve_stamp_)
        fill = Fill{pl.stages[c.stage].shared_capacity, 0, kNowhere, solve_stamp_};
      ++fill.count;
    }
  }
  bottlenecks_.clear();
  for (StageId s : component_stages_) {
    const Fill& fill = fill_[s];
    if (fill.seen == solve_stamp_ && fill.count > 0)
      bottlenecks_.push(s, fill.free / fill.count, s.value(), fill_place());
  }
  while (!bottlenecks_.empty()) {
    const StageId b = bottlenecks_.pop(fill_place());
    const double ratio = fill_[b].free / fill_[b].count;
    const double share = ratio > 0 ? ratio : 0.0;
    jobs.each(b, [&](JobSlot slot) {
      const FlowId f = flow_of(jobs, slot);
      Flow& flow = flows_[f];
      if (flow.fixed || flow.pass != Pass::MaxMin) return;
      flow.fixed = true;
      flow.solved = share;
      for (const Crossing& c : flows_.crossings(f)) {
        Fill& fill = fill_[c.stage];
        fill.free -= share;
        --fill.count;
        if (c.stage == b) continue;
        if (fill.count == 0)
          bottlenecks_.erase(c.stage, fill_place());
        else
          bottlenecks_.update(c.stage, fill.free / fill.count, c.stage.value(), fill_place());
      }
    });
  }
}

void Stages::solve(Jobs& jobs, EventQueue& events, double now) {
  flows_dirty_ = false;
  gather_component(jobs);
  fill_maxmin(jobs);
  const Plan& pl = *plan_;
  for (FlowId f : component_flows_) {
    Flow& flow = flows_[f];
    // Even split: the flow takes its narrowest stage's capacity per started
    // flow.
    if (flow.pass == Pass::Bottleneck) {
      bool first = true;
      for (const Crossing& c : flows_.crossings(f)) {
        double even = pl.stages[c.stage].shared_capacity / jobs.started(c.stage);
        if (first || even < flow.solved) flow.solved = even;
        first = false;
      }
    }
    // A flow whose rate changes is brought to the present at its old rate.
    if (flow.solved == flow.rate) continue;
    flow.remaining = remaining(flow, now);
    flow.updated = now;
    flow.rate = flow.solved;
    if (flow.rate > 0) {
      flow.finish = now + flow.remaining / flow.rate;
      if (flow.place == kNowhere)
        finishing_flows_.push(f, flow.finish, flow.id, flow_place());
      else
        finishing_flows_.update(f, flow.finish, flow.id, flow_place());
    } else if (flow.place != kNowhere) {
      finishing_flows_.erase(f, flow_place());
    }
  }
  // The stages' busy levels, the rates added in id order.
  for (StageId s : component_stages_) {
    double sum = 0;
    jobs.each(s, [&](JobSlot slot) { sum += flows_[flow_of(jobs, slot)].rate; });
    stages_[s].flow_rates = sum;
    jobs.mark(s);
  }
  ++flow_epoch_;
  if (finishing_flows_.empty()) return;
  const FlowId next = finishing_flows_.top();
  const Crossing& first = flows_.crossings(next).front();
  events.push(flows_[next].finish, ServiceEnd{first.stage, jobs.handle(first.entry), flow_epoch_});
}

// ---- the checking build

std::optional<std::string> Stages::check(const Jobs& jobs,
                                         const std::function<std::string(StageId)>& name) const {
  if (!dirty_.empty() || flows_dirty_ || !touched_.empty())
    return std::string("the stages left to schedule or solve");
  // Each live flow: its entries, and its place among the finishing flows.
  std::size_t positive = 0;
  for (StageId s : stages_.ids()) {
    const Stage& st = stages_[s];
    std::string error;
    switch (st.kind) {
      case Kind::Fifo: {
        // The serving jobs have begun and the waiting ones have not; every
        // server is busy while a job waits.
        std::size_t begun = 0;
        jobs.each(s, [&](JobSlot slot) { begun += jobs[slot].started ? 1 : 0; });
        bool holds = st.in_service.size() == begun && st.in_service.size() <= st.servers &&
                     (st.waiting.empty() || st.in_service.size() == st.servers);
        for (const JobSlot slot : st.in_service)
          holds = holds && !jobs.find(jobs.handle(slot), s).is_none() && jobs[slot].started;
        for (std::size_t i = 0; i < st.waiting.size(); ++i)
          holds = holds && !jobs.find(jobs.handle(st.waiting[i]), s).is_none() && !jobs[st.waiting[i]].started;
        if (!holds) return base::fmt("the jobs in service of stage {}", name(s));
        break;
      }
      case Kind::Ps: {
        // The begun jobs, each by its virtual finish, with no schedule to
        // make again.
        bool holds = st.finishing.size() == jobs.started(s) && !st.dirty && st.finishing.ordered();
        jobs.each(s, [&](JobSlot slot) {
          const Job& j = jobs[slot];
          holds = holds && (j.started ? st.finishing.keyed(slot, j.place, j.work, j.id)
                                      : j.place == kNowhere);
        });
        if (!holds) return base::fmt("the begun jobs of stage {}", name(s));
        break;
      }
      case Kind::Shared: {
        double sum = 0;
        bool holds = true;
        jobs.each(s, [&](JobSlot slot) {
          const FlowId f = flow_of(jobs, slot);
          const Flow& flow = flows_[f];
          sum += flow.rate;
          bool crossed = false;
          for (const Crossing& c : flows_.crossings(f))
            crossed = crossed || (c.stage == s && c.entry == slot);
          holds = holds && crossed && jobs[flows_.crossings(f).front().entry].id == flow.id;
          const bool first = flows_.crossings(f).front().entry == slot;
          if (!first) return;
          if (flow.rate > 0) {
            ++positive;
            holds = holds && finishing_flows_.keyed(f, flow.place, flow.finish, flow.id) &&
                    base::same_bits(flow.finish, flow.updated + flow.remaining / flow.rate);
          } else {
            holds = holds && flow.place == kNowhere;
          }
        });
        if (!holds) return base::fmt("the flows of stage {}", name(s));
        if (!base::same_bits(sum, st.flow_rates)) return base::fmt("the flow rates of stage {}", name(s));
        break;
      }
      case Kind::Delay:
      case Kind::Step:
        break;
    }
  }
  if (positive != finishing_flows_.size() || !finishing_flows_.ordered())
    return std::string("the finishing flows");
  return std::nullopt;
}

}  // namespace interp
