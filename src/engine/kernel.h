// The simulator's kernel as its subsystems see it: the run's clock and
// events, its sessions and the ready queue, the stage jobs, the measures,
// the registers, expression evaluation and the run error. The interpreter
// (`Interp`, interp.h) is this kernel with its event loop and the sessions'
// statements on top; the pools' rules (`Kv`, kv.h) and the engines'
// iterations (`Iterations`, iterations.h) are subsystems that own their
// state and reach the rest only through this class.
//
// A subsystem reads the plan and the state through the accessors and
// changes what crosses it (a session's holds and status, a job, an event)
// through the kernel's operations. The three things only the whole
// interpreter can do (run the ready sessions, run the sessions an engine
// admitted, end a session that can never be admitted) are virtual, so that
// a subsystem is built and tested on a kernel of its own.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dist.h"
#include "engine/events.h"
#include "engine/jobs.h"
#include "engine/measures.h"
#include "engine/plan.h"
#include "engine/rng.h"
#include "engine/ring.h"
#include "engine/session_table.h"
#include "engine/slack.h"
#include "engine/stage_table.h"
#include "engine/state.h"
#include "engine/streams.h"
#include "engine/switches.h"

namespace interp {

class Kv;
class Iterations;

// Where a checked amount is used, for its message: `pattern` takes the
// member's name and `extra` ("{} input", "run {}{}" with " decode", …).
struct Label {
  std::string_view pattern;
  std::string_view name;
  std::string_view extra = {};
};

class Kernel {
 public:
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  // ---- the plan and the program's declarations
  const Plan& plan() const { return *plan_; }
  const ir::Program& program() const { return plan_->program; }
  const ir::CStep& step_decl(StageId stage) const {
    return std::get<ir::CStep>(stage_decl(stage).kind);
  }
  const ir::CStage& stage_decl(StageId stage) const { return program().stages[stage.value()]; }
  const ir::CPool& pool_decl(PoolId pool) const { return program().pools[pool.value()]; }
  const Switches& switches() const { return switches_; }

  // ---- the state the subsystems share
  double now() const { return now_; }
  Sessions& sessions() { return sessions_; }
  const Sessions& sessions() const { return sessions_; }
  Jobs& jobs() { return jobs_; }
  const Jobs& jobs() const { return jobs_; }
  EventQueue& events() { return events_; }
  Measures& measures() { return measures_; }
  const Stages& stages() const { return stages_; }
  std::vector<double>& registers() { return registers_; }
  bool failed() const { return error_.has_value(); }
  // Sets the run error unless one is set.
  void fail(std::string message);
  // Sets the run error, replacing one that the statement's own evaluation
  // set: a statement whose message says more.
  void fail_over(std::string message) { error_ = std::move(message); }
  // Moves whenever something an expression may read could have changed:
  // an event, a session's statements, a job made or ended, a register set,
  // an admission or a growth during planning, an iteration committed.
  // What is computed from the state (an engine's order, its totals) is
  // kept until it moves.
  uint64_t state_stamp() const { return changes_ + jobs_.changes(); }
  // The state moved (see state_stamp).
  void touch() { ++changes_; }

  // ---- sessions
  // (Inline: every job that ends wakes its session.)
  void make_ready(Row row) {
    sessions_[row].status = Status{};
    ready_.push_back(row);
  }
  // A completed job's owner (none for none) becomes ready.
  void wake(Row owner) {
    if (owner != Row::none()) make_ready(owner);
  }
  // The session whose turn a row's tokens count in: the row, a live leg's
  // parent, or none for a leg whose parent ended. (Inline: every credited
  // token asks.)
  Row turn_owner(Row row) const {
    const Session& s = sessions_[row];
    if (s.fork == ForkKind::Main) return row;
    return s.fork == ForkKind::Leg ? s.parent : Row::none();
  }
  void observe_for(Row row, uint32_t observation, double x);
  void client_sample(Row row, Client measure, double x);
  void first_token(Row row, double t);
  // A decode starting at the instant its prefill completed makes the
  // turn's first token then.
  void decode_starts(Row row);

  // What only the whole interpreter does: runs the ready sessions (and lets
  // the pools admit) until none is ready; runs the sessions just admitted
  // through an engine; ends a session whose hold can never fit.
  virtual void run_ready() = 0;
  virtual void run_admitted() = 0;
  virtual void end_refused(Row row) = 0;

  // ---- evaluation (evaluation.cpp)
  // (Inline: a number alone, as many amounts and members are, is a look,
  // and an exponential draw of a number, as many service times are, a draw,
  // not a run of the stack machine; arithmetic of the context's values, as
  // an engine's `worker` is every iteration, runs on a stack of its own.)
  double eval(ExprId e, const Ctx& ctx, Mode mode) {
    const ExprCode& ec = plan_->exprs[e];
    if (ec.number) return plan_->code[ec.start].x;
    if (ec.exp_of_number) return dist::exponential(plan_->code[ec.start].x, stream(ctx, mode));
    if (ec.arithmetic) return run_arithmetic(plan_->code.data() + ec.start, *ctx.values);
    return run_code(ec, ctx, mode);
  }
  // The member a reference names (a pool or a stage); a bad index sets the
  // run error and gives the reference's base.
  template <class I>
  I member(ExprId ref, const Ctx& ctx, Mode mode) {
    return I(static_cast<uint32_t>(eval(ref, ctx, mode)));
  }
  // A checked amount of units, tokens or seconds in the session's context;
  // `label()` makes the Label of its message, only when there is one (a
  // run's label reads its stage's declaration, which nothing else there
  // needs).
  // (Inline: every run and request takes one or two; the message is apart.)
  template <std::invocable MakeLabel>
  double amount(ExprId e, Row row, MakeLabel&& label) {
    const double x = eval(e, session_ctx(row), Mode::Server);
    if (!(x >= -kSlack)) [[unlikely]] return bad_amount(e, x, label());
    return x > 0 ? x : 0.0;
  }
  double amount(ExprId e, Row row, const Label& label) {
    return amount(e, row, [&] { return label; });
  }
  Ctx session_ctx(Row row) const { return Ctx{row, nullptr, &kNoValues}; }
  // While an engine admits through its pools, `budget_left` of that engine
  // reads `budget`; none: it reads the engine's next iteration again.
  void bind_budget(StageId stage, double budget) {
    budget_stage_ = stage;
    budget_override_ = budget;
  }

  // ---- stage jobs and flows (stages.cpp): what crosses the stages and the
  // sessions, the engines or the pools
  // A job that grows the session's hold of `grow_pool` as an engine computes
  // it (PoolId::none(): none).
  void start_job(StageId stage, bool owned, Row row, ir::RunMode mode, double work,
                 double latency, PoolId grow_pool = PoolId::none());
  // A run over `stages` (the run's stage first), shared with the flows there.
  void start_flow(std::span<const StageId> stages, bool owned, Row row, double work,
                  double latency);
  // The job has left its stage; `job` is its last state.
  void job_done(StageId stage, const Job& job);
  // Withdraws a job without completing it: no statistics, no wake-up.
  void remove_job(StageId stage, JobHandle handle);
  // The job's owner now waits to grow a pool, or no longer does (the
  // job's copy of it, which planning reads).
  void owner_waits(StageId stage, JobHandle handle, bool waits) {
    if (const JobSlot slot = jobs_.find(handle, stage); !slot.is_none())
      jobs_[slot].owner_waits = waits;
  }
  // A hold of the session was queued in `pool`: the engines admitting for
  // it may start.
  void queued(PoolId pool);

  // ---- the checking build (check.cpp)
  // A recomputation may evaluate what fails: it leaves the run error as it
  // found it.
  std::optional<std::string> error_now() const { return error_; }
  void restore_error(std::optional<std::string> error) { error_ = std::move(error); }
  // Stops the run with an internal error naming the kept value and the
  // event last taken.
  [[noreturn]] void kept_differs(std::string_view what) const;

 protected:
  Kernel(std::shared_ptr<const Plan> plan, Switches switches);
  ~Kernel() = default;

  // The subsystems, which the interpreter (or a test's kernel) owns and
  // names here: evaluation, the stage jobs and the loop call into them.
  void attach(Kv& kv, Iterations& iterations) {
    kv_ = &kv;
    iters_ = &iterations;
  }

  double run_code(const ExprCode& ec, const Ctx& ctx, Mode mode);
  static double run_arithmetic(const Instr* code, const CtxValues& values);
  // Sets the message of an amount that is NaN or below 0; 0.
  double bad_amount(ExprId e, double x, const Label& label);
  // A state function of its evaluated arguments (members as numbers).
  double state_function(ir::Fun f, const double* args, const Ctx& ctx);
  double work_of(StageId stage) const;
  double busy_of(StageId stage) const;
  rng::Generator& stream(const Ctx& ctx, Mode mode);
  void begin_job(StageId stage, JobSlot slot);
  // Processor-sharing stages and flows ignore a service end of an old epoch.
  void service_end(StageId stage, JobHandle handle, uint64_t epoch);
  void latency_end(StageId stage, JobHandle handle);
  // Sets the levels after an event: the live sessions', the marked stages'
  // and the marked pools'.
  void refresh_levels();
  // The kernel's own kept values: the holds growing jobs keep, the stages'
  // jobs and flows, and the levels.
  void check() const;
  static std::string event_name(EventKind kind, double t);

  std::shared_ptr<const Plan> plan_;
  EventQueue events_;
  double now_ = 0;
  Sessions sessions_;
  Ring<Row> ready_;
  Stages stages_;
  Measures measures_;
  Jobs jobs_;
  uint64_t changes_ = 0;
  std::vector<double> registers_;
  std::optional<std::string> error_;
  rng::Generator arrival_rng_;
  rng::Generator server_rng_;
  rng::Generator cache_rng_;
  ServerStreams server_streams_;
  Switches switches_;
  // While an engine admits through `admit_bound`: the engine and the
  // amount its `budget_left` reads.
  StageId budget_stage_{};
  double budget_override_ = 0;
  // The evaluation stack, kept across calls so that evaluation does not
  // allocate.
  std::vector<double> stack_;
  std::size_t stack_top_ = 0;
  // The kind of the last event taken, which a broken invariant names with
  // the clock (the event's time). (The kind alone: the entry copied whole
  // was read back in wide loads across the narrower stores that had just
  // made it, a stall on every event.)
  std::optional<EventKind> taken_;
  Kv* kv_ = nullptr;
  Iterations* iters_ = nullptr;
};

}  // namespace interp
