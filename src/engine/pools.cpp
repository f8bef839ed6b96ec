#include "engine/pools.h"

#include <algorithm>
#include <bit>
#include <map>

#include "base/format.h"
#include "engine/keys.h"
#include "engine/state.h"

namespace interp {

Pools::Pools(const Plan& plan) : plan_(&plan), work_(plan.program.pools.size()) {
  const ir::Program& p = plan.program;
  for (const ir::CPool& decl : p.pools) {
    Pool& pool = pools_.emplace_back(p.slot_serial, decl.block);
    pool.cap = decl.cap;
    pool.reserve_held = decl.reserve_held;
    pool.admits_at_once = !decl.admit_via && !decl.queue_every;
  }
  // Every pool's levels are read at the first settle, and every pool is
  // looked at by the first walk for work.
  marked_.reserve(pools_.size());
  for (PoolId pool : pools_.ids()) {
    mark(pool);
    work_.set(pool);
  }
}

bool Pools::holds(Row row, PoolId p) const {
  if (row.value() >= holding_.size()) return false;
  for (const std::pair<PoolId, uint32_t>& h : holding_[row])
    if (h.first == p) return true;
  return false;
}

void Pools::deallocate(PoolId p, double units) {
  pools_[p].used -= units;
  mark(p);
}

cache::Unlocked Pools::give_back(PoolId p, std::span<const cache::NodeId> nodes, uint64_t owner,
                                 double allocated, double locked) {
  Pool& pool = pools_[p];
  const cache::Unlocked unlocked = pool.trie.unlock(nodes, owner);
  pool.used -= allocated - (locked - unlocked.freed - unlocked.dropped);
  mark(p);
  return unlocked;
}

void Pools::add_cached(PoolId p, double units) {
  pools_[p].cached += units;
  mark(p);
}

cache::Locked Pools::lock(PoolId p, cache::Chain chain, uint64_t owner, double limit,
                          std::vector<cache::NodeId>& nodes) {
  Pool& pool = pools_[p];
  const cache::Locked locked = pool.trie.lock(chain, owner, limit, nodes);
  pool.cached -= locked.newly;
  mark(p);
  return locked;
}

void Pools::cut(PoolId p, cache::Chain chain, uint64_t identity, uint64_t owner,
                const cache::Snapshot& snapshot, double limit) {
  pools_[p].trie.cut(chain, identity, owner, snapshot, limit);
}

double Pools::write(PoolId p, cache::Chain chain, std::span<const cache::NodeId> nodes,
                    uint64_t owner, const cache::Snapshot& snapshot, double target, double time,
                    uint64_t stamp) {
  return pools_[p].trie.write(chain, nodes, owner, snapshot, target, time, stamp);
}

void Pools::drop_owner(PoolId p, uint64_t owner) {
  Pool& pool = pools_[p];
  pool.cached -= pool.trie.drop_owner(owner);
  mark(p);
}

void Pools::spill_in(PoolId p, cache::Chain chain, uint64_t owner,
                     std::optional<uint64_t> identity, const cache::Snapshot& snapshot,
                     uint64_t stamp, double units, double time) {
  Pool& pool = pools_[p];
  pool.trie.spill_in(chain, owner, identity, snapshot, stamp, units, time);
  pool.cached += units;
  mark(p);
}

void Pools::count_holder(PoolId p, Row row, int by) {
  reserves_changed(p);
  mark(p);
  if (holding_.size() <= row.value()) holding_.resize(row.value() + 1);
  std::vector<std::pair<PoolId, uint32_t>>& holding = holding_[row];
  auto it = std::find_if(holding.begin(), holding.end(),
                         [&](const std::pair<PoolId, uint32_t>& h) { return h.first == p; });
  if (it == holding.end()) {
    if (by < 0) base::unreachable("a holder counted in its pool");
    holding.emplace_back(p, 1);
    ++pools_[p].distinct;
    return;
  }
  it->second = static_cast<uint32_t>(static_cast<int64_t>(it->second) + by);
  if (it->second == 0) {
    holding.erase(it);
    --pools_[p].distinct;
  }
}

void Pools::add_holder(PoolId p, Row row) {
  pools_[p].holders.push_back(row);
  count_holder(p, row, +1);
}

void Pools::remove_holder(PoolId p, Row row) {
  std::vector<Row>& holders = pools_[p].holders;
  auto it = std::find(holders.begin(), holders.end(), row);
  if (it == holders.end()) return;
  holders.erase(it);
  count_holder(p, row, -1);
}

void Pools::pass_holder(PoolId p, Row from, Row to) {
  for (Row& holder : pools_[p].holders)
    if (holder == from) {
      holder = to;
      count_holder(p, from, -1);
      count_holder(p, to, +1);
    }
}

std::optional<Pools::Reserves> Pools::kept_reserves(PoolId p) const {
  const Pool& pool = pools_[p];
  if (!pool.reserves_fresh) return std::nullopt;
  return Reserves{pool.reserves, pool.reserves_whole};
}

void Pools::keep_reserves(PoolId p, double sum, bool whole) {
  Pool& pool = pools_[p];
  pool.reserves = sum;
  pool.reserves_whole = whole && sum < kExactIntegers;
  pool.reserves_fresh = true;
}

void Pools::reserve_moved(PoolId p, double before, double after) {
  Pool& pool = pools_[p];
  if (!pool.reserves_fresh) return;
  // Integers below 2^53: taking one term out and putting its new value in
  // gives what the walk would sum (which counts the term: a session with a
  // held of the pool is among its holders).
  if (pool.reserves_whole && exact_integer(after)) {
    const double sum = pool.reserves - before + after;
    if (sum < kExactIntegers) {
      pool.reserves = sum;
      return;
    }
  }
  pool.reserves_fresh = false;
}

void Pools::reserve_left(PoolId p, Row row, double term) {
  // The walk counted the term while the session is among the holders; an
  // integer below 2^53 leaves a sum of such integers exactly.
  Pool& pool = pools_[p];
  if (pool.reserves_fresh && pool.reserves_whole && exact_integer(term) && holds(row, p))
    pool.reserves -= term;
  else
    pool.reserves_fresh = false;
}

void Pools::admit_holder(PoolId p, Row row, double term) {
  // The holder's coming makes the sum stale; integers below 2^53 add up
  // exactly in any order, so a whole sum gains the term instead.
  const bool kept = pools_[p].reserves_fresh && pools_[p].reserves_whole;
  add_holder(p, row);
  Pool& pool = pools_[p];
  if (kept && exact_integer(term) && pool.reserves + term < kExactIntegers) {
    pool.reserves += term;
    pool.reserves_fresh = true;
  }
}

void Pools::enqueue(PoolId p, Row row, bool front) {
  Pool& pool = pools_[p];
  if (front)
    pool.queue.push_front(WaitingHold{row, true, pool.front_seq--});
  else
    pool.queue.push_back(WaitingHold{row, false, pool.back_seq++});
  pool.choice_kept = false;
  mark(p);
  if (pool.admits_at_once) work_.set(p);
}

void Pools::leave_queue(PoolId p, std::size_t position) {
  Pool& pool = pools_[p];
  const Row row = pool.queue[position].session;
  pool.queue.erase(position);
  pool.choice_kept = false;
  mark(p);
  if (row.value() >= waiter_slot_.size() || waiter_slot_[row] == base::kNoSlot) return;
  const std::optional<uint32_t> width = indexed_width(p);
  if (!width) base::unreachable("an indexed waiter in a queue without an index");
  auto less = [&](const WaiterEntry& a, const WaiterEntry& b) {
    return waiter_before(a, b, *width);
  };
  auto place = [&](uint32_t r) -> uint32_t& { return waiter_slot_[Row(r)]; };
  pool.waiters.erase(row.value(), less, place);
}

std::optional<uint32_t> Pools::indexed_width(PoolId p) const {
  // The choice takes the least keys, and on equal keys the entry nearer
  // the front. Attribute keys do not change while both of two waiters
  // wait. `-waited` orders two waiters as their `since` does (the
  // subtraction from the same clock is monotone, the negation exact), only
  // that two close values of `since` may come out equal at some clocks and
  // not at others; the earlier `since` is the one nearer the front (every
  // demand is queued the moment it is made), so either way the entry nearer
  // the front is not after the other. When every key after the first
  // `-waited` is `-waited` too, the choice is thus the least attribute keys
  // before it, then the place in the queue: an order that stands while
  // both wait. `waited` (the later `since` first, but the front one on
  // equal values) and attribute keys after a `-waited` can change places
  // with the clock: those queues are walked.
  const PoolPlan& pp = plan_->pools[p];
  if (!pp.queue_kept) return std::nullopt;
  uint32_t width = 0;
  bool waited = false;
  for (uint32_t k = 0; k < pp.queue_count; ++k) {
    switch (plan_->waiter_keys[pp.queue_first + k]) {
      case WaiterKey::Attributes:
        if (waited) return std::nullopt;
        ++width;
        break;
      case WaiterKey::NegWaited:
        waited = true;
        break;
      case WaiterKey::Waited:
        return std::nullopt;
    }
  }
  return width;
}

std::optional<Waiter> Pools::kept_choice(PoolId p) const {
  const Pool& pool = pools_[p];
  if (!pool.choice_kept) return std::nullopt;
  return Waiter{pool.choice_position, pool.choice_row};
}

bool Pools::waiter_before(const WaiterEntry& a, const WaiterEntry& b, uint32_t width) const {
  if (a.first != b.first) return a.first < b.first;
  if (width > 1) {
    const std::span<const double> ka(keys_[Row(a.item)].values.data() + 1, width - 1);
    const std::span<const double> kb(keys_[Row(b.item)].values.data() + 1, width - 1);
    if (keys_before(ka, kb)) return true;
    if (keys_before(kb, ka)) return false;
  }
  return a.seq < b.seq;
}

std::size_t Pools::unindexed_from(PoolId p) const {
  // The waiters not yet indexed are those queued since the last choice,
  // all at the back (front entries are gone before the index is read).
  const Ring<WaitingHold>& queue = pools_[p].queue;
  std::size_t from = queue.size();
  while (from > 0) {
    const Row row = queue[from - 1].session;
    if (row.value() < waiter_slot_.size() && waiter_slot_[row] != base::kNoSlot) break;
    --from;
  }
  return from;
}

Waiter Pools::choose_indexed(PoolId p, std::size_t from, uint32_t width) {
  Pool& pool = pools_[p];
  auto less = [&](const WaiterEntry& a, const WaiterEntry& b) {
    return waiter_before(a, b, width);
  };
  auto place = [&](uint32_t row) -> uint32_t& { return waiter_slot_[Row(row)]; };
  // In queue order, as a walk would evaluate them.
  for (std::size_t i = from; i < pool.queue.size(); ++i) {
    const Row row = pool.queue[i].session;
    if (waiter_slot_.size() <= row.value()) waiter_slot_.resize(row.value() + 1, base::kNoSlot);
    const int64_t first = width > 0 ? base::total_order_key(keys_[row].values[0]) : 0;
    pool.waiters.push(WaiterEntry{first, pool.queue[i].seq, row.value()}, less, place);
  }
  if (pool.waiters.size() != pool.queue.size()) base::unreachable("every waiter indexed");
  // Front entries stand before all others, so there is none now: the index
  // holds the choice. Its order stands while both of two waiters wait, so
  // the choice stays until an entry comes or leaves.
  const WaiterEntry& top = pool.waiters.top();
  std::size_t lo = 0, hi = pool.queue.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (pool.queue[mid].seq < top.seq)
      lo = mid + 1;
    else
      hi = mid;
  }
  pool.choice_kept = true;
  pool.choice_position = lo;
  pool.choice_row = Row(top.item);
  return Waiter{lo, Row(top.item)};
}

void Pools::keep_keys(Row row, std::span<const double> values) {
  if (keys_.size() <= row.value()) keys_.resize(row.value() + 1);
  RowKeys& k = keys_[row];
  k.values.assign(values.begin(), values.end());
  k.kept = true;
}

void Pools::forget_keys(Row row) {
  if (row.value() < keys_.size()) keys_[row].kept = false;
}

void Pools::add_grower(PoolId p, Row row) {
  pools_[p].growers.push_back(row);
  work_.set(p);
}

void Pools::remove_grower(PoolId p, Row row) {
  Ring<Row>& growers = pools_[p].growers;
  for (std::size_t i = 0; i < growers.size();)
    if (growers[i] == row)
      growers.erase(i);
    else
      ++i;
}

PoolId Pools::next_work(uint32_t from) {
  // Only the pools that may have work, in index order, as a walk over all
  // of them meets those with work: one marked ahead of the walk by what
  // the pools before it did is met; one behind it waits for the next walk.
  for (PoolId p = work_.from(from); !p.is_none(); p = work_.after(p)) {
    // Otherwise both would return at once: nobody grows, and nobody waits
    // or the pool admits only through its engine or at its ticks.
    const Pool& pool = pools_[p];
    if (!pool.growers.empty() || (!pool.queue.empty() && pool.admits_at_once)) return p;
    work_.clear(p);
  }
  return PoolId::none();
}

void Pools::queue_tick_scheduled(PoolId p, uint64_t number) {
  pools_[p].queue_tick_pending = true;
  pools_[p].queue_tick = number;
}

uint64_t Pools::take_queue_tick(PoolId p) {
  Pool& pool = pools_[p];
  if (!pool.queue_tick_pending) base::unreachable("a tick was due");
  pool.queue_tick_pending = false;
  return pool.queue_tick;
}

void Pools::pool_tick_scheduled(PoolId p, uint64_t number) {
  pools_[p].pool_tick_pending = true;
  pools_[p].pool_tick = number;
}

uint64_t Pools::take_pool_tick(PoolId p) {
  Pool& pool = pools_[p];
  if (!pool.pool_tick_pending) base::unreachable("a pool tick was due");
  pool.pool_tick_pending = false;
  return pool.pool_tick;
}

std::optional<std::string> Pools::check(const std::function<Reserves(PoolId)>& walk) const {
  if (!marked_.empty()) return "the marked pools' levels";
  for (PoolId p : ids()) {
    const Pool& pool = pools_[p];
    const ir::CPool& decl = plan_->program.pools[p.value()];
    const std::string name = decl.index ? base::fmt("`{}[{}]`", decl.name, *decl.index)
                                        : base::fmt("`{}`", decl.name);
    // The sessions among the holders, each with its places.
    std::map<uint32_t, uint32_t> places;
    for (const Row row : pool.holders) ++places[row.value()];
    bool counted = places.size() == pool.distinct;
    for (const auto& [row, count] : places) {
      const auto& holding = holding_[Row(row)];
      counted = counted && std::count(holding.begin(), holding.end(),
                                      std::pair<PoolId, uint32_t>(p, count)) == 1;
    }
    if (!counted) return base::fmt("the holders of pool {}", name);
    if (pool.reserves_fresh) {
      const Reserves fresh = walk(p);
      if (std::bit_cast<uint64_t>(fresh.sum) != std::bit_cast<uint64_t>(pool.reserves) ||
          (fresh.whole && fresh.sum < kExactIntegers) != pool.reserves_whole)
        return base::fmt("the reserves of pool {} ({} kept, {} summed)", name, pool.reserves,
                         fresh.sum);
    }
    if (!pool.waiters.empty()) {
      const std::optional<uint32_t> width = indexed_width(p);
      bool holds = width.has_value() && pool.waiters.size() <= pool.queue.size();
      for (std::size_t i = 0; holds && i < pool.waiters.size(); ++i) {
        const WaiterEntry& e = pool.waiters.in_slot(i);
        holds = waiter_slot_[Row(e.item)] == i && keys_[Row(e.item)].kept;
        bool queued = false;
        for (std::size_t k = 0; k < pool.queue.size(); ++k)
          queued = queued || (pool.queue[k].session == Row(e.item) && pool.queue[k].seq == e.seq);
        holds = holds && queued;
        if (holds && i > 0) holds = !waiter_before(e, pool.waiters.in_slot((i - 1) / 2), *width);
      }
      if (!holds) return base::fmt("the waiter index of pool {}", name);
    }
    if (pool.choice_kept) {
      const bool chosen = pool.choice_position < pool.queue.size() && !pool.waiters.empty() &&
                          pool.waiters.size() == pool.queue.size() &&
                          pool.queue[pool.choice_position].session == pool.choice_row &&
                          pool.waiters.top().item == pool.choice_row.value() &&
                          pool.queue[pool.choice_position].seq == pool.waiters.top().seq;
      if (!chosen) return base::fmt("the kept choice of pool {}", name);
    }
    if ((!pool.growers.empty() || (!pool.queue.empty() && pool.admits_at_once)) && !work_.has(p))
      return base::fmt("the pools with work (pool {})", name);
    if (!pool.trie.leaf_order_holds()) return base::fmt("the leaf order of pool {}", name);
  }
  return std::nullopt;
}

void Pools::rows(std::size_t count) {
  if (holding_.size() < count) holding_.resize(count);
  if (waiter_slot_.size() < count) waiter_slot_.resize(count, base::kNoSlot);
  if (keys_.size() < count) keys_.resize(count);
}

void Pools::reset_row(Row row) {
  holding_[row].clear();
  keys_[row].kept = false;
}

}  // namespace interp
