// Flows over shared stages. A run on a shared stage is a flow across that
// stage and its `also` stages; every flow in a stage shares the stage's
// capacity with the others, by max-min fairness (progressive filling) or by
// each stage's even split (the flow takes its narrowest). Whatever changes a
// stage's flows touches the stage; when the instant settles, the flows of
// the touched stages' component (stages linked by the flows crossing them)
// are solved again, and only those. Flows advance lazily: a flow's work left
// is brought to the present only when its rate changes, so that a solve costs
// what its component holds, not what the whole run holds. One completion, the
// earliest, is pending at a time; a run-wide epoch makes older ones stale.
#include "base/panic.h"
#include "engine/interp.h"

namespace interp {

void Interp::start_flow(std::span<const StageId> stages, bool owned, Row row, double work,
                        double latency) {
  const uint64_t id = next_job_++;
  if (work <= 0 && latency <= 0) {
    if (owned) make_ready(row);
    return;
  }
  const FlowId f = flows_.add();
  Flow& flow = flows_[f];
  flow.id = id;
  flow.remaining = work;
  flow.updated = now_;
  std::optional<double> started;
  if (latency <= 0) started = now_;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    Row owner = i == 0 && owned ? row : Row::none();
    Job entry{id, stages[i], owner, ir::RunMode::Plain, started, work, now_};
    entry.flow = f;
    flows_.cross(f, Crossing{stages[i], Jobs::slot(jobs_.add(entry))});
    mark_level(stages[i]);
  }
  const JobHandle first = jobs_.handle(flows_.crossings(f).front().entry);
  if (owned) sessions_[row].status = Status{StatusKind::InStage, PoolId::none(), stages.front(), first};
  if (latency > 0)
    events_.push(now_ + latency, LatencyEnd{stages.front(), first});
  else
    touch(f);
}

void Interp::touch(FlowId f) {
  for (const Crossing& c : flows_.crossings(f)) touched_.push_back(c.stage);
  flows_dirty_ = true;
}

double Interp::remaining_of(const Flow& f) const {
  double left = f.remaining;
  if (now_ > f.updated) left -= (now_ - f.updated) * f.rate;
  return left > 0 ? left : 0.0;
}

void Interp::flow_latency_end(FlowId f) {
  for (const Crossing& c : flows_.crossings(f)) {
    jobs_.start(c.entry, now_);
    mark_level(c.stage);
  }
  if (remaining_of(flows_[f]) <= 0)
    flow_done(f);
  else
    touch(f);
}

void Interp::flow_done(FlowId f) {
  if (flows_[f].place != kNowhere) finishing_flows_.erase(f, flow_place());
  touch(f);
  // Only the first stage's entry has an owner to wake.
  for (const Crossing& c : flows_.crossings(f)) {
    Job done = jobs_[c.entry];
    jobs_.remove(c.entry);
    job_done(c.stage, done);
  }
  flows_.remove(f);
}

void Interp::remove_flow(FlowId f) {
  if (flows_[f].place != kNowhere) finishing_flows_.erase(f, flow_place());
  touch(f);
  for (const Crossing& c : flows_.crossings(f)) {
    jobs_.remove(c.entry);
    mark_level(c.stage);
  }
  flows_.remove(f);
}

void Interp::gather_component() {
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
  const Plan& pl = plan();
  while (!touched_.empty()) {
    StageId s = touched_.back();
    touched_.pop_back();
    component_stages_.push_back(s);
    jobs_.each(s, [&](JobSlot slot) {
      const FlowId f = jobs_[slot].flow;
      Flow& flow = flows_[f];
      if (flow.seen == solve_stamp_) return;
      flow.seen = solve_stamp_;
      flow.solved = 0;
      flow.fixed = false;
      // A fabric has one policy, so the run's stage tells the flow's.
      flow.pass = !jobs_[slot].started ? Pass::Waiting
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

void Interp::fill_maxmin() {
  // Progressive filling: the stage with the least free capacity per flow
  // not yet fixed is the bottleneck; its flows get that share and are fixed,
  // and every stage they cross gives the share up.
  if (fill_.size() < stages_.size()) fill_.resize(stages_.size());
  const Plan& pl = plan();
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
    jobs_.each(b, [&](JobSlot slot) {
      const FlowId f = jobs_[slot].flow;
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

void Interp::solve_flows() {
  flows_dirty_ = false;
  gather_component();
  fill_maxmin();
  const Plan& pl = plan();
  for (FlowId f : component_flows_) {
    Flow& flow = flows_[f];
    // Even split: the flow takes its narrowest stage's capacity per started
    // flow.
    if (flow.pass == Pass::Bottleneck) {
      bool first = true;
      for (const Crossing& c : flows_.crossings(f)) {
        double even = pl.stages[c.stage].shared_capacity / jobs_.started(c.stage);
        if (first || even < flow.solved) flow.solved = even;
        first = false;
      }
    }
    // A flow whose rate changes is brought to the present at its old rate.
    if (flow.solved == flow.rate) continue;
    flow.remaining = remaining_of(flow);
    flow.updated = now_;
    flow.rate = flow.solved;
    if (flow.rate > 0) {
      flow.finish = now_ + flow.remaining / flow.rate;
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
    jobs_.each(s, [&](JobSlot slot) { sum += flows_[jobs_[slot].flow].rate; });
    stages_[s].flow_rates = sum;
    mark_level(s);
  }
  ++flow_epoch_;
  if (finishing_flows_.empty()) return;
  const FlowId next = finishing_flows_.top();
  const Crossing& first = flows_.crossings(next).front();
  events_.push(flows_[next].finish, ServiceEnd{first.stage, jobs_.handle(first.entry), flow_epoch_});
}

}  // namespace interp
