// Eviction: admission and growth make room in a pool by taking cached
// entries (the trie's leaves: no children, no locks) away, least key first,
// `evict lru` by the time and stamp of their last write, `evict by` by the
// pool's keys read in each entry's context. A paged pool takes one block of
// an entry at a time, any other pool whole entries.
#include <cmath>
#include <cstdio>

#include "base/format.h"
#include "base/num.h"
#include "engine/interp.h"

namespace interp {

namespace {

constexpr double kSlack = 1e-9;

constexpr std::size_t at(ir::CtxVar v) { return static_cast<std::size_t>(v); }

// Whether keys `a` (with its write stamp) come before `b`: the keys in the
// total order of doubles, then the stamp.
bool evicts_before(const std::vector<double>& a, uint64_t stamp_a, const std::vector<double>& b,
                   uint64_t stamp_b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (base::total_less(a[i], b[i])) return true;
    if (base::total_less(b[i], a[i])) return false;
  }
  return stamp_a < stamp_b;
}

}  // namespace

std::optional<uint32_t> Interp::node_writer(uint32_t pool, cache::NodeId node) const {
  const cache::Node& n = pools_[pool].trie.node(node);
  if (n.off_trie) return std::nullopt;
  return owners_.find(n.writer);
}

void Interp::entry_keys(uint32_t pool, cache::NodeId node, std::vector<double>& out) {
  const PoolPlan& pp = plan().pools[pool];
  const cache::Node& n = pools_[pool].trie.node(node);
  const std::optional<uint32_t> writer = node_writer(pool, node);
  CtxValues values{};
  values[at(ir::CtxVar::Size)] = n.length;
  values[at(ir::CtxVar::Age)] = now_ - n.last_write;
  values[at(ir::CtxVar::Last)] = n.last_write;
  values[at(ir::CtxVar::Queued)] =
      writer && sessions_[*writer].status.kind == StatusKind::Queued ? 1 : 0;
  // A live writer's attributes as they are now, else those of its write.
  const Ctx ctx{writer ? *writer : kNoRow,
                writer || !n.data ? nullptr : n.data->data(), &values};
  out.clear();
  for (uint32_t k = 0; k < pp.evict_count; ++k)
    out.push_back(eval(plan().lists[pp.evict_first + k], ctx, Mode::Cache));
}

void Interp::evict_for(uint32_t pool, double units) {
  const PoolPlan& pp = plan().pools[pool];
  for (;;) {
    const PoolState& p = pools_[pool];
    if (!(units + p.used + p.cached > p.cap + kSlack)) return;
    // Every round reads every leaf's keys afresh, in node order (a key may
    // draw); on equal keys the lowest node goes first.
    const cache::Trie& trie = p.trie;
    std::optional<cache::NodeId> best;
    uint64_t best_stamp = 0;
    for (cache::NodeId id = 1; id < trie.nodes().size(); ++id) {
      if (!trie.is_leaf(id)) continue;
      const cache::Node& n = trie.node(id);
      if (pp.lru) {
        leaf_keys_.assign(1, n.last_write);
      } else {
        entry_keys(pool, id, leaf_keys_);
      }
      if (!best || evicts_before(leaf_keys_, n.stamp, best_leaf_keys_, best_stamp)) {
        best = id;
        best_stamp = n.stamp;
        leaf_keys_.swap(best_leaf_keys_);
      }
    }
    // With no leaf left the units are taken all the same; occupancy stays
    // above the cap until locked entries come free.
    if (!best) return;
    evict_entry(pool, *best);
  }
}

void Interp::evict_entry(uint32_t pool, cache::NodeId node) {
  PoolState& p = pools_[pool];
  const cache::Node& n = p.trie.node(node);
  const double units = p.block ? std::fmin(n.length, *p.block) : n.length;
  const uint64_t identity = n.off_trie ? *n.off_trie : n.writer;
  p.trie.shorten(node, units);
  const bool removed = p.trie.node(node).length <= kSlack;
  if (removed) p.trie.remove(node);
  if (switches_.trace_evict)
    std::fputs(base::fmt("EVICT {:.4} {} {}\n", now_, identity, units).c_str(), stderr);
  if (removed) ++p.evicted_entries;
  p.cached -= units;
  p.evicted_units += units;
  // An evicted entry that the pool spills lands in another pool's cache
  // over a transfer stage, which comes with spills.
  if (program().pools[pool].spill) unsupported("a pool's `spill`");
}

}  // namespace interp
