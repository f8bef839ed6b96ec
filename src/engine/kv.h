// The pools' rules: what a hold or a request asks of its pools and how it
// waits and is admitted (admission.cpp), how admitted units grow, are
// released and outlive their hold as leases (growth.cpp), the pool
// statements (pool_statements.cpp), eviction and spills (evict.cpp), and
// preemption, revocation and pool ticks (preempt.cpp).
//
// `Kv` owns the pool table (`Pools`: units, holders, queues, growers,
// tries, the kept reserves and their marks), the admission attempts, the
// run-wide counters of admissions, cuts, leases and write stamps, and its
// scratch. Only its methods change them; the kernel and the engines'
// iterations read the pools through `pools()` and act on them through the
// operations below. It reaches sessions, jobs and evaluation through the
// `Kernel` it is built on, and no other part of the interpreter.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/kernel.h"
#include "engine/pools.h"

namespace interp {

class Kv {
 public:
  explicit Kv(Kernel& kernel);
  Kv(const Kv&) = delete;
  Kv& operator=(const Kv&) = delete;

  const Pools& pools() const { return pools_; }
  // Admissions made so far, in order: a session's admission sequence.
  uint64_t admissions() const { return admissions_; }
  // Preemptions by keys so far (`preempt by` and `preempt leases by`
  // victims taken by growth), which the engine being planned counts.
  uint64_t preemptions() const { return preemptions_; }

  // ---- holds and admission (admission.cpp)
  // The `hold` statement; false: the session waits (or ended).
  bool hold(Row row, const HoldStmt& h);
  // The demand of a hold or a request, built into `out`.
  void make_demand(Row row, const DemandPlan& d, Pending& out);
  void wanted(Row row, const DemandPlan& d, std::vector<Wanted>& out);
  // Queues a demand in its first pool (marking what may then admit it), or
  // refuses one that can never fit.
  void enqueue_hold(Row row, const Pending& demand, bool front);
  // A fresh copy of the session's demand, evaluated now (valid until the
  // next call).
  Pending& pending_now(Row row);
  // The next waiting hold of the pool to try, among the sessions marked
  // with `among` (kNoMark: every one).
  std::optional<Waiter> next_waiter_among(PoolId pool, uint64_t among);
  static constexpr uint64_t kNoMark = UINT64_MAX;
  // Whether `units` more fit in the pool, counting the reserves of its
  // holds where it reserves what they hold, less `skip`'s own.
  struct Skip {
    Row row{};
    std::size_t hold;
    std::size_t held;
  };
  bool fits_for(PoolId pool, const Skip* skip, double units);
  // Whether every pool of a fresh demand has room for it.
  bool fits_now(const Pending& fresh);
  // The size of the session's own cached entry in the pool (`cached_in`).
  double own_entry_size(PoolId pool, Row row);
  // Admits waiting holds of the pool while its chosen waiter fits.
  void try_admit(PoolId pool);
  void queue_tick(PoolId pool);
  // Admits one waiting hold through the engine, with `budget` as the
  // engine's `budget_left`; whether it admitted one.
  bool admit_bound(StageId stage, double budget);
  // The pools that may have work, each once, in index order from `from`.
  PoolId next_work(uint32_t from) { return pools_.next_work(from); }
  // "{}", or "{}[{}]" for a member of an array of pools.
  std::string member_name(PoolId pool) const;

  // ---- a request's holds (admission.cpp)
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
  // The request's end gives its hold back.
  void end_request_hold(Row row);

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
  // All the session's units in the pool, leased and held.
  double allocated_by(Row row, PoolId pool) const;
  // The units a session holds in a pool, over all its holds. (Inline for
  // a session of one hold of one pool, as most are: an engine's batch
  // reads each decoder's every iteration.)
  double held_in(Row row, PoolId pool) const { return held_in(sessions_[row].holds, pool); }
  // The same over a session's holds, for a caller that has its row at hand.
  static double held_in(const Stack<Hold>& holds, PoolId pool) {
    if (holds.size() == 1 && holds[0].held.size() == 1)
      return holds[0].held[0].pool == pool ? 0 + holds[0].held[0].allocated : 0;
    return held_across(holds, pool);
  }
  // True when the growth is done; false when the session now waits to grow
  // (or a run error was set). `grow_at` where `at` is position(row, pool).
  bool grow(Row row, PoolId pool, double amount);
  bool grow_at(Row row, PoolId pool, const AllocPos& at, double amount);
  void retry_growers(PoolId pool);
  // Every pool, in index order, lets its growers grow and admits.
  void retry_pools();
  // The end of a hold frame: its hold is the innermost.
  void close_hold(Row row);
  void lease_expiry(Row row, uint64_t serial, uint64_t id);
  // Takes the session out of whatever it waits in; it is Ready, but not
  // on the ready queue. (Inline: most sessions that end wait nowhere, and
  // their status is read, not copied.)
  void detach(Row row) {
    const StatusKind kind = sessions_[row].status.kind;
    if (kind == StatusKind::Ready || kind == StatusKind::Joining || kind == StatusKind::Ended) return;
    detach_waiting(row);
  }
  // Gives back every hold and lease of a session or leg that ends.
  void release_holds(Row row);
  void end_leases(Row row);
  // A leg that ends passes its leases to its parent.
  void pass_lease(PoolId pool, Row from, Row to) { pools_.pass_holder(pool, from, to); }
  // The session table has `count` rows; a row is taken afresh.
  void rows(std::size_t count) { pools_.rows(count); }
  void reset_row(Row row) { pools_.reset_row(row); }
  // The pools whose levels may have changed, each once, then unmarked.
  template <class F>
  void take_marked(F&& f) {
    pools_.take_marked(std::forward<F>(f));
  }

  // ---- preemption, revocation and pool ticks (preempt.cpp)
  void pool_tick(PoolId pool);
  // Clears the session's preemption mark of a pool whose hold ended.
  void forget_preemption(Row row, PoolId pool);

  // ---- the pool statements (pool_statements.cpp)
  bool grow_stmt(Row row, const PoolStmt& s);
  void shrink(Row row, const PoolStmt& s);
  void drop(Row row, const PoolStmt& s);
  void release(Row row, const PoolStmt& s);
  bool load(Row row, const PoolStmt& s);

  // ---- eviction (evict.cpp)
  // Evicts cached entries, least key first, until `units` more fit.
  void evict_for(PoolId pool, double units);

  // ---- the checking build (kv_check.cpp)
  // The pools' kept values (holders, reserves, waiter indexes and kept
  // choices, pools with work, the tries' leaf orders) and the waiters' kept
  // keys against their recomputation.
  void check();

 private:
  // held_in over any number of holds.
  static double held_across(const Stack<Hold>& holds, PoolId pool);
  // The engine suites look inside through these.
  friend struct Probe;
  friend struct KvProbe;

  const Plan& plan() const { return plan_; }
  const ir::Program& program() const { return plan_.program; }
  const ir::CPool& pool_decl(PoolId pool) const { return program().pools[pool.value()]; }

  // ---- admission (admission.cpp)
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
  bool is_session_chain(const PrefixChain& chain, uint64_t serial) const;
  void session_chain(uint64_t serial, PrefixChain& out) const;
  PoolChain pool_chain(PoolId pool, const PrefixChain& chain, uint64_t serial) const;
  void chain_of(Row row, const DemandPlan& d, PrefixChain& out);
  // The demand of a `hold` statement, made into `demand_`.
  void hold_demand(Row row, const HoldStmt& h);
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
  // A waiter's keys into `keys_` where the pool keeps them while it waits.
  void waiter_keys(Row row, const PoolPlan& pp, double waited);
  // Computes, once while it waits, a waiter's keys that read attributes.
  void keep_keys(Row row, const PoolPlan& pp);
  // What the live holds of the pool reserved beyond what they hold, each
  // session once in the order it first took the pool, less `skip`;
  // `whole` tells whether every term was an integer below 2^53.
  double reserved_beyond(PoolId pool, const Skip* skip, bool& whole);
  void schedule_queue_tick(PoolId pool);
  void admit(Row row, const Pending& fresh);
  // The attributes of a session, kept for a cached entry when the pool's
  // eviction or spill reads them.
  cache::Snapshot snapshot_of(Row row, PoolId pool) const;
  // A kept attempt against its recomputation (the checking build).
  void check_attempt(PoolId pool, const Waiter& w);

  // ---- growth (growth.cpp)
  double& alloc_at(Row row, const AllocPos& at);
  void add_alloc(Row row, PoolId pool, const AllocPos& at, double units);
  // The message of a growth or shrink in a pool the session neither holds
  // nor leases.
  std::string no_allocation(std::string_view word, PoolId pool) const;
  // Gives back the pools of a hold taken off its session's stack.
  void end_hold(Row row, const Hold& hold);
  void release_units(Row row, PoolId pool, ExprId cache, const PrefixChain& chain,
                     double locked, std::span<const cache::NodeId> nodes, double allocated,
                     double cacheable);
  void release_held(Row row, const Hold& hold, const Held& held);
  void end_lease(Row row, std::size_t lease);
  // `detach` of a session Queued, InStage or Growing.
  void detach_waiting(Row row);

  // ---- preemption (preempt.cpp)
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
  // Counts a victim's preemption in the pool and for the iteration being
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

  // ---- eviction (evict.cpp)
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
  // What taking block after block of `block` units off leaf `n` while
  // `units` need room would take in all, where more than a block must go
  // and the pool's figures, the units and the leaf are integers that add
  // exactly in doubles; 0 elsewhere.
  double blocks_needed(PoolId pool, double block, const cache::Node& n, double units) const;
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

  // What the kernel hands the pools' rules: itself, the plan and the
  // sessions, the job table and the events they act on.
  Kernel& k_;
  const Plan& plan_;
  Sessions& sessions_;
  Jobs& jobs_;
  EventQueue& events_;

  Pools pools_;
  // Per pool the last attempt to admit its chosen waiter.
  Table<PoolId, Attempt> attempts_;
  // Run-wide counters: admissions, cut identities, leases, write stamps,
  // preemptions by keys.
  uint64_t admissions_ = 0;
  uint64_t cuts_ = 0;
  uint64_t leases_made_ = 0;
  uint64_t stamps_ = 0;
  uint64_t preemptions_ = 0;

  // Scratch space, kept across calls so that the hot paths do not
  // allocate: a waiter's keys, those being kept and the best so far; the
  // demand being made, the fresh copy being tested, the nodes a walk went
  // through, the hold being admitted, a session's own chain, marks of the
  // sessions a queue tick may still try and of the sessions counted once
  // (holders), and the keys of the leaves an eviction compares.
  std::vector<double> keys_;
  std::vector<double> kept_keys_;
  std::vector<double> best_keys_;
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
  // A demand filled afresh, for the checking build.
  Pending demand_afresh_;
};

}  // namespace interp
