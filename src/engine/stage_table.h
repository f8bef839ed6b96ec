// The run's stages as their kinds serve jobs: a first-come stage's waiting
// and serving jobs, a processor-sharing stage's virtual time with its begun
// jobs by virtual finish and the epoch of its schedule, the flows over
// shared stages with their rates, the run's heap of finishing flows and the
// epoch of the one completion pending, and each stage's estimators and
// completion statistics; and the run-wide count of jobs and flows started.
// Every change goes through this component, which keeps what is kept from
// it: a processor-sharing stage whose begun jobs changed is rescheduled, and
// the stages whose flows changed are solved again, when the instant settles;
// the finishing heap holds the flows with a positive rate by their finish;
// a shared stage's busy level is its flows' rates summed in id order.
//
// The jobs themselves are records of the run's job table (jobs.h), which
// the interpreter makes (a job's owner, its hold, its engine) and hands to
// this component to serve; an engine's jobs are served by its iterations
// (engines.h), not here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/events.h"
#include "engine/flows.h"
#include "engine/heap.h"
#include "engine/ids.h"
#include "engine/jobs.h"
#include "engine/plan.h"
#include "engine/ring.h"
#include "engine/stats.h"

namespace interp {

// What a stage's completed jobs tell the built-in estimators, over the
// whole run (exponentially weighted, weight 0.01).
struct Estimators {
  std::optional<double> last_start;  // service start of the last completed job
  std::optional<double> mean_gap;    // between the service starts of completed jobs
  double mean_service = 0;
  double mean_wait = 0;
  // Completions seen, counted whether or not an expression reads the
  // estimators (the means and the gap follow only where one does).
  uint64_t estimated = 0;
};

// What a stage counts of its completed jobs while measuring: the running
// means of their waiting and service times, side by side. Every completion
// gives one of each, so one count serves both, and one division of the pair
// moves both means as each would move alone (`mean += (x - mean) / n`, lane
// by lane).
struct Completions {
  using Pair = double __attribute__((vector_size(16)));  // wait, service

  uint64_t completed = 0;
  Pair mean{};

  void push(double wait, double service) {
    ++completed;
    const Pair x = {wait, service};
    mean += (x - mean) / static_cast<double>(completed);
  }
  // The means, or NaN before the first completion.
  double mean_wait() const { return completed > 0 ? mean[0] : kNone; }
  double mean_service() const { return completed > 0 ? mean[1] : kNone; }

 private:
  static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
};

class Stages {
 public:
  explicit Stages(const Plan& plan);

  std::size_t size() const { return stages_.size(); }
  IdRange<StageId> ids() const { return stages_.ids(); }
  Kind kind(StageId s) const { return stages_[s].kind; }

  // ---- ids: every job and flow started takes the next, made or not
  uint64_t take_id() { return next_id_++; }
  uint64_t ids_taken() const { return next_id_; }

  // ---- service
  // The job may begin: its latency has passed, or it had none. A job
  // without work completes at once (the owner to wake, or none); an
  // engine's job with work is the engine's, not this; any other waits for a
  // server, is served for its work, or shares its stage.
  Row begin(StageId s, JobSlot slot, Jobs& jobs, EventQueue& events, double now, bool measuring);
  // A service end: the job it ends, completed and taken out (a first-come
  // stage's free server takes its next job, a flow's every entry goes), and
  // the owner to wake, or none. A stale event (of an older epoch, or for a
  // job that is gone) does nothing.
  Row service_end(StageId s, JobHandle job, uint64_t epoch, Jobs& jobs, EventQueue& events,
                  double now, bool measuring);
  // A job, not an engine's, leaves its stage without completing: no
  // statistics, no owner woken; a flow leaves every stage it crosses.
  void withdraw(StageId s, JobSlot slot, Jobs& jobs, EventQueue& events, double now);
  // A job left its stage complete (`job` its last state): the estimators
  // and, while measuring, the statistics take its wait and service.
  void complete(StageId s, const Job& job, double now, bool measuring);

  // ---- flows
  // A flow of `work` over `stages` (the run's stage first), an entry in
  // each, the first with `owner`; it shares at once when `started`, else
  // after its latency. The first entry's handle, which names the flow.
  JobHandle start_flow(std::span<const StageId> stages, uint64_t id, Row owner, double work,
                       bool started, Jobs& jobs, double now);
  // The latency of the flow whose first entry is `slot` has passed: its
  // entries begin, and it shares, or completes at once without work left
  // (the owner to wake, or none).
  Row flow_latency_end(JobSlot slot, Jobs& jobs, double now, bool measuring);

  // ---- when the instant settles: the processor-sharing stages whose
  // begun jobs changed are scheduled again, in index order, each with the
  // capacity `capacity(stage, n)` gives for its `n` begun jobs; then the
  // flows of the stages touched since the last solve are solved again.
  template <class Capacity>
  void settle(Jobs& jobs, EventQueue& events, double now, Capacity&& capacity);

  // ---- what the state functions and the levels read
  // The work the stage's jobs have left now.
  double work(StageId s, const Jobs& jobs, double now) const;
  // A first-come stage's jobs in service.
  std::size_t serving(StageId s) const { return stages_[s].in_service.size(); }
  // The stage's busy level: a shared stage's flow rates over its capacity,
  // else whether a job of it has begun.
  double busy_level(StageId s, const Jobs& jobs) const;
  const Estimators& estimators(StageId s) const { return stages_[s].estimators; }
  const Completions& completions(StageId s) const { return stages_[s].completions; }
  // A flow's rate, and the flows with a positive rate.
  double rate(FlowId f) const { return flows_[f].rate; }
  std::size_t finishing_flows() const { return finishing_flows_.size(); }

  // ---- the checking build
  // Recomputes what this component keeps and names the first kept value
  // that differs, or none: a first-come stage's waiting and serving jobs
  // against its jobs, a processor-sharing stage's begun jobs by virtual
  // finish, the flows' entries, the finishing flows and their finishes, a
  // shared stage's flow rates, and nothing left to schedule or solve once
  // the instant has settled.
  std::optional<std::string> check(const Jobs& jobs,
                                   const std::function<std::string(StageId)>& name) const;

 private:
  struct Stage {
    Kind kind = Kind::Fifo;
    bool estimated = false;  // some expression reads its estimators
    uint32_t servers = 0;
    // Fifo: job slots waiting, in arrival order, and in service.
    Ring<JobSlot> waiting;
    std::vector<JobSlot> in_service;
    // Ps: the virtual time (the service each job present has received
    // since the stage began), last advanced at `vupdated` at `rate` per
    // job; the begun jobs ordered by virtual finish and id; the epoch that
    // its service ends carry, and whether its schedule must be made again.
    double vtime = 0;
    double vupdated = 0;
    double rate = 0;
    IndexedHeap<JobSlot> finishing;
    uint64_t epoch = 0;
    bool dirty = false;
    // Shared: the sum of its flows' rates, as the last solve that reached
    // the stage set them.
    double flow_rates = 0;
    Estimators estimators;
    Completions completions;
  };
  // Progressive filling's per stage: free capacity, flows not yet fixed,
  // place in the bottlenecks' heap, and the solve that set them.
  struct Fill {
    double free = 0;
    uint32_t count = 0;
    uint32_t place = kNowhere;
    uint64_t seen = 0;
  };

  // The estimators take a completion (of a stage whose estimators are read).
  static void estimate(Estimators& e, double start, double service, double wait);
  template <class Capacity>
  [[gnu::noinline]] void settle_changed(Jobs& jobs, EventQueue& events, double now,
                                        Capacity& capacity);
  // First-come: starts waiting jobs on free servers; starts one job on a
  // free server.
  void fill(StageId s, Jobs& jobs, EventQueue& events, double now);
  void serve(StageId s, JobSlot slot, Jobs& jobs, EventQueue& events, double now);
  // Processor sharing: the virtual time now, and bringing it there.
  double virtual_now(const Stage& st, double now) const;
  void advance(Stage& st, double now);
  void mark_dirty(StageId s);
  void reschedule(StageId s, double capacity, const Jobs& jobs, EventQueue& events, double now);
  // Flows: the flow of a shared stage's entry; its stages to be solved
  // again; its work left now; its completion and its withdrawal.
  FlowId flow_of(const Jobs& jobs, JobSlot slot) const { return jobs[slot].flow; }
  void touch(FlowId f);
  double remaining(const Flow& f, double now) const;
  Row flow_done(FlowId f, Jobs& jobs, double now, bool measuring);
  void remove_flow(FlowId f, Jobs& jobs);
  void solve(Jobs& jobs, EventQueue& events, double now);
  void gather_component(const Jobs& jobs);
  void fill_maxmin(const Jobs& jobs);

  // Where the heaps keep the places of their items.
  static auto job_place(Jobs& jobs) {
    return [&jobs](uint32_t slot) -> uint32_t& { return jobs[JobSlot(slot)].place; };
  }
  auto flow_place() {
    return [this](uint32_t flow) -> uint32_t& { return flows_[FlowId(flow)].place; };
  }
  auto fill_place() {
    return [this](uint32_t stage) -> uint32_t& { return fill_[StageId(stage)].place; };
  }

  const Plan* plan_;
  Table<StageId, Stage> stages_;
  uint64_t next_id_ = 0;
  std::vector<StageId> dirty_;  // processor-sharing stages to reschedule
  Flows flows_;
  IndexedHeap<FlowId> finishing_flows_;  // flows with a positive rate, by finish and id
  uint64_t flow_epoch_ = 0;              // the one pending flow completion's
  std::vector<StageId> touched_;         // stages whose flows changed since the last solve
  bool flows_dirty_ = false;
  // The solve's: its stamp, the stages it has seen, the component's stages
  // and flows, progressive filling's per stage and its heap of stages by
  // free capacity per flow.
  uint64_t solve_stamp_ = 0;
  Table<StageId, uint64_t> stage_seen_;
  std::vector<StageId> component_stages_;
  std::vector<FlowId> component_flows_;
  Table<StageId, Fill> fill_;
  IndexedHeap<StageId> bottlenecks_;
};

template <class Capacity>
void Stages::settle(Jobs& jobs, EventQueue& events, double now, Capacity&& capacity) {
  // Most instants leave nothing to schedule or solve: they pay for this
  // test alone, not for the frame of the work below.
  if (!dirty_.empty() || flows_dirty_) settle_changed(jobs, events, now, capacity);
}

template <class Capacity>
void Stages::settle_changed(Jobs& jobs, EventQueue& events, double now, Capacity& capacity) {
  std::sort(dirty_.begin(), dirty_.end());
  for (StageId s : dirty_) {
    const std::size_t n = stages_[s].finishing.size();
    reschedule(s, n > 0 ? capacity(s, static_cast<double>(n)) : 0.0, jobs, events, now);
  }
  dirty_.clear();
  if (flows_dirty_) solve(jobs, events, now);
}

}  // namespace interp
