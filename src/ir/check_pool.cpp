// Declaration checks of pools: their leases, then their keys and references.
#include <optional>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "ir/check_decl.h"
#include "ir/predicate.h"

namespace ir {

namespace {

// Marks every pool that some hold leases: a lease reference covers `base`
// and the members after it, whatever its index reads.
std::vector<bool> leased_pools(const Program& p) {
  // One flag per pool, in the order of `p.pools`, so callers index the result by pool number.
  std::vector<bool> leased(p.pools.size(), false);
  for (const Block& block : p.blocks)
    for (const CStmt& stmt : block)
      if (const auto* hold = std::get_if<CStmt::Hold>(&stmt); hold && hold->lease) {
        // The vector's size is passed as the limit for the covered members. Several holds may mark
        // the same pool; setting a flag again changes nothing.
        each_covered(hold->lease->pool, leased.size(), [&](std::size_t i) { leased[i] = true; });
      }
  return leased;
}

// Marks every pool that is some engine's memory.
std::vector<bool> engine_memories(const Program& p) {
  // The bound test in the loop matters because `check_pool_leases` has no validator to vouch for
  // the index: a memory out of range is skipped here rather than written past the end, and
  // `check_stages` is what refuses it.
  std::vector<bool> memory(p.pools.size(), false);
  for (const CStage& stage : p.stages)
    if (const auto* step = std::get_if<CStep>(&stage.kind);
        step && step->memory && *step->memory < memory.size())
      memory[*step->memory] = true;
  return memory;
}

// Preempt or suspend keys: at least one, none that draws, none that reads
// `computed`. `what` names the list in the empty-list message.
base::Status preempt_keys(const Program& p, const Validator& v, const Exprs& keys,
                          std::string_view what) {
  // Shared by `preempt by`, `preempt leases by` and `suspend by`. Only this message uses `what`;
  // the messages below say "preempt key" for all three lists.
  if (keys.empty()) return base::fail(base::fmt("{} needs at least one key", what));
  for (const CExpr& key : keys) {
    TRY(v.expr(key, Moment::PreemptKeys));
    if (draws(key))
      return base::fail(
          "a preempt key may not draw (`~`): it is read for every candidate at every growth that "
          "does not fit; sample into an attribute first");
    // The attribute is recognised by its slot in the program, not by its name.
    if (reads_attr(key, p.slot_computed))
      return base::fail(
          "a preempt key reads `computed`, the position at the session's last preemption (0 for "
          "one never preempted); a preempt key reads `position`, where the candidate is now");
  }
  return {};
}

// The lease rules of pool `i`; the caller adds the prefix.
struct PoolUse {
  // Both vectors have one entry per pool and are indexed by the same pool number as `p.pools`.
  std::vector<bool> leased;
  std::vector<bool> memory;
};

// The pool's own settings are judged before how the program uses it. A pool that is both an
// engine's memory and leased by no hold therefore gets the memory message.
base::Status lease_rules(const Program& p, std::size_t i, const preempt::Leases& leases,
                         const PoolUse& use) {
  const CPool& pool = p.pools[i];
  // Only the presence of `suspend` matters here; its keys are checked in `check_pools`.
  if (!leases.every && leases.suspend)
    return base::fail(
        "`suspend` without `every`: a lease set aside comes back at a tick, and without ticks it "
        "would never come back");
  // `every` is optional, and a value of 0 still counts as present, so it reaches this test and is
  // refused instead of being taken for "no tick".
  if (leases.every && !positive_finite(*leases.every))
    return base::fail(base::fmt("`every ({})`: a tick is a positive, finite number of seconds",
                                *leases.every));
  if (leases.every && pool.reserve_held)
    return base::fail(
        "`every` on a pool with `reserve held`: a growth let past the cap until the tick would "
        "take what the live holds reserved");
  // Indexing needs no bound test, since `i` is a pool number and both vectors were sized from the
  // same pool list.
  if (use.memory[i])
    return base::fail(
        "on an engine's memory: a lease there is KV another instance has still to read, which "
        "taking would lose; the engine preempts its residents by `preempt by`");
  if (!use.leased[i])
    return base::fail(
        "on a pool no hold leases: it has nothing to take, and a growth there waits as under "
        "`preempt none`");
  return {};
}

}  // namespace

// Covers only what can be decided without a validator: ticks and how pools are used. The keys of
// the same leases are validated in `check_pools`, so a lease pool needs both functions to pass.
base::Status check_pool_leases(const Program& p) {
  std::optional<PoolUse> use;  // found once, at the first lease pool
  for (std::size_t i = 0; i < p.pools.size(); ++i) {
    const auto* leases = std::get_if<Preempt::Leases>(&p.pools[i].preempt);
    if (!leases) continue;
    // Both scans walk the whole program, so they are put off until a lease pool turns up; a
    // program with none pays nothing.
    if (!use) use = PoolUse{leased_pools(p), engine_memories(p)};
    if (auto s = lease_rules(p, i, *leases, *use); !s)
      return base::fail(
          base::fmt("pool `{}`: `preempt leases by` {}", p.pools[i].name, s.error()));
  }
  return {};
}

// Failures go through `in_pool` to gain the pool's name, except the index range checks, whose
// `TRY` returns the bare error.
base::Status check_pools(const Program& p, const Validator& v) {
  for (const CPool& pool : p.pools) {
    auto in_pool = [&](std::string_view message) {
      return base::fail(base::fmt("pool `{}`: {}", pool.name, message));
    };
    // The linker refuses these blocks; a file may still carry one, and a
    // run would round demands to NaN or divide by nothing.
    if (pool.block && !(*pool.block > 0)) return in_pool("block must be positive");
    if (pool.queue_every) {
      if (!positive_finite(*pool.queue_every))
        return in_pool(base::fmt(
            "`queue … every ({})`: a tick is a positive, finite number of seconds",
            *pool.queue_every));
      if (pool.admit_via)
        return in_pool(
            "`queue … every` on a pool an engine admits: the engine's schedule admits its queue "
            "at each iteration");
    }
    // No queue at all is accepted; a queue that is present but has no keys is not.
    if (pool.queue) {
      if (pool.queue->empty()) return in_pool("queue by needs at least one key");
      for (const CExpr& key : *pool.queue) {
        if (auto s = v.expr(key, Moment::QueueKeys); !s) return in_pool(s.error().message);
        if (draws(key)) return in_pool("a queue key may not draw; sample into an attribute first");
      }
    }
    // Any other preempt setting carries no keys to validate here and falls through both branches.
    if (const auto* by = std::get_if<Preempt::By>(&pool.preempt)) {
      if (auto s = preempt_keys(p, v, by->keys, "preempt by"); !s) return in_pool(s.error());
    } else if (const auto* leases = std::get_if<Preempt::Leases>(&pool.preempt)) {
      if (auto s = preempt_keys(p, v, leases->keys, "preempt leases by"); !s)
        return in_pool(s.error());
      // `suspend` may be left out, but once written it follows the same rules as the lease keys,
      // including having at least one.
      if (leases->suspend)
        if (auto s = preempt_keys(p, v, *leases->suspend, "suspend by"); !s)
          return in_pool(s.error());
    }
    if (const auto* by = std::get_if<CEvict::By>(&pool.evict))
      for (const CExpr& key : by->keys)
        if (auto s = v.expr(key, Moment::EvictKeys); !s) return in_pool(s.error().message);
    if (pool.spill) {
      // `to` counts pools and `via` counts stages, so each is held against its own list.
      TRY(in_range(pool.spill->to, p.pools.size(), "pool"));
      TRY(in_range(pool.spill->via, p.stages.size(), "stage"));
      if (auto s = v.expr(pool.spill->work, Moment::EvictKeys); !s) return in_pool(s.error().message);
      if (auto s = v.expr(pool.spill->when, Moment::EvictKeys); !s) return in_pool(s.error().message);
    }
    if (pool.admit_via) {
      // Must come before the next line, which indexes `p.stages` with this value.
      TRY(in_range(*pool.admit_via, p.stages.size(), "stage"));
      const CStage& via = p.stages[*pool.admit_via];
      if (!std::holds_alternative<CStep>(via.kind))
        return in_pool(base::fmt("`admit_via` names `{}`, but `{}` is a {} stage: only an "
                                 "engine's `scheduler` admits, and nothing would admit `{}`",
                                 via.name, via.name, word(via.kind), pool.name));
    }
  }
  return {};
}

}  // namespace ir
