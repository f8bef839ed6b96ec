// The run's pools: each pool's units (used by holds and leases, cached in
// its prefix trie), its holders, the kept sum of their reserves, its queue of
// waiting holds with the index that orders them and the index's kept choice,
// its growers, its ticks and its counts. Every change of a pool goes through
// this component, which keeps what is kept from it: the level marks (a pool
// whose used or cached units, queue or holders changed is read again when
// the instant settles), the pools that may have work, the sessions counted
// once among the holders, the reserves' sum and the waiter index.
//
// What crosses components (admission, growth, release, preemption,
// eviction) is the interpreter's; it asks this component for each change.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <span>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "engine/cache.h"
#include "engine/ids.h"
#include "engine/plan.h"
#include "engine/ring.h"
#include "engine/stats.h"
#include "engine/waiters.h"
#include "ir/blocks.h"

namespace interp {

// A hold waiting in its first pool's queue.
struct WaitingHold {
  Row session{};
  bool front;    // put at the front, as a preempted session is
  uint64_t seq;  // grows from the queue's front to its back
};

// A waiting hold chosen to be tried: its place in the queue and its row.
struct Waiter {
  std::size_t position;
  Row session{};
};

// What a pool counts for the report.
struct PoolCounts {
  stats::RunningMean waits;  // while measuring
  uint64_t admissions = 0;
  uint64_t rejected = 0;
  uint64_t preemptions = 0;
  uint64_t stuck = 0;
  uint64_t evicted_entries = 0;
  double evicted_units = 0;
  uint64_t spills = 0;
};

class Pools {
 public:
  // The program's pools, with the plan that says how each queue is ordered.
  Pools(const Plan& plan);

  std::size_t size() const { return pools_.size(); }
  IdRange<PoolId> ids() const { return pools_.ids(); }

  // ---- what a pool has
  const ir::Blocks& blocks(PoolId p) const { return pools_[p].blocks; }
  double round_up(PoolId p, double x) const { return pools_[p].blocks.round_up(x); }
  double round_down(PoolId p, double x) const { return pools_[p].blocks.round_down(x); }
  double cap(PoolId p) const { return pools_[p].cap; }
  // Allocated to holds and leases, locked cache included.
  double used(PoolId p) const { return pools_[p].used; }
  // In the trie and locked by no hold.
  double cached(PoolId p) const { return pools_[p].cached; }
  // A session row per admitted hold (or lease made from one), and the
  // sessions among them.
  const std::vector<Row>& holders(PoolId p) const { return pools_[p].holders; }
  uint32_t distinct(PoolId p) const { return pools_[p].distinct; }
  // Whether the session is among the pool's holders.
  bool holds(Row row, PoolId p) const;
  const Ring<WaitingHold>& queue(PoolId p) const { return pools_[p].queue; }
  const Ring<Row>& growers(PoolId p) const { return pools_[p].growers; }
  const cache::Trie& trie(PoolId p) const { return pools_[p].trie; }
  const PoolCounts& counts(PoolId p) const { return pools_[p].counts; }
  // The pool's four levels (used, cached, queue, holders), as it has them.
  std::array<double, 4> levels(PoolId p) const {
    return {used(p), cached(p), static_cast<double>(queue(p).size()), static_cast<double>(distinct(p))};
  }

  // ---- units; each change marks the pool's levels
  void allocate(PoolId p, double units) {
    pools_[p].used += units;
    mark(p);
  }
  void deallocate(PoolId p, double units);
  // Gives back one lock of `owner` on each node of a holding that had
  // `allocated` units, `locked` of them reused at admission: the units others
  // had locked then stay counted, for them. What the unlock freed or dropped.
  cache::Unlocked give_back(PoolId p, std::span<const cache::NodeId> nodes, uint64_t owner,
                            double allocated, double locked);
  void add_cached(PoolId p, double units);
  // The trie's changes: locking a reusable prefix (its newly locked units
  // leave the cached ones), a cut, a write (whose units the caller adds),
  // a drop of an owner's entries, a spilled entry coming in.
  cache::Locked lock(PoolId p, cache::Chain chain, uint64_t owner, double limit,
                     std::vector<cache::NodeId>& nodes);
  void cut(PoolId p, cache::Chain chain, uint64_t identity, uint64_t owner,
           const cache::Snapshot& snapshot, double limit);
  double write(PoolId p, cache::Chain chain, std::span<const cache::NodeId> nodes, uint64_t owner,
               const cache::Snapshot& snapshot, double target, double time, uint64_t stamp);
  void drop_owner(PoolId p, uint64_t owner);
  void spill_in(PoolId p, cache::Chain chain, uint64_t owner, std::optional<uint64_t> identity,
                const cache::Snapshot& snapshot, uint64_t stamp, double units, double time);
  // Keeps the pool's leaves in their eviction order from now on.
  void order_leaves(PoolId p) { pools_[p].trie.order_leaves(); }
  // Takes `units` off a leaf, removing it when nothing is left, and off the
  // cached units; `trace(node, units)` runs while the entry is still live.
  // True when the leaf went.
  template <class Trace>
  bool take_units(PoolId p, cache::NodeId node, double units, Trace&& trace);

  // ---- holders
  void add_holder(PoolId p, Row row);
  // Takes one of the session's places among the holders, if it has one.
  void remove_holder(PoolId p, Row row);
  // The session's places among the holders pass to another (a leg's leases
  // to its parent).
  void pass_holder(PoolId p, Row from, Row to);

  // ---- the kept sum of what the live holds reserve beyond what they hold
  // (`reserve held`), as the walk over the holders sums it, while fresh;
  // `whole` when its terms and the sum are integers below 2^53, so that
  // any order or part of the sum is exact.
  struct Reserves {
    double sum;
    bool whole;
  };
  std::optional<Reserves> kept_reserves(PoolId p) const;
  void keep_reserves(PoolId p, double sum, bool whole);
  // The sum is stale.
  void reserves_changed(PoolId p) { pools_[p].reserves_fresh = false; }
  // It was fresh before a change that leaves it as it was: fresh again.
  void reserves_unchanged(PoolId p) { pools_[p].reserves_fresh = true; }
  bool reserves_fresh(PoolId p) const { return pools_[p].reserves_fresh; }
  // Whether `units` more fit beside the used units and the kept sum less
  // `own` (a growing hold's own terms), as a walk over the holders would
  // find; none where the pool reserves what its holds hold and its sum is
  // stale or not whole, which only the walk decides.
  std::optional<bool> growth_fits(PoolId p, double units, double own) const {
    const Pool& pool = pools_[p];
    double extra = 0;
    if (pool.reserve_held) {
      if (!pool.reserves_fresh || !pool.reserves_whole) return std::nullopt;
      extra = pool.reserves - own;
    }
    return units + pool.used + extra <= pool.cap + kSlack;
  }
  // A holder's held grew by `units` (its room made already), its term going
  // from `before` to `after`: the units are used, and the kept sum follows
  // the term where it stays exact.
  void held_grew(PoolId p, double units, double before, double after) {
    allocate(p, units);
    reserve_moved(p, before, after);
  }
  // One held's term went from `before` to `after`; left the sum; came in
  // with a new holder of the pool (`admit_holder`). Each follows the term
  // where the sum stays exact, and makes it stale otherwise.
  void reserve_moved(PoolId p, double before, double after);
  void reserve_left(PoolId p, Row row, double term);
  // A new held of an admission: the session becomes a holder, and the kept
  // sum gains the held's term, as the walk would add it.
  void admit_holder(PoolId p, Row row, double term);

  // ---- the queue of waiting holds and its index
  // Queues the row's hold at the back, or at the front.
  void enqueue(PoolId p, Row row, bool front);
  // Takes the entry at `position` out of the queue and out of its index.
  void leave_queue(PoolId p, std::size_t position);
  // Where the pool's keyed choice comes from its waiter index: the number
  // of attribute keys that order it, else none.
  std::optional<uint32_t> indexed_width(PoolId p) const;
  // The index's last choice, kept until an entry comes or leaves.
  std::optional<Waiter> kept_choice(PoolId p) const;
  // The first place of the queue's tail that is not indexed yet.
  std::size_t unindexed_from(PoolId p) const;
  // Indexes the tail from `from` (whose keys are kept) and chooses by the
  // index, keeping the choice.
  Waiter choose_indexed(PoolId p, std::size_t from, uint32_t width);
  // A waiter's queue keys that read only its attributes, kept while it
  // waits (computed by the caller once), and forgotten when it queues.
  bool keys_kept(Row row) const { return row.value() < keys_.size() && keys_[row].kept; }
  std::span<const double> kept_keys(Row row) const { return keys_[row].values; }
  void keep_keys(Row row, std::span<const double> values);
  void forget_keys(Row row);

  // ---- growers, and the pools that may have work
  void add_grower(PoolId p, Row row);
  Row front_grower(PoolId p) const { return pools_[p].growers.front(); }
  void pop_grower(PoolId p) { pools_[p].growers.pop_front(); }
  void remove_grower(PoolId p, Row row);
  // The first pool at or after `from` with growers, or with waiters while
  // it admits at once, or none. The set it walks is a superset of those
  // pools: growers and queued holds (in a pool that admits at once) mark a
  // pool, and the walk drops those it finds without work.
  PoolId next_work(uint32_t from);
  // Whether a pool admits whenever a hold may fit (not only through its
  // engine, nor only at its queue ticks).
  bool admits_at_once(PoolId p) const { return pools_[p].admits_at_once; }

  // ---- ticks: at most one of each kind pending per pool, by its number
  bool queue_tick_pending(PoolId p) const { return pools_[p].queue_tick_pending; }
  void queue_tick_scheduled(PoolId p, uint64_t number);
  // The pending queue tick is taken: its number.
  uint64_t take_queue_tick(PoolId p);
  bool pool_tick_pending(PoolId p) const { return pools_[p].pool_tick_pending; }
  void pool_tick_scheduled(PoolId p, uint64_t number);
  uint64_t take_pool_tick(PoolId p);

  // ---- counts
  void record_wait(PoolId p, double wait) { pools_[p].counts.waits.push(wait); }
  void count_admission(PoolId p) { ++pools_[p].counts.admissions; }
  void count_rejection(PoolId p) { ++pools_[p].counts.rejected; }
  void count_preemption(PoolId p) { ++pools_[p].counts.preemptions; }
  void count_stuck(PoolId p) { ++pools_[p].counts.stuck; }
  void count_spill(PoolId p) { ++pools_[p].counts.spills; }

  // ---- levels
  // Calls f(pool) for each pool marked since the last call, and clears the
  // marks.
  template <class F>
  void take_marked(F&& f);

  // ---- the checking build
  // Recomputes what this component keeps from what it summarises and names
  // the first kept value that differs, or none: the holders counted per
  // session, the reserves' sum (`walk` sums a pool's as the walk over its
  // holders does), the waiter index and its kept choice, the pools with
  // work, the tries' leaf orders, and the level marks, which every settle
  // takes.
  std::optional<std::string> check(const std::function<Reserves(PoolId)>& walk) const;

  // ---- rows: the session table grew, or a row starts a new session or leg
  void rows(std::size_t count);
  void reset_row(Row row);

 private:
  struct Pool {
    Pool(uint64_t session_key, std::optional<double> block) : blocks(block), trie(session_key) {}
    ir::Blocks blocks;
    double cap = 0;
    double used = 0;
    double cached = 0;
    std::vector<Row> holders;
    uint32_t distinct = 0;
    // The pool reserves what its holds hold (`reserve held`).
    bool reserve_held = false;
    double reserves = 0;
    bool reserves_fresh = false;
    bool reserves_whole = false;
    Ring<WaitingHold> queue;
    // The queue's waiters in the order of the pool's keys, where that order
    // is kept, and the next queue numbers at either end.
    WaiterHeap waiters;
    bool choice_kept = false;
    std::size_t choice_position = 0;
    Row choice_row{};
    uint64_t back_seq = uint64_t{1} << 63;
    uint64_t front_seq = (uint64_t{1} << 63) - 1;
    Ring<Row> growers;
    bool admits_at_once = false;
    cache::Trie trie;
    bool queue_tick_pending = false;
    uint64_t queue_tick = 0;
    bool pool_tick_pending = false;
    uint64_t pool_tick = 0;
    PoolCounts counts;
    bool level_marked = false;
  };
  // Per row: its places among each pool's holders, its place in a waiter
  // index, and its kept queue keys.
  struct RowKeys {
    std::vector<double> values;
    bool kept = false;
  };

  void mark(PoolId p) {
    if (pools_[p].level_marked) return;
    pools_[p].level_marked = true;
    marked_.push_back(p);
  }
  void count_holder(PoolId p, Row row, int by);
  bool waiter_before(const WaiterEntry& a, const WaiterEntry& b, uint32_t width) const;

  const Plan* plan_;
  Table<PoolId, Pool> pools_;
  std::vector<PoolId> marked_;
  IdBits<PoolId> work_;
  Table<Row, std::vector<std::pair<PoolId, uint32_t>>> holding_;
  Table<Row, uint32_t> waiter_slot_;
  Table<Row, RowKeys> keys_;
};

template <class Trace>
inline bool Pools::take_units(PoolId p, cache::NodeId node, double units, Trace&& trace) {
  Pool& pool = pools_[p];
  const cache::Node& n = pool.trie.shorten(node, units);
  // Traced while the entry is still live: its line names its writer.
  trace(n, units);
  const bool removed = n.length <= kSlack;
  if (removed) {
    pool.trie.remove(node);
    ++pool.counts.evicted_entries;
  }
  pool.cached -= units;
  pool.counts.evicted_units += units;
  mark(p);
  return removed;
}

template <class F>
inline void Pools::take_marked(F&& f) {
  for (const PoolId p : marked_) {
    pools_[p].level_marked = false;
    f(p);
  }
  marked_.clear();
}

}  // namespace interp
