// Eviction: admission and growth make room in a pool by taking cached
// entries (the trie's leaves: no children, no locks) away, least key first,
// `evict lru` by the time and stamp of their last write, `evict by` by the
// pool's keys read in each entry's context, the write stamp last. A paged
// pool takes one block of an entry at a time, any other pool whole entries.
// An evicted entry may spill into another pool's cache over a transfer
// stage.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/format.h"
#include "engine/kv.h"
#include "engine/slack.h"
#include "engine/keys.h"

namespace interp {

namespace {


constexpr std::size_t at(ir::CtxVar v) { return static_cast<std::size_t>(v); }

}  // namespace

std::optional<Row> Kv::node_writer(PoolId pool, cache::NodeId node) const {
  const cache::Node& n = pools_.trie(pool).node(node);
  if (n.off_trie) return std::nullopt;
  return sessions_.row_of(n.writer);
}

Ctx Kv::entry_ctx(PoolId pool, cache::NodeId node, double size, CtxValues& values) const {
  const cache::Node& n = pools_.trie(pool).node(node);
  const std::optional<Row> writer = node_writer(pool, node);
  values = CtxValues{};
  values[at(ir::CtxVar::Size)] = size;
  values[at(ir::CtxVar::Age)] = k_.now() - n.last_write;
  values[at(ir::CtxVar::Last)] = n.last_write;
  values[at(ir::CtxVar::Queued)] =
      writer && sessions_[*writer].status.kind == StatusKind::Queued ? 1 : 0;
  // A live writer's attributes as they are now, else those of its write.
  return Ctx{writer ? *writer : Row::none(), writer || !n.data ? nullptr : n.data->data(), &values};
}

void Kv::entry_keys(PoolId pool, cache::NodeId node, std::vector<double>& out) {
  const cache::Node& n = pools_.trie(pool).node(node);
  const PoolPlan& pp = plan().pools[pool];
  out.clear();
  if (pp.lru) {
    out.push_back(n.last_write);
    return;
  }
  CtxValues values;
  const Ctx ctx = entry_ctx(pool, node, n.length, values);
  for (uint32_t k = 0; k < pp.evict_count; ++k)
    out.push_back(k_.eval(plan().lists[pp.evict_first + k], ctx, Mode::Cache));
}

bool Kv::needs_room(PoolId pool, double units) const {
  return units + pools_.used(pool) + pools_.cached(pool) > pools_.cap(pool) + kSlack;
}

void Kv::evict_for(PoolId pool, double units) {
  if (!needs_room(pool, units)) return;
  // Only a spill reads the mark, and only a pool that spills makes one.
  const bool spills = !plan().pools[pool].spill_to.is_none();
  if (spills) evicting_[pool] = 1;
  // `evict lru` takes the least of the leaves that the trie keeps ordered
  // by their last write, stamp and node, the order of its keys. Other keys
  // that cannot change while entries go are read once per leaf, worth it
  // when more than one block must go; otherwise every round reads every
  // leaf's keys afresh, in node order, as a key may draw.
  if (plan().pools[pool].lru)
    evict_least_written(pool, units);
  else if (const std::optional<double>& block = pools_.blocks(pool).block();
           block && plan().static_keys[pool] &&
           units + pools_.used(pool) + pools_.cached(pool) - pools_.cap(pool) > *block + kSlack)
    evict_by_heap(pool, units);
  else
    evict_by_scan(pool, units);
  if (spills) evicting_[pool] = 0;
}

double Kv::block_units(const ir::Blocks& blocks, const cache::Node& n) {
  if (!blocks.block()) return n.length;
  // A node longer than a block gives a whole one without a call to fmin.
  const double block = *blocks.block();
  return n.length > block ? block : std::fmin(n.length, block);
}

double Kv::blocks_needed(PoolId pool, double block, const cache::Node& n, double units) const {
  const double used = pools_.used(pool), cached = pools_.cached(pool), cap = pools_.cap(pool);
  const double total = units + used + cached;
  // One block, as for a growth, goes by itself.
  if (!(total - cap > block + kSlack)) return 0;
  auto whole = [](double x) { return x >= 0 && exact_integer(x); };
  if (!whole(units) || !whole(used) || !whole(cached) || !whole(cap) || !whole(n.length) ||
      !whole(block) || !(block > 0) || !(total < kExactIntegers) ||
      !whole(pools_.counts(pool).evicted_units) ||
      !(pools_.counts(pool).evicted_units + total < kExactIntegers))
    return 0;
  // Room is needed, so the excess is a whole unit at least; the blocks
  // that cover it, or the whole leaf where it is shorter.
  const auto excess = static_cast<uint64_t>(total - cap), size = static_cast<uint64_t>(block);
  return std::min(n.length, static_cast<double>((excess + size - 1) / size * size));
}

void Kv::trace_eviction(const cache::Node& n, double units) const {
  const uint64_t identity = n.off_trie ? *n.off_trie : n.writer;
  std::fputs(base::fmt("EVICT {:.4} {} {}\n", k_.now(), identity, units).c_str(), stderr);
}

inline bool Kv::take_units(PoolId pool, cache::NodeId node, double units) {
  return pools_.take_units(pool, node, units, [&](const cache::Node& n, double taken) {
    if (k_.switches().trace_evict) trace_eviction(n, taken);
  });
}

void Kv::evict_least_written(PoolId pool, double units) {
  // The order is kept from the first eviction on: a pool that never needs
  // room never pays for it.
  pools_.order_leaves(pool);
  const cache::Trie& trie = pools_.trie(pool);
  if (!plan().pools[pool].spill_to.is_none()) {
    while (needs_room(pool, units) && !k_.failed()) {
      const std::optional<cache::NodeId> least = trie.least_leaf();
      if (!least) return;
      evict_entry(pool, *least);
    }
    return;
  }
  // Without a spill nothing here can fail, and a block that goes changes
  // only its leaf and the pool's accounts; a leaf that is left keeps its
  // key: it stays the least, so its blocks go one after another while room
  // is needed.
  if (k_.failed()) return;
  const bool traced = k_.switches().trace_evict;
  const ir::Blocks& blocks = pools_.blocks(pool);
  while (needs_room(pool, units)) {
    const std::optional<cache::NodeId> least = trie.least_leaf();
    if (!least) return;
    const cache::Node& n = trie.node(*least);
    // An admission's room is many blocks of one leaf as a rule: where the
    // sums are exact, they go at once, the pool's and the leaf's figures
    // ending as block after block would leave them. (A trace names each
    // block.)
    if (blocks.block() && !traced)
      if (const double all = blocks_needed(pool, *blocks.block(), n, units); all > 0) {
        pools_.take_units(pool, *least, all, [](const cache::Node&, double) {});
        continue;
      }
    do
      pools_.take_units(pool, *least, block_units(blocks, n),
                        [&](const cache::Node& at, double taken) {
                          if (traced) trace_eviction(at, taken);
                        });
    while (n.length > kSlack && needs_room(pool, units));
  }
}

void Kv::evict_by_scan(PoolId pool, double units) {
  while (needs_room(pool, units) && !k_.failed()) {
    const cache::Trie& trie = pools_.trie(pool);
    std::optional<cache::NodeId> best;
    uint64_t best_stamp = 0;
    for (cache::NodeId id = 1; id < trie.nodes().size(); ++id) {
      if (!trie.is_leaf(id)) continue;
      entry_keys(pool, id, leaf_keys_);
      const uint64_t stamp = trie.node(id).stamp;
      // On equal keys and stamps the lowest node goes first.
      if (!best || keys_before(leaf_keys_, best_leaf_keys_) ||
          (!keys_before(best_leaf_keys_, leaf_keys_) && stamp < best_stamp)) {
        best = id;
        best_stamp = stamp;
        leaf_keys_.swap(best_leaf_keys_);
      }
    }
    // With no leaf left the units are taken all the same; occupancy stays
    // above the cap until locked entries come free.
    if (!best) return;
    evict_entry(pool, *best);
  }
}

void Kv::evict_by_heap(PoolId pool, double units) {
  // Keys lie in one flat list, `width` per entry, so that the heap's items
  // stay small and nothing is allocated once the lists have grown.
  const PoolPlan& pp = plan().pools[pool];
  const std::size_t width = pp.lru ? 1 : pp.evict_count;
  heap_.clear();
  heap_keys_.clear();
  auto later = [&](const HeapItem& a, const HeapItem& b) {
    const std::span<const double> ka(heap_keys_.data() + a.key, width);
    const std::span<const double> kb(heap_keys_.data() + b.key, width);
    if (keys_before(ka, kb)) return false;
    if (keys_before(kb, ka)) return true;
    if (a.stamp != b.stamp) return a.stamp > b.stamp;
    return a.node > b.node;
  };
  auto add = [&](cache::NodeId id) {
    entry_keys(pool, id, leaf_keys_);
    heap_.push_back(HeapItem{static_cast<uint32_t>(heap_keys_.size()), id,
                             pools_.trie(pool).node(id).stamp});
    heap_keys_.insert(heap_keys_.end(), leaf_keys_.begin(), leaf_keys_.end());
  };
  const cache::Trie& trie = pools_.trie(pool);
  for (cache::NodeId id = 1; id < trie.nodes().size(); ++id)
    if (trie.is_leaf(id)) add(id);
  std::make_heap(heap_.begin(), heap_.end(), later);
  while (needs_room(pool, units) && !k_.failed() && !heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const cache::NodeId node = heap_.back().node;
    heap_.pop_back();
    for (;;) {
      const Evicted out = evict_entry(pool, node);
      if (out.parent_leaf) {
        add(out.parent);
        std::push_heap(heap_.begin(), heap_.end(), later);
      }
      if (!out.shrunk) break;
      add(node);
      // A shrunk entry still before every other one would come straight
      // back out of the heap: it goes on while room is needed.
      if (!needs_room(pool, units) || k_.failed() ||
          (heap_.size() > 1 && !later(heap_.front(), heap_.back()))) {
        std::push_heap(heap_.begin(), heap_.end(), later);
        break;
      }
      heap_keys_.resize(heap_.back().key);
      heap_.pop_back();
    }
  }
}

Kv::Evicted Kv::evict_entry(PoolId pool, cache::NodeId node) {
  const cache::Trie& trie = pools_.trie(pool);
  const cache::Node& n = trie.node(node);
  const double units = block_units(pools_.blocks(pool), n);
  const std::optional<cache::NodeId> parent = n.parent;
  // What a spill reads of the entry, as it was (read only for a spill:
  // reading it has no effect).
  const bool spills = !plan().pools[pool].spill_to.is_none();
  CtxValues values;
  const Ctx ctx = spills ? entry_ctx(pool, node, units, values) : Ctx{};
  const bool removed = take_units(pool, node, units);
  const bool parent_leaf = removed && parent && *parent != cache::kRoot && trie.is_leaf(*parent);
  if (spills) spill(pool, node, units, ctx);
  return Evicted{!removed, parent_leaf, parent.value_or(cache::kRoot)};
}

void Kv::spill(PoolId pool, cache::NodeId node, double units, const Ctx& ctx) {
  const PoolPlan& pp = plan().pools[pool];
  if (k_.eval(pp.spill_when, ctx, Mode::Cache) == 0) return;
  const double work = k_.eval(pp.spill_work, ctx, Mode::Cache);
  const PoolId to = pp.spill_to;
  if (evicting_[to]) {
    // Making room in the target would evict from a pool that is already
    // making room: spills that go round in a cycle would never end.
    k_.fail(base::fmt("pool `{}` spills into `{}`, which is making room already: spills must not "
                   "go round in a cycle",
                   member_name(pool), member_name(to)));
    return;
  }
  evict_for(to, units);
  // The entry keeps its writer and its attributes in the pool it lands in.
  const cache::Node& n = pools_.trie(pool).node(node);
  const cache::Snapshot snapshot = n.data;
  const uint64_t writer = n.writer;
  const std::optional<uint64_t> off_trie = n.off_trie;
  const uint64_t stamp = stamps_++;
  session_chain(writer, own_chain_);
  pools_.spill_in(to, own_chain_, writer, off_trie, snapshot, stamp, units, k_.now());
  pools_.count_spill(pool);
  k_.start_job(pp.spill_via, false, Row::none(), ir::RunMode::Plain, std::max(work, 0.0), 0);
}

}  // namespace interp
