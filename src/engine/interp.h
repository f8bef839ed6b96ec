// The simulator of one run. An `Interp` is built from a lowered program (a
// `Plan`, shared by every run of the program) and the trace the program
// replays, runs once, and yields the report or the run's error message.
//
// The interpreter owns all of its state and shares nothing but the plan, so
// runs proceed in parallel threads. Its methods are spread over modules by
// role: the event loop (loop.cpp), sessions and their statements
// (sessions.cpp), legs (legs.cpp), expression evaluation (evaluation.cpp),
// stage jobs where they meet sessions and engines (stages.cpp), requests
// to engines (requests.cpp), engine iterations (iterations.cpp), their
// scheduler bodies (scheduler.cpp), the pools' holds and admission
// (admission.cpp), growth, release and leases (growth.cpp), the pool
// statements (pool_statements.cpp), eviction and spills (evict.cpp),
// preemption, revocation and pool ticks (preempt.cpp), and the report
// (assemble.cpp).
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

#include "base/result.h"
#include "engine/claim.h"
#include "engine/dist.h"
#include "engine/engines.h"
#include "engine/events.h"
#include "engine/gauge.h"
#include "engine/jobs.h"
#include "engine/measures.h"
#include "engine/observe.h"
#include "engine/owners.h"
#include "engine/plan.h"
#include "engine/pools.h"
#include "engine/report.h"
#include "engine/ring.h"
#include "engine/rng.h"
#include "engine/session_table.h"
#include "engine/slack.h"
#include "engine/stage_table.h"
#include "engine/state.h"
#include "engine/stats.h"
#include "engine/streams.h"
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

// How a run's caller may stop it: while it goes on, the run calls
// `stop(context)` now and then, and ends at once with the message `kStopped`
// when it answers true. Without a function the run never asks.
struct StopCheck {
  bool (*stop)(void* context) = nullptr;
  void* context = nullptr;
};

inline constexpr std::string_view kStopped = "the run was stopped before its end";

// A run asks after every `kAskEvery` events, and after every `kAskEvery`
// passes of a session that executes many statements at one step, so that
// neither a long run nor one long step escapes the question, while asking
// costs nothing measurable.
inline constexpr uint64_t kAskEvery = uint64_t{1} << 14;

class Interp {
 public:
  // The plan must come from a program that passed validation; the corpus is
  // the trace it replays, if it names one. Construction cannot fail.
  Interp(std::shared_ptr<const Plan> plan, std::optional<trace::Corpus> corpus,
         Switches switches = {}, StopCheck stop = {});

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

  // ---- the checking build (check.cpp)
  // Recomputes every kept value that lives across events and stops at the
  // first that differs with an internal error naming it and the event last
  // taken (`taken_`). With RAZAVA_CHECK_KEPT the loop calls it after every
  // event, and the values kept against the state stamp (an engine's order
  // and totals, the live jobs of a plan, a kept attempt) are recomputed
  // where they are taken.
  void check_kept();
  void check_totals(StageId stage, const CtxValues& kept) const;
  void check_order(StageId stage, uint32_t first, uint32_t count, bool per_job);
  void check_plan_live() const;
  void check_attempt(PoolId pool, const Waiter& w);
  [[noreturn]] void kept_differs(std::string_view what) const;
  static std::string event_name(EventKind kind, double t);
  std::string engine_shown(StageId stage) const;
  // The engine's jobs sorted by the keys afresh, into `afresh_`.
  const std::vector<JobSlot>& sorted_afresh(StageId stage, uint32_t first, uint32_t count,
                                            CtxValues values);

  // ---- the event loop (loop.cpp)
  // What one step of the loop did: took an event, found nothing more to
  // take (no event by the time asked, or every requested arrival drained),
  // or stopped at a run error.
  enum class Step { Took, Done, Failed };
  // Starts the run: its first events and sessions, settled; false on a run
  // error.
  bool begin();
  // Takes the next event if it comes at `until` or before (the run's
  // horizon, for the run): the gauges read when time moves on, the event
  // dispatched, the instant settled.
  Step step(double until);
  void start();
  // Runs the ready sessions and lets the state settle; false on a run error.
  bool settle();
  void end_of_settle();
  // The engine of `stage` may start an iteration: it has become idle or
  // has jobs. A hold queued in `pool`: the engines admitting for it may
  // start, and the pool may admit it at once.
  void may_start(StageId stage);
  void queued(PoolId pool);
  void dispatch(const Entry& e);
  // Starts loading the session row the next event will run, as the queue
  // now stands.
  void prefetch_next() const;
  void arrival();
  // The renewal gap, or none (and the run error) when it is not a positive time.
  std::optional<double> renewal_gap();
  void warmup_end();
  void read_gauges();
  std::optional<std::string> end_checks();
  // `KELV_DUMP_POOLS`: one line per pool on standard error.
  void dump_pools();
  // Sets the run error unless one is set.
  void fail(std::string message);
  // Asks the caller whether to stop; when it says so, the run error is
  // `kStopped` and the run unwinds as from any run error.
  bool stop_asked();

  // ---- sessions (sessions.cpp)
  void run_ready();
  // Runs the sessions of the ready queue until it is empty.
  void run_queue();
  void exec(Row row);
  // Executes one statement; false when the session must stop executing.
  bool step(Row row, const Stmt& s);
  void exec_workload_block(Row row, BlockId block);
  // Opens a turn whose statements end at position `end` of the block (its
  // next workload statement).
  void open_turn(Row row, uint32_t end);
  void close_turn(Row row);
  void run_stage(Row row, const RunStmt& run);
  bool branch(Row row, const BranchStmt& b);
  bool loop_while(Row row, const WhileStmt& w);
  bool choose(Row row, const ChooseStmt& c);
  void observe_for(Row row, uint32_t observation, double x);
  void client_sample(Row row, Client measure, double x);
  // The session whose turn a row's tokens count in: the row, a live leg's
  // parent, or none for a leg whose parent ended. (Inline: every credited
  // token asks.)
  Row turn_owner(Row row) const {
    const Session& s = sessions_[row];
    if (s.fork == ForkKind::Main) return row;
    return s.fork == ForkKind::Leg ? s.parent : Row::none();
  }
  void first_token(Row row, double t);
  // A decode starting at the instant its prefill completed makes the
  // turn's first token then.
  void decode_starts(Row row);
  // An engine iteration's end credits a row with a token: a decode token,
  // or the end of its prefill; `number` is the row's turn number (the job's
  // copy of it, which saves a look into the row's attributes).
  void credit_token(Row row, double number, StageId stage, bool decode);
  Row spawn_with(std::span<const ir::AttrValue> values, bool has_turns,
                 std::optional<uint32_t> explicit_index, uint64_t instant_chain);
  Row take_row();
  void end_session(Row row);
  // Ends a main session: out of every queue, its holds and leases given
  // back, its row freed, a closed population's replacement started. Its
  // live legs run on without it.
  void end_main(Row row);
  // (Inline: every job that ends wakes its session.)
  void make_ready(Row row) {
    sessions_[row].status = Status{};
    ready_.push_back(row);
  }

  // ---- legs (legs.cpp)
  // Starts a leg of the session that runs `body`.
  void fork_leg(Row row, BlockId body);
  // False when the session waits for its legs.
  bool join(Row row);
  void end_leg(Row row);
  // The legs of a session that ends run on without it.
  void orphan_legs(Row row);
  // A hold that can never fit ends its session: a leg, and then its parent
  // session too, whose other legs run on.
  void end_refused(Row row);
  // The message of sessions and legs left waiting for each other, if any.
  std::optional<std::string> deadlock();

  // ---- requests to engines (requests.cpp)
  // The `request` statement; false when the session must stop executing.
  bool request(Row row, const RequestStmt& r);
  // Moves the open request one step; false when the session is now blocked.
  bool request_next(Row row);
  bool request_prefill(Row row);
  bool request_decode(Row row);
  void request_end(Row row);
  // Queues the request's demand on the pools of its engine's request clause.
  void request_ask(Row row, bool front);
  // Asks, after a connector's load, for the clause's pools the request
  // does not hold yet; false when the session now waits for them.
  bool request_more(Row row);
  // Gives back the holds a request took after its load.
  void end_parts(Row row);
  // The request's own hold (the innermost marked so), or none.
  std::optional<std::size_t> request_hold(Row row) const;
  // The request hold's held of its engine's memory pool, or null.
  Held* request_held(Row row);

  // ---- engine iterations (iterations.cpp)
  // What `give` did with a job: planned a prefill chunk or a decode token,
  // gave nothing, found that the granule leaves no piece (so no more
  // admissions this iteration), or asks to stop planning.
  enum class Given : uint8_t { Prefill, Decode, Nothing, Granule, Stop };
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
  // Whether a pool the engine admits for has a waiting hold.
  bool has_waiting(StageId stage) const;
  // The engine's totals over its jobs (`decoders`, `residents`,
  // `kv_decode`, `kv_prefill`), and one job's own context values, set on
  // top of them.
  CtxValues resident_totals(StageId stage);
  // The same computed afresh, kept nowhere.
  CtxValues engine_totals(StageId stage) const;
  void job_values(JobSlot slot, CtxValues& v) const;
  // The units a session holds in a pool, over all its holds.
  double held_in(Row row, PoolId pool) const;
  void start_iteration(StageId stage);
  void plan_by_serve(const EnginePlan& e);
  // Gives the job its piece under `policy`: 2 shares the budget freely,
  // 1 and 0 are `exclusive prefill` with and without a prefill to plan.
  Given give(JobSlot slot, int policy);
  Given give_piece(JobSlot slot, int policy);
  // Grows a job's hold by `units` for the piece `give` is planning; false
  // when it could not.
  bool grow_for_piece(JobSlot slot, double units);
  void iteration_end(StageId stage, uint64_t number);
  void trace_iteration(StageId stage);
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
                    uint64_t stamp);
  static constexpr uint64_t kNoMark = UINT64_MAX;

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
    return per_job ? state_stamp() - give_moves_ : state_stamp();
  }
  // An expression of the scheduler body in the plan's context.
  double plan_value(ExprId e);
  bool guard(ExprId e, std::string_view label);
  // Whether an `only` filter lets the job be served.
  bool serves(StageId stage, JobSlot slot, ExprId only);

  // ---- holds and admission (admission.cpp)
  // The chain a pool uses for a demand's chain: the chain itself in a paged
  // pool, the session's own chain in any other (kept in `own`, so the view
  // is valid while the record lives).
  struct PoolChain {
    cache::Segment own{};
    const PrefixChain* given = nullptr;
    bool session = false;  // it is the session's own chain
    cache::Chain view() const {
      return given ? cache::Chain(*given) : cache::Chain(&own, 1);
    }
  };
  // A hold's pool that a fit leaves out of the reserves (growth's own).
  struct Skip {
    Row row{};
    std::size_t hold;
    std::size_t held;
  };
  bool is_session_chain(const PrefixChain& chain, uint64_t serial) const;
  void session_chain(uint64_t serial, PrefixChain& out) const;
  PoolChain pool_chain(PoolId pool, const PrefixChain& chain, uint64_t serial) const;
  // The demand of a hold or a request, built into `out`.
  void make_demand(Row row, const DemandPlan& d, Pending& out);
  void chain_of(Row row, const DemandPlan& d, PrefixChain& out);
  void wanted(Row row, const DemandPlan& d, std::vector<Wanted>& out);
  // The demand of a `hold` statement, made into `demand_`.
  void hold_demand(Row row, const HoldStmt& h);
  // The `hold` statement; false: the session waits (or ended).
  bool hold(Row row, const HoldStmt& h);
  // Queues a demand in its first pool (marking what may then admit it), or
  // refuses one that can never fit.
  void enqueue_hold(Row row, const Pending& demand, bool front);
  // A fresh copy of the session's demand, evaluated now (valid until the
  // next call).
  Pending& pending_now(Row row);
  // Evaluates the amounts of `d`, a copy of the session's demand, and walks
  // its pools' tries; with `evaluate` false takes the values from `v`. The
  // nodes its walks for the reusable prefixes went through go to `through`.
  void fill_pending(Row row, Pending& d, Evaluated& v, bool evaluate,
                    std::vector<Through>* through);
  // The reusable prefix of `chain` in the pool for the session `serial`,
  // rounded down to blocks.
  double reusable(PoolId pool, const PrefixChain& chain, uint64_t serial,
                  std::vector<Through>* through);
  // Whether every expression an attempt evaluates for the demand is steady.
  bool steady_demand(Row row, const Pending& d) const;
  // The sum of the change counts of the demand's pools' tries.
  uint64_t trie_changes(const Pending& d) const;
  // The same where those are the tries the demand's attempt walks; none
  // where its walk for `request.hit` may read another chain.
  std::optional<uint64_t> walked_tries(Row row, const Pending& d) const;
  // The chosen waiter's demand, evaluated now, as `pending_now`, or taken
  // from the pool's last attempt where that gives the same.
  const Pending& attempt(PoolId pool, const Waiter& w);
  // The next waiting hold of the pool to try, among the sessions marked
  // with `among` (kNoMark: every one).
  std::optional<Waiter> next_waiter_among(PoolId pool, uint64_t among);
  // A waiter's keys into `keys_` where the pool keeps them while it waits.
  void waiter_keys(Row row, const PoolPlan& pp, double waited);
  // Computes, once while it waits, a waiter's keys that read attributes.
  void keep_keys(Row row, const PoolPlan& pp);
  bool fits_for(PoolId pool, const Skip* skip, double units);
  // What the live holds of the pool reserved beyond what they hold, each
  // session once in the order it first took the pool, less `skip`;
  // `whole` tells whether every term was an integer below 2^53.
  double reserved_beyond(PoolId pool, const Skip* skip, bool& whole);
  // Whether every pool of a fresh demand has room for it.
  bool fits_now(const Pending& fresh);
  double own_entry_size(PoolId pool, Row row);
  void try_admit(PoolId pool);
  void schedule_queue_tick(PoolId pool);
  void queue_tick(PoolId pool);
  // Admits one waiting hold through the engine, with `budget` as the
  // engine's `budget_left`; whether it admitted one.
  bool admit_bound(StageId stage, double budget);
  void admit(Row row, const Pending& fresh);
  // The attributes of a session, kept for a cached entry when the pool's
  // eviction or spill reads them.
  cache::Snapshot snapshot_of(Row row, PoolId pool) const;

  // ---- growth, release and leases (growth.cpp)
  // Where a session's units in a pool are recorded: a hold's pool (the
  // innermost) or else its first lease of the pool that is not suspended.
  struct AllocPos {
    bool lease;
    std::size_t hold;  // or the lease
    std::size_t held;
  };
  std::optional<AllocPos> position(Row row, PoolId pool) const;
  // The innermost hold's pool only. (Inline: an optional returned from a
  // call goes through memory.)
  std::optional<AllocPos> hold_position(Row row, PoolId pool) const {
    const Stack<Hold>& holds = sessions_[row].holds;
    for (std::size_t h = holds.size(); h-- > 0;)
      for (std::size_t k = 0; k < holds[h].held.size(); ++k)
        if (holds[h].held[k].pool == pool) return AllocPos{false, h, k};
    return std::nullopt;
  }
  double& alloc_at(Row row, const AllocPos& at);
  void add_alloc(Row row, PoolId pool, const AllocPos& at, double units);
  // All the session's units in the pool, leased and held.
  double allocated_by(Row row, PoolId pool) const;
  // The message of a growth or shrink in a pool the session neither holds
  // nor leases.
  std::string no_allocation(std::string_view word, PoolId pool) const;
  // True when the growth is done; false when the session now waits to grow
  // (or a run error was set).
  bool grow(Row row, PoolId pool, double amount);
  // The same where `at` is position(row, pool).
  bool grow_at(Row row, PoolId pool, const AllocPos& at, double amount);
  void retry_growers(PoolId pool);
  // Every pool, in index order, lets its growers grow and admits.
  void retry_pools();
  // Gives back the pools of a hold taken off its session's stack.
  void end_hold(Row row, const Hold& hold);
  // The end of a hold frame: its hold is the innermost.
  void close_hold(Row row);
  void release_units(Row row, PoolId pool, ExprId cache, const PrefixChain& chain,
                     double locked, std::span<const cache::NodeId> nodes, double allocated,
                     double cacheable);
  void release_held(Row row, const Hold& hold, const Held& held);
  void end_lease(Row row, std::size_t lease);
  void lease_expiry(Row row, uint64_t serial, uint64_t id);
  // Takes the session out of whatever it waits in; it is Ready, but not
  // on the ready queue. (Inline: most sessions that end wait nowhere, and
  // their status is read, not copied.)
  void detach(Row row) {
    const StatusKind kind = sessions_[row].status.kind;
    if (kind == StatusKind::Ready || kind == StatusKind::Joining || kind == StatusKind::Ended) return;
    detach_waiting(row);
  }
  // `detach` of a session Queued, InStage or Growing.
  void detach_waiting(Row row);
  // Gives back every hold and lease of a session or leg that ends.
  void release_holds(Row row);
  void end_leases(Row row);

  // ---- preemption, revocation and pool ticks (preempt.cpp)
  // What a pool's preemption did for a growth that does not fit: nothing
  // (no preemption, or no victim: the session waits), a victim other than
  // the session gave units back (test again), the session's own lease was
  // revoked (the growth is over), or the session itself was preempted and
  // queued again.
  enum class Room { None, Other, Revoked, Preempted };
  Room preempt_for(Row row, PoolId pool);
  // The candidate victims of `preempt by` into `candidates_`.
  void victim_candidates(PoolId pool);
  // The candidate with the least keys (Plan::lists[first, first + count)),
  // the last one among equals; none without candidates.
  std::optional<Row> victim(PoolId pool, uint32_t first, uint32_t count,
                            std::span<const Row> candidates);
  // The sessions that keep a lease of the pool and hold none of it, into
  // `candidates_`.
  void lessees(PoolId pool);
  // Takes the victim's innermost hold of the pool away and queues its
  // demand again.
  void preempt(Row victim, PoolId pool);
  // Ends or suspends the session's first active lease of the pool.
  void revoke(Row row, PoolId pool);
  // Counts a victim's preemption in the pool and in the iteration being
  // planned.
  void tally_preemption(PoolId pool);
  // Sorts sessions by admission sequence number, keeping the order of
  // equals.
  void by_admission(std::vector<Row>& rows);
  // A lease in a pool that preempts leases on a period grows at once, past
  // the cap if need be, and leaves the rest to the pool's tick.
  bool grow_past_cap(Row row, PoolId pool, const AllocPos& at, double units);
  // Schedules the pool's tick of `preempt leases … every` when it has one.
  void schedule_tick(PoolId pool);
  void pool_tick(PoolId pool);
  // Clears the session's preemption mark of a pool whose hold ended.
  void forget_preemption(Row row, PoolId pool);

  // ---- the pool statements (pool_statements.cpp)
  bool grow_stmt(Row row, const PoolStmt& s);
  void shrink(Row row, const PoolStmt& s);
  void drop(Row row, const PoolStmt& s);
  void release(Row row, const PoolStmt& s);
  bool load(Row row, const PoolStmt& s);
  // "{}", or "{}[{}]" for a member of an array of pools.
  std::string member_name(PoolId pool) const;

  // ---- eviction (evict.cpp)
  // Evicts cached entries, least key first, until `units` more fit.
  void evict_for(PoolId pool, double units);
  // Whether `units` more do not fit beside what is used and cached.
  bool needs_room(PoolId pool, double units) const;
  void evict_least_written(PoolId pool, double units);
  void evict_by_scan(PoolId pool, double units);
  void evict_by_heap(PoolId pool, double units);
  // What taking a block or an entry away did: the entry only shrank, and
  // its parent (a node) became a leaf.
  struct Evicted {
    bool shrunk;
    bool parent_leaf;
    cache::NodeId parent;
  };
  Evicted evict_entry(PoolId pool, cache::NodeId node);
  // The units one eviction takes of a node: a block of a paged pool (what
  // is left of the node at most), else the whole node.
  static double block_units(const ir::Blocks& blocks, const cache::Node& n);
  // Takes `units` off a leaf, removing it when nothing is left, and off the
  // pool's cached units, traced on request; true when the leaf went. The
  // pool's level is the caller's to mark.
  bool take_units(PoolId pool, cache::NodeId node, double units);
  // Writes the EVICT line of `units` taken off an entry.
  void trace_eviction(const cache::Node& n, double units) const;
  // Lands an evicted entry's units in the pool's spill target, in the
  // entry's context `ctx`, when its `when` says so.
  void spill(PoolId pool, cache::NodeId node, double units, const Ctx& ctx);
  // The context a cached entry's keys and spill read, with `size`.
  Ctx entry_ctx(PoolId pool, cache::NodeId node, double size, CtxValues& values) const;
  // A cached entry's eviction keys without its write stamp.
  void entry_keys(PoolId pool, cache::NodeId node, std::vector<double>& out);
  std::optional<Row> node_writer(PoolId pool, cache::NodeId node) const;

  // ---- evaluation (evaluation.cpp)
  // (Inline: a number alone, as many amounts and members are, is a look,
  // and an exponential draw of a number, as many service times are, a draw,
  // not a run of the stack machine.)
  double eval(ExprId e, const Ctx& ctx, Mode mode) {
    const ExprCode& ec = plan_->exprs[e];
    if (ec.number) return plan_->code[ec.start].x;
    if (ec.exp_of_number) return dist::exponential(plan_->code[ec.start].x, stream(ctx, mode));
    return run_code(ec, ctx, mode);
  }
  double run_code(const ExprCode& ec, const Ctx& ctx, Mode mode);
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
  // Sets the message of an amount that is NaN or below 0; 0.
  double bad_amount(ExprId e, double x, const Label& label);
  // A state function of its evaluated arguments (members as numbers).
  double state_function(ir::Fun f, const double* args, const Ctx& ctx);
  double work_of(StageId stage) const;
  double busy_of(StageId stage) const;
  // Sessions in the pool's holders, each counted once.
  rng::Generator& stream(const Ctx& ctx, Mode mode);
  Ctx session_ctx(Row row) const { return Ctx{row, nullptr, &kNoValues}; }

  // ---- stage jobs and flows (stages.cpp): what crosses the stages and the
  // sessions, the engines or the pools
  // A job that grows the session's hold of `grow_pool` as an engine computes
  // it (PoolId::none(): none).
  void start_job(StageId stage, bool owned, Row row, ir::RunMode mode, double work,
                 double latency, PoolId grow_pool = PoolId::none());
  // A run over `stages` (the run's stage first), shared with the flows there.
  void start_flow(std::span<const StageId> stages, bool owned, Row row, double work,
                  double latency);
  void begin_job(StageId stage, JobSlot slot);
  // The job has left its stage; `job` is its last state.
  void job_done(StageId stage, const Job& job);
  // Processor-sharing stages and flows ignore a service end of an old epoch.
  void service_end(StageId stage, JobHandle handle, uint64_t epoch);
  void latency_end(StageId stage, JobHandle handle);
  // Withdraws a job without completing it: no statistics, no wake-up.
  void remove_job(StageId stage, JobHandle handle);
  // A completed job's owner (none for none) becomes ready.
  void wake(Row owner) {
    if (owner != Row::none()) make_ready(owner);
  }
  // Sets the levels after an event: the live sessions', the marked stages'
  // and the marked pools'.
  void refresh_levels();
  // A pool's four levels, as the state has them.
  std::array<double, 4> pool_levels(PoolId pool) const;

  // ---- the report (assemble.cpp)
  report::Report assemble();

  std::shared_ptr<const Plan> plan_;
  const Plan& plan() const { return *plan_; }
  const ir::Program& program() const { return plan_->program; }
  const ir::CStep& step_decl(StageId stage) const {
    return std::get<ir::CStep>(stage_decl(stage).kind);
  }
  const ir::CStage& stage_decl(StageId stage) const { return program().stages[stage.value()]; }
  const ir::CPool& pool_decl(PoolId pool) const { return program().pools[pool.value()]; }
  // Moves whenever something an expression may read could have changed:
  // an event, a session's statements, a job made or ended, a register set,
  // an admission or a growth during planning, an iteration committed.
  // What is computed from the state (an engine's order, its totals) is
  // kept until it moves.
  uint64_t state_stamp() const { return changes_ + jobs_.changes(); }

  EventQueue events_;
  double now_ = 0;
  Sessions sessions_;
  Ring<Row> ready_;
  Stages stages_;
  Pools pools_;
  Engines engines_;
  Measures measures_;
  // Per pool the last attempt to admit its chosen waiter (admission.cpp).
  Table<PoolId, Attempt> attempts_;
  Jobs jobs_;
  uint64_t changes_ = 0;
  std::vector<double> registers_;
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
    std::vector<PlanEntry> plan;
  };
  Planning planning_;
  uint64_t marks_ = 0;  // the given and skipped sets' marks
  // The state stamp's moves that came from growths while planning that
  // took no job in or out and admitted nobody: they change pools and
  // totals, never a job's own values, attributes or the registers.
  uint64_t give_moves_ = 0;
  // The preemptions that growth caused since the iteration began to be
  // planned: whether any, and how many.
  bool preempted_in_iteration_ = false;
  double preempted_count_ = 0;
  // While an engine admits through `admit_bound`: the engine and the
  // amount its `budget_left` reads.
  StageId budget_stage_{};
  double budget_override_ = 0;
  // Run-wide counters of the pools: admissions, cut identities, leases,
  // write stamps.
  uint64_t admissions_ = 0;
  uint64_t cuts_ = 0;
  uint64_t leases_made_ = 0;
  uint64_t stamps_ = 0;
  std::optional<std::string> error_;
  std::optional<trace::Corpus> corpus_;
  rng::Generator arrival_rng_;
  // The arrival stream as Poisson arrivals draw it, four blocks at a time.
  // A run draws its arrival stream through one of the two only: a renewal's
  // gaps are expressions, which draw through `stream`.
  rng::Wide poisson_rng_;
  rng::Generator server_rng_;
  rng::Generator cache_rng_;
  rng::Generator trace_rng_;
  ServerStreams server_streams_;
  Switches switches_;
  StopCheck stop_;

  // Scratch space, kept across calls so that the hot paths do not allocate.
  std::vector<double> stack_;
  std::size_t stack_top_ = 0;
  std::vector<double> keys_;
  std::vector<double> kept_keys_;  // a waiter's keys being kept
  std::vector<double> best_keys_;
  std::vector<StageId> run_stages_;  // a run's stage and its `also` stages
  // Pools: the demand being made, the fresh copy being tested, the hold
  // being admitted, a session's own chain, marks of the sessions a queue
  // tick may still try and of the sessions counted once (holders), and the
  // keys of the leaves an eviction compares.
  Pending demand_;
  Pending fresh_demand_;
  std::vector<cache::NodeId> walked_;
  Hold admitting_;
  PrefixChain own_chain_;
  Table<Row, uint64_t> row_marks_;
  uint64_t candidate_mark_ = 0;
  Table<Row, uint64_t> seen_;
  uint64_t seen_mark_ = 0;
  std::vector<double> leaf_keys_;
  std::vector<double> best_leaf_keys_;
  // Eviction by a heap of leaves: each leaf's node, stamp and the place of
  // its keys in `heap_keys_`; per pool whether it is making room.
  struct HeapItem {
    uint32_t key;
    cache::NodeId node;
    uint64_t stamp;
  };
  std::vector<HeapItem> heap_;
  std::vector<double> heap_keys_;
  Table<PoolId, uint8_t> evicting_;
  // Preemption: candidate victims, their keys, the sort by admission, and
  // a pool tick's suspended leases still to order and their order.
  std::vector<Row> candidates_;
  std::vector<double> victim_keys_;
  std::vector<double> best_victim_keys_;
  std::vector<std::pair<uint64_t, uint32_t>> ranked_;
  std::vector<Row> sorted_;
  std::vector<Row> resuming_;
  std::vector<Row> resume_order_;
  // Engines: the registers before a body ran, the jobs an iteration end
  // finishes, the jobs an admission added, the keys and positions of a
  // sort, and the jobs a kept order places.
  std::vector<double> saved_registers_;
  std::vector<JobSlot> finished_;
  std::vector<JobHandle> fresh_;
  std::vector<int64_t> order_keys_;
  std::vector<uint32_t> positions_;
  std::vector<JobSlot> placing_;
  std::vector<int64_t> sorted_keys_;
  // The kind of the last event taken, which a broken invariant names with
  // the clock (the event's time); an order sorted afresh and a demand
  // filled afresh, for the checking build. (The kind alone: the entry
  // copied whole was read back in wide loads across the narrower stores
  // that had just made it, a stall on every event.)
  std::optional<EventKind> taken_;
  std::vector<JobSlot> afresh_;
  Pending demand_afresh_;
};

}  // namespace interp
