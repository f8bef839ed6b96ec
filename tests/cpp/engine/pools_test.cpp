// Pools held by `hold` statements: refusal of what can never fit, the
// queue (head-of-line blocking, ticks that skip, keys, front entries),
// reserves, prefix reuse through the pool's cache, the pool statements and
// their errors, and sessions left waiting for each other.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "engine/probe.h"
#include "engine/simulate.h"
#include "engine/pool_fixture.h"
#include "support/builder.h"
#include "support/expect.h"
#include "support/kv_deployment.h"

namespace {

using namespace build;
using namespace build::stmts;
using namespace pool_fixture;
using sim::samples;

constexpr double kInf = std::numeric_limits<double>::infinity();



// (serial, value) of each sample of an observation, in the order taken.
std::vector<std::pair<double, double>> by_session(const report::Report& r, const std::string& name) {
  std::vector<std::pair<double, double>> out;
  for (const auto& o : r.observes)
    if (o.name == name)
      for (std::size_t i = 0; i < o.samples.size(); ++i)
        out.emplace_back(static_cast<double>(o.marks[i].session), o.samples[i]);
  std::sort(out.begin(), out.end());
  return out;
}

// ---- refusal

// A demand whose least need exceeds the cap is refused at once: `rejected`
// counts it and its session ends. Exactly the cap waits its turn; a need
// that reads the clock can never be known too large, and waits.
TEST(Pools, RefusesWhatCanNeverFit) {
  // The need and the reserve read attributes (validation refuses a number
  // above the cap); `now()` added makes them read the clock.
  struct Case {
    std::string name;
    double cap;
    std::optional<double> block;
    double need;
    std::optional<double> reserve;
    bool need_moves;
    bool reserve_moves;
    bool refused;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"the cap exactly", 10, {}, 10, {}, false, false, false, true},
      {"above the cap", 10, {}, 10.5, {}, false, false, true, false},
      {"above once rounded to blocks", 10, 4, 9, {}, false, false, true, false},
      {"a block that fits", 12, 4, 9, {}, false, false, false, true},
      {"a reserve above the cap", 10, {}, 1, 11, false, false, true, false},
      {"a need that reads the clock", 10, {}, 20, {}, true, false, false, false},
      {"a reserve that reads the clock", 10, {}, 1, 20, false, true, false, false},
      {"an infinite cap", kInf, {}, 1e300, {}, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{1};
    p.horizon = 100;
    std::size_t pool = b.pool("p", c.cap), body = b.block(), s = b.delay("s");
    p.pools[pool].block = c.block;
    std::size_t done = b.observe("done");
    std::size_t need = b.attr("need"), reserve = b.attr("reserve");
    b.in_server(set(need, num(c.need)));
    b.in_server(set(reserve, num(c.reserve.value_or(0))));
    auto read = [&](std::size_t slot, bool moves) {
      return units(pool, moves ? add(attr(slot), now()) : attr(slot));
    };
    b.server(body, run(ref(s), seconds(s, 1)));
    b.in_server(hold({take(ref(pool), read(need, c.need_moves),
                           c.reserve ? std::optional(read(reserve, c.reserve_moves)) : std::nullopt)},
                     body));
    b.in_server(observe(done, now()));
    const report::Report r = sim::report_of(p);
    const report::PoolReport& row = r.pools[0];
    EXPECT_EQ(row.rejected, c.refused ? 1u : 0u);
    EXPECT_EQ(row.admissions, c.admitted ? 1u : 0u);
    EXPECT_EQ(samples(r, "done"), c.admitted ? std::vector<double>{1} : std::vector<double>{});
    // A refused session ends at once; one that waits is still waiting.
    EXPECT_EQ(r.ended, c.refused || c.admitted ? 1u : 0u);
    EXPECT_EQ(row.mean_queue, c.refused || c.admitted ? 0 : 1);
  }
}

// A leg whose hold can never fit ends, and its session with it; the
// session's other leg runs on, and no error says the session ended while a
// leg ran.
TEST(Pools, ARefusedLegEndsItsSessionWhileItsOtherLegsRunOn) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{1};
  std::size_t pool = b.pool("p", 10), s = b.delay("s");
  std::size_t greedy = b.block(), body = b.block(), patient = b.block();
  std::size_t leg_done = b.observe("leg_done"), joined = b.observe("joined");
  std::size_t need = b.attr("need");
  b.in_server(set(need, num(20)));
  b.server(body, run(ref(s), seconds(s, 1)));
  b.server(greedy, hold({take(ref(pool), units(pool, attr(need)))}, body));
  b.server(patient, run(ref(s), seconds(s, 5)));
  b.server(patient, observe(leg_done, now()));
  b.in_server(fork(greedy));
  b.in_server(fork(patient));
  b.in_server(join());
  b.in_server(observe(joined, now()));
  const report::Report r = sim::report_of(p);
  EXPECT_EQ(samples(r, "leg_done"), std::vector<double>{5});
  EXPECT_TRUE(samples(r, "joined").empty());
  EXPECT_EQ(r.pools[0].rejected, 1u);
  EXPECT_EQ(r.ended, 1u);
}

// ---- the queue

// Three sessions ask 8, 6 and 2 of 10 units for 10 s each. Admitted at
// once, the first waiter blocks those behind it: the 2 waits behind the 6.
// At a pool's queue ticks a waiter that does not fit is passed over.
TEST(Pools, TheHeadBlocksAtOnceButATickSkipsIt) {
  for (bool ticks : {false, true}) {
    SCOPED_TRACE(ticks ? "queue every 1" : "admitted at once");
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{3};
    std::size_t pool = b.pool("p", 10), body = b.block(), s = b.delay("s");
    if (ticks) p.pools[pool].queue_every = 1;
    std::size_t need = b.attr("need"), in = b.observe("in");
    b.in_server(set(need, cond(eq(attr(kSerial), num(0)), num(8),
                               cond(eq(attr(kSerial), num(1)), num(6), num(2)))));
    b.server(body, observe(in, now()));
    b.server(body, run(ref(s), seconds(s, 10)));
    b.in_server(hold({take(ref(pool), units(pool, attr(need)))}, body));
    const report::Report r = sim::report_of(p);
    using Admitted = std::vector<std::pair<double, double>>;
    EXPECT_EQ(by_session(r, "in"), ticks ? (Admitted{{0, 1}, {1, 11}, {2, 1}})
                                         : (Admitted{{0, 0}, {1, 10}, {2, 10}}));
  }
}

// `queue by` keys choose the least key list in the total order of doubles
// (-0 before +0), equal keys in queue order; an entry put at the front, as
// a preempted session is, goes before any keyed order.
TEST(Pools, KeysOrderTheWaitersAndFrontEntriesComeFirst) {
  for (bool front : {false, true}) {
    SCOPED_TRACE(front ? "session 1 put at the front" : "by keys");
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{5};
    p.horizon = 100;
    std::size_t pool = b.pool("p", 1), body = b.block(), s = b.delay("s");
    std::size_t prio = b.attr("prio"), who = b.observe("who");
    p.pools[pool].queue = ir::Exprs{attr(prio)};
    const double keys[] = {-kInf, kInf, 0, -0.0, 0};
    ir::CExpr key = num(keys[4]);
    for (int i = 3; i >= 0; --i) key = cond(eq(attr(kSerial), num(i)), num(keys[i]), key);
    b.in_server(set(prio, std::move(key)));
    b.server(body, observe(who, attr(kSerial)));
    b.server(body, run(ref(s), seconds(s, 10)));
    b.in_server(hold({take(ref(pool), units(pool, 1))}, body));
    interp::Probe probe(p);
    probe.until(5);
    if (front) probe.requeue_front(1);
    probe.until(100);
    EXPECT_EQ(probe.samples(who), front ? (std::vector<double>{0, 1, 3, 2, 4})
                                        : (std::vector<double>{0, 3, 2, 4, 1}));
  }
}

// Keys that read attributes, followed by `-waited`, choose from an index of
// the waiters kept as they come and go; a key after `-waited` makes the
// choice walk the queue every time. A constant last key changes no choice,
// so both runs report alike, byte for byte, with sessions preempted to the
// front of the queue and ending in it; and `-waited` alone chooses as a
// queue without keys.
TEST(Pools, AnIndexedQueueChoosesAsAWalkedOne) {
  using Keys = ir::Exprs;
  const ir::CExpr turn = neg(attr(kTurnNo)), waited = neg(ctx(ir::CtxVar::Waited));
  const ir::CExpr constant = mul(num(0), attr(kTurnNo));
  struct Case {
    std::string name;
    std::optional<Keys> indexed, walked;
  };
  const std::vector<Case> cases = {
      {"later turns first", Keys{turn, waited}, Keys{turn, waited, constant}},
      {"two attribute keys", Keys{turn, constant, waited, waited}, Keys{turn, waited, constant}},
      {"the longest wait first", Keys{waited}, std::nullopt},
  };
  for (const Case& c : cases)
    for (uint64_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(c.name + ", seed " + std::to_string(seed));
      auto run = [&](const std::optional<Keys>& keys) {
        ir::Program p = kv_deployment(KvSetup{.engines = 2,
                                              .sessions_per_engine = 96,
                                              .kv_tokens = 8192,
                                              .keys = false,
                                              .reserve_held = false,
                                              .preempt = ir::lifo(),
                                              .answer_low = 100,
                                              .answer_high = 400,
                                              .horizon = 60,
                                              .seed = seed});
        for (ir::CPool& pool : p.pools) pool.queue = keys;
        return sim::simulate(p);
      };
      const auto indexed = run(c.indexed), walked = run(c.walked);
      ASSERT_TRUE(indexed) << indexed.error();
      ASSERT_TRUE(walked) << walked.error();
      EXPECT_EQ(indexed->json(), walked->json());
      EXPECT_GT(indexed->pools.at(0).preemptions, 0u);
      EXPECT_GT(indexed->pools.at(0).mean_queue, 10);
    }
}

// With `reserve held`, what live holds reserved beyond what they hold
// counts against the cap: 2 held with 8 reserved leave no room for 4 of
// 10. A growth within its own reserve is not held back by it.
TEST(Pools, ReservesOfLiveHoldsCountWhenThePoolSaysSo) {
  for (bool reserve_held : {false, true}) {
    SCOPED_TRACE(reserve_held ? "reserve held" : "reserves ignored");
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{2};
    std::size_t pool = b.pool("p", 10), s = b.delay("s");
    p.pools[pool].reserve_held = reserve_held;
    std::size_t in = b.observe("in");
    std::size_t first = b.block(), growing = b.block(), second = b.block(), other = b.block();
    b.server(growing, run(ref(s), seconds(s, 1)));
    b.server(growing, grow(ref(pool), units(pool, 6)));
    b.server(growing, observe(in, now()));
    b.server(growing, run(ref(s), seconds(s, 4)));
    b.server(first, hold({take(ref(pool), units(pool, 2), units(pool, 8))}, growing));
    b.server(second, observe(in, now()));
    b.server(other, hold({take(ref(pool), units(pool, 4))}, second));
    b.in_server(branch(eq(attr(kSerial), num(0)), first, other));
    const report::Report r = sim::report_of(p);
    using Seen = std::vector<std::pair<double, double>>;
    // Session 0 grows to 8 at 1 and releases at 5.
    EXPECT_EQ(by_session(r, "in"), reserve_held ? (Seen{{0, 1}, {1, 5}}) : (Seen{{0, 1}, {1, 0}}));
  }
}

// A hold's end takes its own reserve out of the pool's and no more: an
// inner hold that ends while its session keeps an outer hold of the pool,
// its units gone or kept as a lease, leaves the outer reserve counting.
// Session 0 holds 1 of 10 reserving 4 and inside it 1 reserving 5 until 2,
// then keeps the outer hold until 10; session 1 asks at 1 and waits. At 2
// the outer hold's 1 used and 3 reserved beyond leave 6 (a lease, 5).
TEST(Pools, AHoldsEndTakesOnlyItsOwnReserveOut) {
  struct Case {
    std::string name;
    bool lease;
    double ask;
    double admitted;
  };
  const std::vector<Case> cases = {
      {"what is left after the inner hold", false, 6, 2},
      {"one more than is left", false, 7, 10},
      {"what is left beside a lease", true, 5, 2},
      {"one more than is left beside a lease", true, 6, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{2};
    std::size_t pool = b.pool("p", 10), s = b.delay("s");
    p.pools[pool].reserve_held = true;
    std::size_t in = b.observe("in");
    std::size_t outer = b.block(), inner = b.block(), holder = b.block(), waiter = b.block(),
                got = b.block();
    b.server(inner, run(ref(s), seconds(s, 2)));
    ir::CStmt h = hold({take(ref(pool), units(pool, 1), units(pool, 5))}, inner);
    if (c.lease) clauses(h).lease = ir::Lease{ref(pool), num(kInf)};
    b.server(outer, std::move(h));
    b.server(outer, run(ref(s), seconds(s, 8)));
    b.server(holder, hold({take(ref(pool), units(pool, 1), units(pool, 4))}, outer));
    b.server(got, observe(in, now()));
    b.server(waiter, run(ref(s), seconds(s, 1)));
    b.server(waiter, hold({take(ref(pool), units(pool, c.ask))}, got));
    b.in_server(branch(eq(attr(kSerial), num(0)), holder, waiter));
    EXPECT_EQ(samples(sim::report_of(p), "in"), std::vector<double>{c.admitted});
  }
}

// A growth within its reserve moves units from the reserve to the used
// ones: the pool's room stays as it was, whole units or not. A session
// asking at 2 for what is left fits at once, after session 0 grew at 1.
TEST(Pools, AGrowthWithinItsReserveLeavesTheRoomAsItWas) {
  for (double unit : {1.0, 1.1}) {
    SCOPED_TRACE(testing::Message() << "units of " << unit);
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{2};
    std::size_t pool = b.pool("p", 12 * unit), s = b.delay("s");
    p.pools[pool].reserve_held = true;
    std::size_t in = b.observe("in");
    std::size_t first = b.block(), growing = b.block(), second = b.block(), other = b.block();
    b.server(growing, run(ref(s), seconds(s, 1)));
    b.server(growing, grow(ref(pool), units(pool, 4 * unit)));
    b.server(growing, run(ref(s), seconds(s, 4)));
    b.server(first, hold({take(ref(pool), units(pool, 2 * unit), units(pool, 8 * unit))}, growing));
    b.server(second, observe(in, now()));
    b.server(other, run(ref(s), seconds(s, 2)));
    b.server(other, hold({take(ref(pool), units(pool, 4 * unit))}, second));
    b.in_server(branch(eq(attr(kSerial), num(0)), first, other));
    EXPECT_EQ(samples(sim::report_of(p), "in"), std::vector<double>{2});
  }
}

// A growth that waits is retried when units come back, even though every
// walk over the pools since the pool last had work passed it by: at 0.5
// session 1 ends its hold of q (the pools are looked at, p has nothing to
// do), at 1 session 0 asks to grow p past what is left, at 2 session 1
// gives its 4 of p back and session 0 grows.
TEST(Pools, AGrowthThatWaitsIsRetriedWhenUnitsComeBack) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{2};
  std::size_t pool = b.pool("p", 10), other_pool = b.pool("q", 1), s = b.delay("s");
  std::size_t in = b.observe("in");
  std::size_t first = b.block(), growing = b.block(), other = b.block(), holding = b.block(),
              brief = b.block();
  b.server(growing, run(ref(s), seconds(s, 1)));
  b.server(growing, grow(ref(pool), units(pool, 3)));
  b.server(growing, observe(in, now()));
  b.server(first, hold({take(ref(pool), units(pool, 6))}, growing));
  b.server(brief, run(ref(s), seconds(s, 0.5)));
  b.server(holding, hold({take(ref(other_pool), units(other_pool, 1))}, brief));
  b.server(holding, run(ref(s), seconds(s, 1.5)));
  b.server(other, hold({take(ref(pool), units(pool, 4))}, holding));
  b.in_server(branch(eq(attr(kSerial), num(0)), first, other));
  EXPECT_EQ(samples(sim::report_of(p), "in"), std::vector<double>{2});
}

// The head of a queue is tried again after every event and fails again
// while it does not fit; a retry sees what changed since the last one:
// an amount that reads the clock, and a prefix that another hold stopped
// locking (the units it shared count again). Serial 0 holds units until
// 10 or 5, serial 1 waits for the pool and observes when it got it.
TEST(Pools, AWaiterTriedAgainSeesWhatChangedWhileItWaited) {
  {
    SCOPED_TRACE("an amount that reads the clock");
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{3};
    std::size_t pool = b.pool("p", 10), s = b.delay("s"), in = b.observe("in");
    std::size_t holder = b.block(), held = b.block(), waiter = b.block(), got = b.block(),
                ticker = b.block(), rest = b.block();
    b.server(held, run(ref(s), seconds(s, 10)));
    b.server(holder, hold({take(ref(pool), units(pool, 6))}, held));
    // It fits at 6, when a tick ends (10 - 6 = 4 beside the 6 held).
    b.server(got, observe(in, now()));
    b.server(waiter, hold({take(ref(pool), units(pool, sub(num(10), now())))}, got));
    for (int i = 0; i < 9; ++i) b.server(ticker, run(ref(s), seconds(s, 1)));
    b.server(rest, branch(eq(attr(kSerial), num(1)), waiter, ticker));
    b.in_server(branch(eq(attr(kSerial), num(0)), holder, rest));
    EXPECT_EQ(samples(sim::report_of(p), "in"), std::vector<double>{6});
  }
  {
    SCOPED_TRACE("a shared prefix unlocked");
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{3};
    std::size_t pool = b.pool("p", 10), s = b.delay("s"), in = b.observe("in");
    p.pools[pool].block = 1;
    std::size_t doc = b.attr("doc");
    b.in_server(set(doc, num(7)));
    auto with_prefix = [&](double amount, std::size_t body) {
      ir::CStmt h = hold({take(ref(pool), units(pool, amount))}, body);
      clauses(h).cache = units(pool, amount);
      clauses(h).prefix = std::vector<ir::Segment>{{attr(doc), units(pool, 6)}};
      return h;
    };
    auto running = [&](double seconds_) {
      std::size_t block = b.block();
      b.server(block, run(ref(s), seconds(s, seconds_)));
      return block;
    };
    // Serial 2 caches the prefix by 0.1 and locks it again until 2; serial
    // 0 holds 4 from 0.05 to 5; serial 1 asks for 8 at 0.3, of which the 6
    // locked by serial 2 are not asked again: 2 do not fit beside 10. From
    // 2 on nobody locks them and 8 do not fit beside 4, until 5.
    std::size_t holder = b.block(), waiter = b.block(), got = b.block(), locker = b.block(),
                rest = b.block();
    b.server(locker, with_prefix(6, running(0.1)));
    b.server(locker, with_prefix(6, running(1.9)));
    b.server(holder, run(ref(s), seconds(s, 0.05)));
    b.server(holder, hold({take(ref(pool), units(pool, 4))}, running(4.95)));
    b.server(got, observe(in, now()));
    b.server(waiter, run(ref(s), seconds(s, 0.3)));
    b.server(waiter, with_prefix(8, got));
    b.server(rest, branch(eq(attr(kSerial), num(1)), waiter, locker));
    b.in_server(branch(eq(attr(kSerial), num(0)), holder, rest));
    EXPECT_EQ(samples(sim::report_of(p), "in"), std::vector<double>{5});
  }
}

// ---- prefix reuse

// In a pool without blocks, a session's later hold with `cache` reuses all
// of its own cached history, beyond its amount too; `reuse (0)` reuses
// nothing and cuts the cached history off the tree, still cached.
TEST(Pools, ASessionReusesItsOwnHistory) {
  for (bool none : {false, true}) {
    SCOPED_TRACE(none ? "reuse (0)" : "reuse all");
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{1};
    std::size_t pool = b.pool("p", 1000), s = b.delay("s");
    std::size_t seen = b.observe("cached"), own = b.observe("cachedin");
    auto body = [&] {
      std::size_t block = b.block();
      b.server(block, observe(seen, attr(kCached)));
      b.server(block, run(ref(s), seconds(s, 1)));
      return block;
    };
    ir::CStmt first = hold({take(ref(pool), units(pool, 100))}, body());
    clauses(first).cache = units(pool, 100);
    ir::CStmt second = hold({take(ref(pool), units(pool, 60))}, body());
    clauses(second).cache = units(pool, 150);
    if (none) clauses(second).reuse = units(pool, 0);
    b.in_server(std::move(first));
    b.in_server(observe(own, call(ir::Fun::CachedIn, {pool_arg(ref(pool))})));
    b.in_server(std::move(second));
    b.in_server(observe(own, call(ir::Fun::CachedIn, {pool_arg(ref(pool))})));
    interp::Probe probe(p);
    probe.until(1.5);
    EXPECT_EQ(probe.cached(pool), none ? 100 : 0);
    EXPECT_EQ(probe.used(pool), 60);
    probe.until(3);
    // The second release leaves 60 computed units cached (a hold that
    // computed nothing caches what it allocated), and the cut-off 100.
    EXPECT_EQ(probe.samples(seen), (std::vector<double>{0, none ? 0.0 : 100.0}));
    EXPECT_EQ(probe.samples(own), (std::vector<double>{100, 60}));
    EXPECT_EQ(probe.cached(pool), none ? 160 : 60);
    EXPECT_EQ(probe.used(pool), 0);
  }
}

// Two sessions whose paged holds name the same prefix share its cached
// nodes while both hold them: both lock the node, and the units count as
// used once, for the first to have locked them.
TEST(Pools, SessionsShareACachedPrefixWhileBothHoldIt) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{2};
  std::size_t pool = b.pool("p", 1000), s = b.delay("s");
  p.pools[pool].block = 16;
  std::size_t doc = b.attr("doc"), seen = b.observe("cached");
  b.in_server(set(doc, num(7)));
  auto with_prefix = [&](double amount, std::size_t body) {
    ir::CStmt h = hold({take(ref(pool), units(pool, amount))}, body);
    clauses(h).cache = units(pool, amount);
    clauses(h).prefix = std::vector<ir::Segment>{{attr(doc), units(pool, 64)}};
    return h;
  };
  std::size_t warm = b.block(), first = b.block(), second = b.block();
  b.server(warm, run(ref(s), seconds(s, 1)));
  auto shared = [&] {
    std::size_t block = b.block();
    b.server(block, observe(seen, attr(kCached)));
    b.server(block, run(ref(s), seconds(s, 20)));
    return block;
  };
  // Session 0 caches the prefix, then holds it again from 11 to 31;
  // session 1 holds it from 5 to 25.
  b.server(first, with_prefix(64, warm));
  b.server(first, run(ref(s), seconds(s, 10)));
  b.server(first, with_prefix(100, shared()));
  b.server(second, run(ref(s), seconds(s, 5)));
  b.server(second, with_prefix(100, shared()));
  b.in_server(branch(eq(attr(kSerial), num(0)), first, second));
  interp::Probe probe(p);
  probe.until(2);
  EXPECT_EQ(probe.cached(pool), 64);
  probe.until(12);
  // 112 allocated for session 1 (64 of them reused), 48 more for session 0.
  EXPECT_EQ(probe.used(pool), 112 + 48);
  EXPECT_EQ(probe.cached(pool), 0);
  const cache::Trie& trie = probe.trie(pool);
  ASSERT_EQ(trie.children(cache::kRoot).size(), 1u);
  EXPECT_EQ(trie.node(trie.children(cache::kRoot)[0].node).lockers,
            (std::vector<uint64_t>{1, 0}));
  probe.until(26);
  // Session 1 gave back its own 48; session 0 keeps the shared 64.
  EXPECT_EQ(probe.used(pool), 112);
  probe.until(40);
  EXPECT_EQ(probe.used(pool), 0);
  EXPECT_EQ(probe.cached(pool), 64);
  EXPECT_EQ(probe.samples(seen), (std::vector<double>{64, 64}));
}

// ---- leases

// A lease keeps the hold's units after its body: until its expiry (at once
// for a duration of 0 or less), its `release`, or the end of its session
// (an infinite lease). `shrink` gives part of it back.
TEST(Pools, LeasesOutliveTheirHolds) {
  struct Case {
    std::string name;
    double duration;
    std::function<void(Builder&, std::size_t pool)> after;
    // Used units seen at 1 right after the body, at 1.5, 3 and 5, and the
    // level from 1 on (a lease that expires at 1 is gone by then).
    std::vector<double> used;
    double level;
  };
  const std::vector<Case> cases = {
      {"zero", 0, {}, {10, 0, 0, 0}, 0},
      {"negative", -3, {}, {10, 0, 0, 0}, 0},
      {"two seconds", 2, {}, {10, 10, 0, 0}, 10},
      {"infinite", kInf, {}, {10, 10, 10, 10}, 10},
      {"released", kInf,
       [](Builder& b, std::size_t pool) { b.in_server(release(ref(pool))); },
       {0, 0, 0, 0}, 0},
      // Its expiry event at 3 finds no lease and does nothing.
      {"released before its expiry", 2,
       [](Builder& b, std::size_t pool) { b.in_server(release(ref(pool))); },
       {0, 0, 0, 0}, 0},
      {"shrunk", kInf,
       [](Builder& b, std::size_t pool) { b.in_server(shrink(ref(pool), units(pool, 4))); },
       {6, 6, 6, 6}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    auto& p = b.program();
    // One arrival, at 0; the run ends with the session.
    p.arrival = ir::CArrival::Poisson{1};
    p.arrivals = 1;
    std::size_t pool = b.pool("p", 10), s = b.delay("s"), body = b.block();
    std::size_t used = b.observe("used");
    b.server(body, run(ref(s), seconds(s, 1)));
    ir::CStmt h = hold({take(ref(pool), units(pool, 10))}, body);
    clauses(h).lease = ir::Lease{ref(pool), num(c.duration)};
    b.in_server(std::move(h));
    if (c.after) c.after(b, pool);
    auto used_now = [&] { return observe(used, call(ir::Fun::Used, {pool_arg(ref(pool))})); };
    b.in_server(used_now());
    for (double pause : {0.5, 1.5, 2.0}) {
      b.in_server(run(ref(s), seconds(s, pause)));
      b.in_server(used_now());
    }
    const report::Report r = sim::report_of(p);
    EXPECT_EQ(samples(r, "used"), c.used);
    // 10 held for the body; the session's end at 5 gives back what it
    // still leases.
    EXPECT_EQ(r.end, 5);
    EXPECT_EQ(r.pools[0].mean_used * r.end, 10 + c.level * 0.5 + c.used[1] * 1.5 + c.used[2] * 2);
  }
}

// A leg's lease passes to its parent when the leg ends: the parent takes
// the leg's place among the pool's holders, keeps the lease's locks (under
// the serial they share), and releases it with the leg's attributes.
TEST(Pools, ALegsLeasePassesToItsParent) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{1};
  std::size_t pool = b.pool("p", 1000), s = b.delay("s");
  std::size_t keep = b.attr("keep"), seen = b.observe("allocated");
  std::size_t warm = b.block(), leg = b.block(), body = b.block();
  b.server(warm, run(ref(s), seconds(s, 1)));
  b.server(body, run(ref(s), seconds(s, 1)));
  ir::CStmt first = hold({take(ref(pool), units(pool, 32))}, warm);
  clauses(first).cache = units(pool, 32);
  ir::CStmt leased = hold({take(ref(pool), units(pool, 40))}, body);
  clauses(leased).cache = units(pool, attr(keep));
  clauses(leased).lease = ir::Lease{ref(pool), num(kInf)};
  b.server(leg, set(keep, num(32)));
  b.server(leg, std::move(leased));
  b.in_server(std::move(first));
  b.in_server(fork(leg));
  b.in_server(join());
  b.in_server(observe(seen, call(ir::Fun::Allocated, {pool_arg(ref(pool))})));
  b.in_server(run(ref(s), seconds(s, 1)));
  b.in_server(release(ref(pool)));
  b.in_server(run(ref(s), seconds(s, 1)));
  interp::Probe probe(p);
  probe.until(2.5);
  // The leg (row 1) ended at 2; its lease is the parent's (row 0).
  EXPECT_EQ(probe.holders(pool), std::vector<uint32_t>{0});
  EXPECT_EQ(probe.session(0).leases.size(), 1u);
  EXPECT_EQ(probe.samples(seen), std::vector<double>{40});
  const cache::Trie& trie = probe.trie(pool);
  const cache::NodeId reused = probe.session(0).leases[0].nodes.at(0);
  EXPECT_EQ(trie.node(reused).lockers, std::vector<uint64_t>{0});
  EXPECT_EQ(probe.used(pool), 40);
  probe.until(3.5);
  // Released with the leg's `keep` of 32, not the parent's 0: the reused
  // 32 units stay cached.
  EXPECT_EQ(probe.used(pool), 0);
  EXPECT_EQ(probe.cached(pool), 32);
  EXPECT_TRUE(probe.holders(pool).empty());
}

// ---- errors

struct ErrorCase {
  std::string name;
  std::function<void(Builder&, std::size_t pool, std::size_t body)> build;
  std::string message;
};

// Each case runs one session over `p`, an array of two paged pools of 10
// units (blocks of 1), with a body that waits 1 s.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    b.program().arrival = ir::CArrival::Batch{1};
    std::size_t pool = b.pool_array("p", 2, 10), s = b.delay("s"), body = b.block();
    for (std::size_t i = 0; i < 2; ++i) b.program().pools[pool + i].block = 1;
    b.server(body, run(ref(s), seconds(s, 1)));
    c.build(b, pool, body);
    EXPECT_EQ(sim::error_of(b.program()), c.message);
  }
}

ir::CExpr units_of_p(std::size_t pool, ir::CExpr e) {
  return cost(pool_target(pool, 2), std::move(e));
}
ir::CExpr units_of_p(std::size_t pool, double v) { return units_of_p(pool, num(v)); }

TEST(Pools, RunErrors) {
  auto leased = [](Builder& b, std::size_t pool, std::size_t body, double duration) {
    ir::CStmt h = hold({take(ref(pool, 2, num(0)), units_of_p(pool, 4))}, body);
    clauses(h).lease = ir::Lease{ref(pool, 2, num(0)), num(duration)};
    b.in_server(std::move(h));
  };
  // Keys and lengths through attributes: validation refuses such numbers.
  auto prefixed = [](std::vector<std::pair<double, double>> segments) {
    return [segments](Builder& b, std::size_t pool, std::size_t body) {
      std::vector<ir::Segment> prefix;
      for (std::size_t i = 0; i < segments.size(); ++i) {
        std::size_t key = b.attr(base::fmt("key{}", i)), length = b.attr(base::fmt("length{}", i));
        b.in_server(set(key, num(segments[i].first)));
        b.in_server(set(length, num(segments[i].second)));
        prefix.push_back(ir::Segment{attr(key), units_of_p(pool, attr(length))});
      }
      ir::CStmt h = hold({take(ref(pool, 2, num(0)), units_of_p(pool, 4))}, body);
      clauses(h).prefix = prefix;
      b.in_server(std::move(h));
    };
  };
  // A statement on `p[0]` by the amount `x` of -3 (through an attribute:
  // validation refuses a negative number) inside a hold of it.
  auto in_a_hold = [](ir::CStmt (*statement)(ir::CRef, ir::CExpr)) {
    return [statement](Builder& b, std::size_t pool, std::size_t) {
      std::size_t x = b.attr("x"), inner = b.block();
      b.in_server(set(x, num(-3)));
      b.server(inner, statement(ref(pool, 2, num(0)), units_of_p(pool, attr(x))));
      b.in_server(hold({take(ref(pool, 2, num(0)), units_of_p(pool, 4))}, inner));
    };
  };
  expect_errors({
      {"one member twice",
       [](Builder& b, std::size_t pool, std::size_t body) {
         std::size_t x = b.attr("x"), y = b.attr("y");
         b.in_server(set(x, num(1)));
         b.in_server(set(y, num(1)));
         b.in_server(hold({take(ref(pool, 2, attr(x)), units_of_p(pool, 1)),
                           take(ref(pool, 2, attr(y)), units_of_p(pool, 1))},
                          body));
       },
       "`p[x]` and `p[y]` name the same member, `p[1]`: a hold takes each pool once"},
      {"a key that is no number",
       prefixed({{std::numeric_limits<double>::quiet_NaN(), 5}}),
       "a `prefix` segment is (NaN: 5): a key is a number, a length is not negative, and only "
       "the last segment is endless"},
      {"a negative length", prefixed({{1, -1}}),
       "a `prefix` segment is (1: -1): a key is a number, a length is not negative, and only "
       "the last segment is endless"},
      {"an endless segment before another", prefixed({{1, kInf}, {2, 5}}),
       "a `prefix` segment is (1: inf): a key is a number, a length is not negative, and only "
       "the last segment is endless"},
      {"a bad amount",
       [](Builder& b, std::size_t pool, std::size_t body) {
         std::size_t x = b.attr("x");
         b.in_server(set(x, num(-2)));
         b.in_server(hold({take(ref(pool, 2, num(1)), units_of_p(pool, attr(x)))}, body));
       },
       "`hold p (cost(p, x))`: the amount is -2, not a number of units, tokens or seconds"},
      {"a bad reserve",
       [](Builder& b, std::size_t pool, std::size_t body) {
         b.in_server(hold({take(ref(pool, 2, num(1)), units_of_p(pool, 2), units_of_p(pool, -1))},
                          body));
       },
       "`hold p reserve (cost(p, -1))`: the amount is -1, not a number of units, tokens or "
       "seconds"},
      {"a lease grown past the cap",
       [&](Builder& b, std::size_t pool, std::size_t body) {
         leased(b, pool, body, kInf);
         b.in_server(grow(ref(pool, 2, num(0)), units_of_p(pool, 7)));
       },
       "`grow p`: the lease would hold 11 of a cap of 10; no preemption makes room for it"},
      {"a growth after the lease expired",
       [&](Builder& b, std::size_t pool, std::size_t body) {
         leased(b, pool, body, 0);
         std::size_t s = b.delay("wait");
         b.in_server(run(ref(s), seconds(s, 1)));
         b.in_server(grow(ref(pool, 2, num(0)), units_of_p(pool, 1)));
       },
       "`grow p`: the session holds no `p` and leases none; a lease ends at its `release`, its "
       "expiry, or under `preempt leases by` (`allocated(p)` is 0 then)"},
      {"a shrink after the lease expired",
       [&](Builder& b, std::size_t pool, std::size_t body) {
         leased(b, pool, body, 0);
         std::size_t s = b.delay("wait");
         b.in_server(run(ref(s), seconds(s, 1)));
         b.in_server(shrink(ref(pool, 2, num(0)), units_of_p(pool, 1)));
       },
       "`shrink p`: the session holds no `p` and leases none; a lease ends at its `release`, its "
       "expiry, or under `preempt leases by` (`allocated(p)` is 0 then)"},
      {"a lease shrunk to nothing",
       [&](Builder& b, std::size_t pool, std::size_t body) {
         leased(b, pool, body, kInf);
         b.in_server(shrink(ref(pool, 2, num(0)), units_of_p(pool, 4)));
       },
       "`shrink p` would leave the session's lease of `p` at nothing; `release p` ends it"},
      {"a growth by a bad amount", in_a_hold(grow),
       "`grow p (cost(p, x))`: the amount is -3, not a number of units, tokens or seconds"},
      {"a shrink by a bad amount", in_a_hold(shrink),
       "`shrink p (cost(p, x))`: the amount is -3, not a number of units, tokens or seconds"},
      {"a load of a bad amount", in_a_hold(load),
       "`load p (cost(p, x))`: the amount is -3, not a number of units, tokens or seconds"},
      // The shrink's own message replaces its amount's.
      {"a bad shrink after the lease expired",
       [&](Builder& b, std::size_t pool, std::size_t body) {
         leased(b, pool, body, 0);
         std::size_t s = b.delay("wait"), x = b.attr("x");
         b.in_server(run(ref(s), seconds(s, 1)));
         b.in_server(set(x, num(-3)));
         b.in_server(shrink(ref(pool, 2, num(0)), units_of_p(pool, attr(x))));
       },
       "`shrink p`: the session holds no `p` and leases none; a lease ends at its `release`, its "
       "expiry, or under `preempt leases by` (`allocated(p)` is 0 then)"},
      {"a load beyond the allocation",
       [](Builder& b, std::size_t pool, std::size_t) {
         std::size_t body = b.block();
         b.server(body, load(ref(pool, 2, num(0)), units_of_p(pool, 4)));
         b.server(body, load(ref(pool, 2, num(0)), units_of_p(pool, 5)));
         b.in_server(hold({take(ref(pool, 2, num(0)), units_of_p(pool, 8))}, body));
       },
       "`load p (5)`: the hold has 8 allocated and 4 computed; a load must fit the allocation "
       "(grow first)"},
  });
}

// A load that just fits the allocation, a shrink that stops at what was
// computed, a hold shrunk to nothing, and the release of a pool the
// session no longer holds are no errors.
TEST(Pools, ShrinkLoadAndReleaseWithinTheirBounds) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{1};
  std::size_t pool = b.pool("p", 10), first = b.block(), second = b.block();
  std::size_t seen = b.observe("allocated");
  auto allocated = [&] {
    return observe(seen, call(ir::Fun::Allocated, {pool_arg(ref(pool))}));
  };
  b.server(first, load(ref(pool), units(pool, 4)));
  b.server(first, load(ref(pool), units(pool, 4)));
  b.server(first, shrink(ref(pool), units(pool, 6)));
  b.server(first, allocated());
  b.server(first, release(ref(pool)));
  b.server(first, allocated());
  b.server(first, release(ref(pool)));
  b.server(second, shrink(ref(pool), units(pool, 8)));
  b.server(second, allocated());
  b.in_server(hold({take(ref(pool), units(pool, 8))}, first));
  b.in_server(hold({take(ref(pool), units(pool, 8))}, second));
  const report::Report r = sim::report_of(p);
  EXPECT_EQ(samples(r, "allocated"), (std::vector<double>{8, 0, 0}));
  EXPECT_EQ(r.pools[0].admissions, 2u);
}

// `drop` is the one change of the cached units from 2 to 3: the cached
// level falls there (a pool's levels are read again only when a change
// marks it).
TEST(Pools, ADropLowersTheCachedLevel) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Poisson{1};
  p.arrivals = 1;
  std::size_t pool = b.pool("p", 10), s = b.delay("s"), body = b.block();
  b.server(body, run(ref(s), seconds(s, 1)));
  ir::CStmt h = hold({take(ref(pool), units(pool, 4))}, body);
  clauses(h).cache = units(pool, 4);
  b.in_server(std::move(h));
  b.in_server(run(ref(s), seconds(s, 1)));
  b.in_server(drop(ref(pool)));
  b.in_server(run(ref(s), seconds(s, 1)));
  const report::Report r = sim::report_of(p);
  EXPECT_EQ(r.end, 3);
  EXPECT_DOUBLE_EQ(r.pools[0].mean_used, 4.0 / 3);
  EXPECT_DOUBLE_EQ(r.pools[0].mean_cached, 4.0 / 3);
}

// `load` outside a hold of its pool cannot pass validation; run anyway, it
// stops the run.
TEST(Pools, ALoadOutsideAHoldStopsTheRun) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{1};
  std::size_t pool = b.pool("p", 10);
  b.in_server(load(ref(pool), units(pool, 1)));
  auto r = interp::Interp(interp::Plan::lower(p), std::nullopt).run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "`load p` outside a hold of `p`");
}

// A `run … growing` outside a hold of its pool cannot pass validation; run
// anyway, the job refuses it as an internal error when it is made (the job
// keeps the hold it grows from then on).
TEST(Pools, AGrowingRunOutsideAHoldIsAnInternalError) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{1};
  std::size_t kv = b.pool("kv", 100);
  std::size_t e = b.engine("e");
  ir::CStmt r = run(ref(e), cost(stage_target(e), num(4)));
  std::get<ir::CStmt::Run>(r).mode = ir::RunMode::Prefill;
  std::get<ir::CStmt::Run>(r).growing = ref(kv);
  b.in_server(std::move(r));
  EXPECT_EQ(support::internal_error(
                [&] { (void)interp::Interp(interp::Plan::lower(p), std::nullopt).run(); }),
            "internal error: entered unreachable code: a growing run is inside a hold of its pool");
}

// ---- the pool functions

// `used`, `free`, `holders` (a session in two nested holds counts once) and
// `queued` read the pool as it is: at 1 sessions 0 (3 + 2 in nested holds)
// and 1 (4) hold 9 of 10 and session 2 waits for 6; at 2 session 0 ends its
// holds and session 2 is admitted.
TEST(Pools, FunctionsReadThePool) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{3};
  std::size_t pool = b.pool("p", 10), s = b.delay("s");
  std::size_t used = b.observe("used"), free = b.observe("free"), holders = b.observe("holders"),
              queued = b.observe("queued");
  auto look = [&](std::size_t block) {
    auto of = [&](ir::Fun f) { return call(f, {pool_arg(ref(pool))}); };
    b.server(block, observe(used, of(ir::Fun::Used)));
    b.server(block, observe(free, of(ir::Fun::Free)));
    b.server(block, observe(holders, of(ir::Fun::Holders)));
    b.server(block, observe(queued, of(ir::Fun::Queued)));
  };
  std::size_t first = b.block(), outer = b.block(), inner = b.block();
  b.server(inner, run(ref(s), seconds(s, 1)));
  look(inner);
  b.server(inner, run(ref(s), seconds(s, 1)));
  b.server(outer, hold({take(ref(pool), units(pool, 2))}, inner));
  b.server(first, hold({take(ref(pool), units(pool, 3))}, outer));
  std::size_t second = b.block(), second_body = b.block();
  b.server(second_body, run(ref(s), seconds(s, 3)));
  b.server(second, hold({take(ref(pool), units(pool, 4))}, second_body));
  std::size_t third = b.block(), third_body = b.block();
  look(third_body);
  b.server(third, run(ref(s), seconds(s, 0.5)));
  b.server(third, hold({take(ref(pool), units(pool, 6))}, third_body));
  b.in_server(branch(eq(attr(kSerial), num(0)), first,
                     [&] {
                       std::size_t rest = b.block();
                       b.server(rest, branch(eq(attr(kSerial), num(1)), second, third));
                       return rest;
                     }()));
  const report::Report r = sim::report_of(p);
  EXPECT_EQ(samples(r, "used"), (std::vector<double>{9, 10}));
  EXPECT_EQ(samples(r, "free"), (std::vector<double>{1, 0}));
  EXPECT_EQ(samples(r, "holders"), (std::vector<double>{2, 2}));
  EXPECT_EQ(samples(r, "queued"), (std::vector<double>{1, 0}));
}

// ---- the report's pool rows

// Two sessions hold 10 of 20 units from 0, the first for 2 s (then caching
// its 10), the second for 1.5 s; a third waits from 0 to 1.5 for 10 and
// holds them until 3.5. After a warm-up of 1 the rows average over
// [1, 3.5]; the admissions count the warm-up's too.
TEST(Pools, RowsAverageOverTheWindow) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{3};
  p.warmup = 1;
  p.horizon = 3.5;
  std::size_t pool = b.pool("p", 20), s = b.delay("s");
  auto holding = [&](double seconds_held, bool cached) {
    std::size_t body = b.block(), outer = b.block();
    b.server(body, run(ref(s), seconds(s, seconds_held)));
    ir::CStmt h = hold({take(ref(pool), units(pool, 10))}, body);
    if (cached) clauses(h).cache = units(pool, 10);
    b.server(outer, std::move(h));
    return outer;
  };
  std::size_t first = holding(2, true), second = holding(1.5, false), third = holding(2, false);
  std::size_t rest = b.block();
  b.server(rest, branch(eq(attr(kSerial), num(1)), second, third));
  b.in_server(branch(eq(attr(kSerial), num(0)), first, rest));
  const report::Report r = sim::report_of(p);
  EXPECT_EQ(r.end, 3.5);
  const report::PoolReport& row = r.pools[0];
  EXPECT_DOUBLE_EQ(row.mean_used, (20 * 1 + 10 * 1.5) / 2.5);
  EXPECT_DOUBLE_EQ(row.mean_cached, 10 * 1.5 / 2.5);
  EXPECT_DOUBLE_EQ(row.mean_queue, 0.5 / 2.5);
  EXPECT_DOUBLE_EQ(row.mean_holders, (2 * 1 + 1 * 1.5) / 2.5);
  EXPECT_DOUBLE_EQ(row.mean_wait, 1.5);
  EXPECT_EQ(row.admissions, 3u);
  EXPECT_EQ(row.rejected, 0u);
}

// ---- sessions left waiting

// A session holding a pool waits at `join` for a leg that waits for that
// pool: a cycle nothing breaks, reported with both, in row order.
TEST(Pools, ALegWaitingForItsSessionsPoolIsADeadlock) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{1};
  p.horizon = 10;
  std::size_t pool = b.pool("kv", 1), outer = b.block(), leg = b.block(), inner = b.block();
  b.server(leg, hold({take(ref(pool), units(pool, 1))}, inner));
  b.server(outer, fork(leg));
  b.server(outer, join());
  b.in_server(hold({take(ref(pool), units(pool, 1))}, outer));
  EXPECT_EQ(sim::error_of(p),
            "the run ends with sessions that wait for each other: session 0 waits at a `join`; a "
            "leg of session 0 waits at `kv`. A leg waits for memory that a lease holds until its "
            "session's copy, and the session waits for the leg inside a hold another leg needs: a "
            "hold-and-wait cycle, which a finite `lease` (the prefiller's lease expiry) breaks");
}

}  // namespace
