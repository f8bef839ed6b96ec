// The simulator of one run. An `Interp` is built from a lowered program (a
// `Plan`, shared by every run of the program) and the trace the program
// replays, runs once, and yields the report or the run's error message.
//
// The interpreter owns all of its state and shares nothing but the plan, so
// runs proceed in parallel threads. Its methods are spread over modules by
// role: the event loop (loop.cpp), sessions and their statements
// (sessions.cpp), expression evaluation (evaluation.cpp), stage jobs
// (stages.cpp) and the report (assemble.cpp).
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
  // Processor-sharing stages and flows add the epoch of their service ends.
  void service_end(uint32_t stage, uint64_t handle);
  void latency_end(uint32_t stage, uint64_t handle);
  void refresh_levels();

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
  std::vector<double> registers_;
  std::vector<double> served_;
  std::vector<ObserveStat> observes_;
  std::array<ObserveStat, 3> client_;  // ttft, tpot, response
  std::vector<std::vector<double>> kept_;  // filled only where the plan keeps
  std::vector<std::vector<std::pair<double, double>>> gauge_points_;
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
};

}  // namespace interp
