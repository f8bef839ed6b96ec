// The simulator of one run. An `Interp` is built from a lowered program (a
// `Plan`, shared by every run of the program) and the trace the program
// replays, runs once, and yields the report or the run's error message.
//
// The interpreter owns all of its state and shares nothing but the plan, so
// runs proceed in parallel threads. Its methods are spread over modules by
// role: the event loop (loop.cpp), sessions and their statements
// (sessions.cpp), legs (legs.cpp), expression evaluation (evaluation.cpp),
// stage jobs (stages.cpp), flows over shared stages (fabric.cpp) and the
// report (assemble.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/claim.h"
#include "engine/events.h"
#include "engine/flows.h"
#include "engine/gauge.h"
#include "engine/heap.h"
#include "engine/jobs.h"
#include "engine/observe.h"
#include "engine/owners.h"
#include "engine/plan.h"
#include "engine/report.h"
#include "engine/ring.h"
#include "engine/rng.h"
#include "engine/state.h"
#include "engine/stats.h"
#include "ir/trace.h"

namespace interp {

// The diagnostic switches of a run (the environment variables
// `KELV_TRACE_ITER`, `KELV_TRACE_EVICT`, `KELV_DUMP_POOLS`). The caller reads
// them; the interpreter never looks at the environment.
struct Switches {
  bool trace_iter = false;
  bool trace_evict = false;
  bool dump_pools = false;
};

class Interp {
 public:
  // The plan must come from a program that passed validation; the corpus is
  // the trace it replays, if it names one. Construction cannot fail.
  Interp(std::shared_ptr<const Plan> plan, std::optional<trace::Corpus> corpus,
         Switches switches = {});

  // Runs the simulation to its end; the report, or the run's error message.
  base::Result<report::Report> run() &&;

 private:
  // The engine suites step a run and look inside it through this.
  friend struct Probe;

  // Where a checked amount is used, for its message: `pattern` takes the
  // member's name and `extra` ("{} input", "run {}{}" with " decode", …).
  struct Label {
    std::string_view pattern;
    std::string_view name;
    std::string_view extra = {};
  };

  // ---- the event loop (loop.cpp)
  void start();
  // Runs the ready sessions and lets the state settle; false on a run error.
  bool settle();
  void end_of_settle();
  void dispatch(const Entry& e);
  void arrival();
  // The renewal gap, or none (and the run error) when it is not a positive time.
  std::optional<double> renewal_gap();
  void warmup_end();
  void read_gauges();
  std::optional<std::string> end_checks();
  // Sets the run error unless one is set.
  void fail(std::string message);
  // The pieces of the simulator not built yet refuse to run.
  void unsupported(std::string_view what);

  // ---- sessions (sessions.cpp)
  void run_ready();
  void exec(uint32_t row);
  // Executes one statement; false when the session must stop executing.
  bool step(uint32_t row, const Stmt& s);
  void exec_workload_block(uint32_t row, uint32_t block);
  // Opens a turn whose statements end at position `end` of the block (its
  // next workload statement).
  void open_turn(uint32_t row, uint32_t end);
  void close_turn(uint32_t row);
  void run_stage(uint32_t row, const RunStmt& run);
  bool branch(uint32_t row, const BranchStmt& b);
  bool loop_while(uint32_t row, const WhileStmt& w);
  bool choose(uint32_t row, const ChooseStmt& c);
  void observe_for(uint32_t row, uint32_t observation, double x);
  void client_sample(uint32_t row, std::size_t measure, double x);
  uint32_t spawn_with(std::span<const ir::AttrValue> values, bool has_turns,
                      uint32_t explicit_index, uint64_t instant_chain);
  uint32_t take_row();
  void end_session(uint32_t row);
  void make_ready(uint32_t row);

  // ---- legs (legs.cpp)
  // Starts a leg of the session that runs `body`.
  void fork_leg(uint32_t row, uint32_t body);
  // False when the session waits for its legs.
  bool join(uint32_t row);
  void end_leg(uint32_t row);
  // The legs of a session that ends run on without it.
  void orphan_legs(uint32_t row);
  // The message of sessions and legs left waiting for each other, if any.
  std::optional<std::string> deadlock() const;

  // ---- evaluation (evaluation.cpp)
  double eval(ExprId e, const Ctx& ctx, Mode mode);
  // The member a reference names; a bad index sets the run error and gives
  // the reference's base.
  uint32_t member(ExprId ref, const Ctx& ctx, Mode mode) {
    return static_cast<uint32_t>(eval(ref, ctx, mode));
  }
  // A checked amount of units, tokens or seconds in the session's context.
  double amount(ExprId e, uint32_t row, const Label& label);
  // A state function of its evaluated arguments (members as numbers).
  double state_function(ir::Fun f, const double* args);
  double work_of(uint32_t stage) const;
  double busy_of(uint32_t stage) const;
  // Sessions in the pool's holders, each counted once.
  std::size_t distinct_holders(uint32_t pool);
  rng::Generator& stream(const Ctx& ctx, Mode mode);
  Ctx session_ctx(uint32_t row) const { return Ctx{row, nullptr, &kNoValues}; }

  // ---- stage jobs (stages.cpp)
  void start_job(uint32_t stage, bool owned, uint32_t row, ir::RunMode mode, double work,
                 double latency);
  void begin_job(uint32_t stage, uint32_t slot);
  void fifo_fill(uint32_t stage);
  // The job has left its stage; `job` is its last state.
  void job_done(uint32_t stage, const Job& job);
  // Processor-sharing stages and flows ignore a service end of an old epoch.
  void service_end(uint32_t stage, uint64_t handle, uint64_t epoch);
  void latency_end(uint32_t stage, uint64_t handle);
  // Withdraws a job without completing it: no statistics, no wake-up.
  void remove_job(uint32_t stage, uint64_t handle);
  // A processor-sharing stage's virtual time now, and bringing it there.
  double virtual_now(const StageState& st) const;
  void advance_ps(StageState& st);
  // Its schedule is made again when the instant settles.
  void mark_ps(uint32_t stage);
  void reschedule_ps(uint32_t stage);
  void refresh_levels();

  // ---- flows over shared stages (fabric.cpp)
  // A run over `stages` (the run's stage first), shared with the flows there.
  void start_flow(std::span<const uint32_t> stages, bool owned, uint32_t row, double work,
                  double latency);
  void flow_done(uint32_t flow);
  void flow_latency_end(uint32_t flow);
  void remove_flow(uint32_t flow);
  // The flow's stages are solved again when the instant settles.
  void touch(uint32_t flow);
  // The flow's work left now.
  double remaining_of(const Flow& f) const;
  // Gives new rates to the flows of the stages touched since the last solve
  // and schedules the next flow to finish.
  void solve_flows();
  void gather_component();
  void fill_maxmin();

  // Where the heaps keep the places of their items.
  auto job_place() {
    return [this](uint32_t slot) -> uint32_t& { return jobs_[slot].place; };
  }
  auto flow_place() {
    return [this](uint32_t flow) -> uint32_t& { return flows_[flow].place; };
  }
  auto fill_place() {
    return [this](uint32_t stage) -> uint32_t& { return fill_[stage].place; };
  }

  // ---- the report (assemble.cpp)
  report::Report assemble();

  std::shared_ptr<const Plan> plan_;
  const Plan& plan() const { return *plan_; }
  const ir::Program& program() const { return plan_->program; }

  EventQueue events_;
  double now_ = 0;
  std::vector<Session> sessions_;
  std::vector<uint32_t> free_rows_;
  Ring<uint32_t> ready_;
  Owners owners_;
  uint64_t next_serial_ = 0;
  std::vector<StageState> stages_;
  std::vector<PoolState> pools_;
  Jobs jobs_;
  uint64_t next_job_ = 0;
  std::vector<uint32_t> dirty_ps_;  // processor-sharing stages to reschedule
  Flows flows_;
  IndexedHeap finishing_flows_;     // flows with a positive rate, by finish and id
  uint64_t flow_epoch_ = 0;         // the one pending flow completion's
  std::vector<uint32_t> touched_;   // stages whose flows changed since the last solve
  bool flows_dirty_ = false;
  std::vector<double> registers_;
  std::vector<double> served_;
  std::vector<ObserveStat> observes_;
  std::array<ObserveStat, 3> client_;  // ttft, tpot, response
  std::vector<std::vector<double>> kept_;  // filled only where the plan keeps
  std::vector<GaugePoints> gauge_points_;
  std::vector<ClaimRecord> claims_;
  std::optional<std::string> error_;
  std::optional<trace::Corpus> corpus_;
  uint64_t arrived_ = 0;
  uint64_t ended_ = 0;
  uint64_t turns_ = 0;
  uint64_t events_done_ = 0;
  uint64_t live_ = 0;
  stats::TimeAverage live_avg_;
  bool measuring_ = false;
  rng::Generator arrival_rng_;
  rng::Generator server_rng_;
  rng::Generator cache_rng_;
  rng::Generator trace_rng_;
  Switches switches_;

  // Scratch space, kept across calls so that the hot paths do not allocate.
  std::vector<double> stack_;
  std::size_t stack_top_ = 0;
  std::vector<double> keys_;
  std::vector<double> best_keys_;
  std::vector<uint32_t> rows_;
  std::vector<uint32_t> run_stages_;  // a run's stage and its `also` stages
  // The flows solve's: its stamp, the stages it has seen, the component's
  // stages and flows, and per stage the free capacity and count of
  // progressive filling with the stages' heap by free capacity per flow.
  struct Fill {
    double free = 0;
    uint32_t count = 0;
    uint32_t place = kNowhere;
    uint64_t seen = 0;
  };
  uint64_t solve_stamp_ = 0;
  std::vector<uint64_t> stage_seen_;
  std::vector<uint32_t> component_stages_;
  std::vector<uint32_t> component_flows_;
  std::vector<Fill> fill_;
  IndexedHeap bottlenecks_;
};

}  // namespace interp
