// Eviction: room is made from unlocked leaves of the prefix cache, one
// block at a time in a paged pool and whole entries otherwise, each step
// traced on request; locked entries and entries with children stay; an
// evicted entry may spill into another pool over a transfer stage. The
// heap of static keys and the scan of every leaf evict alike, and blocks
// that go at once as block after block. And the pool dump at the end of a
// run.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/probe.h"
#include "engine/simulate.h"
#include "engine/pool_fixture.h"
#include "support/builder.h"

namespace {

using namespace build;
using namespace build::stmts;
using namespace pool_fixture;



// A hold of `amount` units that caches them all when its body is done.
ir::CStmt cached_hold(std::size_t pool, double amount, std::size_t body) {
  ir::CStmt h = hold({take(ref(pool), units(pool, amount))}, body);
  clauses(h).cache = units(pool, amount);
  return h;
}

// A new block that waits `secs` in stage `s` (every hold needs a body of
// its own).
std::size_t waiting(Builder& b, std::size_t s, double secs) {
  std::size_t block = b.block();
  b.server(block, run(ref(s), seconds(s, secs)));
  return block;
}

// What a run writes to standard error with eviction traced, and its report.
std::pair<std::string, report::Report> traced(const ir::Program& p) {
  ::testing::internal::CaptureStderr();
  auto r = sim::simulate(p, std::nullopt, interp::Switches{.trace_evict = true});
  std::string text = ::testing::internal::GetCapturedStderr();
  if (!r) {
    ADD_FAILURE() << "run failed: " << r.error();
    return {text, {}};
  }
  return {text, std::move(r).value()};
}

// Eight sessions; session 7 caches 48 units in a pool of 64 by 1, and
// session 0 asks for 40 at 12.5, which makes room for itself.
struct Writer {
  Builder b;
  std::size_t pool = 0, s = 0;

  explicit Writer(std::optional<double> block) {
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{8};
    p.horizon = 20;
    pool = b.pool("p", 64);
    p.pools[pool].block = block;
    s = b.delay("s");
    std::size_t writer = b.block(), asker = b.block(), rest = b.block();
    std::size_t other = b.block();
    b.server(writer, cached_hold(pool, 48, waiting(b, s, 1)));
    b.server(asker, run(ref(s), seconds(s, 12.5)));
    b.server(asker, hold({take(ref(pool), units(pool, 40))}, waiting(b, s, 1)));
    b.server(rest, branch(eq(attr(kSerial), num(0)), asker, other));
    b.in_server(branch(eq(attr(kSerial), num(7)), writer, rest));
  }
};

// A paged pool takes one block at a time: 40 rounds up to 48, and 48 + 48
// is two blocks over 64; the entry stays, shorter. An unpaged pool takes
// the whole entry. Without the switch nothing is written.
TEST(Eviction, APagedPoolEvictsBlockByBlockAnUnpagedOneWholeEntries) {
  struct Case {
    std::string name;
    std::optional<double> block;
    std::string trace;
    uint64_t entries;
    double evicted;
  };
  const std::vector<Case> cases = {
      {"paged", 16, "EVICT 12.5000 7 16\nEVICT 12.5000 7 16\n", 0, 32},
      {"unpaged", std::nullopt, "EVICT 12.5000 7 48\n", 1, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w(c.block);
    const auto [trace, r] = traced(w.b.program());
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(r.pools[0].evicted_entries, c.entries);
    EXPECT_EQ(r.pools[0].evicted_units, c.evicted);
    ::testing::internal::CaptureStderr();
    sim::report_of(w.b.program());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

// Session 7 caches 48 units at 1 and session 6 another 48 at 3 in a pool
// of 96 by 16; session 0 asks for 80 at 12.5. Room for it takes session
// 7's entry, the least recently written, block by block until it is gone,
// then two blocks of session 6's, which stays. A pool that spills takes
// the same blocks, reading each for its spill before it goes.
TEST(Eviction, BlocksGoFromTheLeastEntryUntilItIsGoneThenFromTheNext) {
  struct Case {
    std::string name;
    std::optional<double> spill_when;  // none: no spill
    uint64_t spills;
  };
  const std::vector<Case> cases = {
      {"no spill", std::nullopt, 0},
      {"spill when (0)", 0, 0},
      {"spill when (1)", 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{8};
    p.horizon = 20;
    std::size_t pool = b.pool("p", 96), s = b.delay("s");
    p.pools[pool].block = 16;
    if (c.spill_when) {
      std::size_t host = b.pool("q", 1000), x = b.delay("x");
      p.pools[pool].spill = ir::CSpill{host, x, num(2), num(*c.spill_when)};
    }
    std::size_t first = b.block(), second = b.block(), asker = b.block();
    std::size_t other = b.block(), rest = b.block(), later = b.block();
    b.server(first, cached_hold(pool, 48, waiting(b, s, 1)));
    b.server(second, run(ref(s), seconds(s, 2)));
    b.server(second, cached_hold(pool, 48, waiting(b, s, 1)));
    b.server(asker, run(ref(s), seconds(s, 12.5)));
    b.server(asker, hold({take(ref(pool), units(pool, 80))}, waiting(b, s, 1)));
    b.server(rest, branch(eq(attr(kSerial), num(0)), asker, other));
    b.server(later, branch(eq(attr(kSerial), num(6)), second, rest));
    b.in_server(branch(eq(attr(kSerial), num(7)), first, later));
    const auto [trace, r] = traced(p);
    EXPECT_EQ(trace,
              "EVICT 12.5000 7 16\nEVICT 12.5000 7 16\nEVICT 12.5000 7 16\n"
              "EVICT 12.5000 6 16\nEVICT 12.5000 6 16\n");
    EXPECT_EQ(r.pools[pool].evicted_entries, 1u);
    EXPECT_EQ(r.pools[pool].evicted_units, 80);
    EXPECT_EQ(r.pools[pool].spills, c.spills);
  }
}

// Session 0 caches a shared document of 32 followed by 16 of its own;
// session 1 holds the document again from 2 to 12, locking it; session 2
// asks for 48 at 3, and session 3 for 16 at 4. Only session 0's own 16 (a
// leaf) can go: the document has a child, then a lock; session 3 waits.
TEST(Eviction, LockedEntriesAndEntriesWithChildrenStay) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{4};
  p.horizon = 5;
  std::size_t pool = b.pool("p", 96), s = b.delay("s");
  p.pools[pool].block = 16;
  std::size_t doc = b.attr("doc");
  b.in_server(set(doc, num(7)));
  auto with_doc = [&](double amount, std::size_t body) {
    ir::CStmt h = cached_hold(pool, amount, body);
    clauses(h).prefix = std::vector<ir::Segment>{{attr(doc), units(pool, 32)},
                                                 {attr(kSerial), units(pool, inf())}};
    return h;
  };
  std::size_t first = b.block(), second = b.block(), third = b.block(), fourth = b.block();
  b.server(first, with_doc(48, waiting(b, s, 1)));
  b.server(second, run(ref(s), seconds(s, 2)));
  b.server(second, with_doc(48, waiting(b, s, 10)));
  b.server(third, run(ref(s), seconds(s, 3)));
  b.server(third, hold({take(ref(pool), units(pool, 48))}, waiting(b, s, 10)));
  b.server(fourth, run(ref(s), seconds(s, 4)));
  b.server(fourth, hold({take(ref(pool), units(pool, 16))}, waiting(b, s, 10)));
  std::size_t rest = b.block(), last = b.block();
  b.server(last, branch(eq(attr(kSerial), num(2)), third, fourth));
  b.server(rest, branch(eq(attr(kSerial), num(1)), second, last));
  b.in_server(branch(eq(attr(kSerial), num(0)), first, rest));
  interp::Probe probe(p);
  probe.until(2.5);
  EXPECT_EQ(probe.used(pool), 48);
  EXPECT_EQ(probe.cached(pool), 16);
  ::testing::internal::CaptureStderr();
  probe.trace_evictions();
  probe.until(4.5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "EVICT 3.0000 0 16\n");
  // The locked document stays.
  EXPECT_EQ(probe.used(pool), 96);
  EXPECT_EQ(probe.cached(pool), 0);
  EXPECT_EQ(probe.queued(pool), std::vector<uint32_t>{3});
  EXPECT_EQ(probe.pool(pool).evicted_units, 16);
}

// `spill q via x (2) when (c)`: an evicted entry lands in `q`'s cache, on
// its writer's chain, and a transfer of 2 s runs in `x`; with `when (0)`
// it is gone.
TEST(Eviction, ASpilledEntryLandsInItsTargetAndStartsATransfer) {
  for (bool spills : {true, false}) {
    SCOPED_TRACE(spills ? "when (1)" : "when (0)");
    Writer w(std::nullopt);
    std::size_t host = w.b.pool("q", 1000), x = w.b.delay("x");
    w.b.program().pools[w.pool].spill =
        ir::CSpill{host, x, num(2), num(spills ? 1 : 0)};
    interp::Probe probe(w.b.program());
    probe.until(12.5);
    EXPECT_EQ(probe.cached(host), spills ? 48 : 0);
    EXPECT_EQ(probe.pool(w.pool).spills, spills ? 1u : 0u);
    EXPECT_EQ(probe.ids(x).size(), spills ? 1u : 0u);
    if (spills) {
      const cache::Trie& trie = probe.trie(host);
      ASSERT_EQ(trie.children(cache::kRoot).size(), 1u);
      const cache::Node& n = trie.node(trie.children(cache::kRoot)[0].node);
      EXPECT_EQ(n.writer, 7u);
      EXPECT_EQ(n.length, 48);
    }
    probe.until(20);
    EXPECT_EQ(probe.completed(x), spills ? 1u : 0u);
  }
}

// A spill that comes back to the pool it leaves would make room there
// while that pool makes room: the run stops.
TEST(Eviction, ASpillIntoThePoolItLeavesStopsTheRun) {
  Writer w(std::nullopt);
  std::size_t x = w.b.delay("x");
  w.b.program().pools[w.pool].spill = ir::CSpill{w.pool, x, num(2), num(1)};
  EXPECT_EQ(sim::error_of(w.b.program()),
            "pool `p` spills into `p`, which is making room already: spills must not go round "
            "in a cycle");
}

// Twelve sessions in a closed population cache their own histories of 100
// to 200 units in a paged pool of 512 by 16, too small for them, evicted by
// `key` (none: `evict lru`); `moving` writes the key so that it might change
// (adding the pool's use, times 0).
ir::Program cached_histories(uint64_t seed, const std::optional<ir::CExpr>& key, bool moving) {
  Builder b;
  auto& p = b.program();
  p.seed = seed;
  p.arrival = ir::CArrival::Closed{12};
  p.horizon = 200;
  std::size_t pool = b.pool("p", 512), s = b.delay("s"), body = b.block();
  std::size_t size = b.attr("size"), seen = b.observe("seen");
  p.pools[pool].block = 16;
  ir::CExpr by = key ? *key : ctx(ir::CtxVar::Last);
  if (moving) by = add(by, mul(num(0), call(ir::Fun::Used, {pool_arg(ref(pool))})));
  if (key || moving) p.pools[pool].evict = ir::CEvict::By{{by}};
  b.server(body, observe(seen, attr(kCached)));
  b.server(body, run(ref(s), cost(stage_target(s), sample_exp(1))));
  b.in_server(set(size, call(ir::Fun::Floor, {arg(mul(num(100), sample_uniform(1, 2)))})));
  ir::CStmt h = hold({take(ref(pool), units(pool, attr(size)))}, body);
  clauses(h).cache = units(pool, attr(size));
  b.in_server(std::move(h));
  b.in_server(run(ref(s), cost(stage_target(s), sample_exp(2))));
  return p;
}

// Sessions that cache their histories in a pool too small for them (see
// `cached_histories`). Keys that cannot change are
// read once into a heap; the same keys written so that they might change
// (the pool's use, times 0) are read afresh by a scan of every leaf each
// round. Both evict the same entries in the same order.
TEST(Eviction, TheHeapAndTheScanEvictAlike) {
  struct Keys {
    std::string name;
    std::optional<ir::CExpr> key;  // none: `evict lru`
  };
  const std::vector<Keys> keys = {
      {"lru", std::nullopt},
      {"size", ctx(ir::CtxVar::Size)},
      {"age", ctx(ir::CtxVar::Age)},
  };
  for (const Keys& k : keys) {
    for (uint64_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(k.name + ", seed " + std::to_string(seed));
      const auto [heap_trace, heap] = traced(cached_histories(seed, k.key, false));
      const auto [scan_trace, scan] = traced(cached_histories(seed, k.key, true));
      EXPECT_GT(heap.pools[0].evicted_units, 1000);
      EXPECT_EQ(heap_trace, scan_trace);
      EXPECT_EQ(heap.pools[0].evicted_entries, scan.pools[0].evicted_entries);
      EXPECT_EQ(heap.pools[0].mean_cached, scan.pools[0].mean_cached);
      EXPECT_EQ(heap.events, scan.events);
      EXPECT_EQ(sim::samples(heap, "seen"), sim::samples(scan, "seen"));
    }
  }
}

// Untraced, the blocks that room needs of one leaf go at once; traced,
// block after block. Under `evict lru` (see `cached_histories`) the runs
// agree in every figure.
TEST(Eviction, BlocksThatGoAtOnceLeaveWhatBlockAfterBlockLeaves) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const ir::Program p = cached_histories(seed, std::nullopt, false);
    auto at_once = sim::simulate(p);
    ASSERT_TRUE(at_once) << at_once.error();
    const report::Report& r = *at_once;
    const auto [trace, blocks] = traced(p);
    EXPECT_GT(r.pools[0].evicted_units, 1000);
    EXPECT_EQ(r.pools[0].evicted_units, blocks.pools[0].evicted_units);
    EXPECT_EQ(r.pools[0].evicted_entries, blocks.pools[0].evicted_entries);
    EXPECT_EQ(r.pools[0].mean_cached, blocks.pools[0].mean_cached);
    EXPECT_EQ(r.pools[0].mean_used, blocks.pools[0].mean_used);
    EXPECT_EQ(r.events, blocks.events);
    EXPECT_EQ(sim::samples(r, "seen"), sim::samples(blocks, "seen"));
  }
}

// With `KELV_DUMP_POOLS` every pool's cached entries are listed at the end
// by their writers' status: session 0 ended (its serial is gone), session
// 1 still runs in a stage. Units show as the dump writes doubles.
TEST(Eviction, ThePoolDumpListsEntriesByTheirWritersStatus) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{2};
  p.horizon = 10;
  std::size_t pool = b.pool("kv", 1000), empty = b.pool("host", 10);
  std::size_t big = b.pool("big", std::numeric_limits<double>::infinity());
  (void)empty;
  std::size_t s = b.delay("s"), first = b.block(), second = b.block();
  b.server(first, cached_hold(pool, 48, waiting(b, s, 1)));
  b.server(first, cached_hold(big, 1e16, waiting(b, s, 1)));
  b.server(second, cached_hold(pool, 16, waiting(b, s, 1)));
  b.server(second, run(ref(s), seconds(s, 100)));
  b.in_server(branch(eq(attr(kSerial), num(0)), first, second));
  ::testing::internal::CaptureStderr();
  auto r = sim::simulate(p, std::nullopt, interp::Switches{.dump_pools = true});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "POOL kv used 0 cached 64 by status {\"InStage\": (1, 16.0), \"gone\": (1, 48.0)}\n"
            "POOL host used 0 cached 0 by status {}\n"
            "POOL big used 0 cached 10000000000000000 by status {\"gone\": (1, 1e16)}\n");
  EXPECT_TRUE(r.ok());
}

}  // namespace
