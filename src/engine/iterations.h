// The engines' iterations: when an idle engine plans one, how its serve
// policy or its scheduler body gives each job a piece of work under the
// token budget (iterations.cpp, scheduler.cpp), what the batch costs, how
// the iteration's end credits its tokens and finishes the jobs that are
// done, and the road of a request through its engine (requests.cpp).
//
// `Iterations` owns the engines (`Engines`: each engine's job list, its
// running batch, its kept orders and totals, the engines that may start),
// the iteration being planned and its marks, the tokens each engine served,
// and its scratch. Only its methods change them. It reaches the sessions,
// the jobs and evaluation through the `Kernel`, and the pools through the
// `Kv`'s operations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engines.h"
#include "engine/kernel.h"

namespace interp {

class Kv;

class Iterations {
 public:
  Iterations(Kernel& kernel, Kv& kv);
  Iterations(const Iterations&) = delete;
  Iterations& operator=(const Iterations&) = delete;

  const Engines& engines() const { return engines_; }

  // ---- the engines' job lists and the engines that may start, as the
  // kernel's stage jobs come and go
  void enter(StageId stage, JobSlot slot, JobHandle handle, uint64_t admission) {
    engines_.enter(stage, slot, handle, admission);
  }
  // A job leaves the engine: its list and the running iteration's plan.
  void leave(StageId stage, JobSlot slot, JobHandle handle) {
    engines_.leave(stage, slot);
    engines_.withdraw(stage, handle);
  }
  // The engine of `stage` may start an iteration: it has become idle or
  // has jobs. A hold queued in `pool`: the engines admitting for it may
  // start.
  void may_start(StageId stage) { engines_.may_start(stage); }
  void queued(PoolId pool) { engines_.pool_queued(pool); }

  // ---- engine iterations (iterations.cpp)
  // An engine's token budget and chunk for its next iteration (demand_of
  // gives the tokens its jobs ask for in pieces of that chunk).
  struct Budget {
    double budget;
    double chunk;
  };
  // Lets every idle engine with work start an iteration, unless more
  // events of this instant are pending.
  void start_iterations();
  Budget pre_iteration(StageId stage);
  double demand_of(StageId stage, double chunk) const;
  void iteration_end(StageId stage, uint64_t number);

  // ---- requests to engines (requests.cpp)
  // The `request` statement; false when the session must stop executing.
  bool request(Row row, const RequestStmt& r);
  // Moves the open request one step; false when the session is now blocked.
  bool request_next(Row row);

  // ---- the checking build (iterations_check.cpp)
  // Each engine's job list, running iteration and kept order (placed and
  // compared with a fresh sort), and the engines that may start.
  void check();

 private:
  // The engine suites look inside through these.
  friend struct Probe;
  friend struct IterationsProbe;

  const Plan& plan() const { return plan_; }
  const ir::Program& program() const { return plan_.program; }

  // ---- iterations (iterations.cpp)
  // What `give` did with a job: planned a prefill chunk or a decode token,
  // gave nothing, found that the granule leaves no piece (so no more
  // admissions this iteration), or asks to stop planning.
  enum class Given : uint8_t { Prefill, Decode, Nothing, Granule, Stop };
  // Whether a pool the engine admits for has a waiting hold.
  bool has_waiting(StageId stage) const;
  // The engine's totals over its jobs (`decoders`, `residents`,
  // `kv_decode`, `kv_prefill`), and one job's own context values, set on
  // top of them.
  CtxValues resident_totals(StageId stage);
  // The same computed afresh, kept nowhere.
  CtxValues engine_totals(StageId stage) const;
  void job_values(JobSlot slot, CtxValues& v) const;
  void start_iteration(StageId stage);
  void plan_by_serve(const EnginePlan& e);
  // How an iteration's pieces share its budget: freely, or under
  // `exclusive prefill` with a prefill to plan (which takes the whole
  // iteration, and decodes get nothing) or without one.
  enum class Share : uint8_t { Exclusive, ExclusivePrefill, Free };
  // Gives the job its piece, the budget shared freely.
  Given give(JobSlot slot);
  // (`jobs` and `sessions` are the subsystem's own, passed as locals.)
  // `e` is the engine's, read once per planning; `left` is the budget
  // left, the planning's own or the serve loop's copy of it, which growth
  // sees in the planning's; `grew` is set when the piece grew its job's
  // hold, which moved the state stamp. (The sharing is a parameter of the
  // code: it holds for a whole planning, and the tests of it would
  // otherwise run for every piece.)
  template <Share share>
  Given give_piece(const EnginePlan& e, JobSlot slot, Jobs& jobs, Sessions& sessions,
                   double& left, bool& grew);
  // The serve policy's planning loop, with the budget left in `left`.
  template <Share share>
  void serve_loop(const EnginePlan& e, double& left);
  // Grows a job's hold by `units` for the piece `give` is planning; false
  // when it could not.
  bool grow_for_piece(JobSlot slot, double units);
  void trace_iteration(StageId stage);
  // The units the owner holds in the engine's memory pool where the
  // engine's batch reads its KV (the worker or a claim does), else 0.
  // (`sessions` is the kernel's, passed as a local while planning.)
  static double batch_kv(const EnginePlan& e, Row owner, const Sessions& sessions);
  // An engine iteration's end credits a row with a token: a decode token,
  // or the end of its prefill; `number` is the row's turn number (the job's
  // copy of it, which saves a look into the row's attributes) at `now`.
  // Whether the token's gap since the row's last one counts in the
  // engine's inter-token histogram, and the gap. (`rows` is the session
  // table's, in place.)
  bool credit_token(std::span<Session> rows, Row row, double number, StageId stage, bool decode,
                    double now, bool measuring, double& gap);
  // Where a planning loop's scan of an order stands: the jobs before `at`
  // were given or skipped, and stay so while the order is the one of
  // `stamp` (an order_stamp).
  struct Scan {
    std::size_t at = 0;
    uint64_t stamp = UINT64_MAX;
  };
  // The first job of the order (which holds for `stamp`) neither in the
  // given set nor skipped under `skip` (a mark, or kNoMark), or none (a
  // plain slot, not an optional, on a path taken once per piece). The scan
  // goes past it: the caller gives it or skips it before it scans again.
  JobSlot next_open(const std::vector<JobSlot>& order, Scan& scan, uint64_t skip,
                    uint64_t stamp, const Jobs& jobs);
  static constexpr uint64_t kNoMark = UINT64_MAX;
  // Whether growth preempted a victim since the iteration began to be
  // planned, and how many.
  bool preempted_in_iteration() const { return preemptions() > 0; }
  uint64_t preemptions() const;

  // ---- scheduler bodies (scheduler.cpp)
  void run_body(IterBlockId block);
  void body_serve(const IterStmt& s);
  void body_admit(const IterStmt& s);
  // The engine's jobs ordered by the keys (Plan::lists[first, first +
  // count)), ties in admission order; with no keys, the engine's job list.
  const std::vector<JobSlot>& order_by(StageId stage, uint32_t first, uint32_t count);
  // order_by for fixed keys (Plan::fixed): the engine's kept order, with
  // the jobs that came since it was last asked for placed in it.
  const std::vector<JobSlot>& kept_order(StageId stage, uint32_t first, uint32_t count);
  // Places in the engine's kept order the jobs that came since, those
  // still here, their keys read as a sort would read them.
  void place_came(StageId stage);
  // The keys of the jobs in `slots`, one after another, into order_keys_;
  // they read `values` as the engine's totals.
  void read_keys(std::span<const JobSlot> slots, uint32_t first, uint32_t count,
                 CtxValues values);
  // The engine's job list sorted by the keys, ties in list order: positions
  // in the list into positions_, the keys by position into order_keys_.
  void sort_by_keys(StageId stage, uint32_t first, uint32_t count, CtxValues values);
  // What an order is kept against: the state stamp, less, for per-job keys
  // (Plan::per_job) and for the job list itself, the moves of growths while
  // planning that took no job in or out and admitted nobody.
  uint64_t order_stamp(bool per_job) const {
    return per_job ? k_.state_stamp() - give_moves_ : k_.state_stamp();
  }
  // An expression of the scheduler body in the plan's context.
  double plan_value(ExprId e);
  bool guard(ExprId e, std::string_view label);
  // Whether an `only` filter lets the job be served.
  bool serves(StageId stage, JobSlot slot, ExprId only);

  // ---- requests (requests.cpp)
  bool request_prefill(Row row);
  bool request_decode(Row row);
  void request_end(Row row);

  // ---- the checking build (iterations_check.cpp)
  void check_totals(StageId stage, const CtxValues& kept) const;
  void check_order(StageId stage, uint32_t first, uint32_t count, bool per_job);
  // The planned batch: every piece's job live in the engine, with the
  // owner and held units kept beside it, and its sums those of
  // its pieces.
  void check_plan_live() const;
  std::string engine_shown(StageId stage) const;
  // The engine's jobs sorted by the keys afresh, into `afresh_`.
  const std::vector<JobSlot>& sorted_afresh(StageId stage, uint32_t first, uint32_t count,
                                            CtxValues values);

  // What the kernel hands the engines' iterations: itself, the plan, the
  // sessions, the job table, the measures and the pools' rules.
  Kernel& k_;
  Kv& kv_;
  const Plan& plan_;
  Sessions& sessions_;
  Jobs& jobs_;
  Measures& measures_;

  Engines engines_;
  // The tokens each engine has served, which its claims read.
  Table<StageId, double> served_;
  // The iteration being planned: its engine, budget, chunk and budget left,
  // the mark of its given set, the requests it admitted, whether the
  // granule stopped admissions, and its plan.
  struct Planning {
    StageId stage{};
    double budget = 0;
    double chunk = 0;
    double left = 0;
    uint64_t mark = 0;
    uint64_t admitted = 0;
    bool stop_admitting = false;
    // The jobs' changes when every entry of the plan was last known live.
    uint64_t live_at = 0;
    // The pools' preemptions when planning began.
    uint64_t preemptions_at = 0;
    Batch plan;
  };
  Planning planning_;
  uint64_t marks_ = 0;  // the given and skipped sets' marks
  // The state stamp's moves that came from growths while planning that
  // took no job in or out and admitted nobody: they change pools and
  // totals, never a job's own values, attributes or the registers.
  uint64_t give_moves_ = 0;

  // Scratch space, kept across calls so that the hot paths do not
  // allocate: the registers before a body ran, the jobs an iteration end
  // finishes, the jobs an admission added, the keys and positions of a
  // sort, the jobs a kept order places, and an order sorted afresh for the
  // checking build.
  std::vector<double> saved_registers_;
  std::vector<JobSlot> finished_;
  std::vector<JobHandle> fresh_;
  std::vector<int64_t> order_keys_;
  std::vector<uint32_t> positions_;
  std::vector<JobSlot> placing_;
  std::vector<int64_t> sorted_keys_;
  std::vector<JobSlot> afresh_;
};

}  // namespace interp
