// Preemption: a growth that does not fit takes a victim by the pool's keys
// (the last of equals), queues the victim's demand again at the front or
// the tail, counts sessions that are preempted again without progress as
// stuck once; `preempt leases` revokes leases, ending them or suspending
// them until a pool tick resumes those that fit. And the report's rows on
// waiters that can never fit and sessions left growing.
#include <gtest/gtest.h>

#include <limits>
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
using sim::samples;

constexpr double kInf = std::numeric_limits<double>::infinity();

ir::CExpr used_of(std::size_t pool) { return call(ir::Fun::Used, {pool_arg(ref(pool))}); }


// (time, serial) of each sample of an observation, in the order taken.
std::vector<std::pair<double, double>> marks(const report::Report& r, const std::string& name) {
  std::vector<std::pair<double, double>> out;
  for (const auto& o : r.observes)
    if (o.name == name)
      for (const auto& m : o.marks) out.emplace_back(m.time, static_cast<double>(m.session));
  return out;
}

// Sessions 0, 1 and 2 each hold 3 of 10 units, admitted in that order,
// and more sessions wait for 3 each from 0.5. At 1 session 0 grows by 3, which
// does not fit: the pool's keys choose a victim. Each session observes
// `entered` as its hold's body starts; session 0 then keeps its units for
// 10 s, the others for 20 s.
struct Crowd {
  Builder b;
  std::size_t pool = 0, s = 0, entered = 0;

  Crowd(ir::Preempt preempt, uint64_t sessions = 3) {
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{sessions};
    p.horizon = 100;
    pool = b.pool("p", 10);
    s = b.delay("s");
    p.pools[pool].preempt = std::move(preempt);
    entered = b.observe("entered");
    std::size_t body = b.block(), grower = b.block(), other = b.block();
    b.server(body, observe(entered, attr(kSerial)));
    b.server(body, branch(eq(attr(kSerial), num(0)), grower, other));
    b.server(grower, run(ref(s), seconds(s, 1)));
    b.server(grower, grow(ref(pool), units(pool, 3)));
    b.server(grower, run(ref(s), seconds(s, 9)));
    b.server(other, run(ref(s), seconds(s, 20)));
    // Sessions after the first three come at 0.5.
    b.in_server(run(ref(s), cost(stage_target(s), cond(binary(ir::BinOp::Ge, attr(kSerial), num(3)),
                                                       num(0.5), num(0)))));
    b.in_server(hold({take(ref(pool), units(pool, 3))}, body));
  }
};

ir::Preempt by(ir::Exprs keys, bool tail = false) {
  return ir::Preempt::By{std::move(keys), tail};
}

// The victim has the least keys, the last of equals: `preempt lifo` takes
// the session admitted last, keys that tie the last candidate. The victim
// gives its 3 units back and waits for them again while session 0 grows
// to 6; it is admitted again when session 0 gives its 6 back at 10, and
// its body starts over.
TEST(Preemption, TheVictimHasTheLeastKeysAndTheLastOfEquals) {
  struct Case {
    std::string name;
    ir::Preempt preempt;
    uint32_t victim;
  };
  const std::vector<Case> cases = {
      {"lifo", ir::lifo(), 2},
      {"all keys equal", by({num(1)}), 2},
      {"by serial, descending", by({neg(attr(kSerial))}), 2},
      {"session 1 first", by({cond(eq(attr(kSerial), num(1)), num(-1), num(0))}), 1},
      {"session 1 and 2 tie, before 0", by({cond(eq(attr(kSerial), num(0)), num(1), num(0))}), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Crowd crowd(c.preempt);
    interp::Probe probe(crowd.b.program());
    probe.until(1);
    EXPECT_EQ(probe.queued(crowd.pool), std::vector<uint32_t>{c.victim});
    EXPECT_EQ(probe.session(c.victim).status.kind, interp::StatusKind::Queued);
    EXPECT_EQ(probe.used(crowd.pool), 9);
    const report::Report r = sim::report_of(crowd.b.program());
    EXPECT_EQ(marks(r, "entered"),
              (std::vector<std::pair<double, double>>{{0, 0}, {0, 1}, {0, 2}, {10, c.victim}}));
    EXPECT_EQ(r.pools[0].preemptions, 1u);
    EXPECT_EQ(r.pools[0].stuck, 0u);
    EXPECT_EQ(r.pools[0].admissions, 4u);
  }
}

// A victim waits again at the front of the queue, before sessions 3 and 4
// that waited already and before any `queue by` order; with `requeue
// tail` it waits behind them.
TEST(Preemption, AVictimWaitsAtTheFrontOrWithRequeueTailAtTheBack) {
  for (bool tail : {false, true}) {
    SCOPED_TRACE(tail ? "requeue tail" : "at the front");
    ir::Preempt lifo_tail = ir::lifo();
    std::get<ir::Preempt::By>(lifo_tail).tail = tail;
    Crowd crowd(lifo_tail, 5);
    // Keys that would put session 2 last, and 4 before 3.
    crowd.b.program().pools[crowd.pool].queue = ir::Exprs{
        cond(binary(ir::BinOp::Le, attr(kSerial), num(2)), attr(kSerial), neg(attr(kSerial)))};
    interp::Probe probe(crowd.b.program());
    probe.until(1);
    EXPECT_EQ(probe.queued(crowd.pool),
              tail ? (std::vector<uint32_t>{3, 4, 2}) : (std::vector<uint32_t>{2, 3, 4}));
    const report::Report r = sim::report_of(crowd.b.program());
    using Seen = std::vector<std::pair<double, double>>;
    const Seen head = {{0, 0}, {0, 1}, {0, 2}};
    Seen want = head;
    if (tail)
      want.insert(want.end(), {{10, 4}, {10, 3}, {20, 2}});
    else
      want.insert(want.end(), {{10, 2}, {10, 4}, {20, 3}});
    EXPECT_EQ(marks(r, "entered"), want);
  }
}

// A session that is its own victim: under `preempt by` it gives its hold
// back and waits again, admitted at once into the room it freed, and its
// body starts over, to grow and be preempted again every second; having
// computed nothing in between it counts as stuck once. Under `preempt
// leases`, where session 1 holds 4 in a hold, session 0's lease of 4 that
// grows by 4 is the only lessee and revokes itself: the growth is over and
// `allocated` reads 0 after it.
TEST(Preemption, ASessionThatIsItsOwnVictim) {
  for (bool leases : {false, true}) {
    SCOPED_TRACE(leases ? "preempt leases" : "preempt lifo");
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{leases ? 2u : 1u};
    p.horizon = 10.5;
    std::size_t pool = b.pool("p", 10), s = b.delay("s"), body = b.block();
    std::size_t seen = b.observe("allocated");
    p.pools[pool].preempt =
        leases ? ir::Preempt(ir::Preempt::Leases{{neg(ctx(ir::CtxVar::Admission))}, {}, {}})
               : ir::lifo();
    b.server(body, run(ref(s), seconds(s, 1)));
    if (leases) {
      std::size_t first = b.block(), second = b.block(), idle = b.block();
      ir::CStmt h = hold({take(ref(pool), units(pool, 4))}, body);
      clauses(h).lease = ir::Lease{ref(pool), inf()};
      b.server(first, std::move(h));
      b.server(first, grow(ref(pool), units(pool, 4)));
      b.server(first, observe(seen, call(ir::Fun::Allocated, {pool_arg(ref(pool))})));
      b.server(idle, run(ref(s), seconds(s, 100)));
      b.server(second, hold({take(ref(pool), units(pool, 4))}, idle));
      b.in_server(branch(eq(attr(kSerial), num(0)), first, second));
    } else {
      b.server(body, grow(ref(pool), units(pool, 4)));
      b.in_server(hold({take(ref(pool), units(pool, 8))}, body));
    }
    const report::Report r = sim::report_of(p);
    const report::PoolReport& row = r.pools[0];
    EXPECT_EQ(row.preemptions, leases ? 1u : 10u);
    EXPECT_EQ(row.stuck, leases ? 0u : 1u);
    EXPECT_EQ(row.admissions, leases ? 2u : 11u);
    EXPECT_EQ(samples(r, "allocated"), leases ? std::vector<double>{0} : std::vector<double>{});
  }
}

// Sessions 0 and 1 keep leases of 4 in a pool of 10 whose leases are
// preempted at ticks every second, the last lessee first. At 0.75 session
// 0's lease grows to 8, past the cap; the tick at 1 revokes session 1's.
// Without `suspend by` the lease is gone. Suspended, it waits: at the
// tick at 2 its 4 do not fit beside 8; session 0 shrinks to 4 at 2.5, and
// the tick at 3 resumes it. Session 1 reads `allocated` at 1.5 and 3.5.
TEST(Preemption, LeasesRevokedAtTicksEndOrWaitSuspendedToResume) {
  for (bool suspend : {false, true}) {
    SCOPED_TRACE(suspend ? "suspend by" : "revoked leases end");
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{2};
    p.horizon = 10;
    std::size_t pool = b.pool("p", 10), s = b.delay("s"), body = b.block();
    std::size_t seen = b.observe("allocated"), level = b.observe("used");
    ir::Exprs keys = {neg(ctx(ir::CtxVar::Admission))};
    p.pools[pool].preempt = ir::Preempt::Leases{
        keys, 1.0, suspend ? std::optional(ir::Exprs{num(0)}) : std::nullopt};
    b.server(body, run(ref(s), seconds(s, 0.5)));
    ir::CStmt h = hold({take(ref(pool), units(pool, 4))}, body);
    clauses(h).lease = ir::Lease{ref(pool), inf()};
    b.in_server(std::move(h));
    std::size_t first = b.block(), second = b.block();
    b.server(first, run(ref(s), seconds(s, 0.25)));
    b.server(first, grow(ref(pool), units(pool, 4)));
    b.server(first, observe(level, used_of(pool)));
    b.server(first, run(ref(s), seconds(s, 1.75)));
    b.server(first, shrink(ref(pool), units(pool, 4)));
    b.server(first, run(ref(s), seconds(s, 2)));
    b.server(second, run(ref(s), seconds(s, 1)));
    b.server(second, observe(seen, call(ir::Fun::Allocated, {pool_arg(ref(pool))})));
    b.server(second, run(ref(s), seconds(s, 2)));
    b.server(second, observe(seen, call(ir::Fun::Allocated, {pool_arg(ref(pool))})));
    b.server(second, observe(level, used_of(pool)));
    b.in_server(branch(eq(attr(kSerial), num(0)), first, second));
    const report::Report r = sim::report_of(p);
    EXPECT_EQ(samples(r, "allocated"),
              suspend ? (std::vector<double>{0, 4}) : (std::vector<double>{0, 0}));
    // 12 after the growth; at 3.5, 4 of session 0 and 4 resumed or none.
    EXPECT_EQ(samples(r, "used"), (std::vector<double>{12, suspend ? 8.0 : 4.0}));
    EXPECT_EQ(r.pools[0].preemptions, 1u);
  }
}

// At one instant a pool's queue tick comes before its pool tick. Sessions 0
// and 1 are admitted at the queue tick at 1 with 4 of 10 each, kept as
// leases from 1.25, when session 0 grows its lease by 3, past the cap (11);
// session 2 asks for 3 at 0.5. At 2 the queue tick finds no room for it,
// then the pool tick revokes a lease (7 used): it is admitted at the tick
// at 3. Were the ticks the other way round, it would be admitted at 2.
TEST(Preemption, AQueueTickComesBeforeThePoolTickOfItsInstant) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{3};
  p.horizon = 10;
  std::size_t pool = b.pool("p", 10), s = b.delay("s");
  p.pools[pool].queue_every = 1.0;
  p.pools[pool].preempt =
      ir::Preempt::Leases{{neg(ctx(ir::CtxVar::Admission))}, 1.0, std::nullopt};
  std::size_t admitted = b.observe("admitted");
  std::size_t lessee = b.block(), grower = b.block(), waiter = b.block(), got = b.block(),
              others = b.block();
  // A hold of 4 for 0.25, kept as a lease.
  auto leased = [&] {
    const std::size_t body = b.block();
    b.server(body, run(ref(s), seconds(s, 0.25)));
    ir::CStmt h = hold({take(ref(pool), units(pool, 4))}, body);
    clauses(h).lease = ir::Lease{ref(pool), inf()};
    return h;
  };
  b.server(lessee, leased());
  b.server(lessee, run(ref(s), seconds(s, 5)));
  b.server(grower, leased());
  b.server(grower, grow(ref(pool), units(pool, 3)));
  b.server(grower, run(ref(s), seconds(s, 5)));
  b.server(got, observe(admitted, now()));
  b.server(waiter, run(ref(s), seconds(s, 0.5)));
  b.server(waiter, hold({take(ref(pool), units(pool, 3))}, got));
  b.server(others, branch(eq(attr(kSerial), num(1)), lessee, waiter));
  b.in_server(branch(eq(attr(kSerial), num(0)), grower, others));
  const report::Report r = sim::report_of(p);
  EXPECT_EQ(samples(r, "admitted"), std::vector<double>{3});
  EXPECT_EQ(r.pools[0].preemptions, 1u);
}

// A leg queued on a pool that only its session keeps, by a lease, while
// the session waits at `join` for the leg: a deadlock when the lease never
// runs out; a finite lease breaks it.
TEST(Preemption, ALegAndItsJoinWaitForEachOtherThroughALease) {
  for (double duration : {kInf, 5.0}) {
    SCOPED_TRACE(duration);
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{1};
    std::size_t pool = b.pool("kv", 1), s = b.delay("s");
    std::size_t body = b.block(), leg = b.block(), inner = b.block();
    std::size_t joined = b.observe("joined");
    b.server(body, run(ref(s), seconds(s, 1)));
    b.server(inner, run(ref(s), seconds(s, 1)));
    b.server(leg, hold({take(ref(pool), units(pool, 1))}, inner));
    ir::CStmt h = hold({take(ref(pool), units(pool, 1))}, body);
    clauses(h).lease = ir::Lease{ref(pool), num(duration)};
    b.in_server(std::move(h));
    b.in_server(fork(leg));
    b.in_server(join());
    b.in_server(observe(joined, now()));
    if (duration == kInf) {
      EXPECT_EQ(sim::error_of(p),
                "the run ends with sessions that wait for each other: session 0 waits at a "
                "`join`; a leg of session 0 waits at `kv`. A leg waits for memory that a lease "
                "holds until its session's copy, and the session waits for the leg inside a hold "
                "another leg needs: a hold-and-wait cycle, which a finite `lease` (the "
                "prefiller's lease expiry) breaks");
    } else {
      // The lease ends at 6; the leg holds from 6 to 7.
      EXPECT_EQ(samples(sim::report_of(p), "joined"), std::vector<double>{7});
    }
  }
}

// ---- the report's rows on pools that cannot serve

// Session 0 holds all 10 units for good; session 1 waits for a need that
// reads the clock, so it is not refused: 12 is more than the pool can ever
// give, 10 is not.
TEST(Preemption, AWaiterThatNeedsMoreThanTheCapIsReported) {
  for (double need : {12.0, 10.0}) {
    SCOPED_TRACE(need);
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{2};
    p.horizon = 10;
    std::size_t pool = b.pool("p", 10), s = b.delay("s"), other = b.block();
    std::size_t amount = b.attr("need");
    auto body = [&] {
      std::size_t block = b.block();
      b.server(block, run(ref(s), seconds(s, 100)));
      return block;
    };
    b.server(other, set(amount, num(need)));
    b.server(other, hold({take(ref(pool), units(pool, add(attr(amount), mul(now(), num(0)))))},
                         body()));
    std::size_t first = b.block();
    b.server(first, hold({take(ref(pool), units(pool, 10))}, body()));
    b.in_server(branch(eq(attr(kSerial), num(0)), first, other));
    const report::Report r = sim::report_of(p);
    const std::optional<report::OverCap>& over = r.pools[0].over_cap;
    if (need > 10) {
      ASSERT_TRUE(over.has_value());
      EXPECT_EQ(over->queue, "p");
      EXPECT_EQ(over->need, 12);
    } else {
      EXPECT_FALSE(over.has_value());
    }
  }
}

// Sessions that wait to grow at the end: counted; stalled when every
// session that holds the pool waits to grow in it.
TEST(Preemption, SessionsLeftGrowingAreReported) {
  for (bool both : {false, true}) {
    SCOPED_TRACE(both ? "both grow" : "one grows");
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{2};
    p.horizon = 10;
    std::size_t pool = b.pool("p", 10), s = b.delay("s");
    auto growing = [&] {
      std::size_t block = b.block();
      b.server(block, grow(ref(pool), units(pool, 6)));
      return block;
    };
    std::size_t idle = b.block();
    b.server(idle, run(ref(s), seconds(s, 100)));
    std::size_t first = b.block(), second = b.block();
    b.server(first, hold({take(ref(pool), units(pool, 5))}, growing()));
    b.server(second, hold({take(ref(pool), units(pool, 5))}, both ? growing() : idle));
    b.in_server(branch(eq(attr(kSerial), num(0)), first, second));
    const report::Report r = sim::report_of(p);
    EXPECT_EQ(r.pools[0].growing_at_end, both ? 2u : 1u);
    EXPECT_EQ(r.pools[0].growing_stalled, both);
  }
}

}  // namespace
